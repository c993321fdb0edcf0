// The Metronics digital read-out on a serial port at 115200 8N1 with the
// hardware handshake: "KEY 1" asks for the display, which comes back as a
// text line holding a signed number in millimetres or inches.
#pragma once

#include "base/errors.h"
#include "config/sysinfo.h"

err_code_t pi_metronics_open(sysinfo_t* si);
err_code_t pi_metronics_close(sysinfo_t* si);
// One reading, whose value is not kept.
err_code_t pi_metronics_init(sysinfo_t* si);
err_code_t pi_metronics_pos(sysinfo_t* si, double* mm);
