// The acquisition library's answers as the frame-grabber code computes with
// them: an integration time (from the readout clocks or the measurement
// integration period) into the KEZ camera code, a camera rate into the
// shutter limits and percentages, the mode table into the rate-table check,
// and image sizes into the subsampling report. Any double, NaN and the
// infinities included, must give a bounded result.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "acquisition/fg_front.h"
#include "acquisition/frame_grabber.h"
#include "config/sysinfo.h"

namespace {

struct input_t {
    const std::uint8_t* data;
    std::size_t size;
    template <class T> T take()
    {
        T value{};
        std::size_t n = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input_t in{data, size};
    int code = pl_integration_code(in.take<double>());
    if (code < 0 || code > 255)
        __builtin_trap();

    static sysinfo_t si;
    si = sysinfo_t{};
    si.cameraType = in.take<std::uint8_t>();
    si.cameraRate = in.take<double>();
    double minimum = 0;
    double upper = 0;
    fg_get_shutter_limits(&si, &minimum, &upper);
    // Nothing is sent with the instrument off.
    fg_set_shutter_pct(&si, in.take<double>());
    double value = 0;
    fg_get_shutter_pct(&si, &value);

    acq_info_t& a = si.acqInfo;
    for (int i = 0; i < ACQ_MAX_MODES; ++i) {
        a.modeRate[i] = in.take<double>();
        a.modeBits[i] = in.take<std::int32_t>();
    }
    fg_check_rate_table(&si, in.take<double>());

    a.liveOn = in.take<std::uint8_t>();
    a.liveSize = in.take<acq_size_t>();
    a.measSize = in.take<acq_size_t>();
    a.liveSubsample = in.take<std::uint8_t>();
    a.measSubsample = in.take<std::uint8_t>();
    wn_window_t window{};
    int display = 0;
    fg_get_subsampling(&si, &window, &display);
    return 0;
}
