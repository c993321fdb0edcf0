// The motion driver table: the one process-wide table of 54 operations
// through which the motion layer reaches the selected controller driver,
// its defaults, the selection by device text, the ready test, the feature
// test and the serial-number classes of the Z stages.
//
// Axis arguments: 0..7 one axis, MC_ALL_AXES all of them, MC_CONTROLLER the
// controller (status and error only). Outputs for MC_ALL_AXES hold eight
// values.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

struct sysinfo_t;

typedef err_code_t (*mc_op_axis_i16_out_fn)(mc_info_t* m, std::uint16_t axis, std::int16_t* out);
typedef err_code_t (*mc_op_axis_u16_fn)(mc_info_t* m, std::uint16_t axis, std::uint16_t value);
typedef err_code_t (*mc_op_rec_fn)(mc_info_t* m);
typedef err_code_t (*mc_op_axis_fn)(mc_info_t* m, std::uint16_t axis);
typedef err_code_t (*mc_op_move_fn)(mc_info_t* m, std::uint16_t axis, float value);
typedef err_code_t (*mc_op_axis_u16_out_fn)(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
typedef err_code_t (*mc_op_axis_i32_out_fn)(mc_info_t* m, std::uint16_t axis, std::int32_t* out);
typedef err_code_t (*mc_op_revision_fn)(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor);
typedef err_code_t (*mc_op_text_fn)(mc_info_t* m, const char* text);
typedef err_code_t (*mc_op_z_home_fn)(mc_info_t* m, unsigned serial);
typedef err_code_t (*mc_op_event_fn)(mc_info_t* m, int* event, int* argument);
// name: MC_CFG_NAME_SIZE bytes.
typedef err_code_t (*mc_op_config_fn)(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor);
typedef err_code_t (*mc_op_axis_bool_fn)(mc_info_t* m, std::uint16_t axis, bool on);
typedef int (*mc_op_count_fn)();
typedef err_code_t (*mc_op_bool_fn)(mc_info_t* m, bool on);
typedef err_code_t (*mc_op_bool_out_fn)(mc_info_t* m, bool* out);
typedef err_code_t (*mc_op_axis_int_fn)(mc_info_t* m, std::uint16_t axis, int operation);
typedef err_code_t (*mc_op_home_multiple_fn)(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count,
                                             int argument);
typedef err_code_t (*mc_op_axis_bool_out_fn)(mc_info_t* m, std::uint16_t axis, bool* out);
typedef err_code_t (*mc_op_byte_fn)(mc_info_t* m, std::uint8_t value);
typedef err_code_t (*mc_op_close_comm_fn)(sysinfo_t* si, mc_info_t* m);
typedef err_code_t (*mc_op_open_comm_fn)(sysinfo_t* si, const char* device, bool flag1, bool flag2);
typedef err_code_t (*mc_op_flush_comm_fn)(std::int64_t handle);
typedef err_code_t (*mc_op_reserved_fn)();

// Operations of the joystick queue (slot 29).
enum mc_joy_queue_op : int {
    MC_JOY_QUEUE_ON = 0,
    MC_JOY_QUEUE_OFF = 1,
    MC_JOY_QUEUE_EXECUTE = 2,
    MC_JOY_QUEUE_CLEAR = 3,
};

// The slots in their fixed order.
struct mc_ops_t {
    mc_op_axis_i16_out_fn mc_get_axis_config;                    // 0
    mc_op_axis_u16_fn mc_set_accel;                              // 1
    mc_op_axis_u16_fn mc_set_velocity;                           // 2
    mc_op_axis_u16_fn mc_set_ss_vel;                             // 3
    mc_op_axis_u16_fn mc_set_mode;                               // 4: 0 relative, 1 absolute
    mc_op_rec_fn mc_enable_fkey;                                 // 5
    mc_op_rec_fn mc_disable_fkey;                                // 6
    mc_op_axis_fn mc_enable_joy;                                 // 7
    mc_op_axis_fn mc_disable_joy;                                // 8
    mc_op_rec_fn mc_enable_pos_report;                           // 9
    mc_op_rec_fn mc_disable_pos_report;                          // 10
    mc_op_move_fn mc_move;                                       // 11
    mc_op_reserved_fn reserved;                                  // 12: never filled, never called
    mc_op_axis_fn mc_stop;                                       // 13
    mc_op_axis_u16_out_fn mc_get_status;                         // 14
    mc_op_axis_u16_out_fn mc_get_error;                          // 15
    mc_op_axis_i32_out_fn mc_get_ipos;                           // 16
    mc_op_revision_fn mc_get_revision;                           // 17
    mc_op_text_fn mc_fkey_label;                                 // 18
    mc_op_z_home_fn mc_z_home;                                   // 19
    mc_op_axis_fn mc_find_home;                                  // 20
    mc_op_event_fn mc_get_event;                                 // 21
    mc_op_rec_fn mc_flush_events;                                // 22
    mc_op_config_fn mc_get_config;                               // 23
    mc_op_axis_u16_out_fn mc_home_state;                         // 24
    mc_op_axis_bool_fn mc_axis_pos_report;                       // 25
    mc_op_count_fn mc_get_kind;                                  // 26
    mc_op_bool_fn mc_vect_motion;                                // 27
    mc_op_bool_out_fn mc_get_vect_motion;                        // 28
    mc_op_axis_int_fn mc_queue_joystick;                         // 29: mc_joy_queue_op
    mc_op_bool_fn mc_delay_motion;                               // 30
    mc_op_bool_out_fn mc_get_delay_motion;                       // 31
    mc_op_home_multiple_fn mc_home_multiple_axes;                // 32
    mc_op_rec_fn mc_cancel_delayed_motion;                       // 33
    mc_op_axis_fn mc_clamp_stage;                                // 34
    mc_op_axis_fn mc_unclamp_stage;                              // 35
    mc_op_rec_fn mc_enable_auto_clamp;                           // 36
    mc_op_rec_fn mc_disable_auto_clamp;                          // 37
    mc_op_rec_fn mc_enable_auto_focus;                           // 38
    mc_op_rec_fn mc_disable_auto_focus;                          // 39
    mc_op_rec_fn mc_auto_focus_zero_set;                         // 40
    mc_op_rec_fn mc_auto_focus_zero_clear;                       // 41
    mc_op_bool_out_fn mc_is_auto_focus_enabled;                  // 42
    mc_op_bool_out_fn mc_is_auto_focus_zero_set;                 // 43
    mc_op_axis_bool_out_fn mc_is_stage_clamped;                  // 44
    mc_op_count_fn mc_get_max_axes;                              // 45
    mc_op_axis_bool_out_fn mc_get_supports_external_closed_loop; // 46
    mc_op_axis_bool_out_fn mc_get_external_closed_loop_enabled;  // 47
    mc_op_axis_bool_fn mc_set_external_closed_loop_enabled;      // 48
    mc_op_axis_bool_out_fn mc_get_external_closed_loop_amp_fault; // 49
    mc_op_byte_fn mc_set_align_view_indicator;                   // 50
    mc_op_close_comm_fn mc_close_comm;                           // 51
    mc_op_open_comm_fn mc_open_comm;                             // 52
    mc_op_flush_comm_fn mc_flush_comm;                           // 53
};

constexpr int MC_OPS_SLOTS = 54;
static_assert(sizeof(mc_ops_t) == MC_OPS_SLOTS * sizeof(void*), "every slot is one function pointer");

// The default of every slot: ignores its arguments, ERR_MC_NOT_AVAIL.
template <typename... Args>
err_code_t mc_op_not_avail(Args...)
{
    return ERR_MC_NOT_AVAIL;
}

// The table, holding the defaults until a selection.
extern mc_ops_t mc_ops;
// The default table: mc_op_not_avail everywhere, except flush-events (does
// nothing, 0), get-kind (MC_KIND_NONE) and get-max-axes (8).
const mc_ops_t& mc_default_ops();

// A driver fills every slot but 12 of a table that holds the defaults.
typedef void (*mc_driver_fill_fn)(mc_ops_t* ops);
// The filler used for a kind (MC_KIND_SARNO .. MC_KIND_VDX); null puts the
// built-in one back (motion/drivers/). Tests install the scripted driver
// here. False for another kind.
bool mc_set_driver_fill(int kind, mc_driver_fill_fn fill);

// Fills the table for the controller kind of the device text and sets
// `kind`: exactly "VERIDANEX" upper-cased is VDX, a text beginning with
// "PMAC" upper-cased is PMAC, anything else Sarno. ERR_MC_NOT_AVAIL for a
// null text (the table unchanged), ERR_MC_WRONG_MC when another system's
// controller of a different kind holds the table.
err_code_t mc_select_driver(sysinfo_t* si, mc_info_t* m, const char* device);
// Closes a still open controller of the record through the table, then puts
// the defaults back and sets `kind` to 0.
void mc_reset_driver(sysinfo_t* si, mc_info_t* m);
// 0 when ready; the controller state turned into an error when the
// controller honours it (feature 5); ERR_MC_NOT_AVAIL without a record.
err_code_t mc_check_ready(const mc_info_t* m);
// Whether the connected controller supports a feature (0..6 by firmware
// version and kind; VDX every feature).
bool mc_feature_supported(int feature, const mc_info_t* m, unsigned serial);
// Whether an axis argument names one axis rather than all of them or the
// controller.
inline bool mc_axis_exists(std::uint16_t axis) { return axis < MC_N_AXES; }

// Serial-number classes of the Z stages; bounds inclusive.
bool mc_zstage_class_a(unsigned serial);
bool mc_zstage_class_b(unsigned serial);
bool mc_zstage_class_c(unsigned serial);
bool mc_zstage_class_d(unsigned serial);
bool mc_zstage_class_any(unsigned serial);
bool mc_zstage_class_e(unsigned serial);
bool mc_zstage_class_f(unsigned serial);
