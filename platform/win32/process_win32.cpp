#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text_encoding.h"
#include "platform/win32/text_win32.h"

namespace {

std::string narrow(const wchar_t* text, std::size_t n) { return pf_narrow_text(text, n); }

} // namespace

std::string pf_executable_path()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return narrow(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

bool pf_get_env(const char* name, std::string& value)
{
    std::u16string wide_name = pf_narrow_to_utf16(name);
    auto* w = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    DWORD n = GetEnvironmentVariableW(w, nullptr, 0);
    if (n == 0)
        return false;
    std::vector<wchar_t> buffer(n);
    n = GetEnvironmentVariableW(w, buffer.data(), n);
    value = narrow(buffer.data(), n);
    return true;
}

std::string pf_computer_name()
{
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &n))
        return {};
    return narrow(buffer, n);
}

std::string pf_user_name()
{
    wchar_t buffer[257];
    DWORD n = 257;
    if (!GetUserNameW(buffer, &n) || n == 0)
        return {};
    return narrow(buffer, n - 1);
}

bool pf_host_is_windows() { return true; }

bool pf_os_version(pf_os_version_t* version)
{
    if (version == nullptr)
        return false;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    BOOL ok = GetVersionExW(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (!ok)
        return false;
    *version = {info.dwPlatformId == VER_PLATFORM_WIN32_NT, static_cast<int>(info.dwMajorVersion),
                static_cast<int>(info.dwMinorVersion)};
    return true;
}

bool pf_priority_class(int* priority)
{
    if (priority == nullptr)
        return false;
    DWORD value = GetPriorityClass(GetCurrentProcess());
    if (value == 0)
        return false;
    *priority = static_cast<int>(value);
    return true;
}

bool pf_set_priority_class(int priority)
{
    return SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(priority)) != 0;
}

// The C runtime keeps its own copy of the environment, read by getenv here and
// in every library that shares the runtime; the system's copy is what child
// processes and GetEnvironmentVariable see. Both must hold the value. The
// runtime cannot hold an empty value (it removes the name instead), so the
// system's copy is set last and keeps it.
bool pf_set_env(const char* name, const char* value)
{
    std::u16string wide_name = pf_narrow_to_utf16(name);
    std::u16string wide_value = pf_narrow_to_utf16(value);
    auto* w_name = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    auto* w_value = reinterpret_cast<const wchar_t*>(wide_value.c_str());
    if (_wputenv_s(w_name, w_value) != 0)
        return false;
    return SetEnvironmentVariableW(w_name, w_value) != 0;
}

bool pf_unset_env(const char* name)
{
    std::u16string wide_name = pf_narrow_to_utf16(name);
    auto* w = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    if (_wputenv_s(w, L"") != 0)
        return false;
    return SetEnvironmentVariableW(w, nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

// Windows has no per-process cap on the size of written files.
bool pf_limit_file_size(long long bytes) { return bytes < 0; }

std::int64_t pf_process_cpu_usec()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    // The times count 100-nanosecond ticks.
    auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 10;
}
