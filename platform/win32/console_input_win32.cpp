#include <windows.h>

#include "platform/console_input.h"

bool pf_console_key_pending()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return false;
    INPUT_RECORD first{};
    DWORD count = 0;
    // Fails for input that is not a console.
    return PeekConsoleInputW(input, &first, 1, &count) != 0 && count == 1 && first.EventType == KEY_EVENT;
}
