/*
 * Implements the Windows path rules behind the shared path interface: the backslash separator,
 * when a name counts as anchored, how long a drive or server-share root is, case-blind name
 * matching, and which directory above the executable is taken as the install directory.
 */
#include <algorithm>
#include <cctype>

#include "platform/paths.h"

char pf_path_separator() { return '\\'; }

bool pf_path_is_fixed(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    // ".\\x" counts as fixed, while "..\\x" and "dir\\x" do not.
    if (name[0] == '\\' || (name[0] == '.' && name[1] == '\\'))
        return true;
    return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

std::size_t pf_path_root_length(std::string_view p)
{
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '\\')
        return 3;
    // \\server\share: both names non-empty.
    if (p.size() < 2 || p[0] != '\\' || p[1] != '\\')
        return 0;
    std::size_t server_end = p.find('\\', 2);
    if (server_end == std::string_view::npos || server_end == 2)
        return 0;
    std::size_t share_end = std::min(p.find('\\', server_end + 1), p.size());
    if (share_end == server_end + 1)
        return 0;
    // Example: for \\srv\share\x, server_end is 5 and share_end is 11, and 12 is returned, so the
    // root includes its separator; for \\srv\share, the whole length of 11 is returned.
    return share_end == p.size() ? share_end : share_end + 1;
}

std::size_t pf_path_drive_length(std::string_view path) { return path.size() >= 2 && path[1] == ':' ? 2 : 0; }

bool pf_names_ignore_case() { return true; }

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
    // Example: c:\app\bin\x.exe gives c:\app; c:\x.exe gives c:, with no parent taken.
    parent_taken = true;
    return dir.substr(0, slash);
}
