/*
 * Host path rules for recognising separators and joining a directory to a name.
 */
#include "platform/paths.h"

#include "platform/process.h"

bool pf_is_path_separator(char c) { return c == '/' || (pf_host_is_windows() && c == '\\'); }

std::string pf_path_join(const std::string& dir, const std::string& name)
{
    const char separator = pf_path_separator();
    if (!dir.empty() && dir.back() == separator)
        return dir + name;
    // An empty dir gives the separator and the name, such as "/b" where the separator is '/'.
    return dir + separator + name;
}
