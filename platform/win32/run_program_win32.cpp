/*
 * Runs a program to completion with its standard streams tied to files. The three files are opened
 * as inheritable handles, the program path is made absolute, and each argument is quoted into one
 * command line. The call then blocks until the child exits and reports the child's exit code.
 */
#include <windows.h>

#include <vector>

#include "platform/run_program.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/text_win32.h"

namespace {

std::wstring wide(const std::string& text) { return pf_wide_text(text.c_str()); }

// One argument of a command line as the runtime's argument parser reads it
// back: in quotes, with the backslashes before a quote doubled.
void append_argument(std::wstring& line, const std::wstring& arg)
{
    // Backslashes are held back until the next character decides their fate: before a quote they
    // are doubled plus one, so a\"b becomes "a\\\"b"; elsewhere they stay as they are; trailing
    // ones are doubled because the closing quote follows.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

bool open_inheritable(pf_owned_handle& handle, const std::string& path, bool writing)
{
    // The handles must be inheritable because CreateProcessW passes inherited handles on. Output
    // files are created or truncated, while the input file must already exist.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle.reset(CreateFileW(wide(path).c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle.valid();
}

} // namespace

bool pf_run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& work_dir, const std::string& stdin_path,
                    const std::string& stdout_path, const std::string& stderr_path, int* status)
{
    pf_owned_handle in, out, err;
    if (!open_inheritable(in, stdin_path, false) || !open_inheritable(out, stdout_path, true) ||
        !open_inheritable(err, stderr_path, true))
        return false;
    std::wstring exe = wide(program);
    // The program is found from the caller's directory, not the child's.
    std::vector<wchar_t> full(MAX_PATH);
    DWORD n = GetFullPathNameW(exe.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // When the buffer is too small, the call returns the size needed including the terminator, so
    // one retry with that size is made; a result that still does not fit fails below.
    if (n >= full.size()) {
        full.resize(n + 1);
        n = GetFullPathNameW(exe.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size())
        return false;
    exe.assign(full.data(), n);
    std::wstring line;
    // The program's absolute path also goes first on the command line, quoted like any argument.
    append_argument(line, exe);
    for (const auto& a : args) {
        line += L' ';
        append_argument(line, wide(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.get();
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    PROCESS_INFORMATION pi{};
    std::wstring dir = wide(work_dir);
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                        dir.c_str(), &si, &pi))
        return false;
    // The thread handle is not needed. The process handle is owned so that it is closed on every
    // return.
    CloseHandle(pi.hThread);
    pf_owned_handle process(pi.hProcess);
    DWORD code = 0;
    bool ok = WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
              GetExitCodeProcess(process.get(), &code);
    // The status is written only when both the wait and the exit-code query succeed.
    if (ok)
        *status = static_cast<int>(code);
    return ok;
}
