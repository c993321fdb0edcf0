// Programs are started with CreateProcess; the process handle is kept
// behind a value of our own until it is waited for or released.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/child_process.h"
#include "platform/internal/handle_table.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/text_win32.h"

namespace {

// The record behind a process value: only the process handle, kept in the table until
// pf_wait_process or pf_release_process takes it out.
struct Child {
    pf_owned_handle process;
};

pf_handle_table<Child> children(0x6C01);

// Maps the caller's show choice to a ShowWindow value; any other value gives SW_SHOWNORMAL. The
// value takes effect only because STARTF_USESHOWWINDOW is set below.
WORD show_window(pf_show_t show)
{
    switch (show) {
    case PF_SHOW_MINIMIZED:
        return SW_SHOWMINIMIZED;
    case PF_SHOW_HIDDEN:
        return SW_HIDE;
    default:
        return SW_SHOWNORMAL;
    }
}

int start(const std::string& command_line, bool new_console, bool inherit_handles, pf_show_t show,
          pf_process_t* process)
{
    // CreateProcess may write into the command line, so it gets a copy.
    std::wstring line = pf_wide_text(command_line.c_str());
    // A separate copy for the console title, so the title does not change if CreateProcessW
    // rewrites the command line in place.
    std::wstring title = line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show_window(show);
    if (new_console)
        si.lpTitle = title.data();
    PROCESS_INFORMATION pi{};
    DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT | (new_console ? CREATE_NEW_CONSOLE : 0);
    // With no application name, the program is the first token of the line. On failure the system
    // error code is returned and *process keeps the 0 that the callers set.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_handles, flags, nullptr, nullptr, &si,
                        &pi))
        return static_cast<int>(GetLastError());
    // Only the process handle is kept; the first thread's handle is not needed.
    CloseHandle(pi.hThread);
    auto child = std::make_shared<Child>();
    child->process.reset(pi.hProcess);
    *process = children.add(std::move(child));
    return 0;
}

} // namespace

int pf_start_program(const char* command_line, bool new_console, bool inherit_handles, pf_show_t show,
                     pf_process_t* process)
{
    if (command_line == nullptr || process == nullptr)
        return ERROR_INVALID_PARAMETER;
    *process = 0;
    return start(command_line, new_console, inherit_handles, show, process);
}

int pf_start_shell_command(const char* command_line, pf_show_t show, pf_process_t* process)
{
    if (command_line == nullptr || process == nullptr)
        return ERROR_INVALID_PARAMETER;
    *process = 0;
    // cmd runs the command and exits, so "dir" becomes "cmd /c dir". It always inherits handles
    // and shares the caller's console.
    return start(std::string("cmd /c ") + command_line, false, true, show, process);
}

bool pf_wait_process(pf_process_t process, int* exit_code)
{
    // The value is taken out before waiting, so it is spent even when the wait or the exit-code
    // query fails; a second call with it returns false.
    auto child = children.take(process);
    if (child == nullptr)
        return false;
    DWORD code = 0;
    if (WaitForSingleObject(child->process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child->process.get(), &code))
        return false;
    *exit_code = static_cast<int>(code);
    return true;
}

bool pf_end_process(pf_process_t process)
{
    // Looked up without being taken out, so the ended process can still be waited for; its exit
    // code is 1.
    auto child = children.find(process);
    return child != nullptr && TerminateProcess(child->process.get(), 1) != 0;
}

void pf_release_process(pf_process_t process) { children.take(process); }

int pf_command_too_long_error() { return ERROR_FILENAME_EXCED_RANGE; }
