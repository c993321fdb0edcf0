// Wide (UTF-16) and narrow text, and the file names that carry a UTF-16 path
// behind a byte-order mark.
#pragma once

#include <string>

// True when the name's first two bytes, read as a 16-bit value, are 0xFEFF or 0xFFFE.
bool pf_is_wide_name(const char* name);
// UTF-16 code units (up to a 0 unit) to the host's narrow encoding; bad
// sequences become U+FFFD.
std::string pf_utf16_to_narrow(const char16_t* text);
std::u16string pf_narrow_to_utf16(const char* text);
// The UTF-16 text behind the mark of a wide name (native units whichever
// order the mark has); empty for a name that is not wide.
std::u16string pf_wide_name_to_utf16(const char* name);
// The path to hand to the host: a wide name converted, any other as it is.
std::string pf_host_file_name(const char* name);
