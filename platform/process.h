// The running process and its host: executable path, environment, names.
#pragma once

#include <string>

// The full path of the running executable; empty when the host cannot tell.
std::string pf_executable_path();
// The value of an environment variable; false when it is not set.
bool pf_get_env(const char* name, std::string& value);
// The host's computer and user names; empty when unknown.
std::string pf_computer_name();
std::string pf_user_name();
// True on a host whose paths use backslashes and drive letters.
bool pf_host_is_windows();
