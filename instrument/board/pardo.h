// The Pardo board at instrument level: the operations that the on and off
// sequences, the ramp slots, the facade and the light-level code call. Each
// takes the per-system record first and returns a shared error code; a
// record whose board is not the Pardo board gives ERR_WRONG_INSTR_BOARD.
// On the systems without a zoom the zoom, shutter, auxiliary and status
// operations succeed without touching the board and leave their outputs
// as they were.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t pardo_open(sysinfo_t* si);
err_code_t pardo_close(sysinfo_t* si);
err_code_t pardo_read_board_info(sysinfo_t* si, int* type, int* version_low, int* version_high);
err_code_t pardo_read_power_faults(sysinfo_t* si, int* fault);
err_code_t pardo_change_zoom(sysinfo_t* si, int position);
err_code_t pardo_read_zoom_position(sysinfo_t* si, int* position);
err_code_t pardo_check_zoom_overcurrent(sysinfo_t* si, int* tripped);
err_code_t pardo_reset_zoom_trip(sysinfo_t* si);
err_code_t pardo_ramp_load(sysinfo_t* si, int slot, int gain, std::uint16_t update, std::int32_t count,
                           const std::uint16_t* samples);
err_code_t pardo_ramp_start(sysinfo_t* si, int slot);
err_code_t pardo_ramp_idle(sysinfo_t* si, int* idle);
err_code_t pardo_pzt_power(sysinfo_t* si, int on);
err_code_t pardo_read_pzt_faults(sysinfo_t* si, int* flags);
err_code_t pardo_reset_pzt_faults(sysinfo_t* si);
err_code_t pardo_pzt_dac_set(sysinfo_t* si, int level);
err_code_t pardo_pzt_dac_get(sysinfo_t* si, int* level);
err_code_t pardo_read_hv_on(sysinfo_t* si, std::uint8_t* on);
err_code_t pardo_llc_set(sysinfo_t* si, int level);
err_code_t pardo_llc_read(sysinfo_t* si, int* level);
err_code_t pardo_set_ramp_aux(sysinfo_t* si, int on);
err_code_t pardo_change_shutter(sysinfo_t* si, int open);
err_code_t pardo_read_status_a(sysinfo_t* si, int* status);
err_code_t pardo_read_status_b(sysinfo_t* si, int* status);
err_code_t pardo_read_status_c(sysinfo_t* si, int* status);
err_code_t pardo_vesk_llc_set(sysinfo_t* si, int level);
