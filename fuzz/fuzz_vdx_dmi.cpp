// The motion wrapper library's DMI answers as the VDX TDX77 driver takes
// them: the statuses, status words, counts, buffer size and sample count come
// from the input, in the order the driver asks. The start, a reading and a
// capture into a buffer of the input's size must stay inside that buffer and
// leave every value past the reported samples HUGE_VAL.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "motion/qtx_library.h"
#include "position/pi_vdx_tdx77.h"

namespace {

const std::uint8_t* in = nullptr;
std::size_t left = 0;

template <class T> T next()
{
    T value{};
    std::size_t n = left < sizeof(T) ? left : sizeof(T);
    std::memcpy(&value, in, n);
    in += n;
    left -= n;
    return value;
}

// Mostly success, so that the driver goes on to the next call.
int status() { return next<std::uint8_t>() % 8 == 0 ? next<std::uint8_t>() : 0; }

int reported = 0;

void install()
{
    mc_qtx_entry_points.DmiReset = [](std::int64_t) { return status(); };
    mc_qtx_entry_points.GetHomeState = [](std::int64_t, int, std::uint8_t* homed) {
        *homed = next<std::uint8_t>();
        return status();
    };
    mc_qtx_entry_points.GetDmiStatus = [](std::int64_t, std::uint32_t* word) {
        *word = next<std::uint32_t>();
        return status();
    };
    mc_qtx_entry_points.GetDmiPosition = [](std::int64_t, int, std::int32_t* counts) {
        *counts = next<std::int32_t>();
        return status();
    };
    mc_qtx_entry_points.SetDmiPreset = [](std::int64_t, int, std::int32_t) { return status(); };
    mc_qtx_entry_points.GetDmiCaptureBufferSize = [](std::int64_t, int* size) {
        *size = next<std::int32_t>() % 80;
        return status();
    };
    mc_qtx_entry_points.GetDmiCaptureBuffer = [](std::int64_t, std::int32_t* buffer, int size, int* count) {
        for (int i = 0; i < size; ++i)
            buffer[i] = next<std::int32_t>();
        *count = reported = next<std::int32_t>();
        return status();
    };
    mc_ops.mc_get_kind = [] { return static_cast<int>(MC_KIND_VDX); };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    in = data;
    left = size;
    install();
    mc_info_t m{};
    m.handle = 7;
    m.axis[1].motor_num = 2;
    sysinfo_t si{};
    char device[3] = {'1', '3', 0};
    device[0] = static_cast<char>('1' + next<std::uint8_t>() % 2);
    device[1] = static_cast<char>('1' + next<std::uint8_t>() % 3);
    si.posInstrType = POSINSTR_VDXTDX77;
    si.posInstrDevice = device;
    si.posInstrHandle = -1;
    si.motionCtrlInfo = &m;
    if (pi_vdx_tdx77_open(&si) != 0)
        std::abort();
    pi_vdx_tdx77_init(&si, next<std::uint8_t>() % 3);
    double mm = 0;
    pi_vdx_tdx77_read_pos(&si, 1.0002714, &mm);
    const int capacity = 1 + next<std::uint8_t>() % 64;
    std::vector<double> values(static_cast<std::size_t>(capacity));
    reported = 0;
    if (pi_vdx_tdx77_read_buffer(&si, 1.0002714, values.data(), capacity) == 0)
        for (int i = reported < 0 ? 0 : reported; i < capacity; ++i)
            if (!std::isinf(values[static_cast<std::size_t>(i)]))
                std::abort();
    pi_vdx_tdx77_close(&si);
    return 0;
}
