#include "platform/internal/serial_name.h"

#include <algorithm>
#include <cctype>
#include <string>

long pf_com_port_number(const char* name)
{
    if (name == nullptr)
        return 0;
    std::string s = name;
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    if (s.size() <= 3 || s.size() > 12 || upper(s[0]) != 'C' || upper(s[1]) != 'O' || upper(s[2]) != 'M' ||
        !std::all_of(s.begin() + 3, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stol(s.substr(3));
}
