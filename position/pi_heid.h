// The Heidenhain counter on a serial port at 2400 7E1 with XON/XOFF: STX
// asks for the value, which comes back as a text line in millimetres.
// Failures of a reading come back as status 1, never as an error code.
#pragma once

#include "base/errors.h"
#include "config/sysinfo.h"

err_code_t pi_heid_open(sysinfo_t* si);
err_code_t pi_heid_close(sysinfo_t* si);
// One check reading; status 1 when it failed. The result is always 0.
err_code_t pi_heid_init(sysinfo_t* si, int* status);
// The value in millimetres; status 1 when the reading failed. The result is
// always 0.
err_code_t pi_heid_pos(sysinfo_t* si, double* mm, int* status);
