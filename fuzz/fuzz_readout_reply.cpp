// Reply lines of the serial position read-outs as a device might send them:
// the first byte picks the read-out (TDX, Heidenhain, Metronics), the rest
// is the line as it arrived, cut at the read-out's buffer.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/hooks.h"
#include "fuzz/fuzz_input.h"
#include "position/heid_protocol.h"
#include "position/metronics_protocol.h"
#include "position/pi_tdx.h"
#include "position/tdx_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    gl_PrintHook = u_print_none;
    const int kind = data[0] % 3;
    const std::size_t limit = kind == 0 ? TDX_REPLY_MAX - 1 : HEID_REPLY_MAX - 1;
    std::string line(reinterpret_cast<const char*>(data + 1), std::min(size - 1, limit));
    line = line.substr(0, line.find('\0'));
    if (kind == 0) {
        int code = tdx_status_of_word(tdx_reply_value(line.c_str()));
        fuzz_check(code >= TDX_STAT_OK && code <= TDX_STAT_VELOCITY && code != TDX_STAT_LOW_PWR);
    } else if (kind == 1) {
        double mm = 0;
        if (heid_parse_value(line.c_str(), &mm))
            fuzz_check(std::isfinite(mm));
    } else {
        double mm = 0;
        if (metronics_parse_line(line.c_str(), &mm) == 0)
            fuzz_check(std::isfinite(mm));
    }
    return 0;
}
