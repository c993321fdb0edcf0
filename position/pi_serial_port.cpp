/*
 * Keeps the port handle in si->posInstrHandle, which open sets, close resets and every send and
 * read uses. Open configures the port in a fixed order and reports the stage it reached. Reads
 * fetch one byte per call, so a line end is seen as soon as it arrives.
 */
#include "position/pi_serial_port.h"

#include "base/serial.h"

namespace {

sio_handle_t port_of(const sysinfo_t* si) { return static_cast<sio_handle_t>(si->posInstrHandle); }

err_code_t configure(sio_handle_t h, const pi_serial_setup_t& setup, pi_serial_stage_t* stage)
{
    *stage = PI_SERIAL_INIT;
    if (err_code_t err = sio_init(h, nullptr, setup.init_xonxoff); err != 0)
        return err;
    *stage = PI_SERIAL_SETUP;
    // The stage is already SETUP here, so a failure in baud, XON/XOFF, parity or byte size all
    // report SETUP. The first failing step ends the chain.
    err_code_t err = sio_set_baud(h, setup.baud);
    if (err == 0 && setup.xonxoff_off)
        err = sio_xonxoff_off(h);
    if (err == 0)
        err = sio_set_parity(h, setup.parity);
    if (err == 0)
        err = sio_set_bytesize(h, setup.data_bits);
    return err;
}

pi_line_result_t read_line(const sysinfo_t* si, char* line, std::size_t capacity, bool cr_ends)
{
    line[0] = '\0';
    // With capacity 4, "ab\n" gives PI_LINE_OK with "ab". "abcd" stores "abc", consumes 'd' and
    // gives PI_LINE_TOO_LONG, though a line feed as the fourth byte would still end the line.
    for (std::size_t at = 0; at < capacity; ++at) {
        char c = 0;
        std::size_t got = 0;
        if (sio_read_data(port_of(si), &c, 1, &got) != 0 || got != 1)
            return PI_LINE_READ_FAILED;
        if (c == '\n' || (cr_ends && c == '\r'))
            return PI_LINE_OK;
        // The last byte of the buffer is the terminator's.
        if (at + 1 == capacity)
            break;
        line[at] = c;
        line[at + 1] = '\0';
    }
    return PI_LINE_TOO_LONG;
}

} // namespace

err_code_t pi_serial_open(sysinfo_t* si, const pi_serial_setup_t& setup, pi_serial_stage_t* stage)
{
    *stage = PI_SERIAL_OPEN;
    sio_handle_t h = SIO_CLOSED;
    err_code_t err = si->posInstrDevice == nullptr ? ERR_CANT_OPEN_SERIAL : sio_open(si->posInstrDevice, &h);
    // The handle is stored before configuring, so the close on failure reaches a port that opened
    // but could not be set up.
    si->posInstrHandle = h;
    if (err == 0)
        err = configure(h, setup, stage);
    if (err != 0)
        pi_serial_close(si);
    return err;
}

err_code_t pi_serial_close(sysinfo_t* si)
{
    if (si == nullptr || si->posInstrHandle == SIO_CLOSED)
        return 0;
    sio_handle_t h = port_of(si);
    sio_close(&h);
    si->posInstrHandle = h;
    return 0;
}

bool pi_serial_send(const sysinfo_t* si, const char* text, std::size_t n, std::uint32_t settle_ms)
{
    // A device that keeps talking cannot be cleared (the drop gives up at
    // the settle time); the command goes all the same, and each driver
    // judges the line it reads as any other.
    sio_drop_waiting_input(port_of(si), settle_ms);
    std::size_t written = 0;
    return sio_send_data(port_of(si), text, n, &written) == 0 && written == n;
}

pi_line_result_t pi_serial_read_line(const sysinfo_t* si, char* line, std::size_t capacity, bool cr_ends,
                                     std::uint32_t settle_ms)
{
    pi_line_result_t result = read_line(si, line, capacity, cr_ends);
    if (result != PI_LINE_OK)
        sio_drop_late_input(port_of(si), settle_ms);
    return result;
}
