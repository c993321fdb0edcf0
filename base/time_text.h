// Local-time texts of time stamps.
#pragma once

#include <ctime>

// "%Y-%m-%d %H:%M:%S" of a calendar time in the caller's buffer of at least 40 bytes.
char* u_format_time(std::time_t t, char* buffer);
// The same for the current time.
char* u_timestamp_string(char* buffer);
