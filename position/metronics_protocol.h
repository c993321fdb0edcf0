// The Metronics read-out's exchange as its driver speaks it: the display
// request and the reading of its reply line.
#pragma once

#include "base/errors.h"
#include "config/sysinfo.h"

// A reply holds at most this many bytes, its line end included.
constexpr int METRONICS_REPLY_MAX = 80;

// Every failure prints its line and gives ERR_POS_INSTR_COMM.
err_code_t metronics_read_pos(sysinfo_t* si, double* mm);
// The millimetres that a reply line (without its line end) shows.
err_code_t metronics_parse_line(const char* line, double* mm);
