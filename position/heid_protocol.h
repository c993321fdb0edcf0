// The Heidenhain counter's exchange as its driver speaks it: the value
// request and the reading of its reply text.
#pragma once

#include "base/errors.h"
#include "config/sysinfo.h"

// A reply holds at most this many bytes, its line end included.
constexpr int HEID_REPLY_MAX = 80;

// heid_read_val gives ERR_POS_INSTR_COMM for a failed exchange or a
// text that holds no number, else what clearing the input answered (0: the
// line was quiet; 1: it could not be cleared).
err_code_t heid_read_val(sysinfo_t* si, double* mm);
int heid_check(sysinfo_t* si, double* mm);
// The value of a reply text: blanks between a leading sign and the digits
// read as zeros. False when the text holds no finite number.
bool heid_parse_value(const char* text, double* mm);
