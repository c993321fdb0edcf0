#include <cctype>

#include "platform/paths.h"

char pf_path_separator() { return '\\'; }

bool pf_path_is_fixed(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    if (name[0] == '\\' || (name[0] == '.' && name[1] == '\\'))
        return true;
    return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::string pf_install_dir_of(const std::string& exe_path, bool& parent_taken)
{
    parent_taken = false;
    auto slash = exe_path.find_last_of('\\');
    if (slash == std::string::npos)
        return {};
    std::string dir = exe_path.substr(0, slash);
    // "c:" or "c:\" is the root of a drive: no parent to take.
    if (dir.size() <= 3)
        return dir;
    slash = dir.find_last_of('\\');
    if (slash == std::string::npos)
        return dir;
    parent_taken = true;
    return dir.substr(0, slash);
}
