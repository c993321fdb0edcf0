// Switch-on, switch-off and supply checks of each instrument-board family:
// the serial boards (YQKL with the KX1 set, KLV with KX2 and its RHW
// variant with a wave monitor, KEZ, WGA) and the register-level Pardo
// board. The facade (instrument/inst_facade.h) picks the family by the
// record's board kind and keeps the instrument-on flag; these only act.
// Each prints its own failure and returns the shared code.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t yq_inst_on(sysinfo_t* si);
err_code_t yq_power_check(sysinfo_t* si, int repower);
err_code_t yq_inst_off(sysinfo_t* si);

err_code_t klv_inst_on(sysinfo_t* si);
err_code_t klv_power_check(sysinfo_t* si, int large_aperture, int report_attenuator, int repower);
err_code_t klv_inst_off(sysinfo_t* si);

// The KLV board on the wave-monitor systems (types 19 and 27). The check
// takes the facade's repower flag as well and does not use it: this board
// has no scanner supply to power again.
err_code_t rhw_inst_on(sysinfo_t* si);
err_code_t rhw_power_check(sysinfo_t* si, int report_attenuator, int repower);
err_code_t rhw_inst_off(sysinfo_t* si);

err_code_t kez_inst_on(sysinfo_t* si);
err_code_t kez_power_check(sysinfo_t* si);
err_code_t kez_inst_off(sysinfo_t* si);

err_code_t wga_inst_on(sysinfo_t* si);
err_code_t wga_power_check(sysinfo_t* si);
err_code_t wga_inst_off(sysinfo_t* si);
err_code_t wga_load_materials_file(sysinfo_t* si);
err_code_t wga_check_tdx_laser(sysinfo_t* si);
// Whether a WGA switch-on of this record's system completed in this
// process: later switch-ons say "reset" and check the laser first.
bool wga_reinit(const sysinfo_t* si);

err_code_t pardo_inst_on(sysinfo_t* si, int tolerate);
// The board closed and opened again through its registers: it has no link.
err_code_t pardo_inst_reset(sysinfo_t* si);
err_code_t pardo_fault_check(sysinfo_t* si, int repair);
err_code_t pardo_inst_off(sysinfo_t* si);

// Shared by the families.
enum kx_supply_check_t { KX_SUPPLY_YQ, KX_SUPPLY_KLV, KX_SUPPLY_RHW, KX_SUPPLY_KEZ, KX_SUPPLY_WGA };
// The POWER_CHK step of a serial check: the status byte decoded with
// printing, and a byte that names a supply rail explained by the rail's
// reading and its range when the reading comes.
err_code_t kx_supply_check(sysinfo_t* si, kx_supply_check_t check);
// The common start of the serial on sequences: the link opened afresh and
// cleared, the board's system error, the EEPROM identity against the
// calibration file, the firmware version.
err_code_t kx_inst_start(sysinfo_t* si);
// The ramp table read; a system without ramps is no failure here.
err_code_t inst_read_ramp_table(sysinfo_t* si);
// "<what> at %lld <ctime text>" with the current time.
void inst_print_time_line(const char* what);
// The current time in seconds, and a time's ctime text (ending in a line
// feed) in a buffer of at least 64 bytes.
std::int64_t inst_now_seconds();
const char* inst_ctime_text(std::int64_t seconds, char* buffer);
// Whether a serial link handle is open.
bool inst_link_open(std::intptr_t link);
