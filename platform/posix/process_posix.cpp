#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "platform/process.h"

std::string pf_executable_path()
{
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool pf_get_env(const char* name, std::string& value)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return false;
    value = v;
    return true;
}

std::string pf_computer_name()
{
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
}

std::string pf_user_name()
{
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    std::string value;
    pf_get_env("USER", value);
    return value;
}

bool pf_host_is_windows() { return false; }
