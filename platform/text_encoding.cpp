/*
 * Converts text between UTF-16 and UTF-8, and turns a name into the narrow form the host uses for
 * files. A name is wide when it is not flagged narrow and starts with a byte-order mark; its
 * little-endian units follow, up to a 0 unit. Units or bytes that do not decode become U+FFFD.
 */
#include "platform/text_encoding.h"

#include <cstdint>
#include <cstring>

namespace {

// The lead byte carries the length and each continuation byte six bits; for example, U+00E9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Above U+FFFF the unit becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which splits
// into 0xD83D and 0xDE00.
void append_utf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

constexpr char32_t replacement = 0xFFFD;

// The units are the system's native wide characters: little-endian.
std::uint16_t read_unit(const char* bytes)
{
    auto lo = static_cast<unsigned char>(bytes[0]);
    auto hi = static_cast<unsigned char>(bytes[1]);
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

} // namespace

pf_name_t::pf_name_t(const char* text)
    : bytes(text), size(text != nullptr ? std::strlen(text) : 0), narrow(false)
{
}

pf_name_t::pf_name_t(const std::string& text) : bytes(text.data()), size(text.size()), narrow(false) {}

// Flagged narrow, so a text that happens to start with FF FE or FE FF is still read as narrow
// bytes.
pf_name_t pf_narrow_name(const char* text)
{
    pf_name_t name(text);
    name.narrow = true;
    return name;
}

pf_name_t pf_narrow_name(const std::string& text)
{
    pf_name_t name(text);
    name.narrow = true;
    return name;
}

bool pf_is_wide_name(const pf_name_t& name)
{
    if (name.narrow || name.bytes == nullptr || name.size < 2)
        return false;
    auto b0 = static_cast<unsigned char>(name.bytes[0]);
    auto b1 = static_cast<unsigned char>(name.bytes[1]);
    return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

std::string pf_utf16_to_narrow(const char16_t* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (const char16_t* p = text; *p != 0; ++p) {
        char32_t u = *p;
        // A high surrogate pairs only with a low one right after it. The terminator fails that
        // test, so p[1] never passes the end. D83D DE00 gives 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00));
            ++p;
        } else if (u >= 0xD800 && u < 0xE000) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::u16string pf_narrow_to_utf16(const char* text)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        char32_t c = *s;
        // The count of continuation bytes after the lead: 110xxxxx needs one, 1110xxxx two and
        // 11110xxx three. A stray continuation byte, or F8 and above, gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            append_utf16(out, replacement);
            ++s;
            continue;
        }
        // Keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three continuations.
        c &= extra == 0 ? 0x7F : (0x3F >> extra);
        int i = 1;
        for (; i <= extra; ++i) {
            // A missing continuation, the terminating 0 included, ends the sequence, so the scan
            // never reads past the end.
            if ((s[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (s[i] & 0x3F);
        }
        if (i <= extra) {
            append_utf16(out, replacement);
            // Only the bytes already checked are skipped, so the byte that broke the sequence
            // starts the next one.
            s += i;
            continue;
        }
        append_utf16(out, c);
        s += extra + 1;
    }
    return out;
}

std::u16string pf_wide_name_to_utf16(const char* text)
{
    std::u16string out;
    // Only text that starts with a byte-order mark converts; anything else, null included, gives
    // an empty result.
    if (!pf_is_wide_name(text))
        return out;
    // Either order of the mark announces the same native units: no swap.
    for (const char* p = text + 2;; p += 2) {
        std::uint16_t u = read_unit(p);
        if (u == 0)
            break;
        out += static_cast<char16_t>(u);
    }
    return out;
}

std::string pf_host_file_name(const pf_name_t& name)
{
    if (name.bytes == nullptr)
        return {};
    if (!pf_is_wide_name(name)) {
        // A narrow name ends at its first 0 byte or at size, whichever comes first.
        const void* end = std::memchr(name.bytes, 0, name.size);
        return std::string(name.bytes,
                           end != nullptr ? static_cast<const char*>(end) : name.bytes + name.size);
    }
    std::u16string units;
    // Each unit needs both of its bytes inside the name; the 0 unit must come
    // before the bytes run out.
    for (std::size_t at = 2; at + 2 <= name.size; at += 2) {
        std::uint16_t u = read_unit(name.bytes + at);
        if (u == 0)
            return pf_utf16_to_narrow(units.c_str());
        units += static_cast<char16_t>(u);
    }
    // With no 0 unit within size, the result is an empty name rather than a cut-off one.
    return {};
}
