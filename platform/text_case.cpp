/*
 * Compares and matches texts byte by byte, folding only the ASCII letters.
 */
#include "platform/text_case.h"

int pf_compare_nocase(std::string_view a, std::string_view b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int x = static_cast<unsigned char>(pf_ascii_lower(a[i]));
        int y = static_cast<unsigned char>(pf_ascii_lower(b[i]));
        if (x != y)
            return x - y;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool pf_equal_nocase(std::string_view a, std::string_view b)
{
    // The size test comes first, so texts of unequal length never reach the byte loop.
    return a.size() == b.size() && pf_compare_nocase(a, b) == 0;
}
