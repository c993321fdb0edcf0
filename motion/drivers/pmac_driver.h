// The PMAC driver's operations in the driver table beyond communication:
// settings, moves, status, events, joystick, stop, homing and the stage
// clamp. Each reaches the board only through the accessors and the action
// handshake (motion/drivers/pmac_access.h). Axis arguments as in
// motion/mc_ops.h; the motor bit of motor m is bit m - 1, and an axis
// without a motor number (1 to 8) has none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

// The controller error that the kill switch leaves.
inline constexpr std::uint16_t MC_PMAC_KILL_SWITCH_ERROR = 21;
// The columns of the pendant display: two lines of 40.
inline constexpr int MC_PMAC_DISPLAY_COLS = 80;

// Settings, moves, status and events.
err_code_t mc_get_axis_config_pmac(mc_info_t* m, std::uint16_t axis, std::int16_t* out);
err_code_t mc_set_accel_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t accel);
err_code_t mc_set_velocity_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t velocity);
err_code_t mc_set_ss_vel_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t value);
err_code_t mc_set_mode_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t mode);
err_code_t mc_enable_fkey_pmac(mc_info_t* m);
err_code_t mc_disable_fkey_pmac(mc_info_t* m);
err_code_t mc_enable_pos_report_pmac(mc_info_t* m);
err_code_t mc_disable_pos_report_pmac(mc_info_t* m);
err_code_t mc_move_pmac(mc_info_t* m, std::uint16_t axis, float value);
err_code_t mc_get_status_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_get_error_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_get_ipos_pmac(mc_info_t* m, std::uint16_t axis, std::int32_t* out);
err_code_t mc_get_revision_pmac(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor);
// The label goes to the board inside quotes: a quote or a control
// character in it is shown as a blank.
err_code_t mc_fkey_label_pmac(mc_info_t* m, const char* text);
err_code_t mc_get_event_pmac(mc_info_t* m, int* event, int* argument);
err_code_t mc_flush_events_pmac(mc_info_t* m);
// name: MC_CFG_NAME_SIZE bytes; the name is cut to fit.
err_code_t mc_get_config_pmac(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor);
err_code_t mc_home_state_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_axis_pos_report_pmac(mc_info_t* m, std::uint16_t axis, bool on);
err_code_t mc_vect_motion_pmac(mc_info_t* m, bool on);
err_code_t mc_get_vect_motion_pmac(mc_info_t* m, bool* on);
err_code_t mc_delay_motion_pmac(mc_info_t* m, bool on);
err_code_t mc_get_delay_motion_pmac(mc_info_t* m, bool* on);
err_code_t mc_cancel_delayed_motion_pmac(mc_info_t* m);

// The 80 columns of a pendant text (two centred lines of 40), from the
// allocation hooks, NUL ended; null when memory runs out.
char* mc_pmac_format_display(const char* text);
// The event of a run of board characters, the last that means one: 1
// position report, 2 function key (character 2 before firmware 2, 14 from
// it), 3 reset and 5 emergency stop (both also set the state), 4; 0 for none.
int mc_pmac_decode_event_chars(const char* chars, std::size_t count, std::uint16_t fw_major,
                               std::int32_t* state);
// The next controller event code (0 for none): the board's characters from
// firmware 1.8, else the event variable with repeats within 0.5 s dropped.
err_code_t mc_pmac_read_event(mc_info_t* m, int* event);

// Joystick, stop, homing and the stage clamp.
err_code_t mc_enable_joy_pmac(mc_info_t* m, std::uint16_t axis);
err_code_t mc_disable_joy_pmac(mc_info_t* m, std::uint16_t axis);
err_code_t mc_stop_pmac(mc_info_t* m, std::uint16_t axis);
err_code_t mc_z_home_pmac(mc_info_t* m, unsigned serial);
err_code_t mc_find_home_pmac(mc_info_t* m, std::uint16_t axis);
// The queue's two masks are shared by every record of the process.
err_code_t mc_queue_joystick_pmac(mc_info_t* m, std::uint16_t axis, int operation);
err_code_t mc_home_multiple_axes_pmac(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count,
                                      int argument);
err_code_t mc_clamp_stage_pmac(mc_info_t* m, std::uint16_t axis);
err_code_t mc_unclamp_stage_pmac(mc_info_t* m, std::uint16_t axis);
err_code_t mc_enable_auto_clamp_pmac(mc_info_t* m);
err_code_t mc_disable_auto_clamp_pmac(mc_info_t* m);
err_code_t mc_enable_auto_focus_pmac(mc_info_t* m);
err_code_t mc_disable_auto_focus_pmac(mc_info_t* m);
err_code_t mc_auto_focus_zero_set_pmac(mc_info_t* m);
err_code_t mc_auto_focus_zero_clear_pmac(mc_info_t* m);
err_code_t mc_is_auto_focus_enabled_pmac(mc_info_t* m, bool* on);
err_code_t mc_is_auto_focus_zero_set_pmac(mc_info_t* m, bool* on);
err_code_t mc_is_stage_clamped_pmac(mc_info_t* m, std::uint16_t axis, bool* clamped);

// Helpers that both halves of the driver use.
// What a position variable reads when the board has no value.
inline constexpr double MC_PMAC_NO_POSITION = -2147483648.0;
// Counts of a position variable: the no-value answer and anything beyond
// the int32 range (or not a number) give MC_COUNTS_UNKNOWN.
std::int32_t mc_pmac_counts_of(double value);
// Bit m - 1 of motor m; 0 for an axis without a motor number.
long mc_pmac_motor_bit(const mc_axis_t& a);
// Active and with a motor number 1 to 8.
bool mc_pmac_axis_usable(const mc_axis_t& a);
// Prints "<function>() failed - <error name>" for a non-zero err; gives err.
err_code_t mc_pmac_fail(const char* function, err_code_t err);
