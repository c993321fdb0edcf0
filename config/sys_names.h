// The display names of the record's kinds. Each table is indexed by the
// kind's value; a lookup outside a table gives its row 0.
#pragma once

constexpr int SB_N_SYSTEM_TYPE_NAMES = 36;
constexpr int SB_N_BOARD_TYPE_NAMES = 10;
constexpr int SB_N_CAMERA_TYPE_NAMES = 33;
constexpr int SB_N_FG_TYPE_NAMES = 13;
constexpr int SB_N_LIGHT_TYPE_NAMES = 6;
constexpr int SB_N_POSINSTR_NAMES = 13;
constexpr int SB_N_TEMP_SENSOR_NAMES = 2;
constexpr int SB_N_LLC_INSTR_NAMES = 4;
constexpr int SB_N_CAMERA_ALIGN_NAMES = 3;
constexpr int SB_N_LLC_MODE_NAMES = 4;

extern const char* const sb_system_type_names[SB_N_SYSTEM_TYPE_NAMES];
extern const char* const sb_board_type_names[SB_N_BOARD_TYPE_NAMES];
extern const char* const sb_camera_type_names[SB_N_CAMERA_TYPE_NAMES];
extern const char* const sb_fg_type_names[SB_N_FG_TYPE_NAMES];
extern const char* const sb_light_type_names[SB_N_LIGHT_TYPE_NAMES];
extern const char* const sb_posinstr_names[SB_N_POSINSTR_NAMES];
extern const char* const sb_temp_sensor_names[SB_N_TEMP_SENSOR_NAMES];
extern const char* const sb_llc_instr_names[SB_N_LLC_INSTR_NAMES];
extern const char* const sb_camera_align_names[SB_N_CAMERA_ALIGN_NAMES];
// Ends with a null entry after its four names.
extern const char* const sb_llc_mode_names[SB_N_LLC_MODE_NAMES + 1];

const char* sb_system_type_name(int value);
const char* sb_board_type_name(int value);
const char* sb_camera_type_name(int value);
const char* sb_fg_type_name(int value);
const char* sb_light_type_name(int value);
const char* sb_posinstr_name(int value);
const char* sb_temp_sensor_name(int value);
const char* sb_llc_instr_name(int value);
const char* sb_camera_align_name(int value);
const char* sb_llc_mode_name(int value);
