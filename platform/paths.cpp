#include "platform/paths.h"

std::string pf_path_join(const std::string& dir, const std::string& name)
{
    const char separator = pf_path_separator();
    if (!dir.empty() && dir.back() == separator)
        return dir + name;
    return dir + separator + name;
}
