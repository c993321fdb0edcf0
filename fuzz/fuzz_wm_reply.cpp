// Replies of the wave monitor as a monitor might send them: the first bytes
// pick the kind of reply expected and its lengths, the rest is what came
// back on the line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "data/matrix.h"
#include "instrument/light/wm_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int kind = data[0] % 5;
    const int respLen = static_cast<std::int8_t>(data[1]);
    const int elemSize = static_cast<std::int8_t>(data[2]);
    std::size_t at = 4;
    wm_byte_source_t next = [&](std::uint8_t* into, std::size_t n) {
        std::size_t k = n < size - at ? n : size - at;
        std::memcpy(into, data + at, k);
        at += k;
        return k;
    };
    arr_u1_t buffer;
    arr_u1_init(&buffer);
    std::string why;
    wm_parse_reply(data[3], next, &buffer, respLen, elemSize, kind, &why);
    arr_u1_free(&buffer);
    // A second release is harmless.
    arr_u1_free(&buffer);
    return 0;
}
