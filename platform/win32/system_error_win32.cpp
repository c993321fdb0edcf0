/*
 * Turns a system error number into its message text through FormatMessageW, and maps the library's
 * error kinds to Win32 error numbers.
 */
#include <windows.h>

#include "platform/system_error.h"
#include "platform/win32/text_win32.h"

bool pf_system_error_text(int code, std::string& text)
{
    wchar_t* message = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (n == 0 || message == nullptr)
        return false;
    // n counts the wide characters written without the terminator, so exactly the message is
    // narrowed; a message that narrows to empty text gives false.
    text = pf_narrow_text(message, n);
    LocalFree(message);
    return !text.empty();
}

int pf_error(pf_error_kind_t kind)
{
    switch (kind) {
    case PF_ERR_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case PF_ERR_INVALID_PARAM:
        return ERROR_INVALID_PARAMETER;
    case PF_ERR_BAD_HANDLE:
        return ERROR_INVALID_HANDLE;
    case PF_ERR_IO:
        break;
    }
    // PF_ERR_IO and any value outside the listed kinds give ERROR_IO_DEVICE.
    return ERROR_IO_DEVICE;
}
