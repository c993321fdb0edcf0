// The SDO accessors of the identity object, the LED light-source node, the
// dual brush-motor node (turret and zoom changer) and the displacement-
// measuring-interferometer node. Each returns the first error.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Major version in the high 16 bits of 0x1018:3, minor in the low ones.
err_code_t can_read_version(sysinfo_t* si, std::uint8_t node_id, std::uint16_t* major, std::uint16_t* minor);

// LED node.
err_code_t can_write_led_setup(sysinfo_t* si, std::uint8_t setup);
// invert sends (and reads) the level with all 16 bits inverted.
err_code_t can_write_llc(sysinfo_t* si, std::uint16_t level, bool invert);
err_code_t can_read_llc(sysinfo_t* si, std::uint16_t* level, bool invert);
err_code_t can_write_llc_avgcurlmt(sysinfo_t* si, std::uint16_t value);
err_code_t can_write_llc_fwdvlt(sysinfo_t* si, std::uint16_t value);
err_code_t can_write_llc_pwmfreq(sysinfo_t* si, std::uint32_t value);
// Range 0 or 1: that current-limit and forward-voltage pair of the selected
// light source (a 0 is not written); any other range the defaults.
err_code_t can_set_llc_range(sysinfo_t* si, int range);

// Brush-motor node.
// The node product whose zoom changer (zoom kind 1) reports its position as a code.
constexpr std::int32_t CAN_BRMTR_PRODUCT_CODED = 645010903;
err_code_t can_read_turret(sysinfo_t* si, std::int32_t* position);
err_code_t can_read_turret_status(sysinfo_t* si, std::uint8_t* status);
// The zoom position code as the changer kind and the node's product give it.
err_code_t can_read_zoom(sysinfo_t* si, std::int32_t* code);
// zoom_pos has CAN_N_ZOOM_POS entries; those without a position get -2.
err_code_t can_read_all_zoom(sysinfo_t* si, std::int32_t* zoom_pos);
// Stores the zoom and turret position counts in the record.
err_code_t can_get_brmtr_config(sysinfo_t* si);

// DMI node (48).
err_code_t can_dmi_read_pos(int axis, std::int32_t* position);
err_code_t can_dmi_preset_pos(int axis, std::int32_t position);
err_code_t can_dmi_read_all_status(std::uint32_t* status);
err_code_t can_dmi_reset();
err_code_t can_dmi_read_capture_buffer_count(std::int32_t* count);
// Positions the node captured; at most CAN_DMI_MAX_CAPTURE of them.
err_code_t can_dmi_read_capture_buffer_array(std::int32_t* values, std::int32_t count);
err_code_t can_dmi_read_home_required(std::uint8_t* required);
err_code_t can_dmi_reset_home_required();

constexpr std::int32_t CAN_DMI_MAX_CAPTURE = 16384;
