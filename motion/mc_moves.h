// The controller-independent moves and waits: absolute moves of one axis, a
// list of axes and the X/Y and roll/pitch pairs, relative adjustments, the
// wait for axes to stop and the linear velocity. Absolute targets are user
// coordinates; FLT_MAX in a target list leaves that axis alone.
//
// Moves overshoot by the axis's backlash and come back, so that every axis
// reaches its target from the same side; moves that belong together are held
// by the controller's delayed-motion switch and released together. With the
// wait flag an operation switches joysticks and position reports off for its
// duration and puts them back on every path; without it, it switches both off
// and leaves them so.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

// Moves the axes of the list (changed in place into controller targets).
err_code_t mc_points(mc_info_t* rec, float targets[8]);
err_code_t mc_point(mc_info_t* rec, std::uint16_t axis, float target);
err_code_t mc_coordinate(mc_info_t* rec, std::uint16_t axis1, std::uint16_t axis2, float target1,
                         float target2);
// Whether an absolute target lies within the axis's travel (1e-6 tolerance).
bool mc_in_range(mc_info_t* rec, std::uint16_t axis, float target);

// A negative unit means the target is in controller counts.
err_code_t mc_move_axis_abs(mc_info_t* rec, int axis, int unit, double target, bool wait);
err_code_t mc_move_xy_abs(mc_info_t* rec, double x, double y, bool wait);
err_code_t mc_move_z_abs(mc_info_t* rec, double z, bool wait);
err_code_t mc_move_t_abs(mc_info_t* rec, double t, bool wait);
err_code_t mc_move_rp_abs(mc_info_t* rec, double roll, double pitch, bool wait);

// Relative moves; the overshoot counts only when it has the sign of the delta.
err_code_t mc_adjust_axis(mc_info_t* rec, std::uint16_t axis, double delta, double overshoot, bool wait);
err_code_t mc_adjust_roll(mc_info_t* rec, double delta, double overshoot, bool wait);
err_code_t mc_adjust_pitch(mc_info_t* rec, double delta, double overshoot, bool wait);
// Moves Z by a delta given in millionths of an axis unit, and waits.
err_code_t mc_adjust_focus(mc_info_t* rec, double delta);
err_code_t mc_adjust_tilt(mc_info_t* rec, double roll_delta, double pitch_delta, double roll_overshoot,
                          double pitch_overshoot, bool wait);

// Polls until the axis (or with 8 every axis) that was moved has stopped, a
// fault ends the wait, or the host asks to abort. No time limit.
err_code_t mc_wait_for_stop(mc_info_t* rec, std::uint16_t axis);
err_code_t mc_wait_rp(mc_info_t* rec);
err_code_t mc_wait_xy(mc_info_t* rec);
err_code_t mc_wait_z(mc_info_t* rec);
err_code_t mc_wait_t(mc_info_t* rec);

// Sets the velocity in axis units per second; set (may be null) receives
// the velocity the controller's count gives.
err_code_t mc_set_lin_velocity(mc_info_t* rec, std::uint16_t axis, float velocity, float* set);
