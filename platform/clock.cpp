#include "platform/clock.h"

#include <atomic>

#include "platform/internal/clock_host.h"
#include "platform/state_reset.h"

namespace {

std::atomic<bool> virtual_on{false};
std::atomic<std::int64_t> virtual_usec{0};

// The virtual performance counter ticks in microseconds.
constexpr std::int64_t virtual_frequency = 1000000;

[[maybe_unused]] const bool clock_registered =
    pf_state_register("virtual clock", pf_virtual_clock_stop, PF_STATE_SETTINGS);

} // namespace

std::int64_t pf_wall_time_usec() { return virtual_on ? virtual_usec.load() : pf_host_wall_time_usec(); }

std::int64_t pf_perf_counter() { return virtual_on ? virtual_usec.load() : pf_host_perf_counter(); }

std::int64_t pf_perf_frequency() { return virtual_on ? virtual_frequency : pf_host_perf_frequency(); }

void pf_sleep_ms(unsigned milliseconds)
{
    if (virtual_on)
        virtual_usec += std::int64_t{milliseconds} * 1000;
    else
        pf_host_sleep_ms(milliseconds);
}

void pf_virtual_clock_start(std::int64_t start_wall_usec)
{
    virtual_usec = start_wall_usec;
    virtual_on = true;
}

void pf_virtual_clock_advance(std::int64_t usec) { virtual_usec += usec; }

void pf_virtual_clock_stop() { virtual_on = false; }

bool pf_virtual_clock_active() { return virtual_on; }
