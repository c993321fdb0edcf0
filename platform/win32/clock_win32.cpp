/*
 * Supplies the host's time sources on Windows. It gives wall time from the system file time moved
 * to the Unix epoch, the performance counter with its frequency, a non-alertable sleep and local
 * time conversion.
 */
#include <windows.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/internal/clock_host.h"

std::int64_t pf_host_wall_time_usec()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // 100-ns intervals since 1601-01-01 to microseconds since 1970-01-01.
    constexpr std::int64_t epoch_offset_usec = 11644473600LL * 1000000;
    // For example, a file time of 116444736000000000 hundred-nanosecond units, divided by 10 and
    // less the offset, gives 0, the start of 1970.
    return static_cast<std::int64_t>(t.QuadPart / 10) - epoch_offset_usec;
}

std::int64_t pf_host_perf_counter()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

std::int64_t pf_host_perf_frequency()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

// With FALSE the sleep is not alertable, so queued asynchronous calls do not end it early.
void pf_host_sleep_ms(unsigned milliseconds) { SleepEx(milliseconds, FALSE); }

bool pf_local_time(std::time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }
