// The HBDMI interferometer board (position-instrument type 4) over port
// I/O. The port-I/O device of the board number (the last digit of
// posInstrDevice) is the board's own port window, so the register offsets
// go to the driver as they are. posInstrConfig names the HBDMI
// configuration file that sets up the channels; the board data lives in
// posInstrData.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t pi_hbdmi_open(sysinfo_t* si);
// Programs the channels' set-up words from the configuration.
err_code_t pi_hbdmi_init(sysinfo_t* si);
// channel 1-3, or 0 for the primary channel; with AvgChannels in the
// configuration the mean of the averaged channels. n is the refractive
// index of the air.
err_code_t pi_hbdmi_read_pos(sysinfo_t* si, int channel, double n, double* mm);
err_code_t pi_hbdmi_close(sysinfo_t* si);
