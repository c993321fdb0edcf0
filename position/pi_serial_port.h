// What the three serial read-outs share: opening the port named by
// posInstrDevice into posInstrHandle with a driver's settings, closing it,
// sending a command whole, and reading one reply line byte by byte.
//
// None of the read-outs sends anything unasked, so whatever a device still
// sends for a failed reading is dropped here: what arrives within the
// driver's settle time before the failed line read returns, and what is
// waiting before each command goes out. A failed send is not settled: a
// read-out acts on a command's last byte (its line feed, or the one byte
// STX), so a command that did not go out whole is not answered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "config/sysinfo.h"

struct pi_serial_setup_t {
    std::uint32_t baud;
    int data_bits;
    int parity;       // 0 none, 1 odd, 2 even
    int init_xonxoff; // the flag sio_init takes
    bool xonxoff_off; // switched off again after sio_init
};

enum pi_serial_stage_t { PI_SERIAL_OPEN, PI_SERIAL_INIT, PI_SERIAL_SETUP };

// Opens and configures the port; on failure the port is closed again,
// posInstrHandle is -1, *stage says which step failed and the step's code
// is returned. Prints nothing: each driver words its own failure.
err_code_t pi_serial_open(sysinfo_t* si, const pi_serial_setup_t& setup, pi_serial_stage_t* stage);
// Closes the port when one is open (a null record: nothing); always 0, the
// result of every read-out's close.
err_code_t pi_serial_close(sysinfo_t* si);
// True when all of the text went out. What was waiting in the input is
// dropped first, taking at most settle_ms; with nothing waiting that costs
// only a look at the queue.
bool pi_serial_send(const sysinfo_t* si, const char* text, std::size_t n, std::uint32_t settle_ms);

enum pi_line_result_t { PI_LINE_OK, PI_LINE_READ_FAILED, PI_LINE_TOO_LONG };

// Reads single bytes until a line feed (or, with cr_ends, a carriage
// return), reading at most capacity bytes; the text before the end goes
// into line, terminated. A line end that is not among the first capacity
// bytes gives PI_LINE_TOO_LONG, so the text holds at most capacity - 1
// characters and line needs capacity bytes. Any result but PI_LINE_OK
// first drops what arrives within settle_ms, and takes no longer for it.
pi_line_result_t pi_serial_read_line(const sysinfo_t* si, char* line, std::size_t capacity, bool cr_ends,
                                     std::uint32_t settle_ms);
