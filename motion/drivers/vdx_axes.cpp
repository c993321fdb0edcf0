// The VDX driver's axis operations. The axis records change only once the
// library has reported success. With this driver `motor_num` is the
// library's node number plus one (mc_vdx_has_node).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/vdx_driver.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"
#include "motion/qtx_library.h"

namespace {

// Axis 6 stands for all six where an operation takes it so.
constexpr std::uint16_t VDX_ALL = 6;
// Bits 0-5 set, one per axis as switch_joystick sets them (axis 2 is bit 4). joystick_state takes
// this value after "all" is switched on.
constexpr std::uint8_t VDX_ALL_JOYSTICKS = 63;
// The word that mc_get_status_vdx and mc_get_error_vdx give for a single axis recorded as
// inactive, without asking the library.
constexpr std::uint16_t VDX_STATUS_INACTIVE = 254;
// The status word of an axis without a node, and of slots 6 and 7 when all axes are read.
constexpr std::uint16_t STATUS_UNAVAILABLE = 4;
// The error word of an axis without a node. It still fits the uint16 output.
constexpr int ERROR_UNAVAILABLE = 267;
// The error word written to slots 6 and 7 when all axes are read.
constexpr std::uint16_t ERROR_NO_AXIS = 255;
// poll_homing keeps waiting while any listed axis reports this status.
constexpr int VDX_STATUS_MOVING = 1;
// The poll limit for homing. At 500 ms a poll this allows about 50 s.
constexpr int VDX_HOME_POLLS = 100;
// The limit used instead when the Z axis is on the homing list, about 120 s at 500 ms a poll.
constexpr int Z_HOME_POLLS = 240;
constexpr unsigned VDX_HOME_POLL_MS = 500;
// The pause after all axes are stopped on an abort or a homing timeout, before the error is
// returned.
constexpr unsigned VDX_STOP_SETTLE_MS = 250;
// The home_type for which homing carries over the user zero of an already homed axis and frees the
// axis's LUTs.
constexpr std::int16_t HOME_REBASED = 5;
// Printed when a closed-loop entry point that the operation needs is not bound in the library.
const char* const CLOSED_LOOP_VERSION =
    "Support for motion axes with external closed loop requires v1.5.1.17780 or later of the motion DLL\n";

// Turns a library status into the driver's error code. Callers treat any nonzero result as failure
// and return it as it is.
err_code_t mapped(int status) { return mc_qtx_status_to_err(status); }

// Indexes m->axis without a range check. The caller picks the index.
bool has_node(const mc_info_t* m, std::uint16_t axis) { return mc_vdx_has_node(m->axis[axis]); }
// Both 6 and 8 select all, but only operations that call this honour 6.
bool is_all(std::uint16_t axis) { return axis == VDX_ALL || axis == MC_ALL_AXES; }
// 7 and everything above 8 name no axis of the rate, mode, joystick and stop rules.
bool outside_all_rule(std::uint16_t axis) { return axis == 7 || axis > MC_ALL_AXES; }

// Runs op on one axis, or on every active axis 0-5 for "all", stopping at
// the first failure.
template <class Op> err_code_t each_axis(mc_info_t* m, std::uint16_t axis, Op op)
{
    // Refuses 7 and everything above 8, the controller 9 included, before any axis record is read.
    if (outside_all_rule(axis))
        return ERR_MC_INVALID_AXIS;
    // A single axis must be active. Under "all", inactive axes are skipped instead of failing.
    if (!is_all(axis))
        return m->axis[axis].active ? op(axis) : ERR_MC_AXIS_INACTIVE;
    // Only axes 0-5 are visited. An axis that succeeded before a later failure keeps its new
    // setting.
    for (std::uint16_t i = 0; i < VDX_AXES; ++i)
        if (m->axis[i].active)
            if (err_code_t err = op(i))
                return err;
    // Also 0 when no axis is active, since op then never runs.
    return 0;
}

// The ready check, then body; a failure is reported under the name.
template <class Body> err_code_t checked(const char* name, mc_info_t* m, Body body)
{
    // The body never runs while the library is unbound or the record is not ready.
    err_code_t err = mc_vdx_check_ready(m);
    if (err == 0)
        err = body();
    // err comes back unchanged. A failure is printed under name, so callers need not print it
    // again.
    return mc_vdx_fail(name, m, err);
}

std::int32_t counts_of(double counts)
{
    std::int32_t c;
    // DBL_MAX, NaN and values outside int32 become MC_COUNTS_UNKNOWN instead of a wrapped number.
    return mc_vdx_int_counts(counts, &c) ? c : MC_COUNTS_UNKNOWN;
}

// Joystick switching, shared by on and off.
struct joystick_way_t {
    // The function name that checked() uses when a switch fails.
    const char* name;
    // The prefix of the messages printed by verify_joystick.
    const char* check;
    // true enables and false disables. It picks the library entry points and the state expected
    // back.
    bool on;
    mc_qtx_EnableJoystick_fn all_fn() const
    {
        // The entry point for all axes at once; it takes only the handle.
        return on ? mc_qtx_entry_points.EnableJoystick : mc_qtx_entry_points.DisableJoystick;
    }
    mc_qtx_EnableAxisJoystick_fn axis_fn() const
    {
        return on ? mc_qtx_entry_points.EnableAxisJoystick : mc_qtx_entry_points.DisableAxisJoystick;
    }
};

const joystick_way_t JOYSTICK_ON = {"mc_enable_joystick_vdx", "mc_enable_joy", true};
const joystick_way_t JOYSTICK_OFF = {"mc_disable_joystick_vdx", "mc_disable_joy", false};

// Whether the library now reports the axis's joystick as asked.
err_code_t verify_joystick(mc_info_t* m, std::uint16_t axis, const joystick_way_t& way)
{
    // Zero before the query, so an answer the library leaves unfilled reads as disabled.
    std::uint8_t enabled = 0;
    char label = m->axis[axis].label;
    // A failed query prints both the mapped error and the library's text, then returns the error.
    if (err_code_t err = mapped(mc_qtx_entry_points.GetIsJoystickEnabled(m->handle, axis, &enabled))) {
        gl_PrintHook("%s() failed getting joystick state for %c - %s\n", way.check, label, err_name(err));
        gl_PrintHook("%s() error string: %s\n", way.check, mc_vdx_error_string(m));
        return err;
    }
    // Compared as booleans, so any nonzero library answer counts as enabled.
    if ((enabled != 0) != way.on) {
        gl_PrintHook("Axis %c failed to %s joystick\n", label, way.on ? "enable" : "disable");
        return ERR_MC_JOYSTICK_ENABLE;
    }
    return 0;
}

err_code_t switch_joystick(mc_info_t* m, std::uint16_t axis, const joystick_way_t& way)
{
    if (outside_all_rule(axis))
        return ERR_MC_INVALID_AXIS;
    bool all = is_all(axis);
    // For example, axis 3 gives bit 8. Under "all" the bit is unused because the whole mask is
    // replaced.
    std::uint8_t bit = all ? 0 : static_cast<std::uint8_t>(1u << axis);
    // A single axis already recorded in the asked state skips the library. It only brings the mask
    // in line with joy_on.
    if (!all && (m->axis[axis].joy_on != 0) == way.on) {
        m->joystick_state = way.on ? m->joystick_state | bit : m->joystick_state & ~bit;
        return 0;
    }
    // One library call serves all axes. If it fails, nothing in the record changes.
    if (err_code_t err = mapped(all ? way.all_fn()(m->handle) : way.axis_fn()(m->handle, axis)))
        return err;
    // Keeps the first failure but still verifies, and prints for, the remaining axes.
    err_code_t first = 0;
    // The bounds cover all six axes under "all", and otherwise just the one axis.
    for (std::uint16_t i = all ? 0 : axis; i < (all ? VDX_AXES : axis + 1); ++i) {
        if (all && !m->axis[i].active)
            continue;
        err_code_t err = verify_joystick(m, i, way);
        if (first == 0)
            first = err;
    }
    // After any failed verification, joy_on, counts and the mask stay untouched for every axis.
    if (first != 0)
        return first;
    // Inactive axes are skipped here even on a single-axis call, so their joy_on does not change.
    for (std::uint16_t i = all ? 0 : axis; i < (all ? VDX_AXES : axis + 1); ++i) {
        if (!m->axis[i].active)
            continue;
        m->axis[i].joy_on = way.on ? 1 : 0;
        // A stage moved by hand is no longer where the counts say.
        if (way.on)
            m->axis[i].counts = MC_COUNTS_UNKNOWN;
    }
    if (all)
        m->joystick_state = way.on ? VDX_ALL_JOYSTICKS : 0;
    else
        m->joystick_state = way.on ? m->joystick_state | bit : m->joystick_state & ~bit;
    return 0;
}

// Status or error of the axes and of the controller.
struct axis_word_t {
    // The name under which checked() reports a failure.
    const char* name;
    // Returns the per-axis entry point. It is read at call time, so the current binding is used.
    mc_qtx_GetAxisStatus_fn (*axis_fn)();
    // The same for the controller-wide entry point, used for axis 9, MC_CONTROLLER.
    mc_qtx_GetStatus_fn (*controller_fn)();
    // What an axis without a node answers, and places 6 and 7 of "all".
    int no_node;
    std::uint16_t beyond;
};

// Status uses 4 both for an axis without a node and for slots 6 and 7.
const axis_word_t STATUS_WORD = {"mc_get_status_vdx", [] { return mc_qtx_entry_points.GetAxisStatus; },
                                 [] { return mc_qtx_entry_points.GetStatus; }, STATUS_UNAVAILABLE,
                                 STATUS_UNAVAILABLE};
// Error uses 267 for an axis without a node and 255 for slots 6 and 7.
const axis_word_t ERROR_WORD = {"mc_get_error_vdx", [] { return mc_qtx_entry_points.GetAxisError; },
                                [] { return mc_qtx_entry_points.GetError; }, ERROR_UNAVAILABLE,
                                ERROR_NO_AXIS};

err_code_t read_axis_word(mc_info_t* m, std::uint16_t axis, const axis_word_t& word, std::uint16_t* out)
{
    // An axis without a node is answered here with no_node, and the library is not called.
    int value = word.no_node;
    if (has_node(m, axis))
        if (err_code_t err = mapped(word.axis_fn()(m->handle, axis, &value)))
            return err;
    *out = static_cast<std::uint16_t>(value);
    return 0;
}

err_code_t get_word(mc_info_t* m, std::uint16_t axis, const axis_word_t& word, std::uint16_t* out)
{
    return checked(word.name, m, [&]() -> err_code_t {
        // Anything above the controller index is invalid. MC_ALL_AXES and single axes fall below
        // it.
        if (axis > MC_CONTROLLER)
            return ERR_MC_INVALID_AXIS;
        if (axis == MC_CONTROLLER) {
            int value = 0;
            if (err_code_t err = mapped(word.controller_fn()(m->handle, &value)))
                return err;
            *out = static_cast<std::uint16_t>(value);
            return 0;
        }
        // out must hold eight words here: six read from the axes, then two filled with beyond.
        // This path goes by node alone, so an inactive axis that has a node is still queried.
        if (axis == MC_ALL_AXES) {
            for (std::uint16_t i = 0; i < VDX_AXES; ++i)
                if (err_code_t err = read_axis_word(m, i, word, &out[i]))
                    return err;
            out[6] = out[7] = word.beyond;
            return 0;
        }
        if (!m->axis[axis].active) {
            *out = VDX_STATUS_INACTIVE;
            return 0;
        }
        return read_axis_word(m, axis, word, out);
    });
}

// The checks of the per-axis queries and settings of external closed loop.
err_code_t check_closed_loop_axis(const mc_info_t* m, std::uint16_t axis)
{
    // Only single axes 0-5 are accepted. "All" is refused here.
    if (axis >= VDX_AXES)
        return ERR_MC_INVALID_AXIS;
    return m->axis[axis].active ? 0 : ERR_MC_AXIS_INACTIVE;
}

typedef int (*closed_loop_query_fn)(std::int64_t, int, std::uint8_t*);

// unbound_fails decides whether a missing entry point is an error or simply reads as false.
err_code_t query_closed_loop(const char* name, mc_info_t* m, std::uint16_t axis, closed_loop_query_fn fn,
                             bool unbound_fails, bool* out)
{
    return checked(name, m, [&]() -> err_code_t {
        if (err_code_t err = check_closed_loop_axis(m, axis))
            return err;
        *out = false;
        // Only the amplifier-fault query sets unbound_fails. The other two report false with
        // success when the entry is missing.
        if (fn == nullptr && unbound_fails) {
            gl_PrintHook("%s", CLOSED_LOOP_VERSION);
            return ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION;
        }
        // An axis without a node reads false with success.
        if (fn == nullptr || !has_node(m, axis))
            return 0;
        std::uint8_t byte = 0;
        if (err_code_t err = mapped(fn(m->handle, axis, &byte)))
            return err;
        *out = byte != 0;
        return 0;
    });
}

// An axis on the homing list: what its user zero was, FLT_MAX for none.
struct homing_axis_t {
    std::uint16_t axis;
    // FLT_MAX when no zero is to be carried over. Otherwise the axis's user zero before homing.
    float saved_zero;
    // The position plus saved_zero. finish_homing uses it to set the new zero.
    float saved_position;
};

err_code_t list_for_homing(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count,
                           std::vector<homing_axis_t>* list, int* limit)
{
    for (std::uint16_t n = 0; n < count; ++n) {
        std::uint16_t i = axes[n];
        // Indices 6 and above are skipped without error, so the list can end up empty.
        if (i >= VDX_AXES)
            continue;
        mc_axis_t& a = m->axis[i];
        // Fails the whole request, though axes listed before this one already have home cleared.
        if (!a.active || !mc_vdx_has_node(a))
            return ERR_MC_AXIS_INACTIVE;
        homing_axis_t h{i, FLT_MAX, FLT_MAX};
        // For example, saved_zero 2.0 and pos 3.0 give saved_position 5.0. finish_homing later
        // sets the zero to 2.0 - 5.0 = -3.0.
        if (a.home_type == HOME_REBASED && a.home && mc_user_zero_is_set(m, i)) {
            float pos = 0;
            if (err_code_t err = mc_get_pos(m, i, &pos))
                return err;
            h.saved_zero = mc_get_user_zero(m, i);
            h.saved_position = pos + h.saved_zero;
        }
        list->push_back(h);
        // Cleared before homing, so the axis reads as unhomed until finish_homing sets it again.
        a.home = 0;
        // A Z axis anywhere in the list raises the limit for the whole wait.
        if (i == m->z_axis)
            *limit = Z_HOME_POLLS;
    }
    return 0;
}

// Stops every axis and waits for them to settle, then passes err through so callers can return in
// one line. The stop's own result is ignored.
err_code_t stop_all_after(mc_info_t* m, err_code_t err)
{
    mc_stop_vdx(m, MC_ALL_AXES);
    u_sleep(VDX_STOP_SETTLE_MS);
    return err;
}

// Waits while any listed axis moves, 500 ms apart, up to limit polls.
err_code_t poll_homing(mc_info_t* m, const std::vector<homing_axis_t>& list, int limit)
{
    // k counts polls done, including the one that first sees no motion.
    int k = 0;
    bool moving = false;
    do {
        ++k;
        moving = false;
        // One moving axis ends the scan, so the rest are not read on that poll.
        for (const homing_axis_t& h : list) {
            int status = 0;
            if (err_code_t err = mapped(mc_qtx_entry_points.GetAxisStatus(m->handle, h.axis, &status)))
                return err;
            if (status == VDX_STATUS_MOVING) {
                moving = true;
                break;
            }
        }
        // Abort is checked on each poll, after the status scan and before the sleep.
        if (gl_HostHooks.abort_check(0) != 0)
            return stop_all_after(m, ERR_HAVENROW_ABORTED);
        // The sleep also follows the last poll, so a successful wait ends about 500 ms after
        // motion stops.
        u_sleep(VDX_HOME_POLL_MS);
    } while (k < limit && moving);
    // Out of polls counts as not found even when the last poll saw no motion.
    if (k >= limit)
        return stop_all_after(m, ERR_MC_CANT_FIND_HOME);
    return 0;
}

// Checks every listed axis and prints each failure. The last failure found is returned.
err_code_t check_homed(mc_info_t* m, const std::vector<homing_axis_t>& list)
{
    err_code_t result = 0;
    for (const homing_axis_t& h : list) {
        std::uint8_t homed = 0;
        char label = m->axis[h.axis].label;
        if (err_code_t err = mapped(mc_qtx_entry_points.GetHomeState(m->handle, h.axis, &homed))) {
            gl_PrintHook("mc_home_multiple_axes_vdx() failed getting home state for %c - %s\n", label,
                         err_name(err));
            gl_PrintHook("mc_home_multiple_axes_vdx() error string: %s\n", mc_vdx_error_string(m));
            result = err;
        } else if (homed == 0) {
            gl_PrintHook("mc_home_multiple_axes_vdx() failed to home axis %c\n", label);
            result = ERR_MC_CANT_FIND_HOME;
        }
    }
    return result;
}

err_code_t finish_homing(mc_info_t* m, const std::vector<homing_axis_t>& list)
{
    // A failure to set a user zero returns at once, and the axes after it keep home at 0.
    for (const homing_axis_t& h : list) {
        mc_axis_t& a = m->axis[h.axis];
        a.home = 1;
        if (a.home_type == HOME_REBASED)
            mc_free_axis_luts(m, h.axis);
        // Applies only to axes that had a zero saved in list_for_homing. The new zero is
        // saved_zero minus saved_position, -3.0 in the example there.
        if (h.saved_zero != FLT_MAX)
            if (err_code_t err = mc_set_user_zero(m, h.axis, h.saved_zero - h.saved_position))
                return err;
    }
    return 0;
}

// The order is: start every axis, wait, confirm, then update the records. A FindHome failure
// returns at once, and the caller then stops all axes.
err_code_t home_listed(mc_info_t* m, const std::vector<homing_axis_t>& list, int limit)
{
    for (const homing_axis_t& h : list)
        if (err_code_t err = mapped(mc_qtx_entry_points.FindHome(m->handle, h.axis)))
            return err;
    if (err_code_t err = poll_homing(m, list, limit))
        return err;
    if (err_code_t err = check_homed(m, list))
        return err;
    return finish_homing(m, list);
}

// Switches the joystick for all axes through the public functions, so their checks and record
// updates apply. Prints a message when the switch fails.
err_code_t joystick_around_homing(mc_info_t* m, bool on)
{
    err_code_t err = on ? mc_enable_joystick_vdx(m, MC_ALL_AXES) : mc_disable_joystick_vdx(m, MC_ALL_AXES);
    if (err != 0) {
        gl_PrintHook("mc_home_multiple_axes_vdx: error executing mc_%s_joystick\n",
                     on ? "enable" : "disable");
        gl_PrintHook("mc_home_multiple_axes_vdx() error string: %s\n", mc_vdx_error_string(m));
    }
    return err;
}

} // namespace

