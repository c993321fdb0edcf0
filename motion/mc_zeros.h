// User zeros: a shift of an axis's coordinate so that the application can
// call any position 0. The focus zero is the user zero of Z, the tilt zero
// those of roll and pitch. Positions read less the user zero, absolute
// targets are given plus it.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

// The user zero of an axis 0..7 that is active, else 0.
float mc_get_user_zero(const mc_info_t* rec, std::uint16_t axis);
float mc_get_focus_zero(const mc_info_t* rec);
float mc_get_pitch_zero(const mc_info_t* rec);
float mc_get_roll_zero(const mc_info_t* rec);
// Whether the user zero of an axis 0..7 that is active is set.
bool mc_user_zero_is_set(const mc_info_t* rec, std::uint16_t axis);
bool mc_focus_zero_is_set(const mc_info_t* rec);
bool mc_pitch_zero_is_set(const mc_info_t* rec);
bool mc_roll_zero_is_set(const mc_info_t* rec);

// Sets the user zero of a homed axis that has a home method.
err_code_t mc_set_user_zero(mc_info_t* rec, std::uint16_t axis, float value);
err_code_t mc_set_focus_zero_to(mc_info_t* rec, float value);
// Clears the user zero; no home is needed.
err_code_t mc_clear_user_zero(mc_info_t* rec, std::uint16_t axis);
err_code_t mc_unset_focus_zero(mc_info_t* rec);
// Makes the present Z position the focus zero. A failed position read keeps
// the old zero.
err_code_t mc_set_focus_zero(mc_info_t* rec);
// Makes the present roll and pitch positions the tilt zero.
err_code_t mc_set_tilt_zero(mc_info_t* rec);
err_code_t mc_set_tilt_zero_to(mc_info_t* rec, float pitch_zero, float roll_zero);
err_code_t mc_unset_tilt_zero(mc_info_t* rec);
