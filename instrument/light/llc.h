// The board-independent light level of the current light source
// (`llc[llcSel]` of the per-system record): levels clamped to the source's
// range and sent to whatever the board provides (its light-level command,
// the Pardo board, the CAN LED node or ND wheel, the camera shutter), the
// current and previous level and the mode recorded, the conversions between
// levels, percentages and physical values, manual and automatic modes, and
// the waits until the light has settled. Levels count down in light: the
// percentage is 100 * (rangeMax - level) / (rangeMax - rangeMin).
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t ac_llc_set_level(sysinfo_t* si, int level);
err_code_t ac_llc_get_cached_level(sysinfo_t* si, std::uint16_t* level);
err_code_t ac_llc_read_level(sysinfo_t* si, std::uint16_t* level);
// Mode 0 manual, 1 and 2 automatic.
err_code_t ac_llc_mode(sysinfo_t* si, int mode);
err_code_t ac_llc_get_level_and_mode(sysinfo_t* si, std::uint16_t* level, int* mode);
// absolute 0 adds percent to the current percentage.
err_code_t ac_llc_set_percent(sysinfo_t* si, float percent, int absolute);
// ERR_PARAM_OUT_OF_RANGE, with 0, for a range of one level.
err_code_t ac_llc_get_percent(sysinfo_t* si, float* percent);
err_code_t ac_llc_restore_level(sysinfo_t* si);
// The current source's level becomes the one that ac_llc_restore_level goes
// back to.
void ac_llc_keep_level(sysinfo_t* si);
err_code_t ac_llc_wait(sysinfo_t* si);
err_code_t ac_llc_set_level_wait(sysinfo_t* si, int level);
// An empty span (high equal to low) maps every value to rangeMin.
std::uint16_t ac_llc_value_to_level(sysinfo_t* si, double value, double low, double high);
// A range of one level maps to low.
double ac_llc_level_to_value(sysinfo_t* si, int level, double low, double high);
// ERR_PARAM_OUT_OF_RANGE, with 0, for a range of one level.
err_code_t ac_llc_percent_per_count(sysinfo_t* si, float* percent);
