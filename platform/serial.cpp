// The serial layer in front of the host's ports: a name that the installed
// provider answers opens its line, any other the host's port. A line's port
// behaves as a host port would: exclusive, with a control block and
// time-outs of its own, its reads bounded by those time-outs on the
// library's clock, so the virtual clock of a test ends them as it ends
// every other wait.
#include "platform/serial.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/internal/handle_table.h"
#include "platform/internal/serial_host.h"
#include "platform/state_reset.h"
#include "platform/system_error.h"

namespace {

std::atomic<pf_serial_provider_t> serial_provider{nullptr};

// A test that installed the simulators' lines leaves none to the next.
[[maybe_unused]] const bool serial_provider_registered = pf_state_register(
    "serial provider", [] { serial_provider.store(nullptr); }, PF_STATE_SETTINGS);

struct LinePort {
    std::shared_ptr<pf_serial_line> line;
    std::mutex lock;
    pf_serial_dcb_t dcb{};
    pf_serial_timeouts_t timeouts{};

    explicit LinePort(std::shared_ptr<pf_serial_line> l) : line(std::move(l)) {}
    LinePort(const LinePort&) = delete;
    LinePort& operator=(const LinePort&) = delete;
    ~LinePort() { line->release(); }
};

// Apart from the values of both hosts' ports (0x5E00 and 0x5E01 upward, in
// steps of 4).
pf_handle_table<LinePort> line_ports(0x5E02);

std::shared_ptr<LinePort> find_line(pf_serial_t handle) { return line_ports.find(handle); }

// The rates of a standard UART; a line refuses others as a host port does.
bool standard_baud(std::uint32_t baud)
{
    static constexpr std::uint32_t rates[] = {50,    75,    110,    134,    150,    200,   300,
                                              600,   1200,  1800,   2400,   4800,   9600,  19200,
                                              38400, 57600, 115200, 230400, 460800, 921600};
    return std::find(std::begin(rates), std::end(rates), baud) != std::end(rates);
}

// A line's port as a freshly opened host port has it: 9600 baud, 8 data
// bits, no parity, one stop bit, binary, DTR and RTS raised.
pf_serial_dcb_t initial_dcb()
{
    pf_serial_dcb_t d{};
    d.length = sizeof d;
    d.baud_rate = 9600;
    d.binary = true;
    d.dtr_control = PF_SERIAL_DTR_ENABLE;
    d.rts_control = PF_SERIAL_RTS_ENABLE;
    d.byte_size = 8;
    d.xon_char = 0x11;
    d.xoff_char = 0x13;
    return d;
}

// One of the port's settings, copied in or out under its lock.
template <class T> bool copy_locked(LinePort& port, T* to, const T* from)
{
    if (to == nullptr || from == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(port.lock);
    *to = *from;
    return true;
}

// The milliseconds from now to a deadline for a wait, rounded up so that
// the wait does not end before it.
std::int64_t wait_ms(std::int64_t until, std::int64_t now)
{
    return until == INT64_MAX ? PF_WAIT_FOREVER : (until - now + 999) / 1000;
}

// A read of n bytes from a line, bounded as the port's time-outs say
// (platform/serial.h).
bool read_line(LinePort& port, void* buffer, std::size_t n, std::size_t* done)
{
    pf_serial_timeouts_t to{};
    {
        std::lock_guard<std::mutex> hold(port.lock);
        to = port.timeouts;
    }
    std::uint64_t total = pf_serial_total_ms(to.read_total_multiplier, n, to.read_total_constant);
    bool at_once = to.read_interval == 0xFFFFFFFFu && total == 0;
    bool interval_bound = to.read_interval != 0 && !at_once;
    std::int64_t start = pf_monotonic_usec();
    std::int64_t deadline = total > 0 ? start + static_cast<std::int64_t>(total) * 1000 : INT64_MAX;
    std::int64_t last_byte = start;
    auto* p = static_cast<char*>(buffer);
    std::size_t moved = 0;
    while (moved < n) {
        std::size_t got = port.line->take(p + moved, n - moved);
        if (got > 0) {
            moved += got;
            last_byte = pf_monotonic_usec();
            continue;
        }
        if (at_once)
            break;
        std::int64_t until = deadline;
        if (interval_bound && moved > 0)
            until = std::min(until, last_byte + std::int64_t{to.read_interval} * 1000);
        std::int64_t now = pf_monotonic_usec();
        if (now >= until)
            break;
        port.line->starving();
        if (port.line->waiting() > 0)
            continue;
        if (pf_wait_one(port.line->input_event(), wait_ms(until, now)) == PF_WAIT_FAILED)
            break;
    }
    *done = moved;
    return moved == n;
}

} // namespace

void pf_serial_set_provider(pf_serial_provider_t p) { serial_provider.store(p); }

pf_serial_provider_t pf_serial_provider() { return serial_provider.load(); }

int pf_serial_open(const char* name, pf_serial_t* handle)
{
    pf_serial_provider_t p = serial_provider.load();
    std::shared_ptr<pf_serial_line> line = p != nullptr && name != nullptr ? p(name) : nullptr;
    if (line == nullptr)
        return pf_host_serial_open(name, handle);
    if (handle == nullptr)
        return pf_error(PF_ERR_INVALID_PARAM);
    *handle = 0;
    if (!line->claim())
        return pf_error(PF_ERR_IO);
    auto port = std::make_shared<LinePort>(std::move(line));
    port->dcb = initial_dcb();
    *handle = line_ports.add(std::move(port));
    return 0;
}

bool pf_serial_is_open(pf_serial_t handle)
{
    return find_line(handle) != nullptr || pf_host_serial_is_open(handle);
}

bool pf_serial_set_queues(pf_serial_t handle, std::uint32_t in_size, std::uint32_t out_size)
{
    // A line's queues grow as they must.
    if (find_line(handle) != nullptr)
        return true;
    return pf_host_serial_set_queues(handle, in_size, out_size);
}

bool pf_serial_get_dcb(pf_serial_t handle, pf_serial_dcb_t* dcb)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_get_dcb(handle, dcb);
    return copy_locked(*port, dcb, &port->dcb);
}

