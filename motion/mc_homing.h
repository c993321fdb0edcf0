// Homing entry points of the motion layer (lists of axes handed to the
// driver's multi-axis homing), the smart Z homing by system type and the Z
// external closed-loop switch.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

struct sysinfo_t;

// X, Y, T, B and A.
err_code_t mc_home_stage_axes(mc_info_t* rec);
// Roll and pitch.
err_code_t mc_home_roll_pitch(mc_info_t* rec);
// Z, X, Y, T, B, A, pitch and roll, with the driver's argument.
err_code_t mc_home_all(mc_info_t* rec, int argument);
// Whether every active axis is homed; false when a query fails or there is
// no active axis.
bool mc_all_homed(mc_info_t* rec);
// The homing method of the Z axis; 0 without an active Z axis.
std::int16_t mc_z_home_type(mc_info_t* rec, unsigned serial);
// Homes Z in the way of the system's type and, where the system's position
// instrument gives the focus reference, takes the focus zero from it.
err_code_t mc_smart_z_home(sysinfo_t* si, mc_info_t* rec);
// Switches the Z axis's external closed loop; without a motion controller
// directly on the closed-loop amplifier node.
err_code_t mc_set_z_external_closed_loop_enabled(mc_info_t* rec, bool on);
