// Answers of the temperature controller as a controller might send them:
// the first byte picks the kind of message that was sent and whether the
// error-status poll after a refusal goes out, the rest is what came back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/hooks.h"
#include "instrument/light/temp_controller.h"
#include "instrument/light/temp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    gl_PrintHook = u_print_none;
    const int respType = data[0] % 4;
    const bool sends = (data[0] & 0x80) == 0;
    std::size_t at = 2;
    temp_port_t port;
    port.read = [&](std::uint8_t* byte) {
        if (at >= size)
            return false;
        *byte = data[at++];
        return true;
    };
    port.send = [sends](const char*, std::size_t) { return sends; };
    char reply[TEMP_STR_MAX_LEN];
    if (temp_parse_reply(data[1], port, reply, respType) == 0 && std::strlen(reply) >= TEMP_STR_MAX_LEN)
        __builtin_trap();
    return 0;
}
