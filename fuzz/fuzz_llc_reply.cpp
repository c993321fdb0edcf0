// Replies of the light-level units as a unit might send them: the first
// byte picks the unit's kind and the command that was sent, the rest is
// what came back on the line.
#include <cstddef>
#include <cstdint>

#include "instrument/light/vesklo_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const commands[] = {"S1234\n", "S1234\r", "F", "H", "S0\r", "L"};
    const bool kind2 = (data[0] & 1) != 0;
    const char* command = commands[(data[0] >> 1) % (sizeof commands / sizeof commands[0])];
    std::size_t at = 1;
    vesk_byte_source_t next = [&](char* byte) {
        if (at >= size)
            return false;
        *byte = static_cast<char>(data[at++]);
        return true;
    };
    int value = -1;
    if (kind2)
        vesk_kind2_parse(command, next, &value);
    else
        vesk_kind1_parse(command, next, &value);
    return 0;
}
