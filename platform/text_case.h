// Texts compared without regard to the case of letters. Only the ASCII
// letters fold, the same on every host and in every locale: the keywords,
// device, key and file names compared this way are ASCII, and a byte of a
// multi-byte character must not fold into something else.
#pragma once

#include <string_view>

constexpr char pf_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Negative, 0 or positive as a sorts before, with or after b: byte by byte
// after folding, the difference of the first folded bytes (as unsigned) that
// differ; where one text is the start of the other, the shorter first.
int pf_compare_nocase(std::string_view a, std::string_view b);
bool pf_equal_nocase(std::string_view a, std::string_view b);
