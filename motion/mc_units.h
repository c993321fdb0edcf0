// Axis units and controller counts, the axis compensation tables and the
// position reads of the motion layer. Linear axes count in inches, the rotary
// axes T, R and P in degrees; the largest float (FLT_MAX) means no value.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

// An axis compensation table: points {x, y} sorted by ascending x.
typedef arr_fpair_t mc_lut_t;

// Counts of a target in axis units, rounded half away from zero; 0 for axis
// 8 and above and for an inactive axis. No table or zero is applied.
std::int32_t mc_units_to_counts(mc_info_t* rec, std::uint16_t axis, float units);
// The user coordinate of a controller position: through the report table,
// less the travel zero and the user zero, theta wrapped. The largest float
// for an axis outside 0..7, a zero scale or a position the table refuses.
float mc_counts_to_units(mc_info_t* rec, std::uint16_t axis, std::int32_t counts);
// Piecewise-linear interpolation in a table sorted by ascending x.
err_code_t mc_lut_lookup(const mc_lut_t* table, double x, double* y);
// A move's value through the axis's command table, if it has one: an
// absolute target becomes table(target), a relative distance d from the
// position p becomes table(p + d) - table(p). ERR_MC_RANGE when a look-up
// or the position read fails; the value is then left as it was.
err_code_t mc_through_cmd_lut(mc_info_t* rec, std::uint16_t axis, float* value);
// Drops both compensation tables of an axis.
err_code_t mc_free_axis_luts(mc_info_t* rec, std::uint16_t axis);

// The position of one axis, or with axis 8 of all eight (FLT_MAX for those
// without a value). Cached counts are used while they are known.
err_code_t mc_get_pos(mc_info_t* rec, std::uint16_t axis, float* units);
err_code_t mc_get_x_pos(mc_info_t* rec, float* units);
err_code_t mc_get_y_pos(mc_info_t* rec, float* units);
err_code_t mc_get_z_pos(mc_info_t* rec, float* units);
err_code_t mc_get_pitch_pos(mc_info_t* rec, float* units);
err_code_t mc_get_roll_pos(mc_info_t* rec, float* units);
