// The running process and its host: executable path, environment, names.
#pragma once

#include <cstdint>
#include <string>

// The full path of the running executable; empty when the host cannot tell.
std::string pf_executable_path();
// The value of an environment variable; false when it is not set.
bool pf_get_env(const char* name, std::string& value);
// Sets a variable of the process's environment (an empty value stays set, as
// empty) or removes it. False when the host refuses.
bool pf_set_env(const char* name, const char* value);
bool pf_unset_env(const char* name);
// The host's computer and user names; empty when unknown.
std::string pf_computer_name();
std::string pf_user_name();
// True on a host whose paths use backslashes and drive letters.
bool pf_host_is_windows();

// The host's operating-system release, as the system's library choices need
// it: whether it is of the Windows NT line, and its version.
struct pf_os_version_t {
    bool windows_nt;
    int major;
    int minor;
};
// False when the host cannot tell.
bool pf_os_version(pf_os_version_t* version);
// The scheduling priority class of the process, in the host's own values,
// and setting it back to one of them; false when the host refuses.
bool pf_priority_class(int* priority);
bool pf_set_priority_class(int priority);
// Caps the size of the files that the process writes, so that a write beyond
// it fails instead of ending the process; a negative size lifts the cap again.
// False where the host offers no such cap.
bool pf_limit_file_size(long long bytes);
// The processor time, user and system, that all threads of the process
// have used so far, in microseconds; -1 when the host cannot tell.
std::int64_t pf_process_cpu_usec();
