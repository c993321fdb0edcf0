// The packed file image of the data-file header and the byte-order
// conversions that the reader and the writer share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "data/data_file.h"

// Fills hdr (zeroed first) from the first len bytes of a header image; fields
// that lie beyond len stay zero. len is DAT_HDR_SIZE_SHORT or _LONG.
void dat_hdr_decode(const std::uint8_t* image, int len, dat_hdr_t* hdr);
// Writes the fields of hdr that lie within the first len bytes of image.
void dat_hdr_encode(const dat_hdr_t* hdr, int len, std::uint8_t* image);

inline std::uint16_t dat_swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v >> 8 | v << 8); }

inline std::uint32_t dat_swap32(std::uint32_t v)
{
    return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24;
}

// In-place conversion between big-endian and host order (the same operation
// both ways). Plain loops over whole blocks, so that the compiler turns them
// into vector shuffles.
inline void dat_be_convert16(std::int16_t* values, std::size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        auto* v = reinterpret_cast<std::uint16_t*>(values);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = dat_swap16(v[i]);
    }
}

inline void dat_be_convert32(std::int32_t* values, std::size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        auto* v = reinterpret_cast<std::uint32_t*>(values);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = dat_swap32(v[i]);
    }
}
