/*
 * Lists directory entries, reads the current directory and builds relative paths through the wide
 * Windows calls. Each path is widened on entry and narrowed on return.
 */
#include <windows.h>

#include <shlwapi.h>

#include <vector>

#include "platform/directories.h"
#include "platform/internal/dir_order.h"
#include "platform/win32/text_win32.h"

bool pf_list_dir(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    std::wstring dir = pf_wide_text(path.c_str());
    DWORD attributes = GetFileAttributesW(dir.c_str());
    // A missing path or a file gives false, not an empty list.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    // "C:" stays as it is and "C:\dir" becomes "C:\dir\", so the pattern becomes "C:*" or
    // "C:\dir\*".
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/' && dir.back() != L':')
        dir += L'\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        names.push_back(pf_narrow_text(found.cFileName, wcslen(found.cFileName)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    pf_order_dir_names(names);
    return true;
}

std::string pf_current_dir()
{
    // With no buffer, the call returns the size needed including the terminator. The second call
    // returns the length without it, and a length at or above the buffer size means the directory
    // grew in between.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return {};
    std::vector<wchar_t> buffer(n);
    n = GetCurrentDirectoryW(n, buffer.data());
    if (n == 0 || n >= buffer.size())
        return {};
    return pf_narrow_text(buffer.data(), n);
}

// The shell's own function, which answers only within its path length.
bool pf_relative_path(const std::string& from_dir, const std::string& to_file, std::string& relative)
{
    wchar_t out[MAX_PATH] = {};
    std::wstring from = pf_wide_text(from_dir.c_str());
    // A final separator would count as part of the common prefix, and the
    // answer would lose its leading ".\".
    while (from.size() > 3 && (from.back() == L'\\' || from.back() == L'/'))
        from.pop_back();
    std::wstring to = pf_wide_text(to_file.c_str());
    // Paths too long for the fixed MAX_PATH output are refused before the call.
    if (from.size() >= MAX_PATH || to.size() >= MAX_PATH ||
        !PathRelativePathToW(out, from.c_str(), FILE_ATTRIBUTE_DIRECTORY, to.c_str(), FILE_ATTRIBUTE_NORMAL))
        return false;
    relative = pf_narrow_text(out, wcslen(out));
    return true;
}
