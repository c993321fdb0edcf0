// The host's real clock, implemented by each backend.
#pragma once

#include <cstdint>

std::int64_t pf_host_wall_time_usec();
std::int64_t pf_host_perf_counter();
std::int64_t pf_host_perf_frequency();
void pf_host_sleep_ms(unsigned milliseconds);
