// Ramp slots and ramp control over every board kind: loading a ramp of the
// table into one of the instrument's few slots (evicting the one started
// longest ago), starting, deleting and waiting for ramps, the current
// ramp's gain, a ramp's scan speed, ramp IDs, and finding the ramp that
// suits a measurement. Each operation picks the board operation by the
// record's instrBdType: the serial boards' commands, the Pardo board or the
// CAN ramp nodes.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Size of the text that rr_ramp_matches fills.
constexpr int RR_REASON_MAX = 256;

// The instrument's slot count; 0 for an unknown board.
int rr_get_max_num_instr_ramps(const sysinfo_t* si);
// Makes sure ramp index is in a slot.
err_code_t rr_load_ramp(sysinfo_t* si, int index);
// Start a ramp by slot or by table index; the ramp started gets startTime.
err_code_t rr_ramp_start_slot(sysinfo_t* si, int slot);
err_code_t rr_ramp_start_index(sysinfo_t* si, int index);
// Empties a slot on the board; the slot map is left to the caller.
err_code_t rr_ramp_delete(sysinfo_t* si, int slot);
// Polls for the end of the ramp for about seconds (once for 0 or less).
err_code_t rr_wait_ramp_idle(sysinfo_t* si, int seconds);
// The gain of the current ramp (curRamp).
err_code_t rr_setRampGain(sysinfo_t* si, int gain);
// Scales a SWLI or BTW ramp's speed (slope and sample clock) by factor.
err_code_t rr_adjust_ramp_slope(sysinfo_t* si, int index, double factor);
// The lowest ramp ID, 0 to 254, that no other ramp carries.
err_code_t rr_assign_ramp_id(sysinfo_t* si, int index);
// The first ramp that matches, -1 when none. A value not requested is
// given as 0 (nBuckets, scanLen, cameraRate) or below 0 (rampMux, grabSkip).
int rr_find_ramp(const sysinfo_t* si, int rampType, int nBuckets, double scanLen, int rampMux,
                 double cameraRate, int grabSkip);
// reason (RR_REASON_MAX bytes, or null) says why a ramp does not match.
bool rr_ramp_matches(const sysinfo_t* si, int index, int rampType, int nBuckets, double scanLen, int rampMux,
                     double cameraRate, int grabSkip, char* reason);
// The odd scan-type code of a fringes-per-frame value, and the value of a
// one-bit code; the two use different codes.
err_code_t rr_fringes_to_scan_type(double fringesPerFrame, int* code);
err_code_t rr_scan_type_to_fringes(int code, double* fringesPerFrame);
// The camera's nominal frame rate: 95 and 145 stand for 100 and 150.
int rr_nominal_camera_rate(double rate);
