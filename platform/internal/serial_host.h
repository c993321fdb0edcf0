// The host's serial ports, behind the layer that first asks the installed
// provider for a line (platform/serial.cpp). The backends implement these
// with the meaning of the pf_serial_ call of the same name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

int pf_host_serial_open(const char* name, pf_serial_t* handle);
bool pf_host_serial_is_open(pf_serial_t port);
bool pf_host_serial_set_queues(pf_serial_t port, std::uint32_t in_size, std::uint32_t out_size);
bool pf_host_serial_get_dcb(pf_serial_t port, pf_serial_dcb_t* dcb);
bool pf_host_serial_set_dcb(pf_serial_t port, const pf_serial_dcb_t* dcb);
bool pf_host_serial_get_timeouts(pf_serial_t port, pf_serial_timeouts_t* timeouts);
bool pf_host_serial_set_timeouts(pf_serial_t port, const pf_serial_timeouts_t* timeouts);
bool pf_host_serial_write(pf_serial_t port, const void* bytes, std::size_t n, std::size_t* done);
bool pf_host_serial_read(pf_serial_t port, void* buffer, std::size_t n, std::size_t* done);
bool pf_host_serial_status(pf_serial_t port, pf_serial_status_t* status);
bool pf_host_serial_purge(pf_serial_t port, unsigned what);
bool pf_host_serial_set_dtr(pf_serial_t port, bool on);
bool pf_host_serial_close(pf_serial_t port);
// The wait of pf_serial_wait_input over host ports alone; waitables are
// events and in-memory lines' input events, ports host ports.
int pf_host_serial_wait_input(const pf_serial_t* ports, int port_count, const pf_waitable_t* waitables,
                              int waitable_count, std::int64_t timeout_ms);

// The total bound of a transfer, multiplier * n + constant. A product past
// the clock's range would wrap the deadline into the past and end the
// transfer at once; past 2^40 ms (some 35 years) it stays at that, which
// is no bound in practice.
inline std::uint64_t pf_serial_total_ms(std::uint32_t multiplier, std::size_t n, std::uint32_t constant)
{
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;
    if (multiplier != 0 && n > (longest - constant) / multiplier)
        return longest;
    return std::uint64_t{multiplier} * n + constant;
}
