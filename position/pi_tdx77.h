// The two-channel TDX77 interferometer on the CAN DMI node (position-
// instrument type 8). posInstrDevice is two characters: the channel read
// ('1' or '2'), then the set of channels preset and checked ('1', '2' or
// '3', bit value 1 for channel 1 and 2 for channel 2).
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t pi_tdx77_open(sysinfo_t* si);
// reset 1 resets the node, 0 only when its status reports an error; the
// selected channels are preset to 0.
err_code_t pi_tdx77_init(sysinfo_t* si, std::uint8_t reset);
// n is the refractive index of the air.
err_code_t pi_tdx77_read_pos(sysinfo_t* si, double n, double* mm);
// The node's capture buffer in millimetres; the values past the captured
// ones, and all of them on a failure, are HUGE_VAL.
err_code_t pi_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity);
err_code_t pi_tdx77_close(sysinfo_t* si);
