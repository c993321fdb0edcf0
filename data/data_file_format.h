// The packed file image of the data-file header and the byte-order
// conversions that the reader and the writer share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
// both ways). The blocks go through fixed-size groups of 16-bit units, a shape
// that the compilers turn into vector shifts and shuffles at -O2.
inline void dat_be_convert16(std::int16_t* values, std::size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        auto* bytes = reinterpret_cast<unsigned char*>(values);
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            std::uint16_t t[16];
            std::memcpy(t, bytes + 2 * i, sizeof t);
            for (std::uint16_t& u : t)
                u = dat_swap16(u);
            std::memcpy(bytes + 2 * i, t, sizeof t);
        }
        for (; i < n; ++i) {
            std::uint16_t u;
            std::memcpy(&u, bytes + 2 * i, 2);
            u = dat_swap16(u);
            std::memcpy(bytes + 2 * i, &u, 2);
        }
    }
}

inline void dat_be_convert32(std::int32_t* values, std::size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        auto* bytes = reinterpret_cast<unsigned char*>(values);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            // A 32-bit reversal is a swap of the two 16-bit halves, each reversed.
            std::uint16_t t[16];
            std::uint16_t r[16];
            std::memcpy(t, bytes + 4 * i, sizeof t);
            for (int k = 0; k < 16; k += 2) {
                r[k] = dat_swap16(t[k + 1]);
                r[k + 1] = dat_swap16(t[k]);
            }
            std::memcpy(bytes + 4 * i, r, sizeof r);
        }
        for (; i < n; ++i) {
            std::uint32_t u;
            std::memcpy(&u, bytes + 4 * i, 4);
            u = dat_swap32(u);
            std::memcpy(bytes + 4 * i, &u, 4);
        }
    }
}
