// The Sarno driver's operations of the driver table (see motion/mc_ops.h
// for the slots). Each builds a line from the command table, sends it with
// the link's sender and parses the reply line of a query.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

err_code_t mc_get_axis_config_sarno(mc_info_t* m, std::uint16_t axis, std::int16_t* out);
err_code_t mc_set_accel_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t value);
err_code_t mc_set_velocity_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t value);
err_code_t mc_set_ss_vel_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t value);
err_code_t mc_set_mode_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t mode);
err_code_t mc_enable_fkey_sarno(mc_info_t* m);
err_code_t mc_disable_fkey_sarno(mc_info_t* m);
err_code_t mc_enable_joy_sarno(mc_info_t* m, std::uint16_t axis);
err_code_t mc_disable_joy_sarno(mc_info_t* m, std::uint16_t axis);
err_code_t mc_move_sarno(mc_info_t* m, std::uint16_t axis, float value);
err_code_t mc_stop_sarno(mc_info_t* m, std::uint16_t axis);
// Outputs: eight values for MC_ALL_AXES, else one.
err_code_t mc_get_status_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_get_error_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_get_ipos_sarno(mc_info_t* m, std::uint16_t axis, std::int32_t* out);
err_code_t mc_get_revision_sarno(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor);
err_code_t mc_fkey_label_sarno(mc_info_t* m, const char* label);
// name: MC_CFG_NAME_SIZE bytes.
err_code_t mc_get_config_sarno(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor);
err_code_t mc_home_state_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_axis_pos_report_sarno(mc_info_t* m, std::uint16_t axis, bool on);
err_code_t mc_queue_joystick_sarno(mc_info_t* m, std::uint16_t axis, int operation);
// 0 unless the axis runs a CAN closed loop whose amplifier shows a fault
// (ERR_MC_CAN_AMPLIFIER_FAULT) or cannot be read.
err_code_t mc_sarno_amplifier_ok(mc_info_t* m, std::uint16_t axis);

// Homing. Find-home waits for the controller's answer in rounds of a read
// and half a second, asking the host's abort check in each; Z home drives
// the Z stage to its limit and sets the home from there, by the stage's
// part number.
err_code_t mc_find_home_sarno(mc_info_t* m, std::uint16_t axis);
err_code_t mc_z_home_sarno(mc_info_t* m, unsigned part_number);
// Axes of 8 or more in the list are skipped.
err_code_t mc_home_multiple_axes_sarno(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count,
                                       int part_number);

// Position reports and the controller's own lines.
err_code_t mc_enable_pos_report_sarno(mc_info_t* m);
err_code_t mc_disable_pos_report_sarno(mc_info_t* m);
// event: 0 none, 1 positions (in the axis records' pos_rep), 2 function
// key (argument: the key), 3 reset, 5 emergency stop.
err_code_t mc_get_event_sarno(mc_info_t* m, int* event, int* argument);
err_code_t mc_flush_events_sarno(mc_info_t* m);
// What one event line read in event mode means (its code first); recent
// drops positions reported too soon after switching reports on.
err_code_t mc_sarno_decode_event(mc_info_t* m, const char* line, bool recent, int* event, int* argument);

// The external closed loop of an axis 0..5 through its CAN amplifier.
err_code_t mc_get_supports_external_closed_loop_sarno(mc_info_t* m, std::uint16_t axis, bool* out);
err_code_t mc_get_external_closed_loop_enabled_sarno(mc_info_t* m, std::uint16_t axis, bool* out);
err_code_t mc_set_external_closed_loop_enabled_sarno(mc_info_t* m, std::uint16_t axis, bool on);
err_code_t mc_get_external_closed_loop_amp_fault_sarno(mc_info_t* m, std::uint16_t axis, bool* out);
// The controller has no align-view indicator.
err_code_t mc_set_align_view_indicator_sarno(mc_info_t* m, std::uint8_t value);