bool mc_vdx_int_counts(double counts, std::int32_t* out)
{
    // For example, 2147483647.9 passes and truncates to 2147483647, while 2147483648.0 fails. NaN
    // fails both comparisons.
    if (counts == DBL_MAX || !(counts > INT32_MIN - 1.0 && counts < INT32_MAX + 1.0))
        return false;
    *out = static_cast<std::int32_t>(counts);
    return true;
}

err_code_t mc_vdx_read_counts(const mc_info_t* m, std::uint16_t axis, double* counts)
{
    *counts = DBL_MAX;
    // Uses GetCommandedPosition when the library binds it, and GetPosition otherwise.
    mc_qtx_GetPosition_fn read = mc_qtx_entry_points.GetCommandedPosition != nullptr
                                     ? mc_qtx_entry_points.GetCommandedPosition
                                     : mc_qtx_entry_points.GetPosition;
    return mapped(read(m->handle, axis, counts));
}

// Any active axis 0-5 reports configuration 1. Nothing is asked of the library.
err_code_t mc_get_axis_config_vdx(mc_info_t* m, std::uint16_t axis, std::int16_t* cfg)
{
    return checked("mc_get_axis_config_vdx", m, [&]() -> err_code_t {
        if (axis >= VDX_AXES)
            return ERR_MC_INVALID_AXIS;
        if (!m->axis[axis].active)
            return ERR_MC_AXIS_INACTIVE;
        *cfg = 1;
        return 0;
    });
}

err_code_t mc_set_accel_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t accel)
{
    return checked("mc_set_accel_vdx", m, [&]() -> err_code_t {
        // The range is checked before any axis is touched, so a bad value changes nothing.
        if (accel < 1 || accel > 0x7FFF)
            return ERR_PARAM_OUT_OF_RANGE;
        return each_axis(m, axis, [&](std::uint16_t i) -> err_code_t {
            // For example, accel 1000 with divisor 1 sends 9.77e8 / 1000 = 977000.
            double value = 9.77e8 / (static_cast<double>(accel) * m->axis[i].divisor);
            if (err_code_t err = mapped(mc_qtx_entry_points.SetAcceleration(m->handle, i, value)))
                return err;
            // The record keeps the caller's value, not the converted one.
            m->axis[i].accel = accel;
            return 0;
        });
    });
}

err_code_t mc_set_velocity_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t vel)
{
    return checked("mc_set_velocity_vdx", m, [&]() -> err_code_t {
        if (vel < 1 || vel > 0x3FFF)
            return ERR_PARAM_OUT_OF_RANGE;
        return each_axis(m, axis, [&](std::uint16_t i) -> err_code_t {
            // For example, vel 4096 with divisor 1 sends 4096 * 8e6 / 32768 = 1000000.
            double value = vel * 8e6 / (m->axis[i].divisor * 32768.0);
            if (err_code_t err = mapped(mc_qtx_entry_points.SetVelocity(m->handle, i, value)))
                return err;
            m->axis[i].velocity = vel;
            return 0;
        });
    });
}

err_code_t mc_set_mode_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t mode)
{
    return checked("mc_set_mode_vdx", m, [&]() -> err_code_t {
        if (mode > 1)
            return ERR_PARAM_OUT_OF_RANGE;
        // Under "all" every active axis is sent the mode, even when its record already shows it. A
        // single axis with the same recorded mode is skipped.
        bool all = is_all(axis);
        return each_axis(m, axis, [&](std::uint16_t i) -> err_code_t {
            if (!all && m->axis[i].mode == mode)
                return 0;
            if (err_code_t err = mapped(mc_qtx_entry_points.SetMoveMode(m->handle, i, mode)))
                return err;
            m->axis[i].mode = mode;
            return 0;
        });
    });
}

err_code_t mc_enable_joystick_vdx(mc_info_t* m, std::uint16_t axis)
{
    return checked(JOYSTICK_ON.name, m, [&] { return switch_joystick(m, axis, JOYSTICK_ON); });
}

err_code_t mc_disable_joystick_vdx(mc_info_t* m, std::uint16_t axis)
{
    return checked(JOYSTICK_OFF.name, m, [&] { return switch_joystick(m, axis, JOYSTICK_OFF); });
}

err_code_t mc_enable_pos_report_vdx(mc_info_t* m)
{
    return checked("mc_enable_pos_report_vdx", m, [&]() -> err_code_t {
        // When the record shows reports on, there is no library call and no note.
        if (m->pos_report_state == 1)
            return 0;
        if (err_code_t err = mapped(mc_qtx_entry_points.EnablePositionReports(m->handle)))
            return err;
        mc_note_pos_report_on();
        m->pos_report_state = 1;
        return 0;
    });
}

err_code_t mc_disable_pos_report_vdx(mc_info_t* m)
{
    // Unlike enable, this calls the library even when the record already shows reports off.
    return checked("mc_disable_pos_report_vdx", m, [&]() -> err_code_t {
        if (err_code_t err = mapped(mc_qtx_entry_points.DisablePositionReports(m->handle)))
            return err;
        m->pos_report_state = 0;
        return 0;
    });
}

err_code_t mc_move_vdx(mc_info_t* m, std::uint16_t axis, float value)
{
    return checked("mc_move_vdx", m, [&]() -> err_code_t {
        // Only single axes 0-5 are accepted, and there is no active check.
        if (axis >= VDX_AXES)
            return ERR_MC_INVALID_AXIS;
        mc_axis_t& a = m->axis[axis];
        // Refused while the axis is under joystick control.
        if (a.joy_on) {
            gl_PrintHook("mc_move_vdx failed: joy_on\n");
            return ERR_MC_MISC;
        }
        // The LUT may change value before it is converted to counts.
        if (err_code_t err = mc_through_cmd_lut(m, axis, &value))
            return err;
        std::int32_t c = mc_units_to_counts(m, axis, value);
        if (err_code_t err = mapped(mc_qtx_entry_points.Move(m->handle, axis, static_cast<double>(c))))
            return err;
        a.moved = 1;
        // In mode 1, c is the absolute target; in other modes it is an offset. For example, counts
        // 1000 plus a relative move of 250 gives 1250. Unknown counts stay unknown.
        if (a.mode == 1)
            a.counts = c;
        else if (a.counts != MC_COUNTS_UNKNOWN)
            a.counts += c;
        return 0;
    });
}

err_code_t mc_stop_vdx(mc_info_t* m, std::uint16_t axis)
{
    return checked("mc_stop_vdx", m, [&]() -> err_code_t {
        if (outside_all_rule(axis))
            return ERR_MC_INVALID_AXIS;
        // "All", meaning 6 or 8, is one library Stop for the controller.
        if (is_all(axis))
            return mapped(mc_qtx_entry_points.Stop(m->handle));
        return mapped(mc_qtx_entry_points.StopAxis(m->handle, axis));
    });
}

err_code_t mc_get_status_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    return get_word(m, axis, STATUS_WORD, out);
}

err_code_t mc_get_error_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    return get_word(m, axis, ERROR_WORD, out);
}

err_code_t mc_get_ipos_vdx(mc_info_t* m, std::uint16_t axis, std::int32_t* counts)
{
    return checked("mc_get_ipos_vdx", m, [&]() -> err_code_t {
        if (axis == 7 || axis > MC_ALL_AXES)
            return ERR_MC_INVALID_AXIS;
        auto read = [&](std::uint16_t i, std::int32_t* out) -> err_code_t {
            *out = MC_COUNTS_UNKNOWN;
            if (!has_node(m, i))
                return 0;
            double c = DBL_MAX;
            if (err_code_t err = mc_vdx_read_counts(m, i, &c))
                return err;
            *out = counts_of(c);
            return 0;
        };
        // counts must hold MC_N_AXES entries, and those past axis 5 stay unknown. This path reads
        // without the active or home checks.
        if (axis == MC_ALL_AXES) {
            for (int i = 0; i < MC_N_AXES; ++i)
                counts[i] = MC_COUNTS_UNKNOWN;
            for (std::uint16_t i = 0; i < VDX_AXES; ++i)
                if (err_code_t err = read(i, &counts[i]))
                    return err;
            return 0;
        }
        *counts = MC_COUNTS_UNKNOWN;
        if (!m->axis[axis].active)
            return ERR_MC_AXIS_INACTIVE;
        // A single-axis read needs the axis homed, unlike the all path.
        if (!m->axis[axis].home)
            return ERR_MC_NO_HOME;
        return read(axis, counts);
    });
}

