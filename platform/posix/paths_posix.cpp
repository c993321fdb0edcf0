/*
 * Supplies the POSIX path rules: '/' separates, names keep their case, there are no drives and a
 * root is one character. The install directory is the parent of the executable's directory.
 */
#include "platform/paths.h"

char pf_path_separator() { return '/'; }

bool pf_path_is_fixed(const char* name)
{
    return name != nullptr && (name[0] == '/' || (name[0] == '.' && name[1] == '/'));
}

std::size_t pf_path_root_length(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

std::size_t pf_path_drive_length(std::string_view) { return 0; }

bool pf_names_ignore_case() { return false; }

namespace {

// The path up to its last separator; "/" for a path directly under the root.
std::string cut_last(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

// "/opt/app/bin/tool" gives "/opt/app" with parent_taken true; "/tool" gives "/" with it false; a
// name without a slash gives "".
std::string pf_install_dir_of(const std::string& exe_path, bool& parent_taken)
{
    parent_taken = false;
    std::string dir = cut_last(exe_path);
    if (dir.empty() || dir == "/")
        return dir;
    parent_taken = true;
    return cut_last(dir);
}
