// The VDX driver: every operation of a VDX controller goes through the
// motion wrapper library (motion/qtx_library.h) with the communication
// handle of the motion-info record. The table slots are filled by
// mc_fill_ops_vdx (motion/drivers/mc_drivers.h).
//
// Axis arguments: 0-5 one axis, 8 all six (6 counts as all where an
// operation says so), 9 the controller for status and error.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"
#include "platform/threads.h"

struct sysinfo_t;

// The axes of a VDX controller.
constexpr int VDX_AXES = 6;

// motor_num is the library's node number plus one; a node id of 0xFFFF, the
// library's "no node", is kept as it is and reads as -1.
inline bool mc_vdx_has_node(const mc_axis_t& a) { return a.motor_num > 0; }

// What the open worker receives; it lives on the opening caller's stack.
struct mc_vdx_open_request_t {
    sysinfo_t* si;
    const char* device;
    int result;
    std::atomic<std::uint8_t> done;
    std::uint8_t open_flag;
    int form;
};

err_code_t mc_start_open_comm_vdx(sysinfo_t* si, const char* device, bool flag1, bool flag2);
// The worker: the outcome is in the request; the thread result is 0.
unsigned mc_open_comm_vdx(void* request);
err_code_t mc_close_comm_vdx(sysinfo_t* si, mc_info_t* m);
err_code_t mc_get_event_vdx(mc_info_t* m, int* event, int* argument);
err_code_t mc_read_event_vdx(mc_info_t* m, int* event);
err_code_t mc_flush_events_vdx(mc_info_t* m);
err_code_t mc_get_revision_vdx(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor);
err_code_t mc_get_config_vdx(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor);

err_code_t mc_get_axis_config_vdx(mc_info_t* m, std::uint16_t axis, std::int16_t* cfg);
err_code_t mc_set_accel_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t accel);
err_code_t mc_set_velocity_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t vel);
err_code_t mc_set_mode_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t mode);
err_code_t mc_enable_joystick_vdx(mc_info_t* m, std::uint16_t axis);
err_code_t mc_disable_joystick_vdx(mc_info_t* m, std::uint16_t axis);
err_code_t mc_enable_pos_report_vdx(mc_info_t* m);
err_code_t mc_disable_pos_report_vdx(mc_info_t* m);
err_code_t mc_move_vdx(mc_info_t* m, std::uint16_t axis, float value);
err_code_t mc_stop_vdx(mc_info_t* m, std::uint16_t axis);
err_code_t mc_get_status_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_get_error_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t* out);
err_code_t mc_get_ipos_vdx(mc_info_t* m, std::uint16_t axis, std::int32_t* counts);
err_code_t mc_z_home_vdx(mc_info_t* m, unsigned part_number);
err_code_t mc_find_home_vdx(mc_info_t* m, std::uint16_t axis);
err_code_t mc_home_state_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t* homed);
err_code_t mc_axis_pos_report_vdx(mc_info_t* m, std::uint16_t axis, bool on);
err_code_t mc_queue_joystick_vdx(mc_info_t* m, std::uint16_t axis, int operation);
err_code_t mc_home_multiple_axes_vdx(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count,
                                     int argument);
err_code_t mc_get_supports_external_closed_loop_vdx(mc_info_t* m, std::uint16_t axis, bool* out);
err_code_t mc_get_external_closed_loop_enabled_vdx(mc_info_t* m, std::uint16_t axis, bool* out);
err_code_t mc_set_external_closed_loop_enabled_vdx(mc_info_t* m, std::uint16_t axis, bool on);
err_code_t mc_get_external_closed_loop_amp_fault_vdx(mc_info_t* m, std::uint16_t axis, bool* out);
err_code_t mc_set_align_view_indicator_vdx(mc_info_t* m, std::uint8_t indicator);
// Reads the home state of every axis with a node into `home`.
err_code_t mc_update_home_states_vdx(mc_info_t* m);

// Shared by the two halves of the driver.
// ERR_VDX_NO_DLL while the library is not bound (an open that failed to
// bind it leaves it so), so that no operation reaches its null entries;
// then the ready check of the record.
err_code_t mc_vdx_check_ready(const mc_info_t* m);
// The library's text of its last error; while it is not bound, that it is not.
const char* mc_vdx_error_string(const mc_info_t* m);
// Prints "<name> failed: <error>; <library text>" for a failure; returns err.
err_code_t mc_vdx_fail(const char* name, const mc_info_t* m, err_code_t err);
// The controller position of an axis in counts; DBL_MAX stays when the
// library gives none.
err_code_t mc_vdx_read_counts(const mc_info_t* m, std::uint16_t axis, double* counts);
// A position in counts as int32; false when the library gave none or a
// value that no int32 holds (NaN included).
bool mc_vdx_int_counts(double counts, std::int32_t* out);

// For tests: how the open starts its worker (null: pf_thread_start).
typedef bool (*mc_vdx_thread_start_fn)(pf_thread_t* thread, pf_thread_entry_t entry, void* argument,
                                       std::size_t stack_size, const char* owner, unsigned stop_bound_ms);
void mc_vdx_set_thread_start(mc_vdx_thread_start_fn start);
mc_vdx_thread_start_fn mc_vdx_thread_start();
