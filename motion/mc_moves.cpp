/*
 * Carries out absolute and relative moves, backlash and overshoot take-up, and waits for axes to
 * stop, on top of the driver table mc_ops. A target at or above FLT_MAX means "not given".
 * Absolute point moves go through mc_points, which checks every given axis first, converts targets
 * to controller coordinates, and issues all the moves while motion is held so they are released
 * together. Public wrappers reject a null record and print failures through report. saved_states
 * brackets a move with the joystick and position-report states, and mc_wait_for_stop polls status
 * until the watched axes stop, fault or an abort is asked for.
 */
#include "motion/mc_moves.h"

#include <cfloat>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/mc_ops.h"
#include "motion/mc_seams.h"
#include "motion/mc_stacks.h"
#include "motion/mc_status.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"

namespace {

// Backlash is kept in micrometres; moves are in inches.
constexpr double backlash_units_per_um = 1.0 / 25400.0;
// Slack on both range ends, in axis units, so that float rounding right at a limit is still
// accepted.
constexpr double range_tolerance = 1e-6;
constexpr std::uint16_t mode_relative = 0;
constexpr std::uint16_t mode_absolute = 1;
// Milliseconds slept after stopping all axes on an abort, before the wait returns.
constexpr unsigned abort_settle_ms = 250;

// Axis statuses and errors that the wait tells apart.
constexpr std::uint16_t status_moving = 1;
// Values of mc_get_status; anything other than moving or stopped ends the wait through axis_fault.
constexpr std::uint16_t status_stopped = 2;
constexpr std::uint16_t status_kill_switch = 21;
constexpr std::uint16_t error_at_limit = 18;
constexpr std::uint16_t error_z_stop = 19;
constexpr std::uint16_t error_kill_switch = 21;
// Amplifier statusword bits of a CAN closed-loop axis.
constexpr int ccl_statusword_fault = 1 << 3;
// Bit in the amplifier statusword telling that the amplifier has reached its target; the axis then
// counts as done at once.
constexpr int statusword_target_reached = 1 << 10;

// NaN also compares false here, so a NaN target counts as not given, the same as FLT_MAX or
// infinity.
bool given(double target) { return target < FLT_MAX; }

// The checks of a named axis that a move or wait needs.
err_code_t check_axis(const mc_info_t* rec, std::uint16_t axis)
{
    // Existence is checked before indexing, so an index of MC_AXIS_NOT_FOUND gives
    // ERR_MC_INVALID_AXIS rather than a read of the axis array.
    if (!mc_axis_exists(axis))
        return ERR_MC_INVALID_AXIS;
    return rec->axis[axis].active != 0 ? 0 : ERR_MC_AXIS_INACTIVE;
}

// Used both after issuing moves and between polls of a wait.
void settle(const mc_info_t* rec) { u_sleep(rec->settle_ms); }

// The joystick and position-report states around a move. With wait both are
// saved and switched off, and put back by restore on every path; without it
// both are switched off for good.
class saved_states {
  public:
    // Pushes come in a fixed order, joystick then position report, and each one sets its flag only
    // on success. If the second push fails, restore still pops the first. Without wait, nothing is
    // pushed, so restore has nothing to undo.
    err_code_t save(mc_info_t* rec, bool wait)
    {
        rec_ = rec;
        if (!wait) {
            err_code_t err = mc_ops.mc_disable_joy(rec, MC_ALL_AXES);
            return err != 0 ? err : mc_ops.mc_disable_pos_report(rec);
        }
        err_code_t err = mc_push_joystick(rec, 0);
        if (err != 0)
            return err;
        joystick_ = true;
        err = mc_push_pos_report(rec, false);
        pos_report_ = err == 0;
        return err;
    }
    // The first error of the operation, else that of putting the states back.
    err_code_t restore(err_code_t err)
    {
        // Pops in the reverse order of the pushes. A failure of a pop is returned only when the
        // operation itself succeeded.
        if (pos_report_) {
            err_code_t popped = mc_pop_pos_report(rec_);
            err = err != 0 ? err : popped;
        }
        if (joystick_) {
            err_code_t popped = mc_pop_joystick(rec_);
            err = err != 0 ? err : popped;
        }
        // Clearing the flags lets the destructor run after an explicit restore without popping
        // twice.
        joystick_ = pos_report_ = false;
        return err;
    }
    // Puts the states back on every early return that skips an explicit restore.
    ~saved_states() { restore(0); }