// Goes through the ops table, not straight to mc_home_multiple_axes_vdx, and passes part_number as
// its last argument.
err_code_t mc_z_home_vdx(mc_info_t* m, unsigned part_number)
{
    std::uint16_t axes[1] = {m->z_axis};
    return mc_ops.mc_home_multiple_axes(m, axes, 1, static_cast<int>(part_number));
}

err_code_t mc_find_home_vdx(mc_info_t* m, std::uint16_t axis)
{
    std::uint16_t axes[1] = {axis};
    return mc_ops.mc_home_multiple_axes(m, axes, 1, 0);
}

err_code_t mc_home_state_vdx(mc_info_t* m, std::uint16_t axis, std::uint16_t* homed)
{
    return checked("mc_home_state_vdx", m, [&]() -> err_code_t {
        if (axis >= VDX_AXES)
            return ERR_MC_INVALID_AXIS;
        if (!m->axis[axis].active)
            return ERR_MC_AXIS_INACTIVE;
        // An axis without a node gets home state 0, written to both the record and the output.
        std::uint8_t byte = 0;
        if (has_node(m, axis))
            if (err_code_t err = mapped(mc_qtx_entry_points.GetHomeState(m->handle, axis, &byte)))
                return err;
        m->axis[axis].home = byte;
        *homed = byte;
        return 0;
    });
}

err_code_t mc_axis_pos_report_vdx(mc_info_t* m, std::uint16_t axis, bool on)
{
    return checked("mc_axis_pos_report_vdx", m, [&]() -> err_code_t {
        if (outside_all_rule(axis)) {
            gl_PrintHook("axis %d\n", axis);
            return ERR_MC_INVALID_AXIS;
        }
        std::uint8_t flag = on ? 1 : 0;
        if (!is_all(axis)) {
            // A single axis without a node returns success with its record unchanged.
            if (!has_node(m, axis))
                return 0;
            if (err_code_t err = mapped(mc_qtx_entry_points.SetPositionReport(m->handle, axis, flag)))
                return err;
            m->axis[axis].pos_report_on = flag;
            return 0;
        }
        // The library calls come first, then the record. A failure midway leaves the record
        // untouched, though earlier axes were already set in the library.
        for (std::uint16_t i = 0; i < VDX_AXES; ++i)
            if (has_node(m, i))
                if (err_code_t err = mapped(mc_qtx_entry_points.SetPositionReport(m->handle, i, flag)))
                    return err;
        // Slots past axis 5 and axes without a node are cleared.
        for (std::uint16_t i = 0; i < MC_N_AXES; ++i)
            m->axis[i].pos_report_on = i < VDX_AXES && has_node(m, i) ? flag : 0;
        return 0;
    });
}

err_code_t mc_queue_joystick_vdx(mc_info_t* m, std::uint16_t axis, int operation)
{
    if (err_code_t err = mc_vdx_check_ready(m))
        return mc_vdx_fail("mc_queue_joystick_vdx", m, err);
    // Only single axes 0-5 are accepted. "All" is refused here.
    if (axis >= VDX_AXES)
        return mc_vdx_fail("mc_queue_joystick_vdx", m, ERR_MC_INVALID_AXIS);
    switch (operation) {
    case MC_JOY_QUEUE_ON:
        return mc_enable_joystick_vdx(m, axis);
    case MC_JOY_QUEUE_OFF:
        return mc_disable_joystick_vdx(m, axis);
    // Any other operation does nothing and succeeds.
    default:
        return 0;
    }
}

