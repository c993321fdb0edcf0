// The StepNet drive (position-instrument type 12), whose position register
// is scaled by the configured factor, and the Renishaw interferometer read
// through a StepNet node (type 11). Both need the CAN instrument board; the
// node id is posInstrDevice as a decimal number (1 to 127), and every
// transfer restarts the instrument's sleep timer.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t pi_stepnet_open(sysinfo_t* si);
// reset 1 resets the node, 0 only when it reports a fault; any other value
// leaves the fault check out. The position register is zeroed.
err_code_t pi_stepnet_init(sysinfo_t* si, std::uint8_t reset);
err_code_t pi_stepnet_read_pos(sysinfo_t* si, double* mm);
err_code_t pi_stepnet_close(sysinfo_t* si);

err_code_t pi_renishaw_stepnet_open(sysinfo_t* si);
err_code_t pi_renishaw_stepnet_init(sysinfo_t* si, std::uint8_t reset);
// n is the refractive index of the air.
err_code_t pi_renishaw_stepnet_read_pos(sysinfo_t* si, double n, double* mm);
// The mean of count readings, between two fault checks.
err_code_t pi_renishaw_stepnet_read_pos_avg(sysinfo_t* si, double n, int count, double* mm);
err_code_t pi_renishaw_stepnet_close(sysinfo_t* si);
