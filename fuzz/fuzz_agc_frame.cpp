// Camera frames as the gain control measures them: the first byte gives the
// mode's bits (1 to 16) and whether pixels are one or two bytes, the second
// the frame's width; the rest is pixel data, as many whole rows as it holds,
// rows padded to a multiple of four pixels as the frame block lays them out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "instrument/light/agc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int bytes = (data[0] & 0x80) != 0 ? 2 : 1;
    const int bits = 1 + (data[0] & 0x0F) % (8 * bytes);
    const int width = 1 + data[1];
    const std::int64_t stride = (width + 3) / 4 * 4;
    const std::size_t row_bytes = static_cast<std::size_t>(stride) * bytes;
    const int height = static_cast<int>((size - 2) / row_bytes);
    if (height == 0)
        return 0;
    // A copy, so that two-byte pixels are aligned as the frame block has them.
    std::vector<std::uint16_t> pixels((row_bytes * height + 1) / 2);
    std::copy(data + 2, data + 2 + row_bytes * height, reinterpret_cast<std::uint8_t*>(pixels.data()));
    std::vector<std::uint32_t> histogram(std::size_t{1} << bits);
    const int level =
        can_agc_bright_level(pixels.data(), width, height, stride, bytes, bits, histogram.data());
    if (level < 0 || level >= (1 << bits))
        __builtin_trap();
    return 0;
}
