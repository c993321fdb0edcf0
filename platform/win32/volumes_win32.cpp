/*
 * Lists the root paths of the machine's drives and asks whether a root's volume answers, mapping
 * the Win32 error of that query to a pf_volume_state_t.
 */
#include <windows.h>

#include <vector>

#include "platform/volumes.h"
#include "platform/win32/text_win32.h"

std::vector<std::string> pf_logical_drives()
{
    std::vector<std::string> roots;
    // The first call, with no buffer, gives the room needed, terminator included; 0 means no list
    // can be had, and the result is empty.
    DWORD n = GetLogicalDriveStringsW(0, nullptr);
    if (n == 0)
        return roots;
    std::vector<wchar_t> buffer(n + 1, L'\0');
    n = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    // A result as large as the buffer means the drive set grew between the two calls, and the list
    // comes back empty.
    if (n == 0 || n >= buffer.size())
        return roots;
    // The buffer holds roots each ending in a NUL, with one more NUL after the last; the loop
    // stops at that empty string.
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1)
        roots.push_back(pf_narrow_text(p, wcslen(p)));
    return roots;
}

pf_volume_state_t pf_check_volume(const std::string& root)
{
    // A drive without a medium would otherwise ask the user to insert one.
    UINT saved = SetErrorMode(SEM_FAILCRITICALERRORS);
    BOOL ok = GetVolumeInformationW(pf_wide_text(root.c_str()).c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                    nullptr, 0);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    SetErrorMode(saved);
    // Errors not listed, and any code that does not name a case, give PF_VOLUME_OTHER_FAILURE.
    switch (err) {
    case ERROR_SUCCESS:
        return PF_VOLUME_READY;
    case ERROR_PATH_NOT_FOUND:
        return PF_VOLUME_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
        return PF_VOLUME_TOO_MANY_OPEN_FILES;
    case ERROR_ACCESS_DENIED:
        return PF_VOLUME_ACCESS_DENIED;
    case ERROR_INVALID_DRIVE:
        return PF_VOLUME_INVALID_DRIVE;
    case ERROR_NOT_READY:
        return PF_VOLUME_NOT_READY;
    default:
        return PF_VOLUME_OTHER_FAILURE;
    }
}
