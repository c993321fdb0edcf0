// The joystick and position-report state stacks of the motion record.
// Operations that move the stage under program control save both states,
// switch them off and put back exactly what was on, even when they nest.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

// The joystick state value for all joysticks on; 0 is all off, any other
// value one bit per axis.
constexpr char MC_JOYSTICK_ALL_ON = '?';

// Applies the new joystick state and saves the one it replaces; a failed
// push saves nothing.
err_code_t mc_push_joystick(mc_info_t* rec, char state);
// Puts back the last saved joystick state.
err_code_t mc_pop_joystick(mc_info_t* rec);
// Switches position reports on or off and saves the state it replaces.
err_code_t mc_push_pos_report(mc_info_t* rec, bool on);
// Puts back the last saved position-report state.
err_code_t mc_pop_pos_report(mc_info_t* rec);
// Switches on the joysticks of the flagged axes; the others are left alone.
err_code_t mc_restore_joystick(mc_info_t* rec, const char flags[8]);
// Copies joy_on of the eight axes into flags.
void mc_get_joystick_flags(mc_info_t* rec, char flags[8]);
// False when any active axis is under joystick control.
bool mc_no_joystick_on(mc_info_t* rec);
