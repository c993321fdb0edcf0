// A scripted motion driver for the driver table: every slot is filled, each
// call is logged (slot, axis, values, text; the log keeps its newest part
// within sim_log_bound_bytes) and answered from a script, and
// the record is kept as a real driver keeps it (joystick and position-report
// state, joy_on, mode, moved, home, firmware, handle). The controller-
// independent motion code is tested on it.
//
// sim_mc_install makes it the driver of every kind: a selection then fills
// the table with it, and get-kind answers the kind that was selected. Like
// a controller's port, it is used from one thread at a time: it holds no
// lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "motion/mc_info.h"
#include "sim/bounded_log.h"

// One logged call. axis is MC_AXIS_NOT_FOUND for operations without an
// axis; value and value2 carry the numbers given (mode, velocity, target,
// flag, count, serial number, operation), text a text given (device, label)
// or the axis list of a multi-axis homing, as "0 1 7".
struct sim_mc_call_t {
    int slot;
    std::uint16_t axis;
    double value;
    double value2;
    std::string text;
    std::size_t heap_bytes() const { return sim_heap_bytes(text); }
};

// Selections of every kind fill the table with the scripted driver, and the
// script and log start afresh (as after sim_mc_reset).
void sim_mc_install();
// The drivers of motion/drivers/ select again, for a host that goes on to a
// simulated controller of its own.
void sim_mc_uninstall();
// Scripts, state and log back to the start; done before every test too.
void sim_mc_reset();

// The slot's operation name ("mc_get_status"), "reserved" for 12.
const char* sim_mc_slot_name(int slot);

// Scripts. axis 0..7, or MC_CONTROLLER for the controller's own status and
// error. Defaults: status 2 (not moving), error 0, not homed, counts 0,
// configuration "default" 0.0, firmware 0.0, handle 1.
void sim_mc_set_status(std::uint16_t axis, std::uint16_t status);
void sim_mc_set_error(std::uint16_t axis, std::uint16_t error);
void sim_mc_set_homed(std::uint16_t axis, bool homed);
void sim_mc_set_counts(std::uint16_t axis, std::int32_t counts);
void sim_mc_set_axis_config(std::uint16_t axis, std::int16_t value);
void sim_mc_set_config(const char* name, std::uint16_t major, std::uint16_t minor);
void sim_mc_set_firmware(std::uint16_t major, std::uint16_t minor);
// The handle that open-communication gives the record.
void sim_mc_set_handle(std::int64_t handle);
void sim_mc_set_external_closed_loop(std::uint16_t axis, bool supported, bool amp_fault);
// Events that get-event hands out in order (then event 0, argument 0).
void sim_mc_push_event(int event, int argument);
// The nth call of the slot from now (1 the next) answers error and does
// nothing else; n 0: every call from now on. Several scripts may stand.
void sim_mc_fail_call(int slot, int n, err_code_t error);

// The log, in order: the newest calls within sim_log_bound_bytes
// (sim/bounded_log.h).
std::vector<sim_mc_call_t> sim_mc_calls();
// The slot names of the log, in order.
std::vector<std::string> sim_mc_call_names();
// Calls of one slot since the last reset or clear, however many the log
// has dropped.
int sim_mc_count(int slot);
// Empties the log and the counts; the scripts, scripted failures still to
// come included, and the state stay.
void sim_mc_clear_log();

// Driver-side state that the record does not hold.
struct sim_mc_state_t {
    int kind;               // the kind the table was filled for
    bool open;              // between open- and close-communication
    std::string device;     // the device text of the last open
    bool flag1, flag2;      // the open's flags
    bool fkeys_enabled;
    bool vect_motion;
    bool delay_motion;
    bool auto_clamp;
    bool auto_focus;
    bool auto_focus_zero;
    bool clamped[MC_N_AXES];
    bool closed_loop_enabled[MC_N_AXES];
    std::uint16_t accel[MC_N_AXES];
    std::uint16_t velocity[MC_N_AXES];
    std::uint16_t ss_velocity[MC_N_AXES];
    std::uint8_t align_view;
    // Queued joystick changes: axis and operation (0 on, 1 off).
    std::vector<std::pair<std::uint16_t, int>> joystick_queue;
};
const sim_mc_state_t& sim_mc_state();
