// Local-time texts of time stamps.
#pragma once

#include <ctime>

// "%Y-%m-%d %H:%M:%S" of a calendar time in the caller's buffer of at least 40 bytes.
char* u_format_time(std::time_t t, char* buffer);
// The same for the current time.
char* u_timestamp_string(char* buffer);
// "%02.0f:%02.0f:%02.0f" of the hours, minutes and seconds of a duration;
// eight blanks for HUGE_VAL. The buffer holds at least 32 bytes.
char* u_format_hms(char* buffer, double seconds);
