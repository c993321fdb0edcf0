// What a system has, answered from its record alone: the capability
// predicates that the instrument, acquisition and ramp code ask. A null
// record has nothing.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

bool sys_has_llc_mode(const sysinfo_t* si);
bool sys_is_pardo_or_can_th(const sysinfo_t* si);
bool sys_led_config_bit2(const sysinfo_t* si);
bool sys_has_av(const sysinfo_t* si);
bool sys_av_supported(const sysinfo_t* si);
bool sys_has_rs(const sysinfo_t* si);
bool sys_rs_motorized(const sysinfo_t* si);
bool sys_camera_in_group1(const sysinfo_t* si);
bool sys_camera_in_group2(const sysinfo_t* si);
bool sys_type_in_group1(const sysinfo_t* si);
bool sys_has_pifoc(const sysinfo_t* si);
bool sys_has_pi751_scanner(const sysinfo_t* si);
bool sys_has_pi_scanner2(const sysinfo_t* si);
bool sys_has_pi_scanner(const sysinfo_t* si);
bool sys_has_pzt(const sysinfo_t* si);
bool sys_is_yqkl_type(const sysinfo_t* si);
bool sys_is_can_klv_group(const sysinfo_t* si);
bool sys_is_klv_board_or_can_group(const sysinfo_t* si);
bool sys_has_sleep_mode(const sysinfo_t* si);
bool sys_is_klv_family(const sysinfo_t* si);
bool sys_has_can_wand(const sysinfo_t* si);
bool sys_has_can_ndw(const sysinfo_t* si);
bool sys_can_ndw_enabled(const sysinfo_t* si);
bool sys_has_llc(const sysinfo_t* si);
bool sys_has_can_ramp_node(const sysinfo_t* si);
bool sys_has_can_pztramp_node(const sysinfo_t* si);
bool sys_is_wl_tuned(const sysinfo_t* si);
bool sys_type_in_group2(const sysinfo_t* si);
bool sys_type_in_group3(const sysinfo_t* si);
bool sys_type_in_group4(const sysinfo_t* si);
bool sys_has_can_brmtr(const sysinfo_t* si);
bool sys_is_can(const sysinfo_t* si);
bool sys_has_can_agc(const sysinfo_t* si);
bool sys_wm_is_tuned(const sysinfo_t* si);
bool sys_has_wm(const sysinfo_t* si);

// Scale pair of the TH family (0.5 / 0.01) or of every other system and of
// no record (1.0 / 0.2).
float sys_get_scale_pair(const sysinfo_t* si, bool flag);

// The instrument's answer to "which align-view mode": the mode byte, with
// *err set to the query's error. The instrument layer installs it.
typedef std::uint8_t (*sys_av_mode_query_t)(sysinfo_t* si, err_code_t* err);
// Null puts back the default, which knows no instrument: mode 255, error 0.
void sys_set_av_mode_query(sys_av_mode_query_t query);

// True when the system has an align-view mechanism and the instrument
// reports mode 1 without error; *err holds the instrument's error, if any.
bool inst_av_is_on(sysinfo_t* si, err_code_t* err);
