// The motion-info record of one system and its eight axis records: the
// state that every motion operation and every driver works on.
#pragma once

#include <cstdint>

#include "data/matrix.h"
#include "platform/events.h"

// Controller kinds (`kind`).
enum mc_kind : std::int32_t {
    MC_KIND_NONE = 0,
    MC_KIND_SARNO = 1,
    MC_KIND_PMAC = 2,
    MC_KIND_VDX = 3,
};

// Controller states (`state`); the drivers set them from controller events.
enum mc_state : std::int32_t {
    MC_STATE_OK = 0,
    MC_STATE_RESET = 1,
    MC_STATE_ESTOP = 2,
};

constexpr int MC_N_AXES = 8;
// Axis arguments beyond one axis: all axes, and the controller itself.
constexpr std::uint16_t MC_ALL_AXES = 8;
constexpr std::uint16_t MC_CONTROLLER = 9;
constexpr std::uint16_t MC_AXIS_NOT_FOUND = 0xFFFF;
// `counts` while the position is not known.
constexpr std::int32_t MC_COUNTS_UNKNOWN = 0x0FFFFFFF;
// `mode` while the controller's mode is not known.
constexpr std::uint16_t MC_MODE_UNKNOWN = 0xFFFF;
constexpr int MC_CFG_NAME_SIZE = 16;
constexpr int MC_N_STAGE_OPTIONS = 6;

struct mc_axis_t {
    char label;
    std::int16_t active;
    std::int32_t steps;
    float pitch;
    std::uint16_t divisor;
    std::int16_t version;
    std::int16_t limit_sw;
    std::int16_t home_type;
    float home_limit_pos;
    std::uint16_t accel;
    std::uint16_t velocity;
    float zero;
    float min;
    float max;
    std::uint16_t mode;
    std::uint8_t home;
    std::uint8_t joy_on;
    std::uint8_t moved;
    std::uint8_t pos_report_on;
    std::int32_t counts;
    float pos_rep;
    arr_fpair_t* cmd_lut;
    arr_fpair_t* report_lut;
    float backlash;
    float user_zero;
    std::int16_t motor_num;
    std::uint16_t board;
    std::uint16_t microsteps;
    std::uint8_t user_zero_set;
    std::uint8_t can_closed_loop;
    std::uint16_t amp_statusword;
    std::uint32_t amp_status;
    std::int64_t amp_time; // seconds
    std::uint8_t home_ok;
};

struct mc_info_t {
    std::int64_t handle; // -1 while closed
    char cfg_name[MC_CFG_NAME_SIZE];
    std::uint16_t cfg_major;
    std::uint16_t cfg_minor;
    std::uint16_t fw_major;
    std::uint16_t fw_minor;
    mc_axis_t axis[MC_N_AXES];
    std::uint16_t x_axis;
    std::uint16_t y_axis;
    std::uint16_t z_axis;
    std::uint16_t r_axis;
    std::uint16_t p_axis;
    std::uint16_t t_axis;
    std::uint16_t A_axis;
    std::uint16_t a_axis;
    std::uint16_t B_axis;
    std::uint16_t b_axis;
    std::uint16_t settle_ms;
    std::uint8_t joystick_state; // 0 all off, '?' all on, else bit i = axis i
    std::uint8_t* joystick_stack;
    std::int32_t joystick_stack_index; // -1 empty
    std::int32_t joystick_stack_size;
    std::uint8_t pos_report_state;
    std::uint8_t* pos_report_stack;
    std::int32_t pos_report_stack_index;
    std::int32_t pos_report_stack_size;
    pf_event_t intr_event;
    // ZT8_DISABLE, SCLK_TYPE, Z_ENC_TYPE, HBDMI X, HBDMI Y, EIB_DISABLE.
    std::uint8_t stage_options[MC_N_STAGE_OPTIONS];
    std::int32_t kind;  // mc_kind
    std::int32_t state; // mc_state
};

// Index of the first active axis labelled letter (case-sensitive), else
// MC_AXIS_NOT_FOUND.
std::uint16_t mc_find_axis(const mc_info_t* m, char letter);

// Frees what the record owns (both state stacks and every axis's
// compensation tables, all taken through the allocation hooks) and clears
// the pointers; the rest of the record is left as it is.
void mc_info_release(mc_info_t* m);
