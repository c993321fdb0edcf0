// The dual-motor-driver node type behind the ring/spot & diffuser-disk (68),
// zoom & diffuser-disk (70), focus & ND-wheel (64) and auxiliary-motor (66)
// nodes: the generic accessors by node id, the per-node wrappers that check
// presence and give each node its own SDO error, and the features built on
// them (ring/spot moves, ND-wheel homing and level, diffuser disks,
// align-view mode).
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Generic accessors; ERR_INVALID_PARAM on a board that is not CAN.
err_code_t can_read_dmd_motor1_control(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* control);
err_code_t can_write_dmd_motor1_control(sysinfo_t* si, std::uint8_t node_id, std::uint8_t control);
err_code_t can_write_dmd_motor1_mode(sysinfo_t* si, std::uint8_t node_id, std::uint8_t mode);
err_code_t can_write_dmd_motor1_targetVel(sysinfo_t* si, std::uint8_t node_id, float velocity);
err_code_t can_write_dmd_motor2_control(sysinfo_t* si, std::uint8_t node_id, std::uint8_t control);
err_code_t can_read_dmd_motor2_status(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* status);
err_code_t can_read_dmd_motor2_llcLevel(sysinfo_t* si, std::uint8_t node_id, std::uint16_t* level,
                                        std::uint8_t invert);
err_code_t can_write_dmd_motor2_llcLevel(sysinfo_t* si, std::uint8_t node_id, std::uint16_t level,
                                         std::uint8_t invert);
err_code_t can_read_dmd_motor2_maxCurrent(sysinfo_t* si, std::uint8_t node_id, std::uint16_t* current);
err_code_t can_write_dmd_motor2_current(sysinfo_t* si, std::uint8_t node_id, std::int16_t current);
err_code_t can_read_dmd_motor2_position(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* position);
err_code_t can_read_dmd_keypress_mode(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* mode);
err_code_t can_write_dmd_keypress_mode(sysinfo_t* si, std::uint8_t node_id, std::uint8_t mode);

// Ring/spot & diffuser-disk node (68).
err_code_t can_read_rs_dd_control(sysinfo_t* si, std::uint8_t* control);
err_code_t can_write_rs_dd_control(sysinfo_t* si, std::uint8_t control);
err_code_t can_write_rs_dd_mode(sysinfo_t* si, std::uint8_t mode);
err_code_t can_read_rs_status(sysinfo_t* si, std::uint8_t* status);
err_code_t can_write_rs_current(sysinfo_t* si, std::int16_t current);
err_code_t can_read_rs_maxCurrent(sysinfo_t* si, std::uint16_t* current);
err_code_t can_read_rs_position(sysinfo_t* si, std::uint8_t* position);
err_code_t can_read_rs_keypress_mode(sysinfo_t* si, std::uint8_t* mode);
err_code_t can_write_rs_keypress_mode(sysinfo_t* si, std::uint8_t mode);

// Zoom & diffuser-disk node (70).
err_code_t can_read_zoom_dd_control(sysinfo_t* si, std::uint8_t* control);
err_code_t can_write_zoom_dd_control(sysinfo_t* si, std::uint8_t control);
err_code_t can_write_zoom_dd_mode(sysinfo_t* si, std::uint8_t mode);
// Stores the velocity in the record once the node took it.
err_code_t can_write_zoom_dd_targetVel(sysinfo_t* si, float velocity);
err_code_t can_read_zoom_keypress_mode(sysinfo_t* si, std::uint8_t* mode);
err_code_t can_write_zoom_keypress_mode(sysinfo_t* si, std::uint8_t mode);

// Focus & ND-wheel node (64).
// ERR_CAN_NODE_NOT_AVAIL when the node is absent; caller names the message,
// none when null.
err_code_t can_ndw_check_avail(sysinfo_t* si, const char* caller);
err_code_t can_read_ndw_llcLevel(sysinfo_t* si, std::uint16_t* level, std::uint8_t invert);
// Resets "CAN_NDWHEEL_STOPPED" before the write, so that a wait for the end
// of the move sees this move; sets it again when the write fails.
err_code_t can_write_ndw_llcLevel(sysinfo_t* si, std::uint16_t level, std::uint8_t invert);
err_code_t can_home_ndw(sysinfo_t* si, bool sdo_status, int limit_ms);
err_code_t can_read_focus_keypress_mode(sysinfo_t* si, std::uint8_t* mode);
err_code_t can_write_focus_keypress_mode(sysinfo_t* si, std::uint8_t mode);

void can_keypress_mode_set_bit0(std::uint8_t* mode, bool on);
void can_keypress_mode_set_bit1(std::uint8_t* mode, bool on);

err_code_t can_set_rs_position(sysinfo_t* si, int position, bool wait);
err_code_t can_get_rs_position(sysinfo_t* si, std::uint8_t* position);
err_code_t can_set_dd_enable(sysinfo_t* si, bool on);
float can_get_zoom_dd_target_vel(const sysinfo_t* si);
err_code_t can_get_av_mode(sysinfo_t* si, std::uint8_t* mode);
err_code_t can_set_av_mode(sysinfo_t* si, bool on);
