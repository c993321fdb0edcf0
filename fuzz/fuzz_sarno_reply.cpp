// Lines of a Sarno controller as it might send them: the first byte picks
// the reader's mode, the awaited code and the size of the line buffer, the
// rest is what came in on the line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "motion/drivers/sarno_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const codes[] = {"RS", "RP", "RC", "FH"};
    const int mode = data[0] % 3;
    char code[3];
    std::memcpy(code, codes[(data[0] >> 2) % 4], 3);
    const std::size_t line_size = (data[0] & 0x80) != 0 ? 3 : 32;
    std::size_t at = 1;
    mc_sarno_byte_source_t source;
    source.next = [&](char* byte) {
        if (at >= size)
            return false;
        *byte = static_cast<char>(data[at++]);
        return true;
    };
    source.discard = [&] { at = size; };
    // A heap block of exactly the buffer's size, so an overrun is seen.
    std::vector<char> line(line_size);
    std::int32_t state = 0;
    int length = -2;
    for (int reads = 0; reads < 64 && at < size; ++reads) {
        err_code_t err = mc_sarno_read_lines(source, line.data(), line.size(), &length, mode, code, &state);
        fuzz_check(length >= -1 && static_cast<std::size_t>(length + 1) <= line.size());
        if (err == 0)
            fuzz_check(line[static_cast<std::size_t>(length)] == '\0' && state >= 0 && state <= 2);
    }
    return 0;
}
