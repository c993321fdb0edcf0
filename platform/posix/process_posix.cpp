/*
 * Answers the platform layer's process and host questions from POSIX calls and /proc, with the
 * nice value standing for the priority class. pf_limit_file_size caps the soft RLIMIT_FSIZE and
 * ignores SIGXFSZ, so an over-long write fails instead of ending the process. The first cap saves
 * the earlier limit and handler, later caps keep what was saved, and a negative size restores
 * both. A state-reset entry lifts the cap when settings are reset.
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/state_reset.h"

std::string pf_executable_path()
{
    char buffer[PATH_MAX + 1];
    // readlink writes no terminator, so the count n sets the string's length.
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
    // The zeroed buffer and the one byte held back keep a terminator even when the name is cut
    // short.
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

bool pf_os_version(pf_os_version_t* version)
{
    if (version == nullptr)
        return false;
    *version = {false, 0, 0};
    return true;
}

// The nice value stands for the priority class here.
bool pf_priority_class(int* priority)
{
    if (priority == nullptr)
        return false;
    errno = 0;
    int nice_value = getpriority(PRIO_PROCESS, 0);
    // -1 is a valid nice value, so only an errno set by the call, after clearing it above, marks a
    // failure.
    if (nice_value == -1 && errno != 0)
        return false;
    *priority = nice_value;
    return true;
}

bool pf_set_priority_class(int priority) { return setpriority(PRIO_PROCESS, 0, priority) == 0; }

bool pf_set_env(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

bool pf_unset_env(const char* name) { return unsetenv(name) == 0; }

namespace {
bool size_capped = false;
rlim_t saved_soft_limit = RLIM_INFINITY;
void (*saved_xfsz_handler)(int) = SIG_DFL;

// Registered during static initialisation. The reset calls the function with -1, which does
// nothing unless a cap is in force.
[[maybe_unused]] const bool cap_registered = pf_state_register(
    "file size cap", [] { pf_limit_file_size(-1); }, PF_STATE_SETTINGS);
} // namespace

bool pf_limit_file_size(long long bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    if (bytes < 0) {
        if (!size_capped)
            return true;
        limit.rlim_cur = saved_soft_limit;
        size_capped = false;
        bool ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        std::signal(SIGXFSZ, saved_xfsz_handler);
        return ok;
    }
    if (!size_capped) {
        saved_soft_limit = limit.rlim_cur;
        saved_xfsz_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        // On a failed first cap the handler goes back at once; a failed later cap leaves the
        // earlier cap and the saved values as they were.
        if (!size_capped)
            std::signal(SIGXFSZ, saved_xfsz_handler);
        return false;
    }
    size_capped = true;
    return true;
}

std::int64_t pf_process_cpu_usec()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    // Example: 2 s and 500 us give 2000500.
    auto usec = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
    return usec(usage.ru_utime) + usec(usage.ru_stime);
}
