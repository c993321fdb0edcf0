// The TDX interferometer on a serial port at 19200 8N1 without flow control:
// its ASCII commands, line replies and the status word mapped to a status
// code. It delivers raw counts, which the dispatcher accumulates.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/sysinfo.h"

enum tdx_status_t {
    TDX_STAT_OK = 0,
    TDX_STAT_NOT_STABLE = 1,
    TDX_STAT_NO_REF_SIG = 2,
    TDX_STAT_REF_SIG_ERR = 3,
    TDX_STAT_NO_MEAS_SIG = 4,
    TDX_STAT_MEAS_SIG_ERR = 5,
    TDX_STAT_OVERFLOW = 6,
    TDX_STAT_VELOCITY = 7,
    TDX_STAT_LOW_PWR = 8,
    TDX_STAT_UNKNOWN = 9,
};

err_code_t pi_tdx_open(sysinfo_t* si);
err_code_t pi_tdx_close(sysinfo_t* si);
// Clears and resets the device, then reads its status.
err_code_t pi_tdx_init(sysinfo_t* si, int* status);
// The count, then the status.
err_code_t pi_tdx_pos(sysinfo_t* si, std::int32_t* count, int* status);
// "TDX_STAT_UNKNOWN" for every code outside the table.
const char* tdx_status_name(int code);
