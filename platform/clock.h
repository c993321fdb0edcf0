// The library's one clock and one sleep. Tests may switch to a virtual clock,
// on which a sleep advances time at once instead of waiting.
#pragma once

#include <cstdint>
#include <ctime>

// Microseconds since 1970-01-01 00:00 UTC.
std::int64_t pf_wall_time_usec();
// The raw performance counter and its ticks per second.
std::int64_t pf_perf_counter();
std::int64_t pf_perf_frequency();
// Sleeps without being woken early.
void pf_sleep_ms(unsigned milliseconds);
// Local calendar time of a calendar time; false when the host cannot convert it.
bool pf_local_time(std::time_t t, std::tm* out);

// Virtual clock for tests: while on, the wall clock and the performance
// counter read the virtual time, and pf_sleep_ms advances it.
void pf_virtual_clock_start(std::int64_t start_wall_usec);
void pf_virtual_clock_advance(std::int64_t usec);
void pf_virtual_clock_stop();
bool pf_virtual_clock_active();
