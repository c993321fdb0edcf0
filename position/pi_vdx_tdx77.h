// The TDX77 interferometer board that a VDX motion controller carries
// (position-instrument type 10), reached through the motion wrapper
// library's DMI entries. posInstrDevice reads as for the CAN TDX77 (the
// channel read, then the set of channels preset and checked); posInstrHandle
// holds the motion controller's handle while the instrument is open, and
// every operation checks that the controller still has it open.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t pi_vdx_tdx77_open(sysinfo_t* si);
// reset 1 resets the board, 0 only when its status reports an error; the
// selected channels are preset to 0.
err_code_t pi_vdx_tdx77_init(sysinfo_t* si, std::uint8_t reset);
// n is the refractive index of the air.
err_code_t pi_vdx_tdx77_read_pos(sysinfo_t* si, double n, double* mm);
// The board's capture buffer in millimetres; the values past the captured
// ones, and all of them on a failure, are HUGE_VAL.
err_code_t pi_vdx_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity);
err_code_t pi_vdx_tdx77_close(sysinfo_t* si);
