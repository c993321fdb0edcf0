/*
 * Gives the number in a name made of "COM" and decimal digits, in any case; any other name gives
 * 0.
 */
#include "platform/internal/serial_name.h"

#include <algorithm>
#include <string>

#include "platform/text_case.h"

long pf_com_port_number(const char* name)
{
    if (name == nullptr)
        return 0;
    std::string s = name;
    if (s.size() <= 3 || s.size() > 12 || !pf_equal_nocase(std::string_view(s).substr(0, 3), "com") ||
        !std::all_of(s.begin() + 3, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    // Nine digits at most always fit a long, and "COM0" gives 0 just as a refused name does.
    return std::stol(s.substr(3));
}
