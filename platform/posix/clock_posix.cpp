/*
 * POSIX clocks: wall time from CLOCK_REALTIME, a nanosecond counter from CLOCK_MONOTONIC, and a
 * millisecond sleep.
 */
#include <cerrno>
#include <ctime>

#include "platform/clock.h"
#include "platform/internal/clock_host.h"

std::int64_t pf_host_wall_time_usec()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// The counter ticks in nanoseconds of the monotonic clock.
std::int64_t pf_host_perf_counter()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::int64_t pf_host_perf_frequency() { return 1000000000; }

void pf_host_sleep_ms(unsigned milliseconds)
{
    // Example: 1500 ms gives 1 s and 500000000 ns.
    timespec left{static_cast<std::time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept rest into left, so an interrupted sleep resumes for only what
    // remains.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool pf_local_time(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }
