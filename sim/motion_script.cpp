/*
 * Provides a scripted motion-controller driver. The functions placed in an mc_ops_t record each
 * call in one file-wide script and answer from values set by the sim_mc_* setters. Most operations
 * first pass through call(), which logs the call, counts it per slot and returns any scripted
 * failure before any state changes, so a failed call leaves only its log entry and count.
 * sim_mc_install resets the script and registers fill functions for three controller kinds. Tests
 * then inspect the log, the per-slot counts and sim_mc_state. The platform state reset also
 * restores the script.
 */
#include "sim/motion_script.h"

#include <cstring>
#include <deque>
#include <string>

#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "platform/state_reset.h"

namespace {

// Names in slot order, parallel to the slot enum below. sim_mc_slot_name and sim_mc_call_names
// index this array by a logged slot number.
constexpr const char* slot_names[MC_OPS_SLOTS] = {
    "mc_get_axis_config", "mc_set_accel", "mc_set_velocity", "mc_set_ss_vel", "mc_set_mode",
    "mc_enable_fkey", "mc_disable_fkey", "mc_enable_joy", "mc_disable_joy", "mc_enable_pos_report",
    "mc_disable_pos_report", "mc_move", "reserved", "mc_stop", "mc_get_status", "mc_get_error",
    "mc_get_ipos", "mc_get_revision", "mc_fkey_label", "mc_z_home", "mc_find_home", "mc_get_event",
    "mc_flush_events", "mc_get_config", "mc_home_state", "mc_axis_pos_report", "mc_get_kind",
    "mc_vect_motion", "mc_get_vect_motion", "mc_queue_joystick", "mc_delay_motion", "mc_get_delay_motion",
    "mc_home_multiple_axes", "mc_cancel_delayed_motion", "mc_clamp_stage", "mc_unclamp_stage",
    "mc_enable_auto_clamp", "mc_disable_auto_clamp", "mc_enable_auto_focus", "mc_disable_auto_focus",
    "mc_auto_focus_zero_set", "mc_auto_focus_zero_clear", "mc_is_auto_focus_enabled",
    "mc_is_auto_focus_zero_set", "mc_is_stage_clamped", "mc_get_max_axes",
    "mc_get_supports_external_closed_loop", "mc_get_external_closed_loop_enabled",
    "mc_set_external_closed_loop_enabled", "mc_get_external_closed_loop_amp_fault",
    "mc_set_align_view_indicator", "mc_close_comm", "mc_open_comm", "mc_flush_comm",
};

// Slot numbers follow the order of the ops table that fill builds. S_RESERVED keeps the place of
// the table's reserved member, so the numbering stays aligned.
enum slot : int {
    S_GET_AXIS_CONFIG, S_SET_ACCEL, S_SET_VELOCITY, S_SET_SS_VEL, S_SET_MODE, S_ENABLE_FKEY, S_DISABLE_FKEY,
    S_ENABLE_JOY, S_DISABLE_JOY, S_ENABLE_POS_REPORT, S_DISABLE_POS_REPORT, S_MOVE, S_RESERVED, S_STOP,
    S_GET_STATUS, S_GET_ERROR, S_GET_IPOS, S_GET_REVISION, S_FKEY_LABEL, S_Z_HOME, S_FIND_HOME, S_GET_EVENT,
    S_FLUSH_EVENTS, S_GET_CONFIG, S_HOME_STATE, S_AXIS_POS_REPORT, S_GET_KIND, S_VECT_MOTION,
    S_GET_VECT_MOTION, S_QUEUE_JOYSTICK, S_DELAY_MOTION, S_GET_DELAY_MOTION, S_HOME_MULTIPLE_AXES,
    S_CANCEL_DELAYED_MOTION, S_CLAMP_STAGE, S_UNCLAMP_STAGE, S_ENABLE_AUTO_CLAMP, S_DISABLE_AUTO_CLAMP,
    S_ENABLE_AUTO_FOCUS, S_DISABLE_AUTO_FOCUS, S_AUTO_FOCUS_ZERO_SET, S_AUTO_FOCUS_ZERO_CLEAR,
    S_IS_AUTO_FOCUS_ENABLED, S_IS_AUTO_FOCUS_ZERO_SET, S_IS_STAGE_CLAMPED, S_GET_MAX_AXES,
    S_GET_SUPPORTS_ECL, S_GET_ECL_ENABLED, S_SET_ECL_ENABLED, S_GET_ECL_AMP_FAULT, S_SET_ALIGN_VIEW,
    S_CLOSE_COMM, S_OPEN_COMM, S_FLUSH_COMM,
};

// at is measured against the slot's running count, as computed by sim_mc_fail_call. After
// sim_mc_clear_log it can be -1, which no count matches, because counts start at 1.
struct failure_t {
    int slot;
    int at; // call number that fails; 0 every call
    err_code_t error;
};

constexpr int N_SCRIPT_AXES = 10; // axes 0..7, the unused 8, the controller 9

// A single instance holds everything. state is what driver calls change and tests read back. The
// arrays and the events queue are what the setters script for queries to return.
struct script_t {
    sim_mc_state_t state{};
    std::uint16_t status[N_SCRIPT_AXES]{};
    std::uint16_t error[N_SCRIPT_AXES]{};
    bool homed[MC_N_AXES]{};
    std::int32_t counts[MC_N_AXES]{};
    std::int16_t axis_config[MC_N_AXES]{};
    char cfg_name[MC_CFG_NAME_SIZE]{};
    std::uint16_t cfg_major = 0, cfg_minor = 0;
    std::uint16_t fw_major = 0, fw_minor = 0;
    std::int64_t handle = 1;
    bool ecl_supported[MC_N_AXES]{};
    bool amp_fault[MC_N_AXES]{};
    std::deque<std::pair<int, int>> events;
    std::vector<failure_t> failures;
    sim_bounded_lines<sim_mc_call_t> log;
    // Apart from the log, which drops its oldest calls.
    int counts_by_slot[MC_OPS_SLOTS]{};
};

// One unlocked global shared by the tables of every kind.
script_t script;

// Restores defaults: status 2 for all ten slots, including the controller's, and the config name
// "default". Value-initialising clears failures, counts, the log and events.
void reset_script()
{
    script = script_t{};
    for (int i = 0; i < N_SCRIPT_AXES; ++i)
        script.status[i] = 2;
    std::strcpy(script.cfg_name, "default");
}

// Registered during static initialisation so that each settings-level state reset runs
// reset_script.
[[maybe_unused]] const bool script_registered =
    pf_state_register("scripted motion driver", reset_script, PF_STATE_SETTINGS);

// Logs the call; the scripted failure of this call, else 0.
err_code_t call(int slot, std::uint16_t axis, double value = 0, double value2 = 0, std::string text = {})
{
    // The call is logged and counted before failures are checked, so a failing call still shows
    // up. The first matching failure in the order added wins. For example,
    // sim_mc_fail_call(S_MOVE, 2, e) with no moves yet sets at = 2: the first move returns 0, the
    // second returns e, and the third returns 0 again.
    script.log.push({slot, axis, value, value2, std::move(text)});
    const int n = ++script.counts_by_slot[slot];
    for (const failure_t& f : script.failures)
        if (f.slot == slot && (f.at == 0 || f.at == n))
            return f.error;
    return 0;
}

constexpr std::uint16_t NO_AXIS = MC_AXIS_NOT_FOUND;

bool one_axis(std::uint16_t axis) { return axis < MC_N_AXES; }
bool axis_or_all(std::uint16_t axis) { return axis <= MC_ALL_AXES; }

// Applies fn to the axis, or to every axis for MC_ALL_AXES.
template <typename Fn>
err_code_t each_axis(std::uint16_t axis, Fn fn)
{
    if (!axis_or_all(axis))
        return ERR_MC_INVALID_AXIS;
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i)
        if (axis == MC_ALL_AXES || axis == i)
            fn(i);
    return 0;
}

// Enabling sets counts to MC_COUNTS_UNKNOWN. Disabling leaves counts as they were.
void set_joystick(mc_info_t* m, std::uint16_t axis, bool on)
{
    m->axis[axis].joy_on = on ? 1 : 0;
    if (on)
        m->axis[axis].counts = MC_COUNTS_UNKNOWN;
}

// The joystick state byte after the joy_on of the axes.
void update_joystick_state(mc_info_t* m, std::uint16_t axis, bool on)
{
    // For MC_ALL_AXES the byte is written directly. Otherwise it is rebuilt from every axis's
    // joy_on; for example, with axes 0 and 2 on, bits = 1 | 4 = 5.
    if (axis == MC_ALL_AXES) {
        m->joystick_state = on ? '?' : 0;
        return;
    }
    std::uint8_t bits = 0;
    for (int i = 0; i < MC_N_AXES; ++i)
        if (m->axis[i].joy_on)
            bits = static_cast<std::uint8_t>(bits | (1u << i));
    m->joystick_state = bits;
}

// The operation is logged and counted even when the axis turns out invalid. Since the failure
// check comes first, a scripted failure leaves joy_on untouched.
err_code_t joystick(mc_info_t* m, std::uint16_t axis, bool on)
{
    if (err_code_t err = call(on ? S_ENABLE_JOY : S_DISABLE_JOY, axis))
        return err;
    if (err_code_t err = each_axis(axis, [&](std::uint16_t i) { set_joystick(m, i, on); }))
        return err;
    update_joystick_state(m, axis, on);
    return 0;
}

// Outputs for one axis, every axis or the controller.
template <typename T, typename Src>
err_code_t answer(std::uint16_t axis, T* out, const Src* values, bool controller_too)
{
    // MC_ALL_AXES writes MC_N_AXES consecutive outputs, so out must have room for that many. The
    // controller index is accepted only when controller_too is set (status and error), and it
    // reads from the ten-entry arrays.
    if (axis == MC_ALL_AXES) {
        for (int i = 0; i < MC_N_AXES; ++i)
            out[i] = static_cast<T>(values[i]);
        return 0;
    }
    if (one_axis(axis) || (controller_too && axis == MC_CONTROLLER)) {
        *out = static_cast<T>(values[axis]);
        return 0;
    }
    return ERR_MC_INVALID_AXIS;
}

// Stores v into the given state array for each selected axis. The mc_info_t is unused.
err_code_t set_u16(int slot, mc_info_t*, std::uint16_t axis, std::uint16_t v, std::uint16_t* values)
{
    if (err_code_t err = call(slot, axis, v))
        return err;
    return each_axis(axis, [&](std::uint16_t i) { values[i] = v; });
}

err_code_t rec_op(int slot) { return call(slot, NO_AXIS); }

err_code_t bool_out(int slot, bool value, bool* out)
{
    if (err_code_t err = call(slot, NO_AXIS))
        return err;
    *out = value;
    return 0;
}

// An out-of-range axis is ignored and still returns 0. It sets both script.homed, which home_state
// reports, and the axis's home flag in m.
err_code_t home_axis(mc_info_t* m, std::uint16_t axis)
{
    if (!one_axis(axis))
        return 0;
    script.homed[axis] = true;
    m->axis[axis].home = 1;
    return 0;
}

// The operations.
err_code_t get_axis_config(mc_info_t*, std::uint16_t axis, std::int16_t* out)
{
    if (err_code_t err = call(S_GET_AXIS_CONFIG, axis))
        return err;
    return answer(axis, out, script.axis_config, false);
}
err_code_t set_accel(mc_info_t* m, std::uint16_t axis, std::uint16_t v)
{
    return set_u16(S_SET_ACCEL, m, axis, v, script.state.accel);
}
err_code_t set_velocity(mc_info_t* m, std::uint16_t axis, std::uint16_t v)
{
    return set_u16(S_SET_VELOCITY, m, axis, v, script.state.velocity);
}
err_code_t set_ss_vel(mc_info_t* m, std::uint16_t axis, std::uint16_t v)
{
    return set_u16(S_SET_SS_VEL, m, axis, v, script.state.ss_velocity);
}
err_code_t set_mode(mc_info_t* m, std::uint16_t axis, std::uint16_t mode)
{
    if (err_code_t err = call(S_SET_MODE, axis, mode))
        return err;
    return each_axis(axis, [&](std::uint16_t i) { m->axis[i].mode = mode; });
}
err_code_t enable_fkey(mc_info_t*)
{
    if (err_code_t err = rec_op(S_ENABLE_FKEY))
        return err;
    script.state.fkeys_enabled = true;
    return 0;
}
err_code_t disable_fkey(mc_info_t*)
{
    if (err_code_t err = rec_op(S_DISABLE_FKEY))
        return err;
    script.state.fkeys_enabled = false;
    return 0;
}
err_code_t enable_joy(mc_info_t* m, std::uint16_t axis) { return joystick(m, axis, true); }
err_code_t disable_joy(mc_info_t* m, std::uint16_t axis) { return joystick(m, axis, false); }
err_code_t enable_pos_report(mc_info_t* m)
{
    if (err_code_t err = rec_op(S_ENABLE_POS_REPORT))
        return err;
    m->pos_report_state = 1;
    return 0;
}
err_code_t disable_pos_report(mc_info_t* m)
{
    if (err_code_t err = rec_op(S_DISABLE_POS_REPORT))
        return err;
    m->pos_report_state = 0;
    return 0;
}
err_code_t move(mc_info_t* m, std::uint16_t axis, float value)
{
    if (err_code_t err = call(S_MOVE, axis, value))
        return err;
    // Only the moved flag is set. Counts do not change, so get_ipos keeps returning the scripted
    // counts.
    if (!one_axis(axis))
        return ERR_MC_INVALID_AXIS;
    m->axis[axis].moved = 1;
    return 0;
}
err_code_t stop(mc_info_t*, std::uint16_t axis) { return call(S_STOP, axis); }
err_code_t get_status(mc_info_t*, std::uint16_t axis, std::uint16_t* out)
{
    if (err_code_t err = call(S_GET_STATUS, axis))
        return err;
    return answer(axis, out, script.status, true);
}
err_code_t get_error(mc_info_t*, std::uint16_t axis, std::uint16_t* out)
{
    if (err_code_t err = call(S_GET_ERROR, axis))
        return err;
    return answer(axis, out, script.error, true);
}
err_code_t get_ipos(mc_info_t*, std::uint16_t axis, std::int32_t* out)
{
    if (err_code_t err = call(S_GET_IPOS, axis))
        return err;
    return answer(axis, out, script.counts, false);
}
err_code_t get_revision(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor)
{
    if (err_code_t err = call(S_GET_REVISION, NO_AXIS))
        return err;
    m->fw_major = script.fw_major;
    m->fw_minor = script.fw_minor;
    *major = script.fw_major;
    *minor = script.fw_minor;
    return 0;
}
err_code_t fkey_label(mc_info_t*, const char* text)
{
    // A null label is logged as an empty string.
    return call(S_FKEY_LABEL, NO_AXIS, 0, 0, text != nullptr ? text : "");
}
err_code_t z_home(mc_info_t* m, unsigned serial)
{
    if (err_code_t err = call(S_Z_HOME, NO_AXIS, serial))
        return err;
    return home_axis(m, m->z_axis);
}
err_code_t find_home(mc_info_t* m, std::uint16_t axis)
{
    if (err_code_t err = call(S_FIND_HOME, axis))
        return err;
    return one_axis(axis) ? home_axis(m, axis) : ERR_MC_INVALID_AXIS;
}
err_code_t get_event(mc_info_t*, int* event, int* argument)
{
    if (err_code_t err = call(S_GET_EVENT, NO_AXIS))
        return err;
    *event = 0;
    *argument = 0;
    // An empty queue answers event 0 and argument 0 with success.
    if (!script.events.empty()) {
        *event = script.events.front().first;
        *argument = script.events.front().second;
        script.events.pop_front();
    }
    return 0;
}
err_code_t flush_events(mc_info_t*)
{
    if (err_code_t err = rec_op(S_FLUSH_EVENTS))
        return err;
    script.events.clear();
    return 0;
}
err_code_t get_config(mc_info_t*, char* name, std::uint16_t* major, std::uint16_t* minor)
{
    if (err_code_t err = call(S_GET_CONFIG, NO_AXIS))
        return err;
    // Copies the whole MC_CFG_NAME_SIZE buffer, so name must hold that many bytes. The reset and
    // sim_mc_set_config keep it nul-terminated.
    std::memcpy(name, script.cfg_name, MC_CFG_NAME_SIZE);
    *major = script.cfg_major;
    *minor = script.cfg_minor;
    return 0;
}
err_code_t home_state(mc_info_t* m, std::uint16_t axis, std::uint16_t* homed)
{
    if (err_code_t err = call(S_HOME_STATE, axis))
        return err;
    if (!one_axis(axis))
        return ERR_MC_INVALID_AXIS;
    *homed = script.homed[axis] ? 1 : 0;
    // A value set by sim_mc_set_homed reaches m only through this call or through homing.
    m->axis[axis].home = script.homed[axis] ? 1 : 0;
    return 0;
}
err_code_t axis_pos_report(mc_info_t* m, std::uint16_t axis, bool on)
{
    if (err_code_t err = call(S_AXIS_POS_REPORT, axis, on))
        return err;
    return each_axis(axis, [&](std::uint16_t i) { m->axis[i].pos_report_on = on ? 1 : 0; });
}
// get_kind and get_max_axes skip call(), so they are never logged, counted or failed.
int get_kind() { return script.state.kind; }
// Logs the new value of the flag as value.
err_code_t set_flag(int slot, bool on, bool* flag)
{
    if (err_code_t err = call(slot, NO_AXIS, on))
        return err;
    *flag = on;
    return 0;
}
err_code_t vect_motion(mc_info_t*, bool on) { return set_flag(S_VECT_MOTION, on, &script.state.vect_motion); }
err_code_t get_vect_motion(mc_info_t*, bool* out) { return bool_out(S_GET_VECT_MOTION, script.state.vect_motion, out); }
err_code_t queue_joystick(mc_info_t* m, std::uint16_t axis, int op)
{
    if (err_code_t err = call(S_QUEUE_JOYSTICK, axis, op))
        return err;
    auto& queue = script.state.joystick_queue;
    // ON and OFF only queue an entry and accept single axes only. EXECUTE applies the queued
    // entries in order, so a later entry for the same axis wins. CLEAR drops the entries. Any
    // other op is logged and counted, then rejected.
    switch (op) {
    case MC_JOY_QUEUE_ON:
    case MC_JOY_QUEUE_OFF:
        if (!one_axis(axis))
            return ERR_MC_INVALID_AXIS;
        queue.emplace_back(axis, op);
        return 0;
    case MC_JOY_QUEUE_EXECUTE:
        for (const auto& [a, o] : queue)
            set_joystick(m, a, o == MC_JOY_QUEUE_ON);
        queue.clear();
        // Axis 0 rather than MC_ALL_AXES makes the byte be rebuilt from joy_on. The false argument
        // has no effect on that path.
        update_joystick_state(m, 0, false);
        return 0;
    case MC_JOY_QUEUE_CLEAR:
        queue.clear();
        return 0;
    default:
        return ERR_INVALID_PARAM;
    }
}
err_code_t delay_motion(mc_info_t*, bool on) { return set_flag(S_DELAY_MOTION, on, &script.state.delay_motion); }
err_code_t get_delay_motion(mc_info_t*, bool* out)
{
    return bool_out(S_GET_DELAY_MOTION, script.state.delay_motion, out);
}
err_code_t home_multiple_axes(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count, int argument)
{
    // The axes are joined with spaces as the log text; for example, axes {0, 2} with count 2 log
    // "0 2", with count as value and argument as value2.
    std::string list;
    for (std::uint16_t i = 0; i < count; ++i)
        list += (i ? " " : "") + std::to_string(axes[i]);
    if (err_code_t err = call(S_HOME_MULTIPLE_AXES, NO_AXIS, count, argument, list))
        return err;
    // Homing runs only after the call succeeds. Results for each axis are ignored, so invalid
    // entries are skipped silently.
    for (std::uint16_t i = 0; i < count; ++i)
        home_axis(m, axes[i]);
    return 0;
}
err_code_t cancel_delayed_motion(mc_info_t*)
{
    if (err_code_t err = rec_op(S_CANCEL_DELAYED_MOTION))
        return err;
    script.state.delay_motion = false;
    return 0;
}
err_code_t clamp(int slot, std::uint16_t axis, bool on)
{
    if (err_code_t err = call(slot, axis))
        return err;
    // Sets clamped for the one axis or for every axis. Any other axis is logged, counted and then
    // rejected.
    return each_axis(axis, [&](std::uint16_t i) { script.state.clamped[i] = on; });
}
err_code_t clamp_stage(mc_info_t*, std::uint16_t axis) { return clamp(S_CLAMP_STAGE, axis, true); }
err_code_t unclamp_stage(mc_info_t*, std::uint16_t axis) { return clamp(S_UNCLAMP_STAGE, axis, false); }
err_code_t enable_auto_clamp(mc_info_t*) { return set_flag(S_ENABLE_AUTO_CLAMP, true, &script.state.auto_clamp); }
// The logged value is the flag's new value, false here, just as it is true for the enable.
err_code_t disable_auto_clamp(mc_info_t*) { return set_flag(S_DISABLE_AUTO_CLAMP, false, &script.state.auto_clamp); }
err_code_t enable_auto_focus(mc_info_t*) { return set_flag(S_ENABLE_AUTO_FOCUS, true, &script.state.auto_focus); }
err_code_t disable_auto_focus(mc_info_t*) { return set_flag(S_DISABLE_AUTO_FOCUS, false, &script.state.auto_focus); }
err_code_t auto_focus_zero_set(mc_info_t*)
{
    return set_flag(S_AUTO_FOCUS_ZERO_SET, true, &script.state.auto_focus_zero);
}
err_code_t auto_focus_zero_clear(mc_info_t*)
{
    return set_flag(S_AUTO_FOCUS_ZERO_CLEAR, false, &script.state.auto_focus_zero);
}
err_code_t is_auto_focus_enabled(mc_info_t*, bool* out)
{
    return bool_out(S_IS_AUTO_FOCUS_ENABLED, script.state.auto_focus, out);
}
err_code_t is_auto_focus_zero_set(mc_info_t*, bool* out)
{
    return bool_out(S_IS_AUTO_FOCUS_ZERO_SET, script.state.auto_focus_zero, out);
}
// Accepts single axes only, and the check comes after the call is logged.
err_code_t axis_bool_out(int slot, std::uint16_t axis, const bool* values, bool* out)
{
    if (err_code_t err = call(slot, axis))
        return err;
    if (!one_axis(axis))
        return ERR_MC_INVALID_AXIS;
    *out = values[axis];
    return 0;
}
err_code_t is_stage_clamped(mc_info_t*, std::uint16_t axis, bool* out)
{
    return axis_bool_out(S_IS_STAGE_CLAMPED, axis, script.state.clamped, out);
}
// 8 axes for PMAC and 6 for every other kind, read from the kind stored by the last fill.
int get_max_axes() { return script.state.kind == MC_KIND_PMAC ? 8 : 6; }
err_code_t get_supports_ecl(mc_info_t*, std::uint16_t axis, bool* out)
{
    return axis_bool_out(S_GET_SUPPORTS_ECL, axis, script.ecl_supported, out);
}
err_code_t get_ecl_enabled(mc_info_t*, std::uint16_t axis, bool* out)
{
    return axis_bool_out(S_GET_ECL_ENABLED, axis, script.state.closed_loop_enabled, out);
}
err_code_t set_ecl_enabled(mc_info_t*, std::uint16_t axis, bool on)
{
    if (err_code_t err = call(S_SET_ECL_ENABLED, axis, on))
        return err;
    // Only the state array changes; the scripted amp fault and the support flags stay as set.
    if (!one_axis(axis))
        return ERR_MC_INVALID_AXIS;
    script.state.closed_loop_enabled[axis] = on;
    return 0;
}
err_code_t get_ecl_amp_fault(mc_info_t*, std::uint16_t axis, bool* out)
{
    return axis_bool_out(S_GET_ECL_AMP_FAULT, axis, script.amp_fault, out);
}
err_code_t set_align_view(mc_info_t*, std::uint8_t value)
{
    if (err_code_t err = call(S_SET_ALIGN_VIEW, NO_AXIS, value))
        return err;
    script.state.align_view = value;
    return 0;
}
err_code_t close_comm(sysinfo_t*, mc_info_t* m)
{
    if (err_code_t err = call(S_CLOSE_COMM, NO_AXIS))
        return err;
    script.state.open = false;
    // m may be null; otherwise its handle is set to -1.
    if (m != nullptr)
        m->handle = -1;
    return 0;
}
err_code_t open_comm(sysinfo_t* si, const char* device, bool flag1, bool flag2)
{
    // Logs flag1 and flag2 as value and value2, and the device (empty if null) as text.
    if (err_code_t err = call(S_OPEN_COMM, NO_AXIS, flag1, flag2, device != nullptr ? device : ""))
        return err;
    script.state.open = true;
    script.state.device = device != nullptr ? device : "";
    script.state.flag1 = flag1;
    script.state.flag2 = flag2;
    // Hands out the handle set by sim_mc_set_handle, which is 1 after a reset, so it must be set
    // before opening.
    if (si != nullptr && si->motionCtrlInfo != nullptr)
        si->motionCtrlInfo->handle = script.handle;
    return 0;
}
// The handle is logged as a double.
err_code_t flush_comm(std::int64_t handle) { return call(S_FLUSH_COMM, NO_AXIS, static_cast<double>(handle)); }

void fill(mc_ops_t* ops, int kind)
{
    // The kind is stored in the single shared script, so whichever kind was filled last is what
    // get_kind and get_max_axes report for every table.
    script.state.kind = kind;
    *ops = mc_ops_t{
        get_axis_config, set_accel, set_velocity, set_ss_vel, set_mode, enable_fkey, disable_fkey,
        enable_joy, disable_joy, enable_pos_report, disable_pos_report, move, ops->reserved, stop,
        get_status, get_error, get_ipos, get_revision, fkey_label, z_home, find_home, get_event,
        flush_events, get_config, home_state, axis_pos_report, get_kind, vect_motion, get_vect_motion,
        queue_joystick, delay_motion, get_delay_motion, home_multiple_axes, cancel_delayed_motion,
        clamp_stage, unclamp_stage, enable_auto_clamp, disable_auto_clamp, enable_auto_focus,
        disable_auto_focus, auto_focus_zero_set, auto_focus_zero_clear, is_auto_focus_enabled,
        is_auto_focus_zero_set, is_stage_clamped, get_max_axes, get_supports_ecl, get_ecl_enabled,
        set_ecl_enabled, get_ecl_amp_fault, set_align_view, close_comm, open_comm, flush_comm,
    };
}

void fill_sarno(mc_ops_t* ops) { fill(ops, MC_KIND_SARNO); }
void fill_pmac(mc_ops_t* ops) { fill(ops, MC_KIND_PMAC); }
void fill_vdx(mc_ops_t* ops) { fill(ops, MC_KIND_VDX); }

} // namespace

void sim_mc_install()
{
    // Resets first, so installing always starts from the default script.
    sim_mc_reset();
    mc_set_driver_fill(MC_KIND_SARNO, fill_sarno);
    mc_set_driver_fill(MC_KIND_PMAC, fill_pmac);
    mc_set_driver_fill(MC_KIND_VDX, fill_vdx);
}

void sim_mc_uninstall()
{
    // Clears only the fill registrations. The script, log and state remain readable.
    for (int kind : {MC_KIND_SARNO, MC_KIND_PMAC, MC_KIND_VDX})
        mc_set_driver_fill(kind, nullptr);
}

void sim_mc_reset() { reset_script(); }

const char* sim_mc_slot_name(int slot)
{
    // Out-of-range slots give "".
    return slot >= 0 && slot < MC_OPS_SLOTS ? slot_names[slot] : "";
}

void sim_mc_set_status(std::uint16_t axis, std::uint16_t status)
{
    // Accepts indices up to 9, so the controller's status can be scripted as well.
    if (axis < N_SCRIPT_AXES)
        script.status[axis] = status;
}
void sim_mc_set_error(std::uint16_t axis, std::uint16_t error)
{
    if (axis < N_SCRIPT_AXES)
        script.error[axis] = error;
}
void sim_mc_set_homed(std::uint16_t axis, bool homed)
{
    if (axis < MC_N_AXES)
        script.homed[axis] = homed;
}
void sim_mc_set_counts(std::uint16_t axis, std::int32_t counts)
{
    if (axis < MC_N_AXES)
        script.counts[axis] = counts;
}
void sim_mc_set_axis_config(std::uint16_t axis, std::int16_t value)
{
    if (axis < MC_N_AXES)
        script.axis_config[axis] = value;
}
void sim_mc_set_config(const char* name, std::uint16_t major, std::uint16_t minor)
{
    // Clears the buffer, then copies at most size − 1 bytes, so the name stays nul-terminated and
    // a longer name is cut short. A null name leaves it empty.
    std::memset(script.cfg_name, 0, sizeof script.cfg_name);
    if (name != nullptr)
        std::strncpy(script.cfg_name, name, sizeof script.cfg_name - 1);
    script.cfg_major = major;
    script.cfg_minor = minor;
}
void sim_mc_set_firmware(std::uint16_t major, std::uint16_t minor)
{
    script.fw_major = major;
    script.fw_minor = minor;
}
void sim_mc_set_handle(std::int64_t handle) { script.handle = handle; }
void sim_mc_set_external_closed_loop(std::uint16_t axis, bool supported, bool amp_fault)
{
    if (axis < MC_N_AXES) {
        script.ecl_supported[axis] = supported;
        script.amp_fault[axis] = amp_fault;
    }
}
void sim_mc_push_event(int event, int argument) { script.events.emplace_back(event, argument); }
void sim_mc_fail_call(int slot, int n, err_code_t error)
{
    if (slot >= 0 && slot < MC_OPS_SLOTS)
        script.failures.push_back({slot, n == 0 ? 0 : script.counts_by_slot[slot] + n, error});
}

// The log drops its oldest calls, so these results can be shorter than the per-slot counts.
std::vector<sim_mc_call_t> sim_mc_calls() { return script.log.from(); }
std::vector<std::string> sim_mc_call_names()
{
    std::vector<std::string> names;
    for (const sim_mc_call_t& c : script.log.lines())
        names.emplace_back(slot_names[c.slot]);
    return names;
}
int sim_mc_count(int slot) { return slot >= 0 && slot < MC_OPS_SLOTS ? script.counts_by_slot[slot] : 0; }
void sim_mc_clear_log()
{
    script.log.clear();
    // Rebases pending failures onto counts that restart at 0: at 5 with 3 calls counted becomes 2,
    // so the same future call still fails. A failure whose call has already passed becomes -1, and
    // every-call failures (0) stay as they are.
    for (failure_t& f : script.failures)
        if (f.at != 0)
            f.at = f.at > script.counts_by_slot[f.slot] ? f.at - script.counts_by_slot[f.slot] : -1;
    std::memset(script.counts_by_slot, 0, sizeof script.counts_by_slot);
}
const sim_mc_state_t& sim_mc_state() { return script.state; }
