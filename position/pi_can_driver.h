// The record checks and the open state that the CAN position drivers share:
// the instrument is open while posInstrHandle is 1, and no driver data is
// kept for it.
#pragma once

#include "base/errors.h"

struct sysinfo_t;

// For an open: a record, the CAN board and the driver's type.
err_code_t pi_can_check_open(const sysinfo_t* si, int type);
// For the other operations: a record of the driver's type, opened.
err_code_t pi_can_check_ready(const sysinfo_t* si, int type);
void pi_can_mark_open(sysinfo_t* si);
// Closes an open instrument of the type; a closed one stays as it is.
err_code_t pi_can_close(sysinfo_t* si, int type);
// "<local time> <function>: <what>: <error name>\n", what being the text
// between the function and the error, e.g. "Error initializing".
void pi_print_timed_failure(const char* function, const char* what, err_code_t err);
