// The board-independent entry to an instrument: switch-on and switch-off,
// the supply and status check, reset, the comparison of the calibration
// file with the board's EEPROM, and the ring/spot and align-view queries.
// Each dispatches on the record's board kind to the family's sequence
// (instrument/board/inst_families.h) or to the CAN instrument's.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Switches on, checks that camera, frame grabber and light source fit
// together, and sets instrOn. flag goes to the Pardo switch-on (tolerate a
// shutter or zoom that does not move).
err_code_t inst_on(sysinfo_t* si, std::uint8_t flag);
// Switches off what the last switch-on reached, even when that switch-on or
// its configuration checks failed; instrOn is clear afterwards.
err_code_t inst_off(sysinfo_t* si);
err_code_t inst_ps_test(sysinfo_t* si, std::uint8_t large_aperture, std::uint8_t report_attenuator,
                        std::uint8_t repower);
err_code_t inst_reset(sysinfo_t* si);
// compare 1: the first difference between the record and the board's
// stored identity fails with ERR_SB_INST_CONFIG. compare 0: the board's
// identity goes into the record, each value first checked against its
// table (ERR_PARAM_OUT_OF_RANGE, nothing adopted).
err_code_t inst_check_sys_info(sysinfo_t* si, int compare);
bool inst_rs_at_position0(sysinfo_t* si);
// The align-view mode (255 when unknown); *err the query's error.
std::uint8_t inst_get_av_mode(sysinfo_t* si, err_code_t* err);
