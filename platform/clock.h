// The library's one clock and one sleep, and the rule by which every timed
// wait of the library (sleeps, event and timer waits, thread joins, serial
// time-outs, the polled process lock) measures its time-out.
#pragma once

#include <cstdint>
#include <ctime>

// Microseconds since 1970-01-01 00:00 UTC.
std::int64_t pf_wall_time_usec();
// The raw performance counter and its ticks per second.
std::int64_t pf_perf_counter();
std::int64_t pf_perf_frequency();
// The monotonic time that time-outs are measured on, in microseconds from an
// arbitrary origin: the performance counter's time, or the virtual time.
std::int64_t pf_monotonic_usec();
// Sleeps without being woken early: a timed wait on nothing.
void pf_sleep_ms(unsigned milliseconds);
// Local calendar time of a calendar time; false when the host cannot convert it.
bool pf_local_time(std::time_t t, std::tm* out);

// The virtual clock for tests. While it is on, the wall clock and the
// performance counter read the virtual time, and a timed wait ends when it
// is signalled or when virtual time reaches its deadline, never because
// real time passed. The program itself always runs on the real clock.
//
// Manual mode: virtual time moves only by pf_virtual_clock_advance. A test
// starts the threads that wait, lets them reach their waits with
// pf_virtual_clock_await_waiters, and then advances time past the deadlines
// it wants to see pass.
//
// Automatic mode: in addition, once every thread that takes part is blocked
// in a wait, time jumps to the earliest deadline of the blocked waits. The
// threads that take part are the one that started the virtual clock and
// every thread started by pf_thread_start; a thread started otherwise (a
// test's device simulator) is not waited for, so a test whose waits such a
// thread must end uses the manual mode.
enum pf_virtual_clock_mode_t { PF_VIRTUAL_CLOCK_AUTO, PF_VIRTUAL_CLOCK_MANUAL };

void pf_virtual_clock_start(std::int64_t start_wall_usec,
                            pf_virtual_clock_mode_t mode = PF_VIRTUAL_CLOCK_AUTO);
// Moves virtual time on (a negative step is ignored) and ends the waits whose
// deadline it reaches.
void pf_virtual_clock_advance(std::int64_t usec);
// Back to the real clock; a wait still blocked keeps the time it had left.
void pf_virtual_clock_stop();
bool pf_virtual_clock_active();
// Blocks the caller until at least count waits are blocked (a woken wait no
// longer counts), without moving virtual time. False when that has not
// happened within a minute of real time, which only a fault explains.
bool pf_virtual_clock_await_waiters(int count);
// The number of waits blocked now.
int pf_virtual_clock_waiters();
// Back to the real clock, for a test that must start from a clean state.
void pf_clock_reset();