err_code_t mc_home_multiple_axes_vdx(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count, int)
{
    if (err_code_t err = mc_vdx_check_ready(m))
        return mc_vdx_fail("mc_home_multiple_axes_vdx", m, err);
    std::vector<homing_axis_t> list;
    int limit = VDX_HOME_POLLS;
    err_code_t result = list_for_homing(m, axes, count, &list, &limit);
    bool joystick_off = false;
    // With an empty list nothing is homed, the joystick is left alone and the result is 0.
    if (result == 0 && !list.empty()) {
        result = joystick_around_homing(m, false);
        // The joystick is switched back on only if switching it off succeeded. Switching it on
        // marks the counts of every active axis unknown.
        joystick_off = result == 0;
        if (joystick_off)
            result = home_listed(m, list, limit);
    }
    if (joystick_off) {
        err_code_t err = joystick_around_homing(m, true);
        // A homing error takes precedence over an error from switching the joystick back on.
        if (result == 0)
            result = err;
    }
    if (result != 0) {
        mc_vdx_fail("mc_home_multiple_axes_vdx", m, result);
        // The result of Stop is ignored.
        mc_qtx_entry_points.Stop(m->handle);
    }
    return result;
}

err_code_t mc_get_supports_external_closed_loop_vdx(mc_info_t* m, std::uint16_t axis, bool* out)
{
    return query_closed_loop("mc_get_supports_external_closed_loop_vdx", m, axis,
                             mc_qtx_entry_points.GetSupportsExternalClosedLoop, false, out);
}

err_code_t mc_get_external_closed_loop_enabled_vdx(mc_info_t* m, std::uint16_t axis, bool* out)
{
    return query_closed_loop("mc_get_external_closed_loop_enabled_vdx", m, axis,
                             mc_qtx_entry_points.GetExternalClosedLoopEnabled, false, out);
}

err_code_t mc_get_external_closed_loop_amp_fault_vdx(mc_info_t* m, std::uint16_t axis, bool* out)
{
    return query_closed_loop("mc_get_external_closed_loop_amp_fault_vdx", m, axis,
                             mc_qtx_entry_points.GetExternalClosedLoopAmplifierFault, true, out);
}

err_code_t mc_set_external_closed_loop_enabled_vdx(mc_info_t* m, std::uint16_t axis, bool on)
{
    return checked("mc_set_external_closed_loop_enabled_vdx", m, [&]() -> err_code_t {
        if (err_code_t err = check_closed_loop_axis(m, axis))
            return err;
        // Checked after the axis but before the node, so a missing entry fails even for an axis
        // without a node.
        if (mc_qtx_entry_points.SetExternalClosedLoopEnabled == nullptr) {
            gl_PrintHook("%s", CLOSED_LOOP_VERSION);
            return ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION;
        }
        if (!has_node(m, axis))
            return 0;
        return mapped(mc_qtx_entry_points.SetExternalClosedLoopEnabled(m->handle, axis, on ? 1 : 0));
    });
}

err_code_t mc_set_align_view_indicator_vdx(mc_info_t* m, std::uint8_t indicator)
{
    // No ready check here; only the library must be there.
    if (!mc_qtx_is_bound())
        return mc_vdx_fail("mc_set_align_view_indicator_vdx", m, ERR_VDX_NO_DLL);
    if (mc_qtx_entry_points.SetAlignViewIndicator == nullptr) {
        gl_PrintHook("Support for setting the align/view indicator requires v1.5.1.17787 or later of the "
                     "motion DLL\n");
        return mc_vdx_fail("mc_set_align_view_indicator_vdx", m, ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    }
    // Calls the library once for each axis with a node, each time with the same indicator. With no
    // node at all, there is no call and the result is 0.
    for (std::uint16_t i = 0; i < VDX_AXES; ++i)
        if (has_node(m, i))
            if (err_code_t err = mapped(mc_qtx_entry_points.SetAlignViewIndicator(m->handle, indicator)))
                return mc_vdx_fail("mc_set_align_view_indicator_vdx", m, err);
    return 0;
}

err_code_t mc_update_home_states_vdx(mc_info_t* m)
{
    // Only the binding is checked, not the ready check of the record.
    if (!mc_qtx_is_bound())
        return mc_vdx_fail("mc_update_home_states_vdx", m, ERR_VDX_NO_DLL);
    for (std::uint16_t i = 0; i < VDX_AXES; ++i) {
        // Axes without a node keep their recorded home.
        if (!has_node(m, i))
            continue;
        std::uint8_t byte = 0;
        if (err_code_t err = mapped(mc_qtx_entry_points.GetHomeState(m->handle, i, &byte)))
            return mc_vdx_fail("mc_update_home_states_vdx", m, err);
        m->axis[i].home = byte;
    }
    return 0;
}
