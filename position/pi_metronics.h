// The Metronics digital read-out on a serial port at 115200 8N1 with the
// hardware handshake: "KEY 1" asks for the display, which comes back as a
// text line holding a signed number in millimetres or inches.
#pragma once

#include "base/errors.h"
#include "config/sysinfo.h"

// A reply holds at most this many bytes, its line end included.
constexpr int METRONICS_REPLY_MAX = 80;

err_code_t pi_metronics_open(sysinfo_t* si);
err_code_t pi_metronics_close(sysinfo_t* si);
// One reading, whose value is not kept.
err_code_t pi_metronics_init(sysinfo_t* si);
err_code_t pi_metronics_pos(sysinfo_t* si, double* mm);

// Helpers. Every failure prints its line and gives ERR_POS_INSTR_COMM.
err_code_t metronics_read_pos(sysinfo_t* si, double* mm);
// The millimetres that a reply line (without its line end) shows.
err_code_t metronics_parse_line(const char* line, double* mm);
