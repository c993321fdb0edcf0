/*
 * Formats calendar times as local "date time" text in 40-byte buffers, and durations as
 * hours:minutes:seconds in 32-byte buffers. u_timestamp_string truncates the current wall-clock
 * microseconds to whole seconds and passes them to u_format_time.
 */
#include "base/time_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"

char* u_format_time(std::time_t t, char* buffer)
{
    std::tm local{};
    // When the local-time conversion or strftime fails, the result is an empty string rather than
    // undefined text.
    if (!pf_local_time(t, &local) || std::strftime(buffer, 40, "%Y-%m-%d %H:%M:%S", &local) == 0)
        buffer[0] = '\0';
    return buffer;
}

char* u_timestamp_string(char* buffer)
{
    return u_format_time(static_cast<std::time_t>(pf_wall_time_usec() / 1000000), buffer);
}

char* u_format_hms(char* buffer, double seconds)
{
    if (seconds == HUGE_VAL) {
        std::snprintf(buffer, 32, "        ");
        return buffer;
    }
    // Example: 3725 seconds gives hours 1, minutes 2 and rest 5, so "01:02:05". Hours are not
    // wrapped at 24, and a fractional rest is rounded by %.0f, not carried.
    double hours = std::floor(seconds / 3600);
    double minutes = std::floor((seconds - hours * 3600) / 60);
    double rest = seconds - hours * 3600 - minutes * 60;
    std::snprintf(buffer, 32, "%02.0f:%02.0f:%02.0f", hours, minutes, rest);
    return buffer;
}
