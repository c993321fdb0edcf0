// Wide (UTF-16) and narrow text, and the file names that carry a UTF-16 path
// behind a byte-order mark.
#pragma once

#include <cstddef>
#include <string>

// A file name as its caller passed it: its bytes and how many there are. A
// name whose first two bytes, read as a 16-bit value, are 0xFEFF or 0xFFFE
// is wide: UTF-16 units after those two bytes, up to a 0 unit that must lie
// within the bytes passed. A C string passes the bytes before its
// terminator, which can never hold a wide name's 0 unit, so a wide name
// comes in a std::string that holds all of it, terminator included. A name
// made with pf_narrow_name is narrow whatever its first bytes are.
// A parameter type: it refers to the caller's bytes and keeps no copy.
struct pf_name_t {
    pf_name_t(const char* text);
    pf_name_t(const std::string& bytes);
    const char* bytes; // null: no name
    std::size_t size;
    bool narrow;
};

// A name that is never taken as wide (command-line arguments, paths that
// the host gave out).
pf_name_t pf_narrow_name(const char* text);
pf_name_t pf_narrow_name(const std::string& text);

// True when the name is wide (see pf_name_t), well-formed or not.
bool pf_is_wide_name(const pf_name_t& name);
// UTF-16 code units (up to a 0 unit) to the host's narrow encoding; bad
// sequences become U+FFFD.
std::string pf_utf16_to_narrow(const char16_t* text);
std::u16string pf_narrow_to_utf16(const char* text);
// The UTF-16 text behind the mark of a wide message argument, read up to
// its 0 unit, which the caller's string holds (native units whichever order
// the mark has); empty for a text that is not wide. Names go through
// pf_host_file_name, which reads no further than the name's bytes.
std::u16string pf_wide_name_to_utf16(const char* text);
// The path to hand to the host: a wide name converted, any other as it is.
// Empty, which no host call accepts, for no name and for a wide name whose
// units end (or end in an odd byte) before their 0 unit.
std::string pf_host_file_name(const pf_name_t& name);
