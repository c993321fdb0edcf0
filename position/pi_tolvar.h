// The Tolvar counter (position-instrument type 1) on the serial instrument
// board of KLV systems, read through the board's Tolvar commands. The
// dispatcher accumulates its raw 32-bit counts.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Statuses of a reading.
enum pi_tolvar_status_t {
    PI_TOLVAR_OK = 0,
    // The counter holds no valid count.
    PI_TOLVAR_NO_READING = 1,
    // The counter reports an error beside its count.
    PI_TOLVAR_ERROR = 2,
};

// *status is 0: a failed start comes back as the board's error code.
err_code_t pi_tolvar_init(sysinfo_t* si, int* status);
err_code_t pi_tolvar_pos(sysinfo_t* si, std::int32_t* count, int* status);
