// The Heidenhain counter on a serial port at 2400 7E1 with XON/XOFF: STX
// asks for the value, which comes back as a text line in millimetres.
// Failures of a reading come back as status 1, never as an error code.
#pragma once

#include "base/errors.h"
#include "config/sysinfo.h"

// A reply holds at most this many bytes, its line end included.
constexpr int HEID_REPLY_MAX = 80;

err_code_t pi_heid_open(sysinfo_t* si);
err_code_t pi_heid_close(sysinfo_t* si);
// One check reading; status 1 when it failed. The result is always 0.
err_code_t pi_heid_init(sysinfo_t* si, int* status);
// The value in millimetres; status 1 when the reading failed. The result is
// always 0.
err_code_t pi_heid_pos(sysinfo_t* si, double* mm, int* status);

// Helpers. heid_read_val gives ERR_POS_INSTR_COMM for a failed exchange or a
// text that holds no number, else what clearing the input answered (0: the
// line was quiet; 1: it could not be cleared).
err_code_t heid_read_val(sysinfo_t* si, double* mm);
int heid_check(sysinfo_t* si, double* mm);
// The value of a reply text: blanks between a leading sign and the digits
// read as zeros. False when the text holds no finite number.
bool heid_parse_value(const char* text, double* mm);
