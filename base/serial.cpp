/*
 * Wraps the platform's serial calls in a layer that keeps no state of its own. It opens ports with
 * fixed queue sizes and configures framing and flow control from a settings string. Single
 * settings change by reading the control block, editing it and writing it back, and bytes move
 * synchronously. Bounded reads swap in their own read time-outs and put the port's back
 * afterwards. Input is discarded either by purging and reading until 100 ms pass quietly, or by
 * reading until a read within the quiet window comes back empty.
 */
#include "base/serial.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/hooks.h"
#include "platform/clock.h"

namespace {

constexpr std::uint32_t queue_size = 4096;
constexpr char xon_char = 0x11;
constexpr char xoff_char = 0x13;
// set_xonxoff writes both limits into the control block whether the feature is on or off; 3996 is
// queue_size less 100.
constexpr std::uint16_t xon_limit = 100;
constexpr std::uint16_t xoff_limit = 3996;
// Quiet window shared by sio_clear_buffer, as its one-byte read time-out, and by
// sio_clear_buffer_within, as the read that must come back empty.
constexpr std::uint32_t quiet_ms = 100;

bool is_open(sio_handle_t handle) { return handle != SIO_CLOSED && pf_serial_is_open(handle); }

// Only an exact match counts, so "rb" is parsed as settings and fails; a match makes sio_init keep
// its default framing.
bool is_mode_text(const char* s)
{
    static const char* const modes[] = {"r", "r+", "w", "w+", "a", "a+"};
    for (const char* m : modes) {
        if (std::strcmp(s, m) == 0)
            return true;
    }
    return false;
}

// Integer conversion of a field; strtol saturates where atoi would overflow.
long field_int(const char* s) { return std::strtol(s, nullptr, 10); }

struct Framing {
    std::uint32_t baud;
    std::uint8_t data_bits;
    std::uint8_t parity;
    std::uint8_t stop_bits;
};

// Example: "19200,7,2,1.5" yields 19200 baud, 7 data bits, parity 2 and PF_SERIAL_ONE5_STOP_BITS.
// The fields come in this order with commas between them. Text after a field's number up to its
// comma is not looked at. out stays unchanged on any error.
err_code_t parse_settings(const char* s, Framing* out)
{
    static constexpr long bauds[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    long baud = field_int(s);
    bool listed = false;
    for (long b : bauds)
        listed = listed || b == baud;
    const char* p = std::strchr(s, ',');
    if (p == nullptr || !listed)
        return ERR_INVALID_PARAM;
    long bits = field_int(++p);
    p = std::strchr(p, ',');
    if (p == nullptr || bits < 5 || bits > 8)
        return ERR_INVALID_PARAM;
    ++p;
    // strtol would accept a sign or skip blanks, and only the upper bound is checked below, so
    // this test is what keeps an empty, negative or blank-led parity field out.
    if (*p < '0' || *p > '9')
        return ERR_PARAM_OUT_OF_RANGE;
    long parity = field_int(p);
    p = std::strchr(p, ',');
    if (p == nullptr || parity > 2)
        return ERR_INVALID_PARAM;
    // 1.0, 1.5 and 2.0 are exact in binary, so "1", "1.5" or "2.00" all match; an empty field
    // reads as 0 and fails.
    double stop = std::strtod(p + 1, nullptr);
    if (stop == 1.0)
        out->stop_bits = PF_SERIAL_ONE_STOP_BIT;
    else if (stop == 1.5)
        out->stop_bits = PF_SERIAL_ONE5_STOP_BITS;
    else if (stop == 2.0)
        out->stop_bits = PF_SERIAL_TWO_STOP_BITS;
    else
        return ERR_PARAM_OUT_OF_RANGE;
    out->baud = static_cast<std::uint32_t>(baud);
    out->data_bits = static_cast<std::uint8_t>(bits);
    out->parity = static_cast<std::uint8_t>(parity);
    return 0;
}

void set_xonxoff(sio_dcb_t& dcb, bool on)
{
    dcb.out_xonxoff = on;
    dcb.in_xonxoff = on;
    dcb.xon_char = xon_char;
    dcb.xoff_char = xoff_char;
    dcb.xon_limit = xon_limit;
    dcb.xoff_limit = xoff_limit;
}

// Read-modify-write of the device control block.
template <typename Change> err_code_t change_dcb(sio_handle_t handle, Change change)
{
    // sio_get_dcb fills in the length and refuses a closed port, so the change runs only on a
    // block read back from the port.
    sio_dcb_t dcb{};
    err_code_t err = sio_get_dcb(handle, &dcb);
    if (err != 0)
        return err;
    change(dcb);
    return sio_set_dcb(handle, &dcb);
}

// Reads a pending line error, which also clears it.
void clear_line_errors(sio_handle_t handle)
{
    pf_serial_status_t status{};
    pf_serial_status(handle, &status);
}

// Multiplying before dividing keeps millisecond precision: at a frequency of 10,000,000,
// 25,000,000 ticks give 2500 ms.
std::int64_t elapsed_ms(std::int64_t since)
{
    return (pf_perf_counter() - since) * 1000 / pf_perf_frequency();
}

// Discards input until a read of quiet_for_ms (or of what is left of
// limit_ms, when less) brings nothing, taking no longer than limit_ms. 0
// when such a read came back empty; 1 when the line kept talking until the
// limit, or the port is not open.
int discard_input(sio_handle_t handle, std::uint32_t quiet_for_ms, std::uint32_t limit_ms)
{
    if (!is_open(handle))
        return 1;
    const std::int64_t start = pf_perf_counter();
    char bytes[256];
    for (;;) {
        const std::int64_t left = std::int64_t{limit_ms} - elapsed_ms(start);
        if (left <= 0)
            return 1;
        std::size_t got = 0;
        // Example: quiet 100 and limit 250 give reads of up to 100, 100 and then the remaining ms;
        // any read that brings nothing returns 0 early.
        const auto wait = static_cast<std::uint32_t>(std::min<std::int64_t>(left, quiet_for_ms));
        sio_read_data_within(handle, bytes, sizeof bytes, &got, wait);
        if (got == 0)
            return 0;
    }
}

} // namespace

err_code_t sio_open(const char* port, sio_handle_t* handle)
{
    if (handle == nullptr)
        return ERR_CANT_OPEN_SERIAL;
    pf_serial_t h = 0;
    if (pf_serial_open(port, &h) != 0) {
        *handle = SIO_CLOSED;
        return ERR_CANT_OPEN_SERIAL;
    }
    *handle = h;
    if (!pf_serial_set_queues(h, queue_size, queue_size))
        return ERR_CANT_SET_SERIAL;
    return 0;
}

err_code_t sio_init(sio_handle_t handle, const char* settings, int xonxoff)
{
    if (!is_open(handle))
        return ERR_SERIAL_NOT_OPEN;
    // The current block is read first, so every field this function does not set keeps the port's
    // value.
    sio_dcb_t dcb{};
    err_code_t err = sio_get_dcb(handle, &dcb);
    if (err != 0)
        return err;
    Framing framing{9600, 8, PF_SERIAL_NO_PARITY, PF_SERIAL_ONE_STOP_BIT};
    if (settings != nullptr && is_mode_text(settings)) {
        gl_PrintHook("Com Settings Parameter: %s is ignored.\n", settings);
    } else if (settings != nullptr) {
        err = parse_settings(settings, &framing);
        if (err != 0) {
            gl_PrintHook("Com Settings Parameter: %s is Invalid.\n", settings);
            return err;
        }
    }
    dcb.baud_rate = framing.baud;
    dcb.byte_size = framing.data_bits;
    dcb.parity = framing.parity;
    dcb.parity_check = framing.parity != PF_SERIAL_NO_PARITY;
    dcb.stop_bits = framing.stop_bits;

    // With XON/XOFF on, CTS output flow and abort-on-error are off; with it off, both are on. RTS
    // handshaking and DTR are set the same either way.
    bool flag = xonxoff != 0;
    dcb.binary = true;
    set_xonxoff(dcb, flag);
    dcb.dtr_control = PF_SERIAL_DTR_ENABLE;
    dcb.rts_control = PF_SERIAL_RTS_HANDSHAKE;
    dcb.out_cts_flow = !flag;
    dcb.abort_on_error = !flag;

    pf_serial_timeouts_t timeouts{100, 0, 2000, 0, 1000};
    pf_serial_set_timeouts(handle, &timeouts);

    err = sio_set_dcb(handle, &dcb);
    pf_serial_set_dtr(handle, true);
    return err;
}

err_code_t sio_init_xonxoff(sio_handle_t handle, const char* settings)
{
    return sio_init(handle, settings, 1);
}

err_code_t sio_set_baud(sio_handle_t handle, std::uint32_t baud)
{
    return change_dcb(handle, [&](sio_dcb_t& dcb) { dcb.baud_rate = baud; });
}

err_code_t sio_set_parity(sio_handle_t handle, int parity)
{
    return change_dcb(handle, [&](sio_dcb_t& dcb) {
        // An out-of-range value is kept as it is, so that the write refuses it.
        dcb.parity = parity >= 0 && parity <= 255 ? static_cast<std::uint8_t>(parity) : 255;
        dcb.parity_check = parity != 0;
    });
}

err_code_t sio_set_bytesize(sio_handle_t handle, int data_bits)
{
    return change_dcb(handle, [&](sio_dcb_t& dcb) {
        dcb.byte_size = data_bits >= 0 && data_bits <= 255 ? static_cast<std::uint8_t>(data_bits) : 0;
    });
}

err_code_t sio_xonxoff_on(sio_handle_t handle)
{
    return change_dcb(handle, [](sio_dcb_t& dcb) { set_xonxoff(dcb, true); });
}

err_code_t sio_xonxoff_off(sio_handle_t handle)
{
    return change_dcb(handle, [](sio_dcb_t& dcb) { set_xonxoff(dcb, false); });
}

err_code_t sio_get_dcb(sio_handle_t handle, sio_dcb_t* dcb)
{
    if (!is_open(handle))
        return ERR_SERIAL_NOT_OPEN;
    if (dcb == nullptr)
        return ERR_CANT_GET_SERIAL;
    dcb->length = sizeof(sio_dcb_t);
    return pf_serial_get_dcb(handle, dcb) ? 0 : ERR_CANT_GET_SERIAL;
}

err_code_t sio_set_dcb(sio_handle_t handle, const sio_dcb_t* dcb)
{
    if (!is_open(handle))
        return ERR_SERIAL_NOT_OPEN;
    return pf_serial_set_dcb(handle, dcb) ? 0 : ERR_CANT_SET_SERIAL;
}

err_code_t sio_get_timeout(sio_handle_t handle, int* seconds)
{
    if (!is_open(handle))
        return ERR_SERIAL_NOT_OPEN;
    pf_serial_timeouts_t t{};
    if (seconds == nullptr || !pf_serial_get_timeouts(handle, &t))
        return ERR_CANT_GET_SERIAL;
    *seconds = static_cast<int>(t.read_total_constant / 1000);
    return 0;
}

err_code_t sio_set_timeout(sio_handle_t handle, int seconds)
{
    if (!is_open(handle))
        return ERR_SERIAL_NOT_OPEN;
    pf_serial_timeouts_t t{};
    // The milliseconds must fit in 32 bits: 4294967 seconds passes and 4294968 fails. Only the
    // read total constant changes; the other time-outs are read back and kept.
    if (seconds < 0 || std::uint64_t(seconds) * 1000 > 0xFFFFFFFFu || !pf_serial_get_timeouts(handle, &t))
        return ERR_CANT_SET_SERIAL;
    t.read_total_constant = static_cast<std::uint32_t>(seconds) * 1000;
    return pf_serial_set_timeouts(handle, &t) ? 0 : ERR_CANT_SET_SERIAL;
}

int sio_send_data(sio_handle_t handle, const void* bytes, std::size_t n, std::size_t* written)
{
    std::size_t done = 0;
    bool ok = pf_serial_write(handle, bytes, n, &done);
    if (written != nullptr)
        *written = done;
    if (!ok)
        return 1;
    // Wait for the bytes to leave the port. The wait ends at the port's write
    // time-out, so a line held back by flow control cannot stall the caller.
    pf_serial_timeouts_t t{};
    pf_serial_get_timeouts(handle, &t);
    // Example: multiplier 0 and constant 2000 bound the wait at 2000 ms. When both are 0 the limit
    // is 0, and only an empty queue, a status error or a failed status read ends the wait.
    std::uint64_t limit = std::uint64_t{t.write_total_multiplier} * n + t.write_total_constant;
    std::int64_t start = pf_perf_counter();
    for (;;) {
        pf_serial_status_t status{};
        if (!pf_serial_status(handle, &status) || status.errors != 0 || status.out_queue == 0)
            break;
        if (limit > 0 && elapsed_ms(start) >= static_cast<std::int64_t>(limit))
            break;
        pf_sleep_ms(1);
    }
    // The result reflects the write call alone, not how the wait ended.
    return 0;
}

int sio_read_data(sio_handle_t handle, void* buffer, std::size_t n, std::size_t* read)
{
    // Cleared before, so a line error left from earlier does not count against this read, and
    // after, so one raised during it does not count against the next.
    clear_line_errors(handle);
    std::size_t done = 0;
    bool ok = pf_serial_read(handle, buffer, n, &done);
    clear_line_errors(handle);
    if (read != nullptr)
        *read = done;
    return ok ? 0 : 1;
}

int sio_read_data_within(sio_handle_t handle, void* buffer, std::size_t n, std::size_t* read,
                         std::uint32_t limit_ms)
{
    if (read != nullptr)
        *read = 0;
    pf_serial_timeouts_t own{};
    if (limit_ms == 0 || !pf_serial_get_timeouts(handle, &own))
        return 1;
    // Both totals 0 mean no bound at all, unless the interval asks for what
    // has arrived at once.
    const std::uint64_t total = std::uint64_t{own.read_total_multiplier} * n + own.read_total_constant;
    const bool at_once = total == 0 && own.read_interval == 0xFFFFFFFFu;
    if (at_once || (total != 0 && total <= limit_ms))
        return sio_read_data(handle, buffer, n, read);
    pf_serial_timeouts_t bounded = own;
    bounded.read_total_multiplier = 0;
    bounded.read_total_constant = limit_ms;
    if (!pf_serial_set_timeouts(handle, &bounded))
        return 1;
    const int result = sio_read_data(handle, buffer, n, read);
    // Restored even when the read failed; a failed restore turns the result into 1 whatever was
    // read.
    if (!pf_serial_set_timeouts(handle, &own)) {
        gl_PrintHook("sio_read_data_within: the port's read time-outs could not be restored\n");
        return 1;
    }
    return result;
}

int sio_bytes_waiting(sio_handle_t handle, std::uint32_t* count)
{
    pf_serial_status_t status{};
    bool ok = pf_serial_status(handle, &status);
    if (count != nullptr)
        *count = ok ? status.in_queue : 0;
    return ok ? 0 : 1;
}

int sio_clear_buffer(sio_handle_t handle)
{
    if (!is_open(handle))
        return ERR_SERIAL_NOT_OPEN;
    pf_serial_timeouts_t saved{};
    if (!pf_serial_get_timeouts(handle, &saved))
        return 1;
    pf_serial_timeouts_t quick = saved;
    // Only the total constant changes, so each one-byte read below waits about quiet_ms plus the
    // port's multiplier for one byte.
    quick.read_total_constant = quiet_ms;
    pf_serial_set_timeouts(handle, &quick);
    // A device that never stops talking would keep this loop going for ever;
    // after the limit the line counts as not cleared.
    int result = 1;
    std::int64_t start = pf_perf_counter();
    // Each pass purges, then waits for one byte, which is thrown away. A byte arriving means the
    // line still talks and the purge repeats; an empty read means it fell quiet.
    while (elapsed_ms(start) < sio_clear_limit_ms) {
        if (!pf_serial_purge(handle, PF_SERIAL_PURGE_ALL))
            break;
        char byte = 0;
        std::size_t got = 0;
        pf_serial_read(handle, &byte, 1, &got);
        if (got == 0) {
            result = 0;
            break;
        }
    }
    pf_serial_set_timeouts(handle, &saved);
    return result;
}

int sio_drop_late_input(sio_handle_t handle, std::uint32_t settle_ms)
{
    if (!is_open(handle))
        return 1;
    // Whatever comes within the settle time goes, however long the line
    // keeps talking.
    discard_input(handle, settle_ms, settle_ms);
    return 0;
}

int sio_drop_waiting_input(sio_handle_t handle, std::uint32_t limit_ms)
{
    std::uint32_t count = 0;
    // A status failure or an empty queue returns 0 without reading anything.
    if (sio_bytes_waiting(handle, &count) != 0 || count == 0)
        return 0;
    return sio_clear_buffer_within(handle, limit_ms);
}

int sio_clear_buffer_within(sio_handle_t handle, std::uint32_t limit_ms)
{
    return discard_input(handle, quiet_ms, limit_ms);
}

err_code_t sio_close(sio_handle_t* handle)
{
    if (handle == nullptr || !is_open(*handle))
        return ERR_SERIAL_NOT_OPEN;
    // DTR drops and both queues are purged before the close; the handle becomes SIO_CLOSED only
    // after a successful close, so a failed one leaves the owner holding it.
    pf_serial_set_dtr(*handle, false);
    pf_serial_purge(*handle, PF_SERIAL_PURGE_ALL);
    if (!pf_serial_close(*handle))
        return ERR_CANT_CLOSE_SERIAL;
    *handle = SIO_CLOSED;
    return 0;
}
