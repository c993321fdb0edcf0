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
