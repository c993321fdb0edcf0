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
    text = pf_narrow_text(message, n);
    LocalFree(message);
    return !text.empty();
}
