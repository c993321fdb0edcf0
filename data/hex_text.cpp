/*
 * Provides a CRC-32 whose 256-entry table is built at compile time, and hexadecimal texts of raw
 * bytes. The byte text and the float and double texts are written into one file-level buffer.
 * phase_res_name keeps its own static buffer. Each returned pointer therefore stays valid only
 * until the next call that uses the same buffer.
 */
#include "data/hex_text.h"

#include <array>
#include <bit>
#include <cstdio>

#include "data/data_file.h"

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

constexpr std::size_t HEX_TEXT_SIZE = 100;
char hex_text[HEX_TEXT_SIZE];

// The bytes of an object from the most significant down, whatever the host order.
template <typename T> const char* value_hex(const T& value)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    // On a little-endian host the walk starts at the last byte and steps backward. The float 1.0f,
    // stored as 00 00 80 3F, therefore reads "0x3F800000".
    if constexpr (std::endian::native == std::endian::little)
        return u_hex_text(bytes + sizeof(T) - 1, sizeof(T), -1);
    else
        return u_hex_text(bytes, sizeof(T), 1);
}

} // namespace

std::uint32_t u_crc32_update(std::uint32_t crc, const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t u_crc32(const void* bytes, std::size_t count) { return u_crc32_update(0, bytes, count); }

const char* u_hex_text(const void* bytes, int count, int step)
{
    if (count < 0)
        count = 0;
    // The length counts "0x", two digits per byte and the terminator. A count of 48 needs 99
    // characters and fits; a count of 49 needs 101 and gives "0x*".
    if (2L * count + 3 > static_cast<long>(HEX_TEXT_SIZE) - 1) {
        std::snprintf(hex_text, HEX_TEXT_SIZE, "0x*");
        return hex_text;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    char* out = hex_text;
    *out++ = '0';
    *out++ = 'x';
    for (int i = 0; i < count; ++i) {
        // The index is multiplied by step, so a step of -1 reads the bytes before the starting
        // address.
        unsigned char b = p[static_cast<std::ptrdiff_t>(i) * step];
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0xF];
    }
    *out = '\0';
    return hex_text;
}

const char* u_float_hex(float value) { return value_hex(value); }

const char* u_double_hex(double value) { return value_hex(value); }

const char* phase_res_name(int value)
{
    static char text[32];
    const char* name = "UNKNOWN";
    switch (value) {
    case PHASE_RES_LO:
        name = "LO";
        break;
    case PHASE_RES_HI:
        name = "HI";
        break;
    case PHASE_RES_SUPER:
        name = "SUPER";
        break;
    }
    // Any other value, for example 7, gives "UNKNOWN (7)".
    std::snprintf(text, sizeof text, "%s (%d)", name, value);
    return text;
}
