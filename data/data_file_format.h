// The packed file image of the data-file header and the byte-order
// conversions that the reader and the writer share.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/data_file.h"

// The header image is packed, the record naturally aligned. unpack copies
// the fields within the first len bytes of an image into hdr (zeroed first;
// the fields beyond len stay zero), inserting the record's alignment gaps;
// pack copies the fields of hdr that lie within the first len bytes back,
// removing them. Neither changes a byte order.
void dat_hdr_unpack(const std::uint8_t* image, int len, dat_hdr_t* hdr);
void dat_hdr_pack(const dat_hdr_t* hdr, int len, std::uint8_t* image);
// Converts every numeric field in place between the file's order and the
// host's (the same operation both ways); byte ranges stay as they are.
void dat_hdr_swap(dat_hdr_t* hdr);
// unpack, then swap: a record in host order from the first len bytes of an
// image (len DAT_HDR_SIZE_SHORT or _LONG).
void dat_hdr_decode(const std::uint8_t* image, int len, dat_hdr_t* hdr);
// The fields of hdr within the first len bytes of image, in the file's order.
void dat_hdr_encode(const dat_hdr_t* hdr, int len, std::uint8_t* image);

inline std::uint16_t dat_swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v >> 8 | v << 8); }

// Conversion of n units of W bytes between big-endian and host order (the
// same operation both ways), from `from` into `to`, which may be the same
// block (not otherwise overlapping). The block goes through groups of
// sixteen 16-bit halves, a shape that the compilers turn into vector shifts
// and shuffles at -O2: a W-byte reversal reverses the order of its halves and
// the two bytes of each.
template <std::size_t W> void dat_be_convert_copy(const unsigned char* from, unsigned char* to, std::size_t n)
{
    static_assert(W == 2 || W == 4);
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::size_t halves = W / 2;
        std::size_t total = n * W;
        std::size_t i = 0;
        for (; i + 32 <= total; i += 32) {
            std::uint16_t t[16];
            std::uint16_t r[16];
            std::memcpy(t, from + i, sizeof t);
            for (std::size_t k = 0; k < 16; k += halves)
                for (std::size_t j = 0; j < halves; ++j)
                    r[k + j] = dat_swap16(t[k + halves - 1 - j]);
            std::memcpy(to + i, r, sizeof r);
        }
        for (; i < total; i += W) {
            unsigned char unit[W];
            std::memcpy(unit, from + i, W);
            std::reverse_copy(unit, unit + W, to + i);
        }
    } else if (from != to) {
        std::memcpy(to, from, n * W);
    }
}

template <std::size_t W> void dat_be_convert(unsigned char* bytes, std::size_t n)
{
    dat_be_convert_copy<W>(bytes, bytes, n);
}

inline void dat_be_convert16(std::int16_t* values, std::size_t n)
{
    dat_be_convert<2>(reinterpret_cast<unsigned char*>(values), n);
}

inline void dat_be_convert32(std::int32_t* values, std::size_t n)
{
    dat_be_convert<4>(reinterpret_cast<unsigned char*>(values), n);
}