bool pf_serial_set_dcb(pf_serial_t handle, const pf_serial_dcb_t* dcb)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_set_dcb(handle, dcb);
    if (dcb == nullptr || !standard_baud(dcb->baud_rate) || dcb->byte_size < 5 || dcb->byte_size > 8 ||
        dcb->parity > PF_SERIAL_EVEN_PARITY || dcb->stop_bits > PF_SERIAL_TWO_STOP_BITS ||
        dcb->dtr_control > PF_SERIAL_DTR_HANDSHAKE || dcb->rts_control > PF_SERIAL_RTS_TOGGLE)
        return false;
    return copy_locked(*port, &port->dcb, dcb);
}

bool pf_serial_get_timeouts(pf_serial_t handle, pf_serial_timeouts_t* timeouts)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_get_timeouts(handle, timeouts);
    return copy_locked(*port, timeouts, &port->timeouts);
}

bool pf_serial_set_timeouts(pf_serial_t handle, const pf_serial_timeouts_t* timeouts)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_set_timeouts(handle, timeouts);
    return copy_locked(*port, &port->timeouts, timeouts);
}

// A line takes every byte at once, so a write never waits.
bool pf_serial_write(pf_serial_t handle, const void* bytes, std::size_t n, std::size_t* done)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_write(handle, bytes, n, done);
    if (done != nullptr)
        *done = 0;
    if (bytes == nullptr && n > 0)
        return false;
    port->line->give(bytes, n);
    if (done != nullptr)
        *done = n;
    return true;
}

bool pf_serial_read(pf_serial_t handle, void* buffer, std::size_t n, std::size_t* done)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_read(handle, buffer, n, done);
    std::size_t moved = 0;
    bool ok = (buffer != nullptr || n == 0) && read_line(*port, buffer, n, &moved);
    if (done != nullptr)
        *done = moved;
    return ok;
}

// A line has no line errors, and what is written has left at once.
bool pf_serial_status(pf_serial_t handle, pf_serial_status_t* status)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_status(handle, status);
    if (status == nullptr)
        return false;
    status->errors = 0;
    status->in_queue = static_cast<std::uint32_t>(std::min<std::size_t>(port->line->waiting(), UINT32_MAX));
    status->out_queue = 0;
    return true;
}

bool pf_serial_purge(pf_serial_t handle, unsigned what)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_purge(handle, what);
    if ((what & PF_SERIAL_PURGE_RX_CLEAR) != 0)
        port->line->discard_input();
    return true;
}

bool pf_serial_set_dtr(pf_serial_t handle, bool on)
{
    auto port = find_line(handle);
    if (port == nullptr)
        return pf_host_serial_set_dtr(handle, on);
    port->line->set_dtr(on);
    return true;
}

// A line's input shows as its event, which an ordinary wait sees; host
// ports are left to their backend, which waits on the events besides.
int pf_serial_wait_input(const pf_serial_t* handles, int port_count, const pf_event_t* events,
                         int event_count, std::int64_t timeout_ms)
{
    if (port_count < 0 || port_count > PF_WAIT_MAX || event_count < 0 || event_count > PF_WAIT_MAX ||
        (handles == nullptr && port_count > 0) || (events == nullptr && event_count > 0))
        return PF_WAIT_FAILED;
    // Waitables: the events, then the lines' input events; whose each is.
    std::vector<pf_waitable_t> waitables(events, events + event_count);
    std::vector<int> line_of, host_of;
    std::vector<pf_serial_t> host;
    std::vector<std::shared_ptr<LinePort>> lines;
    for (int i = 0; i < port_count; ++i) {
        if (auto port = find_line(handles[i])) {
            waitables.push_back(port->line->input_event());
            line_of.push_back(i);
            lines.push_back(std::move(port));
        } else if (pf_host_serial_is_open(handles[i])) {
            host.push_back(handles[i]);
            host_of.push_back(i);
        } else {
            return PF_WAIT_FAILED;
        }
    }
    if (waitables.size() > static_cast<std::size_t>(PF_WAIT_MAX))
        return PF_WAIT_FAILED;
    const int m = static_cast<int>(waitables.size());
    int r = host.empty() ? pf_wait_any(waitables.data(), m, timeout_ms)
                         : pf_host_serial_wait_input(host.data(), static_cast<int>(host.size()),
                                                     waitables.data(), m, timeout_ms);
    if (r < 0 || r < event_count)
        return r;
    return event_count + (r < m ? line_of[r - event_count] : host_of[r - m]);
}

bool pf_serial_close(pf_serial_t handle)
{
    // The line is free for the next open once the last user of the port is done.
    if (line_ports.take(handle) != nullptr)
        return true;
    return pf_host_serial_close(handle);
}
