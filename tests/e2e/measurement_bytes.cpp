/*
 * Builds and parses measurement data files by hand, independent of the program under test. encode
 * fills a zeroed header of HEADER_SIZE bytes with big-endian fields at fixed offsets, then appends
 * intensity as 16-bit and phase as 32-bit big-endian samples. decode checks the leading tag and
 * that the sizes stored at offsets 60 and 72 account for every byte, then returns the header, the
 * raw intensity bytes and the phase values. The helpers in the unnamed namespace do the packing
 * both sides share, so each field is read back at the offset and width it was written.
 */
#include "measurement_bytes.h"

#include <cstring>

namespace pm_e2e {

namespace {

// Writes the low n bytes of v at position at, most significant first; v = 0x0102 with n = 2 stores
// 0x01 then 0x02. It indexes rather than appends, so the string must already be long enough.
void put_be(std::string& b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xFF);
}

// Folds n bytes into a value, most significant first, reading each as unsigned so a byte such as
// 0xFF does not sign-extend into the higher bits.
std::uint32_t get_be(const std::string& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Copies the float's bit pattern into an integer so put_be can store it; memcpy avoids reading the
// float through an integer type.
std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Four 2-byte fields in the order x, y, width, height; decode reads the phase window back in the
// same order.
void put_window(std::string& b, std::size_t at, const window& w)
{
    put_be(b, at, static_cast<std::uint16_t>(w.x), 2);
    put_be(b, at + 2, static_cast<std::uint16_t>(w.y), 2);
    put_be(b, at + 4, static_cast<std::uint16_t>(w.width), 2);
    put_be(b, at + 6, static_cast<std::uint16_t>(w.height), 2);
}

// Going through int16_t turns a stored 0xFFFF back into -1.
int get_i16(const std::string& b, std::size_t at) { return static_cast<std::int16_t>(get_be(b, at, 2)); }

} // namespace

std::string encode(const data_set& d)
{
    // Every field not set below stays zero.
    std::string b(HEADER_SIZE, '\0');
    put_be(b, 0, 0x881B0371, 4);
    put_be(b, 4, 3, 2);
    put_be(b, 6, HEADER_SIZE, 4);
    put_be(b, 10, 7, 2);
    std::memcpy(&b[12], "e2e test data", 13);
    // A zero width means the map is absent: its descriptor and size field stay zero.
    bool has_inten = d.inten_window.width > 0;
    bool has_phase = d.phase_window.width > 0;
    if (has_inten) {
        put_window(b, 48, d.inten_window);
        put_be(b, 56, 1, 2);    // one frame
        put_be(b, 58, 4095, 2); // range
        // Two bytes per intensity sample; a 64 x 48 window gives 6144.
        put_be(b, 60, 2u * d.inten_window.width * d.inten_window.height, 4);
    }
    if (has_phase) {
        put_window(b, 64, d.phase_window);
        put_be(b, 72, 4u * d.phase_window.width * d.phase_window.height, 4);
    }
    put_be(b, 76, static_cast<std::uint32_t>(d.time_stamp), 4);
    put_be(b, 164, float_bits(d.intf_scale), 4);
    put_be(b, 168, float_bits(d.wavelength), 4);
    put_be(b, 176, float_bits(d.obliquity), 4);
    put_be(b, 184, float_bits(d.camera_res), 4);
    put_be(b, 218, static_cast<std::uint16_t>(d.phase_res), 2);
    put_be(b, 234, static_cast<std::uint16_t>(d.camera_width), 2);
    put_be(b, 236, static_cast<std::uint16_t>(d.camera_height), 2);
    put_be(b, 486, float_bits(d.pixel_width), 4);
    put_be(b, 490, float_bits(d.pixel_height), 4);
    b[898] = 3; // what every reader of a long header leaves there
    std::uint32_t zoom = float_bits(d.zoom);
    // Unlike every other field, the zoom is stored least significant byte first.
    for (int i = 0; i < 4; ++i)
        b[1442 + i] = static_cast<char>((zoom >> (8 * i)) & 0xFF); // little-endian
    // Samples follow the header directly, intensity first, so phase starts at HEADER_SIZE plus the
    // intensity byte count.
    for (std::int16_t v : d.inten) {
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
        b.push_back(static_cast<char>(v & 0xFF));
    }
    for (std::int32_t v : d.phase) {
        std::string four(4, '\0');
        put_be(four, 0, static_cast<std::uint32_t>(v), 4);
        b += four;
    }
    return b;
}

bool decode(const std::string& bytes, decoded* out)
{
    // Too-short input or a wrong tag is rejected before any field is read.
    if (bytes.size() < HEADER_SIZE || get_be(bytes, 0, 4) != 0x881B0371)
        return false;
    out->header = bytes.substr(0, HEADER_SIZE);
    std::size_t inten_bytes = get_be(bytes, 60, 4);
    std::size_t phase_bytes = get_be(bytes, 72, 4);
    out->phase_window = {get_i16(bytes, 64), get_i16(bytes, 66), get_i16(bytes, 68), get_i16(bytes, 70)};
    // The count comes from the stored window, so a size field that disagrees with it is caught by
    // the check below.
    std::size_t n = static_cast<std::size_t>(out->phase_window.width) * out->phase_window.height;
    // The file must end right after the two blocks; extra or missing bytes fail the decode.
    if (phase_bytes != 4 * n || bytes.size() != HEADER_SIZE + inten_bytes + phase_bytes)
        return false;
    out->inten = bytes.substr(HEADER_SIZE, inten_bytes);
    out->phase.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        out->phase[i] = static_cast<std::int32_t>(get_be(bytes, HEADER_SIZE + inten_bytes + 4 * i, 4));
    return true;
}

} // namespace pm_e2e
