/*
 * Wall-clock time at millisecond resolution, one shared interval timer, and microsecond readings
 * of the platform's performance counter. The counter's frequency and the cost of one read are
 * measured once, on the first lap or absolute reading. Each lap keeps the counter value it read,
 * so the next lap measures from it. The test-state reset clears all of this, so the next reading
 * measures again.
 */
#include "base/clock.h"

#include <climits>
#include <cmath>

#include "platform/clock.h"
#include "platform/state_reset.h"

namespace {

double timer_started = 0;

std::int64_t perf_frequency = 0;
std::int64_t perf_last = 0;
std::int64_t perf_read_cost = -1;

// The counter's frequency differs between the host's clock and a test's
// virtual one, so the cached reading must not outlive a case.
[[maybe_unused]] const bool clock_registered = pf_state_register(
    "timers",
    [] {
        timer_started = 0;
        perf_frequency = 0;
        perf_last = 0;
        perf_read_cost = -1;
    },
    PF_STATE_SETTINGS);

void ensure_perf_init()
{
    // A read cost of -1 means nothing was measured yet; the reset puts it back.
    if (perf_read_cost == -1)
        u_perf_init();
}

// Counter ticks as whole microseconds, never negative, kept within an int.
int ticks_to_usec(std::int64_t ticks)
{
    if (ticks <= 0)
        return 0;
    double usec = static_cast<double>(ticks) * 1e6 / static_cast<double>(perf_frequency);
    return usec >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(usec);
}

} // namespace

void u_get_time_of_day(std::int64_t* seconds, int* microseconds)
{
    std::int64_t now = pf_wall_time_usec();
    if (seconds != nullptr)
        *seconds = now / 1000000;
    if (microseconds != nullptr)
        *microseconds = static_cast<int>(now % 1000000 / 1000 * 1000);
}

double u_time_seconds()
{
    std::int64_t seconds = 0;
    int microseconds = 0;
    u_get_time_of_day(&seconds, &microseconds);
    return static_cast<double>(seconds) + microseconds / 1e6;
}

double u_timer_start()
{
    // One shared start; a second start moves the base for every elapsed reading.
    timer_started = u_time_seconds();
    return timer_started;
}

double u_timer_elapsed() { return u_time_seconds() - timer_started; }

void u_perf_init()
{
    perf_frequency = pf_perf_frequency();
    std::int64_t first = pf_perf_counter();
    std::int64_t second = pf_perf_counter();
    // Two reads in a row give the cost of one read, which later intervals subtract.
    perf_read_cost = second - first;
    perf_last = second;
}

int u_perf_lap_usec()
{
    ensure_perf_init();
    std::int64_t now = pf_perf_counter();
    int usec = ticks_to_usec(now - perf_last - perf_read_cost);
    perf_last = now;
    return usec;
}

int u_perf_usec()
{
    ensure_perf_init();
    // Measured from the counter's own zero, not from u_perf_init.
    return ticks_to_usec(pf_perf_counter() - perf_read_cost);
}

std::int64_t u_perf_counter() { return pf_perf_counter(); }

std::int64_t u_perf_diff_usec(std::int64_t a, std::int64_t b)
{
    // Only the frequency is fetched here; no read cost is subtracted, and the result is signed.
    if (perf_frequency == 0)
        perf_frequency = pf_perf_frequency();
    return std::llround(static_cast<double>(b - a) * 1e6 / static_cast<double>(perf_frequency));
}

int u_perf_zero() { return 0; }