  private:
    mc_info_t* rec_ = nullptr;
    bool joystick_ = false;
    bool pos_report_ = false;
};

// Motion held by the delayed-motion switch: released by release, cancelled
// when the holder goes while it is still held.
class held_motion {
  public:
    explicit held_motion(mc_info_t* rec) : rec_(rec) {}
    err_code_t hold()
    {
        err_code_t err = mc_ops.mc_delay_motion(rec_, true);
        held_ = err == 0;
        return err;
    }
    err_code_t release()
    {
        err_code_t err = mc_ops.mc_delay_motion(rec_, false);
        // held_ stays true only when motion was held and the release failed; the destructor then
        // cancels the motion that is still held.
        held_ = held_ && err != 0;
        return err;
    }
    ~held_motion()
    {
        if (held_)
            mc_ops.mc_cancel_delayed_motion(rec_);
    }

  private:
    mc_info_t* rec_;
    bool held_ = false;
};

// The cached mode spares a controller call when the axis is already in that mode. The cache is
// updated only after the controller accepts the change.
err_code_t set_mode(mc_info_t* rec, std::uint16_t axis, std::uint16_t mode)
{
    if (rec->axis[axis].mode == mode)
        return 0;
    err_code_t err = mc_ops.mc_set_mode(rec, axis, mode);
    if (err == 0)
        rec->axis[axis].mode = mode;
    return err;
}

// The checks of mc_points for one axis; absolute targets become controller
// targets (plus the travel zero and the user zero).
err_code_t check_point(mc_info_t* rec, std::uint16_t i, float& target)
{
    const mc_axis_t& a = rec->axis[i];
    if (a.active == 0) {
        gl_PrintHook("mc_points: axis %d (%c) is inactive\n", i, a.label);
        return ERR_MC_AXIS_INACTIVE;
    }
    if (a.joy_on != 0) {
        gl_PrintHook("mc_points: joystick is ON on axis %d (%c)\n", i, a.label);
        return ERR_MC_MISC;
    }
    // Relative-mode axes skip the home and range checks and keep their target as given.
    if (a.mode != mode_absolute)
        return 0;
    if (a.home == 0) {
        gl_PrintHook("mc_points: no home on axis %d (%c)\n", i, a.label);
        return ERR_MC_NO_HOME;
    }
    if (!mc_in_range(rec, i, target)) {
        gl_PrintHook("mc_points: axis %d (%c) coord=%g out of range [%g,%g]\n", i, a.label,
                     static_cast<double>(target), static_cast<double>(a.min), static_cast<double>(a.max));
        return ERR_MC_RANGE;
    }
    // Example: travel zero 1.5, user zero 0.2 and target 3 send 4.7 to the controller.
    target += a.zero;
    target += mc_get_user_zero(rec, i);
    return 0;
}

float backlash_of(const mc_info_t* rec, std::uint16_t i)
{
    // Micrometres to inches: a backlash of 25.4 becomes 0.001.
    return static_cast<float>(rec->axis[i].backlash * backlash_units_per_um);
}

err_code_t points(mc_info_t* rec, float t[8])
{
    // Every given axis is checked before anything moves, so one bad axis stops the whole move with
    // no motion.
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i) {
        if (!given(t[i]))
            continue;
        err_code_t err = check_point(rec, i, t[i]);
        if (err != 0)
            return err;
    }
    // Each axis's move is issued while motion is held, and the release lets them start together.
    // If the release fails or a move fails, the holder's destructor cancels the held motion.
    held_motion held(rec);
    err_code_t err = held.hold();
    bool overshoot = false;
    for (std::uint16_t i = 0; i < MC_N_AXES && err == 0; ++i) {
        if (!given(t[i]))
            continue;
        bool has_backlash = rec->axis[i].backlash != 0;
        overshoot = overshoot || has_backlash;
        // An axis with backlash is first sent past its target by the backlash amount.
        err = mc_ops.mc_move(rec, i, has_backlash ? t[i] + backlash_of(rec, i) : t[i]);
    }
    if (err == 0)
        err = held.release();
    if (err != 0)
        return err;
    settle(rec);
    if (!overshoot)
        return 0;
    // Second pass for backlash axes only: each one is waited for, then an absolute axis goes to
    // its converted target and a relative axis moves back by the backlash. Example for a relative
    // 0.01 with 25.4 µm backlash: 0.011 forward, then -0.001.
    for (std::uint16_t i = 0; i < MC_N_AXES && err == 0; ++i) {
        if (!given(t[i]) || rec->axis[i].backlash == 0)
            continue;
        err = mc_wait_for_stop(rec, i);
        if (err == 0)
            err = mc_ops.mc_move(rec, i, rec->axis[i].mode == mode_absolute ? t[i] : -backlash_of(rec, i));
    }
    if (err == 0)
        settle(rec);
    return err;
}

// The common frame of the absolute moves: the states around the move, each
// moving axis in absolute mode, the move, and with wait the wait for each.
template <class Move>
err_code_t move_abs(mc_info_t* rec, std::initializer_list<std::uint16_t> axes, bool wait, Move&& move)
{
    // Order matters: states saved, modes set, move issued, then a settle before the waits. The
    // mode loop stops at its first error.
    saved_states states;
    err_code_t err = states.save(rec, wait);
    for (std::uint16_t axis : axes)
        if (err == 0)
            err = set_mode(rec, axis, mode_absolute);
    if (err == 0)
        err = move();
    if (err == 0 && wait) {
        settle(rec);
        for (std::uint16_t axis : axes)
            if (err == 0)
                err = mc_wait_for_stop(rec, axis);
    }
    // Returns the first error of the move, or else that of putting the states back.
    return states.restore(err);
}

// Prints only on failure and passes the code through unchanged; format takes the error's name.
err_code_t report(err_code_t err, const char* format)
{
    if (err != 0)
        gl_PrintHook(format, err_name(err));
    return err;
}

err_code_t move_one_abs(mc_info_t* rec, std::uint16_t axis, double target, bool wait)
{
    err_code_t err = check_axis(rec, axis);
    if (err != 0)
        return err;
    // mc_point goes through mc_points, which checks the axis again and applies the zeros and
    // backlash.
    return move_abs(rec, {axis}, wait, [&] { return mc_point(rec, axis, static_cast<float>(target)); });
}

