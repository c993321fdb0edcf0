// Serial devices as the host offers them. A port is a handle value given out
// by pf_serial_open; any other value (0 included) is a port that is not open,
// and every operation on it fails without touching anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/events.h"

typedef std::intptr_t pf_serial_t;

enum : std::uint8_t { PF_SERIAL_ONE_STOP_BIT = 0, PF_SERIAL_ONE5_STOP_BITS = 1, PF_SERIAL_TWO_STOP_BITS = 2 };
enum : std::uint8_t { PF_SERIAL_NO_PARITY = 0, PF_SERIAL_ODD_PARITY = 1, PF_SERIAL_EVEN_PARITY = 2 };
enum : std::uint8_t { PF_SERIAL_DTR_DISABLE = 0, PF_SERIAL_DTR_ENABLE = 1, PF_SERIAL_DTR_HANDSHAKE = 2 };
enum : std::uint8_t {
    PF_SERIAL_RTS_DISABLE = 0,
    PF_SERIAL_RTS_ENABLE = 1,
    PF_SERIAL_RTS_HANDSHAKE = 2,
    PF_SERIAL_RTS_TOGGLE = 3
};

// The device control block: line settings and flow control of a port.
struct pf_serial_dcb_t {
    std::uint32_t length; // sizeof(pf_serial_dcb_t), set by the caller before a read
    std::uint32_t baud_rate;
    bool binary;
    bool parity_check;
    bool out_cts_flow;
    std::uint8_t dtr_control;
    bool out_xonxoff;
    bool in_xonxoff;
    std::uint8_t rts_control;
    bool abort_on_error;
    std::uint16_t xon_limit;
    std::uint16_t xoff_limit;
    std::uint8_t byte_size;
    std::uint8_t parity;
    std::uint8_t stop_bits;
    char xon_char;
    char xoff_char;
};

// Time-outs in milliseconds. A read waits at most
// read_total_multiplier * n + read_total_constant in all (0 for both: no
// bound) and returns early when, after the first byte, the line stays silent
// longer than read_interval (0: no interval bound). read_interval 0xFFFFFFFF
// with both totals 0 returns at once with what has arrived. Writes are bounded
// the same way by the write fields.
struct pf_serial_timeouts_t {
    std::uint32_t read_interval;
    std::uint32_t read_total_multiplier;
    std::uint32_t read_total_constant;
    std::uint32_t write_total_multiplier;
    std::uint32_t write_total_constant;
};

struct pf_serial_status_t {
    std::uint32_t errors; // line errors flagged since the last status read (which clears them)
    std::uint32_t in_queue;
    std::uint32_t out_queue;
};

enum : unsigned {
    PF_SERIAL_PURGE_TX_ABORT = 1,
    PF_SERIAL_PURGE_RX_ABORT = 2,
    PF_SERIAL_PURGE_TX_CLEAR = 4,
    PF_SERIAL_PURGE_RX_CLEAR = 8,
    PF_SERIAL_PURGE_ALL = 15
};

// A line that answers in place of a host port, such as the far end of a
// simulated device that lives in this process. This layer keeps the port's
// settings and time-outs and bounds its reads on the library's clock; the
// line only carries bytes.
class pf_serial_line {
  public:
    virtual ~pf_serial_line() = default;
    // Moves up to n of the bytes that have arrived into the buffer; the count.
    virtual std::size_t take(void* buffer, std::size_t n) = 0;
    // Carries the bytes to the far end, all of them.
    virtual void give(const void* bytes, std::size_t n) = 0;
    // The count of bytes that have arrived and wait to be taken.
    virtual std::size_t waiting() = 0;
    // Drops what waits to be taken.
    virtual void discard_input() = 0;
    // A manual-reset event that is signalled while bytes wait to be taken.
    virtual pf_event_t input_event() = 0;
    // A read found nothing and is about to wait; the far end may answer now.
    virtual void starving() {}
    virtual void set_dtr(bool) {}

    // Opens are exclusive: the first claim wins until its release.
    bool claim() { return !claimed_.exchange(true); }
    void release() { claimed_.store(false); }

  private:
    std::atomic<bool> claimed_{false};
};

// The line that stands in for a port name; null when the name has none.
typedef std::shared_ptr<pf_serial_line> (*pf_serial_provider_t)(const char* name);

// Installs the provider that pf_serial_open asks first; null removes it. A
// name that the provider does not answer is the host's port or device.
void pf_serial_set_provider(pf_serial_provider_t provider);
// The provider installed, or null.
pf_serial_provider_t pf_serial_provider();

// The host's device for a port name, the one that pf_serial_open opens:
// "COMn" (any case, n from 1) is the host's n-th serial port, any other name
// the host's device name as given.
std::string pf_serial_device_name(const char* name);
// Opens a port for exclusive reading and writing: the provider's line for
// the name, if it has one; else "COMn" names the host's n-th serial port and
// any other name is the host's device name as given. Only an existing
// terminal device opens. On failure the handle is 0 and the result
// the host's error number.
int pf_serial_open(const char* name, pf_serial_t* handle);
bool pf_serial_is_open(pf_serial_t port);
// Sizes the input and output queues and reports arriving characters.
bool pf_serial_set_queues(pf_serial_t port, std::uint32_t in_size, std::uint32_t out_size);
bool pf_serial_get_dcb(pf_serial_t port, pf_serial_dcb_t* dcb);
// Refuses values the host cannot set (baud rates outside its table, data
// bits outside 5..8, parity or stop-bit codes outside the enums).
bool pf_serial_set_dcb(pf_serial_t port, const pf_serial_dcb_t* dcb);
bool pf_serial_get_timeouts(pf_serial_t port, pf_serial_timeouts_t* timeouts);
bool pf_serial_set_timeouts(pf_serial_t port, const pf_serial_timeouts_t* timeouts);
// Both return false when fewer than n bytes moved; *done counts those that did.
bool pf_serial_write(pf_serial_t port, const void* bytes, std::size_t n, std::size_t* done);
bool pf_serial_read(pf_serial_t port, void* buffer, std::size_t n, std::size_t* done);
bool pf_serial_status(pf_serial_t port, pf_serial_status_t* status);
bool pf_serial_purge(pf_serial_t port, unsigned what);
bool pf_serial_set_dtr(pf_serial_t port, bool on);
// Waits until bytes wait to be read on one of the ports or one of the
// events is signalled, at most timeout_ms (PF_WAIT_FOREVER: no limit).
// Gives the index of the event that ended the wait (the events are asked
// first, the lowest index winning, and an auto-reset one is consumed), or
// event_count + i when port i has input; PF_WAIT_TIMEOUT; PF_WAIT_FAILED
// for a port that is not open, an event that was not given out, counts
// outside 0 to PF_WAIT_MAX, or nothing to wait on.
int pf_serial_wait_input(const pf_serial_t* ports, int port_count, const pf_event_t* events, int event_count,
                         std::int64_t timeout_ms);
// Stops the character reports and releases the port; the handle is no longer
// open afterwards, even when the host reports a failure (false).
bool pf_serial_close(pf_serial_t port);
