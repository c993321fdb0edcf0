// The wall clock, a seconds timer and the performance counter.
#pragma once

#include <cstdint>

// Now, as whole seconds since 1970-01-01 00:00 UTC and microseconds (to the
// millisecond). Either out may be null.
void u_get_time_of_day(std::int64_t* seconds, int* microseconds);
// The same as one number of seconds.
double u_time_seconds();
// Remembers u_time_seconds and returns it.
double u_timer_start();
// Seconds since the last u_timer_start.
double u_timer_elapsed();

// Reads the counter frequency and the cost of one counter read.
void u_perf_init();
// Microseconds since the previous lap (or the initialisation), less the cost
// of a read, never negative; at most INT_MAX.
int u_perf_lap_usec();
// The counter now in microseconds, less the cost of a read, never negative;
// at most INT_MAX.
int u_perf_usec();
// The raw counter.
std::int64_t u_perf_counter();
// Microseconds from raw value a to raw value b, rounded half away from zero.
std::int64_t u_perf_diff_usec(std::int64_t a, std::int64_t b);
int u_perf_zero();