err_code_t move_xy(mc_info_t* rec, double x, double y, bool wait)
{
    if (!given(x) && !given(y)) {
        gl_PrintHook("mc_move_xy_abs: X and Y position values are invalid\n");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    // Only axes with a given target are checked, so a missing axis is accepted when its target is
    // not given.
    for (auto [target, axis] : {std::pair{x, rec->x_axis}, std::pair{y, rec->y_axis}}) {
        err_code_t err = given(target) ? check_axis(rec, axis) : 0;
        if (err != 0)
            return err;
    }
    // A pair with one target given moves that axis alone, so that the other
    // axis need not exist.
    if (!given(y))
        return move_abs(rec, {rec->x_axis}, wait,
                        [&] { return mc_point(rec, rec->x_axis, static_cast<float>(x)); });
    if (!given(x))
        return move_abs(rec, {rec->y_axis}, wait,
                        [&] { return mc_point(rec, rec->y_axis, static_cast<float>(y)); });
    return move_abs(rec, {rec->x_axis, rec->y_axis}, wait, [&] {
        return mc_coordinate(rec, rec->x_axis, rec->y_axis, static_cast<float>(x), static_cast<float>(y));
    });
}

err_code_t move_rp(mc_info_t* rec, double roll, double pitch, bool wait)
{
    if (!given(roll) && !given(pitch)) {
        gl_PrintHook("mc_move_rp_abs: Roll and Pitch position values are invalid\n");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    // Roll and pitch do not go through mc_points. Their targets get the travel zero and user zero
    // here, with no home, range or backlash step.
    const std::pair<double, std::uint16_t> moves[] = {{roll, rec->r_axis}, {pitch, rec->p_axis}};
    for (auto [target, axis] : moves) {
        err_code_t err = given(target) ? check_axis(rec, axis) : 0;
        if (err != 0)
            return err;
    }
    saved_states states;
    err_code_t err = states.save(rec, wait);
    {
        // Inner scope so that the holder's destructor, which cancels motion still held after a
        // failure, runs before any wait.
        held_motion held(rec);
        if (err == 0)
            err = held.hold();
        for (auto [target, axis] : moves) {
            if (err != 0 || !given(target))
                continue;
            err = set_mode(rec, axis, mode_absolute);
            if (err == 0)
                err = mc_ops.mc_move(
                    rec, axis,
                    static_cast<float>(target + rec->axis[axis].zero + mc_get_user_zero(rec, axis)));
        }
        if (err == 0)
            err = held.release();
    }
    if (err == 0 && wait) {
        settle(rec);
        for (auto [target, axis] : moves)
            if (err == 0 && given(target))
                err = mc_wait_for_stop(rec, axis);
    }
    return states.restore(err);
}

// The overshoot of a relative move counts only with the sign of its delta.
double counted_overshoot(double delta, double overshoot)
{
    // Example: delta 0.5 with overshoot 0.1 gives 0.1; delta -0.5 with overshoot 0.1 gives 0, so
    // no extra travel.
    return (delta > 0 && overshoot > 0) || (delta < 0 && overshoot < 0) ? overshoot : 0.0;
}

err_code_t move_by(mc_info_t* rec, std::uint16_t axis, double distance)
{
    return mc_ops.mc_move(rec, axis, static_cast<float>(distance));
}

err_code_t settle_and_wait(mc_info_t* rec, std::uint16_t axis)
{
    settle(rec);
    return mc_wait_for_stop(rec, axis);
}

err_code_t adjust(mc_info_t* rec, std::uint16_t axis, double delta, double overshoot, bool wait)
{
    err_code_t err = check_axis(rec, axis);
    // A zero delta returns after the axis check, without touching the states or the controller.
    if (err != 0 || delta == 0)
        return err;
    saved_states states;
    err = states.save(rec, wait);
    if (err == 0)
        err = set_mode(rec, axis, mode_relative);
    double o = counted_overshoot(delta, overshoot);
    if (err == 0)
        err = move_by(rec, axis, delta + o);
    // With an overshoot the axis must stop before moving back, even without wait. Example: delta
    // 0.5 and overshoot 0.1 move 0.6, wait, then move -0.1.
    if (err == 0 && (o != 0 || wait))
        err = settle_and_wait(rec, axis);
    if (err == 0 && o != 0) {
        err = move_by(rec, axis, -o);
        if (err == 0 && wait)
            err = settle_and_wait(rec, axis);
    }
    return states.restore(err);
}

err_code_t adjust_focus(mc_info_t* rec, double dz)
{
    if (!given(dz)) {
        gl_PrintHook("mc_adjust_focus: Z delta value is invalid\n");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    std::uint16_t z = rec->z_axis;
    err_code_t err = check_axis(rec, z);
    if (err != 0 || dz == 0)
        return err;
    saved_states states;
    // Always waits, so the states are saved and put back around the move.
    err = states.save(rec, true);
    if (err == 0)
        err = set_mode(rec, z, mode_relative);
    // The delta is scaled by 1e-6, so 250 becomes 0.00025 in the axis's units.
    if (err == 0)
        err = move_by(rec, z, dz * 1e-6);
    if (err == 0)
        err = settle_and_wait(rec, z);
    return states.restore(err);
}

struct tilt_part_t {
    std::uint16_t axis;
    double delta;
    double overshoot;
    // False for a delta that is not given or is zero; such an axis is neither checked, moved nor
    // waited for.
    bool takes_part;
};

// One held group of relative moves of the tilt axes, released together.
template <class Distance>
err_code_t held_tilt_moves(mc_info_t* rec, const tilt_part_t (&parts)[2], Distance&& distance)
{
    held_motion held(rec);
    err_code_t err = held.hold();
    for (const tilt_part_t& p : parts) {
        if (err != 0 || !p.takes_part)
            continue;
        // A zero distance skips the axis, so an axis with no overshoot gets no move back.
        double d = distance(p);
        if (d == 0)
            continue;
        err = set_mode(rec, p.axis, mode_relative);
        if (err == 0)
            err = move_by(rec, p.axis, d);
    }
    // Released only when every move succeeded; after a failure the holder's destructor cancels the
    // held motion.
    return err != 0 ? err : held.release();
}

err_code_t adjust_tilt(mc_info_t* rec, double dr, double dp, double o_r, double o_p, bool wait)
{
    // The readiness check comes first; the wrapper passes rec on without a null check of its own.
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return err;
    tilt_part_t parts[2] = {{rec->r_axis, dr, counted_overshoot(dr, o_r), given(dr) && dr != 0},
                            {rec->p_axis, dp, counted_overshoot(dp, o_p), given(dp) && dp != 0}};
    for (const tilt_part_t& p : parts) {
        err = p.takes_part ? check_axis(rec, p.axis) : 0;
        if (err != 0)
            return err;
    }
    saved_states states;
    err = states.save(rec, wait);
    if (err == 0)
        err = held_tilt_moves(rec, parts, [](const tilt_part_t& p) { return p.delta + p.overshoot; });
    if (err == 0)
        settle(rec);
    // Axes with an overshoot are waited for even without wait, because they still have to move
    // back.
    for (const tilt_part_t& p : parts)
        if (err == 0 && p.takes_part && (p.overshoot != 0 || wait))
            err = mc_wait_for_stop(rec, p.axis);
    // Second held group: each overshooting axis moves back by its overshoot. With no overshoot
    // this holds and releases without a move.
    if (err == 0)
        err = held_tilt_moves(rec, parts, [](const tilt_part_t& p) { return -p.overshoot; });
    if (err == 0)
        settle(rec);
    for (const tilt_part_t& p : parts)
        if (err == 0 && wait && p.takes_part && p.overshoot != 0)
            err = mc_wait_for_stop(rec, p.axis);
    return states.restore(err);
}

bool supports_external_closed_loop(mc_info_t* rec, std::uint16_t axis)
{
    bool supports = false;
    // A failed query counts as no support.
    return mc_ops.mc_get_supports_external_closed_loop(rec, axis, &supports) == 0 && supports;
}

// The end of a wait on an axis whose status is neither moving nor stopped.
err_code_t axis_fault(mc_info_t* rec, std::uint16_t axis, std::uint16_t status)
{
    std::uint16_t error = 0;
    // Controller error codes for a limit, the kill switch and a Z stop map to their own errors.
    // Any other code is printed and then checked against the CAN amplifier fault.
    err_code_t err = mc_ops.mc_get_error(rec, axis, &error);
    if (err != 0)
        return err;
    switch (error) {
    case error_at_limit:
        return ERR_MC_AXIS_AT_LIMIT;
    case error_kill_switch:
        return ERR_MC_KILL_SWITCH;
    case error_z_stop:
        return ERR_MC_Z_AXIS_HIT_Z_STOP;
    default:
        break;
    }
    gl_PrintHook("mc_wait_for_stop: axis %d  err = %d\n", axis, error);
    gl_PrintHook("status = %s\n", mc_status_str(status, error));
    bool fault = false;
    if (supports_external_closed_loop(rec, axis) &&
        mc_ops.mc_get_external_closed_loop_amp_fault(rec, axis, &fault) == 0 && fault)
        return ERR_MC_CAN_AMPLIFIER_FAULT;
    // Reached when the error code is unknown and there is no amplifier fault, or the fault cannot
    // be read.
    return ERR_MC_MISC;
}

// Whether a stopped axis is done: a CAN closed-loop axis on a Sarno
// controller asks its amplifier, any other axis is done at once.
err_code_t stopped_axis_done(mc_info_t* rec, std::uint16_t axis, std::time_t& timer, bool& done)
{
    // Set first, so every early return other than a failed read reports the axis as done.
    done = true;
    if (mc_ops.mc_get_kind() != MC_KIND_SARNO || !supports_external_closed_loop(rec, axis))
        return 0;
    int statusword = 0, status = 0;
    err_code_t err = mc_seam_ccl_get_amplifier_status(rec, axis, &statusword, &status);
    if (err != 0)
        return err;
    if ((statusword & ccl_statusword_fault) != 0) {
        // An amplifier fault also clears the axis's home_ok through the seam before returning.
        mc_seam_ccl_set_home_ok(rec, axis, 0);
        return ERR_MC_CAN_AMPLIFIER_FAULT;
    }
    if ((statusword & statusword_target_reached) != 0)
        return 0;
    std::uint8_t in_position = 0;
    // The timer lives in the caller's array, so it is kept from one poll to the next until this
    // axis is done.
    err = mc_seam_ccl_check_in_position(rec, axis, &timer, &in_position);
    done = err == 0 && in_position != 0;
    return err;
}

// One look at the watched axes; still_moving tells whether to poll again.
err_code_t poll_axes(mc_info_t* rec, std::uint16_t first, std::uint16_t last, std::time_t timers[8],
                     bool& still_moving)
{
    // Cleared first, so any error return also ends the caller's loop.
    still_moving = false;
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return err;
    std::uint16_t controller = 0;
    err = mc_ops.mc_get_status(rec, MC_CONTROLLER, &controller);
    if (err != 0)
        return err;
    // A kill switch at the controller ends the wait before any axis is looked at.
    if (controller == status_kill_switch)
        return ERR_MC_KILL_SWITCH;
    std::uint16_t status[8] = {};
    err = mc_ops.mc_get_status(rec, MC_ALL_AXES, status);
    if (err != 0)
        return err;
    for (std::uint16_t i = first; i <= last; ++i) {
        mc_axis_t& a = rec->axis[i];
        // Inactive, joystick-driven and unmoved axes are skipped. Clearing moved when an axis is
        // done makes later waits skip it until another move sets it.
        if (a.active == 0 || a.joy_on != 0 || a.moved == 0)
            continue;
        if (status[i] == status_moving) {
            still_moving = true;
            continue;
        }
        // The first axis in a state other than moving or stopped ends the poll with its fault.
        if (status[i] != status_stopped)
            return axis_fault(rec, i, status[i]);
        bool done = true;
        err = stopped_axis_done(rec, i, timers[i], done);
        if (err != 0)
            return err;
        if (done)
            a.moved = 0;
        else
            still_moving = true;
    }
    return 0;
}

err_code_t wait_named(mc_info_t* rec, std::uint16_t axis)
{
    err_code_t err = check_axis(rec, axis);
    return err != 0 ? err : mc_wait_for_stop(rec, axis);
}

err_code_t wait_xy(mc_info_t* rec)
{
    std::uint16_t x = rec->x_axis, y = rec->y_axis;
    // Either axis may be missing, but not both; only the axes that exist are checked and waited
    // for, X first.
    if (!mc_axis_exists(x) && !mc_axis_exists(y)) {
        gl_PrintHook("mc_wait_xy: X or Y axes do not exist\n");
        return ERR_MC_INVALID_AXIS;
    }
    if (mc_axis_exists(x) && rec->axis[x].active == 0) {
        gl_PrintHook("mc_wait_xy: X axis is inactive\n");
        return ERR_MC_AXIS_INACTIVE;
    }
    if (mc_axis_exists(y) && rec->axis[y].active == 0) {
        gl_PrintHook("mc_wait_xy: Y axis is inactive\n");
        return ERR_MC_AXIS_INACTIVE;
    }
    err_code_t err = mc_axis_exists(x) ? mc_wait_for_stop(rec, x) : 0;
    return err != 0 || !mc_axis_exists(y) ? err : mc_wait_for_stop(rec, y);
}

err_code_t wait_rp(mc_info_t* rec)
{
    // Both axes must exist and be active before either is waited for.
    err_code_t err = check_axis(rec, rec->r_axis);
    if (err == 0)
        err = check_axis(rec, rec->p_axis);
    if (err == 0)
        err = mc_wait_for_stop(rec, rec->r_axis);
    return err != 0 ? err : mc_wait_for_stop(rec, rec->p_axis);
}

err_code_t set_lin_velocity(mc_info_t* rec, std::uint16_t axis, float v, float* set)
{
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return err;
    if (!mc_axis_exists(axis))
        return ERR_MC_INVALID_AXIS;
    const mc_axis_t& a = rec->axis[axis];
    // Target velocity times this rate gives the controller count. Example: pitch 4, steps 200,
    // microsteps 10, divisor 1 gives rate 32.768, and v = 2 gives n = 66.036, count 66, reported
    // back as about 2.0142.
    double rate = static_cast<double>(a.pitch) * a.steps * a.microsteps * a.divisor * 32768.0 / 8000000.0;
    double n = static_cast<double>(v) * rate + 0.5;
    // The controller takes a 16-bit count; a larger one would wrap into
    // another speed.
    if (!(rate > 0) || !(n >= 0 && n < 65536.0))
        return ERR_PARAM_OUT_OF_RANGE;
    std::uint16_t count = static_cast<std::uint16_t>(n);
    err = mc_ops.mc_set_velocity(rec, axis, count);
    if (err == 0 && set != nullptr)
        *set = static_cast<float>(count / rate);
    return err;
}

} // namespace

bool mc_in_range(mc_info_t* rec, std::uint16_t axis, float x)
{
    // A target that is not given is always in range, even without a record.
    if (x >= FLT_MAX)
        return true;
    if (rec == nullptr || !mc_axis_exists(axis))
        return false;
    const mc_axis_t& a = rec->axis[axis];
    // An axis with home type 5, or with equal min and max, has no range limit.
    if (a.home_type == 5 || a.min == a.max)
        return true;
    return a.min - range_tolerance <= x && x <= a.max + range_tolerance;
}

err_code_t mc_points(mc_info_t* rec, float targets[8])
{
    // Reports here as well, so a failure inside mc_point or mc_coordinate is printed twice, once
    // with each prefix.
    err_code_t err = rec != nullptr && targets != nullptr ? points(rec, targets) : ERR_MC_NOT_AVAIL;
    return report(err, "mc_points: %s\n");
}

err_code_t mc_point(mc_info_t* rec, std::uint16_t axis, float target)
{
    err_code_t err = ERR_MC_INVALID_AXIS;
    if (mc_axis_exists(axis)) {
        // Only the asked axis has a target; every other entry is the "not given" marker.
        float t[8] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
        t[axis] = target;
        err = mc_points(rec, t);
    }
    return report(err, "mc_point() failed - %s\n");
}

err_code_t mc_coordinate(mc_info_t* rec, std::uint16_t axis1, std::uint16_t axis2, float target1,
                         float target2)
{
    err_code_t err = 0;
    // The axes must exist here before they index the array; checks of activity and range come
    // later in mc_points.
    if (!mc_axis_exists(axis1)) {
        gl_PrintHook("mc_coordinate: axis1=%d does not exist\n", axis1);
        err = ERR_MC_INVALID_AXIS;
    } else if (!mc_axis_exists(axis2)) {
        gl_PrintHook("mc_coordinate: axis2=%d does not exist\n", axis2);
        err = ERR_MC_INVALID_AXIS;
    } else {
        float t[8] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
        t[axis1] = target1;
        t[axis2] = target2;
        err = mc_points(rec, t);
    }
    return report(err, "mc_coordinate() failed - %s\n");
}

err_code_t mc_move_axis_abs(mc_info_t* rec, int axis, int unit, double target, bool wait)
{
    err_code_t err = rec == nullptr ? ERR_MC_NOT_AVAIL
                     : axis < 0     ? ERR_MC_INVALID_AXIS
                                    : check_axis(rec, static_cast<std::uint16_t>(axis));
    // A negative unit means the target is in counts, converted to axis units before the move. Any
    // other unit leaves the target as it is.
    if (err == 0 && unit < 0) {
        // A target in counts: it must fit the counter, and the axis must
        // have a reference to convert it against.
        if (rec->axis[axis].home == 0)
            err = ERR_MC_NO_HOME;
        else if (!(target >= INT32_MIN && target <= INT32_MAX))
            err = ERR_PARAM_OUT_OF_RANGE;
        else {
            target =
                mc_counts_to_units(rec, static_cast<std::uint16_t>(axis), static_cast<std::int32_t>(target));
            // A conversion result that is not given counts as out of range.
            if (!given(target))
                err = ERR_MC_RANGE;
        }
    }
    if (err == 0)
        err = move_one_abs(rec, static_cast<std::uint16_t>(axis), target, wait);
    return report(err, "mc_move_axis_abs failed: %s\n");
}

err_code_t mc_move_xy_abs(mc_info_t* rec, double x, double y, bool wait)
{
    return report(rec != nullptr ? move_xy(rec, x, y, wait) : ERR_MC_NOT_AVAIL,
                  "mc_move_xy_abs failed: %s\n");
}

err_code_t mc_move_z_abs(mc_info_t* rec, double z, bool wait)
{
    return report(rec != nullptr ? move_one_abs(rec, rec->z_axis, z, wait) : ERR_MC_NOT_AVAIL,
                  "mc_move_z_abs failed: %s\n");
}

err_code_t mc_move_t_abs(mc_info_t* rec, double t, bool wait)
{
    return report(rec != nullptr ? move_one_abs(rec, rec->t_axis, t, wait) : ERR_MC_NOT_AVAIL,
                  "mc_move_t_abs failed: %s\n");
}

err_code_t mc_move_rp_abs(mc_info_t* rec, double roll, double pitch, bool wait)
{
    return report(rec != nullptr ? move_rp(rec, roll, pitch, wait) : ERR_MC_NOT_AVAIL,
                  "mc_move_rp_abs failed: %s\n");
}

err_code_t mc_adjust_axis(mc_info_t* rec, std::uint16_t axis, double delta, double overshoot, bool wait)
{
    // The one wrapper that prints nothing on failure.
    return rec != nullptr ? adjust(rec, axis, delta, overshoot, wait) : ERR_MC_NOT_AVAIL;
}

err_code_t mc_adjust_roll(mc_info_t* rec, double delta, double overshoot, bool wait)
{
    return report(rec != nullptr ? adjust(rec, rec->r_axis, delta, overshoot, wait) : ERR_MC_NOT_AVAIL,
                  "mc_adjust_roll failed: %s\n");
}

err_code_t mc_adjust_pitch(mc_info_t* rec, double delta, double overshoot, bool wait)
{
    return report(rec != nullptr ? adjust(rec, rec->p_axis, delta, overshoot, wait) : ERR_MC_NOT_AVAIL,
                  "mc_adjust_pitch failed: %s\n");
}

err_code_t mc_adjust_focus(mc_info_t* rec, double delta)
{
    return report(rec != nullptr ? adjust_focus(rec, delta) : ERR_MC_NOT_AVAIL,
                  "mc_adjust_focus failed: %s\n");
}

err_code_t mc_adjust_tilt(mc_info_t* rec, double roll_delta, double pitch_delta, double roll_overshoot,
                          double pitch_overshoot, bool wait)
{
    err_code_t err = adjust_tilt(rec, roll_delta, pitch_delta, roll_overshoot, pitch_overshoot, wait);
    return report(err, "mc_adjust_tilt failed: %s\n");
}

err_code_t mc_wait_for_stop(mc_info_t* rec, std::uint16_t axis)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    // MC_ALL_AXES watches every axis; MC_CONTROLLER and larger values are rejected.
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    // Only a single named axis must be active and free of the joystick. With MC_ALL_AXES, such
    // axes are skipped by poll_axes.
    if (axis < MC_N_AXES) {
        if (rec->axis[axis].active == 0) {
            gl_PrintHook("mc_wait_for_stop: axis inactive\n");
            return ERR_MC_AXIS_INACTIVE;
        }
        if (rec->axis[axis].joy_on != 0) {
            gl_PrintHook("mc_wait_for_stop: joy on\n");
            return ERR_MC_MISC;
        }
    }
    std::uint16_t first = axis == MC_ALL_AXES ? 0 : axis;
    std::uint16_t last = axis == MC_ALL_AXES ? MC_N_AXES - 1 : axis;
    // Timers start at zero for each wait.
    std::time_t timers[8] = {};
    for (;;) {
        bool still_moving = false;
        err_code_t err = poll_axes(rec, first, last, timers, still_moving);
        if (err != 0 || !still_moving)
            return err;
        // Asked only between polls while some axis is still moving. The abort stops every axis,
        // not just the watched ones.
        if (u_abort_requested()) {
            mc_ops.mc_stop(rec, MC_ALL_AXES);
            u_sleep(abort_settle_ms);
            return ERR_HAVENROW_ABORTED;
        }
        settle(rec);
    }
}

err_code_t mc_wait_rp(mc_info_t* rec)
{
    return report(rec != nullptr ? wait_rp(rec) : ERR_MC_NOT_AVAIL, "mc_wait_rp failed: %s\n");
}

err_code_t mc_wait_xy(mc_info_t* rec)
{
    return report(rec != nullptr ? wait_xy(rec) : ERR_MC_NOT_AVAIL, "mc_wait_xy failed: %s\n");
}

err_code_t mc_wait_z(mc_info_t* rec)
{
    return report(rec != nullptr ? wait_named(rec, rec->z_axis) : ERR_MC_NOT_AVAIL, "mc_wait_z failed: %s\n");
}

err_code_t mc_wait_t(mc_info_t* rec)
{
    return report(rec != nullptr ? wait_named(rec, rec->t_axis) : ERR_MC_NOT_AVAIL, "mc_wait_t failed: %s\n");
}

err_code_t mc_set_lin_velocity(mc_info_t* rec, std::uint16_t axis, float velocity, float* set)
{
    // Cleared first, so a failure leaves 0 in *set.
    if (set != nullptr)
        *set = 0;
    return report(set_lin_velocity(rec, axis, velocity, set), "mc_set_lin_velocity() failed - %s\n");
}
