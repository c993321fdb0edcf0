// The PMAC driver's joystick hand-over, stop, homing and stage clamp.
#include <cfloat>
#include <cstdio>

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/drivers/pmac_access.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/drivers/pmac_vars.h"
#include "motion/mc_ops.h"
#include "motion/mc_status.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"
#include "platform/state_reset.h"

namespace {

// Motor, motor configuration, general, joystick and action ids.
constexpr int MOTOR_LIMIT_FLAGS = 25;
// Variable ids passed to the accessors of motor, motor configuration, general, joystick and action
// variables.
constexpr int MOTOR_JOY_STATE = 51;
constexpr int MOTOR_COORD_SYSTEM = 62;
constexpr int MOTOR_PARK_STATE = 118;
constexpr int MCFG_PARK_ENABLE = 49;
constexpr int GEN_HOME_MOTORS = 19;
constexpr int GEN_HOME_DONE = 20;
constexpr int GEN_HOME_GOOD = 21;
constexpr int GEN_CLAMP_MASK = 56;
constexpr int GEN_CLAMP_MOTORS = 57;
constexpr int GEN_AUTO_FOCUS_ZERO = 63;
constexpr int GEN_AUTO_STATE = 60;
constexpr int JOY_ON_MASK = 0;
constexpr int JOY_MOTORS = 1;
constexpr int ACTION_CODE = 0;
constexpr int ACTION_BUSY = 1;

// Action numbers passed to mc_pmac_run_action.
constexpr int ACTION_HOMING_DONE = 5;
constexpr int ACTION_STOP = 6;
constexpr int ACTION_JOYSTICK = 9;
constexpr int ACTION_HOME = 14;
constexpr int ACTION_CLAMP = 24;
// The action code that stop compares against to tell whether a homing is in progress.
constexpr long CODE_HOMING = 11;
// ANDed with a motor's limit flags to clear every bit this mask lacks, keeping the rest.
constexpr long LIMIT_FLAGS_KEPT = 0xFDFFFF;
// The bit of the action busy word that finish_homing_of_stopped clears once every homed motor is
// done.
constexpr long BUSY_HOMING = 0x800;
// The park enable bit that check_park needs before it reads the park state. Without it, the clamp
// result goes unchecked.
constexpr long PARK_CAPABLE = 0x400;
// When set in the park state, the motor is unclamped; when clear, it is clamped.
constexpr long PARK_UNCLAMPED = 2;
// All bits set, so a mask of every motor.
constexpr long ALL_MOTORS = -1;
// The joystick_state value with bits 0 to 5 set, written when every joystick is turned on.
constexpr std::uint8_t PMAC_ALL_JOYSTICKS = 0x3F;
constexpr std::uint16_t PMAC_HOME_TYPE_USER_ZERO = 5;
// 100 polls of at least 500 ms each wait about 50 s for homing. When the Z axis is among the axes,
// 240 polls wait about 120 s.
constexpr int PMAC_HOME_POLLS = 100;
constexpr int HOME_POLLS_Z = 240;
constexpr unsigned PMAC_HOME_POLL_MS = 500;
constexpr unsigned PMAC_STOP_SETTLE_MS = 250;

// Both texts are exactly 80 characters, as the assert checks, so mc_pmac_format_display copies
// them unchanged rather than centring them.
const char BLANK_TEXT[] = "                                                                                ";
const char HOST_CONTROL_TEXT[] =
    "************* HOST CONTROL ************************** HOST CONTROL *************";
static_assert(sizeof BLANK_TEXT == MC_PMAC_DISPLAY_COLS + 1 &&
              sizeof HOST_CONTROL_TEXT == MC_PMAC_DISPLAY_COLS + 1);

// The joystick queue, shared by every record of the process.
struct joy_queue_t {
    // queued holds the motor bits that have a joystick change waiting. on holds the bits among
    // them to turn on; any queued bit not in on turns off.
    long queued = 0;
    long on = 0;
};
joy_queue_t joy_queue;

// Clears the queue through the state registration below.
void reset_queue() { joy_queue = {}; }

const bool joy_queue_registered = pf_state_register("PMAC joystick queue", reset_queue, PF_STATE_SETTINGS);

// Joystick state 2 or 3 reads as on, 0 or 1 as off. Any other value, such as the -1 preset, counts
// as neither, so it fails both checks.
bool joy_is_on(long state) { return state == 2 || state == 3; }
bool joy_is_off(long state) { return state == 0 || state == 1; }

// The axis that drives motor n, or MC_AXIS_NOT_FOUND.
std::uint16_t axis_of_motor(const mc_info_t* m, int motor)
{
    // Gives the first axis driven by that motor.
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a)
        if (m->axis[a].motor_num == motor)
            return a;
    return MC_AXIS_NOT_FOUND;
}

// The motor mask of an axis argument; an axis without a motor has none and
// is refused before anything goes to the board.
err_code_t mask_of(const mc_info_t* m, std::uint16_t axis, long* mask)
{
    // MC_ALL_AXES maps to every motor. An index above it is invalid, and an axis without a motor
    // gives mask 0, which is refused as inactive.
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    *mask = axis == MC_ALL_AXES ? ALL_MOTORS : mc_pmac_motor_bit(m->axis[axis]);
    return *mask != 0 ? 0 : ERR_MC_AXIS_INACTIVE;
}

// Hands the masks over and runs the action.
err_code_t run_with_masks(mc_info_t* m, int put_first_id, long first, int put_second_id, long second,
                          bool joystick, int action)
{
    // Writes the first mask, then the second, then runs the action. The first failure stops the
    // rest.
    err_code_t err = joystick ? mc_pmac_put_joy_var_long(m, put_first_id, first)
                              : mc_pmac_put_general_var_long(m, put_first_id, first);
    if (err == 0)
        err = joystick ? mc_pmac_put_joy_var_long(m, put_second_id, second)
                       : mc_pmac_put_general_var_long(m, put_second_id, second);
    if (err == 0)
        err = mc_pmac_run_action(m, action, true, true, MC_PMAC_ACTION_TIMEOUT_MS);
    return err;
}

// Clears the controller word, then runs with the masks; a controller word
// left non-zero is refused with fault.
err_code_t run_masked_action(mc_info_t* m, int put_first_id, long first, int put_second_id, long second,
                             bool joystick, int action, err_code_t fault)
{
    // The controller word is cleared first, so a non-zero word after the action comes from this
    // action.
    err_code_t err = mc_pmac_put_general_var_long(m, MC_PMAC_GEN_CONTROLLER_WORD, 0);
    if (err == 0)
        err = run_with_masks(m, put_first_id, first, put_second_id, second, joystick, action);
    long word = 0;
    if (err == 0)
        err = mc_pmac_get_general_var_long(m, MC_PMAC_GEN_CONTROLLER_WORD, &word);
    return err != 0 ? err : word != 0 ? fault : 0;
}

// on_mask picks which of the given motors turn on. Passing 0 turns them all off.
err_code_t joystick_action(mc_info_t* m, long on_mask, long motors)
{
    return run_masked_action(m, JOY_ON_MASK, on_mask, JOY_MOTORS, motors, true, ACTION_JOYSTICK,
                             ERR_MC_JOYSTICK_ENABLE);
}

// axis must be below 8, or the shift falls outside the 8-bit state.
void set_state_bit(mc_info_t* m, std::uint16_t axis, bool on)
{
    if (on)
        m->joystick_state |= static_cast<std::uint8_t>(1u << axis);
    else
        m->joystick_state &= static_cast<std::uint8_t>(~(1u << axis));
}

// What the controller now does with the axis: the joystick's position is not ours.
void note_joystick(mc_info_t* m, std::uint16_t axis, bool on)
{
    // Enabling the joystick marks the counts unknown, because the controller, not the host, now
    // moves the axis.
    mc_axis_t& a = m->axis[axis];
    a.joy_on = on ? 1 : 0;
    if (on)
        a.counts = MC_COUNTS_UNKNOWN;
    set_state_bit(m, axis, on);
}

// Checks the joystick state of one axis after the action. A failed read
// prints read_fail with the label; a wrong state prints the axis line.
err_code_t verify_axis(mc_info_t* m, std::uint16_t axis, bool on, const char* read_fail)
{
    const mc_axis_t& a = m->axis[axis];
    long state = -1;
    if (err_code_t err = mc_pmac_get_motor_var_long(m, MOTOR_JOY_STATE, a.motor_num, &state)) {
        gl_PrintHook(read_fail, a.label, err_name(err));
        return err;
    }
    if (on ? joy_is_on(state) : joy_is_off(state))
        return 0;
    gl_PrintHook(on ? "Axis %c failed to enable joystick\n" : "Axis %c failed to disable joystick\n",
                 a.label);
    return ERR_MC_JOYSTICK_ENABLE;
}

err_code_t set_joystick(mc_info_t* m, std::uint16_t axis, bool on)
{
    if (err_code_t err = mc_check_ready(m))
        return err;
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    // A single axis already in the requested state only has its state bit synced; nothing goes to
    // the board. MC_ALL_AXES always goes to the board.
    if (axis < MC_ALL_AXES && (m->axis[axis].joy_on != 0) == on) {
        set_state_bit(m, axis, on);
        return 0;
    }
    long mask = 0;
    if (err_code_t err = mask_of(m, axis, &mask))
        return err;
    if (err_code_t err = joystick_action(m, on ? mask : 0, mask))
        return err;
    const char* read_fail = on ? "mc_enable_joy() failed getting joystick state for %c - %s\n"
                               : "mc_disble_joy() failed getting joystick state for %c - %s\n";
    if (axis < MC_ALL_AXES) {
        if (err_code_t err = verify_axis(m, axis, on, read_fail))
            return err;
        note_joystick(m, axis, on);
        // Enabling a single axis blanks the pendant display. Disabling a single axis leaves the
        // display unchanged.
        return on ? mc_fkey_label_pmac(m, BLANK_TEXT) : 0;
    }
    if (!on)
        read_fail = "mc_disable_joy() failed getting joystick state for %c - %s\n";
    err_code_t first = 0;
    // Every usable axis is checked, so each failure gets printed, but only the first error is
    // returned.
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
        if (!mc_pmac_axis_usable(m->axis[a]))
            continue;
        err_code_t err = verify_axis(m, a, on, read_fail);
        if (first == 0)
            first = err;
    }
    if (first != 0)
        return first;
    // Every axis record is updated, including axes without a motor.
    for (mc_axis_t& a : m->axis) {
        a.joy_on = on ? 1 : 0;
        if (on)
            a.counts = MC_COUNTS_UNKNOWN;
    }
    m->joystick_state = on ? PMAC_ALL_JOYSTICKS : 0;
    // Enabling every joystick blanks the display. Disabling them shows the host control text.
    return mc_fkey_label_pmac(m, on ? BLANK_TEXT : HOST_CONTROL_TEXT);
}

// Executes the queue: one action, then every queued motor checked; the
// record follows what each motor reports.
err_code_t execute_queue(mc_info_t* m)
{
    // The queue is copied and cleared before anything is sent, so it is empty afterwards even when
    // the action fails.
    joy_queue_t q = joy_queue;
    joy_queue = {};
    if (q.queued == 0)
        return 0;
    // The controller word carries the kill switch: the queue neither clears
    // it nor judges by it; the motors' own states tell the outcome.
    if (err_code_t err = run_with_masks(m, JOY_ON_MASK, q.on, JOY_MOTORS, q.queued, true, ACTION_JOYSTICK))
        return err;
    err_code_t first = 0;
    for (int motor = 1; motor <= MC_N_AXES; ++motor) {
        // For example, motor 3 gives bit 0x4.
        long bit = 1L << (motor - 1);
        if ((q.queued & bit) == 0)
            continue;
        bool on = (q.on & bit) != 0;
        // A motor with no axis is still checked, and its failures are printed by motor number.
        std::uint16_t axis = axis_of_motor(m, motor);
        long state = -1;
        err_code_t err = mc_pmac_get_motor_var_long(m, MOTOR_JOY_STATE, motor, &state);
        if (err != 0) {
            if (axis != MC_AXIS_NOT_FOUND)
                gl_PrintHook("mc_queue_joystick() failed getting joystick state for %c - %s\n",
                             m->axis[axis].label, err_name(err));
            else
                gl_PrintHook("mc_queue_joystick() failed getting joystick state for motor #%d - %s\n", motor,
                             err_name(err));
        } else if (on ? !joy_is_on(state) : !joy_is_off(state)) {
            if (axis != MC_AXIS_NOT_FOUND)
                gl_PrintHook(on ? "Axis %c failed to enable joystick\n"
                                : "Axis %c failed to disable joystick\n",
                             m->axis[axis].label);
            else
                gl_PrintHook(on ? "Motor #%d failed to enable joystick\n"
                                : "Motor #%d failed to disable joystick\n",
                             motor);
            err = ERR_MC_JOYSTICK_ENABLE;
        } else if (axis != MC_AXIS_NOT_FOUND) {
            note_joystick(m, axis, on);
        }
        // Keeps the first error but goes on checking the remaining motors.
        if (first == 0)
            first = err;
    }
    return first;
}

err_code_t queue_joystick(mc_info_t* m, std::uint16_t axis, int operation)
{
    if (err_code_t err = mc_check_ready(m))
        return err;
    if (operation < MC_JOY_QUEUE_ON || operation > MC_JOY_QUEUE_CLEAR)
        return ERR_PARAM_OUT_OF_RANGE;
    switch (operation) {
    case MC_JOY_QUEUE_ON:
    case MC_JOY_QUEUE_OFF: {
        // Queuing needs a single axis. An axis without a motor adds bit 0, which queues nothing
        // and still returns 0.
        if (axis >= MC_ALL_AXES)
            return ERR_MC_INVALID_AXIS;
        long bit = mc_pmac_motor_bit(m->axis[axis]);
        joy_queue.queued |= bit;
        if (operation == MC_JOY_QUEUE_ON)
            joy_queue.on |= bit;
        return 0;
    }
    case MC_JOY_QUEUE_EXECUTE:
        return execute_queue(m);
    // The range check above leaves only MC_JOY_QUEUE_CLEAR here.
    default:
        joy_queue = {};
        return 0;
    }
}

// The homing bookkeeping of the motion program, for motors stopped while
// it homes: their limit flags back, and done once every homed motor is.
err_code_t finish_homing_of_stopped(mc_info_t* m, std::uint16_t axis, bool all)
{
    // homing is the mask of motors the homing was asked for.
    long homing = 0;
    if (err_code_t err = mc_pmac_get_general_var_long(m, GEN_HOME_MOTORS, &homing))
        return err;
    auto clear_limit_flag = [m](int motor) {
        long flags = 0;
        err_code_t err = mc_pmac_get_motor_var_long(m, MOTOR_LIMIT_FLAGS, motor, &flags);
        return err != 0 ? err
                        : mc_pmac_put_motor_var_long(m, MOTOR_LIMIT_FLAGS, motor, flags & LIMIT_FLAGS_KEPT);
    };
    long done = 0;
    // Stopping every axis counts all homed motors as done and restores their limit flags. A single
    // axis adds its own motor bit to the done mask that was read.
    if (all) {
        for (const mc_axis_t& a : m->axis) {
            if (a.limit_sw && (mc_pmac_motor_bit(a) & homing) != 0) {
                if (err_code_t err = clear_limit_flag(a.motor_num))
                    return err;
            }
        }
        done = homing;
    } else {
        const mc_axis_t& a = m->axis[axis];
        if (a.limit_sw) {
            if (err_code_t err = clear_limit_flag(a.motor_num))
                return err;
        }
        if (err_code_t err = mc_pmac_get_general_var_long(m, GEN_HOME_DONE, &done))
            return err;
        done |= mc_pmac_motor_bit(a);
    }
    if (err_code_t err = mc_pmac_put_general_var_long(m, GEN_HOME_DONE, done))
        return err;
    // For example, with homing 0x5 and done 0x1, stopping motor 3 adds 0x4, giving 0x5. That
    // equals homing, so the homing is finished: the busy bit is cleared, the action code is zeroed
    // and the homing done action runs.
    if (done != homing)
        return 0;
    long busy = 0;
    err_code_t err = mc_pmac_get_action_var_long(m, ACTION_BUSY, &busy);
    if (err == 0)
        err = mc_pmac_put_action_var_long(m, ACTION_BUSY, busy & ~BUSY_HOMING);
    if (err == 0)
        err = mc_pmac_put_action_var_long(m, ACTION_CODE, 0);
    return err != 0 ? err : mc_pmac_run_action(m, ACTION_HOMING_DONE, true, true, MC_PMAC_ACTION_TIMEOUT_MS);
}

err_code_t stop(mc_info_t* m, std::uint16_t axis)
{
    if (err_code_t err = mc_check_ready(m))
        return err;
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    std::int32_t board = 0;
    if (err_code_t err = mc_pmac_get_device(m, &board))
        return err;
    long cs = 0;
    // The stop covers everything when every axis is asked for, when the axis has no motor, when
    // the coordinate system read fails, or when that system is 0.
    bool all = axis == MC_ALL_AXES || m->axis[axis].motor_num == 0;
    if (!all) {
        if (err_code_t err =
                mc_pmac_get_motor_var_long(m, MOTOR_COORD_SYSTEM, m->axis[axis].motor_num, &cs)) {
            gl_PrintHook(
                "mc_stop_pmac() warning - Failed to get C.S. for axis %c.  Stopping all axes.  Error: %s\n",
                m->axis[axis].label, err_name(err));
            all = true;
        }
        all = all || cs == 0;
    }
    // The single-character command stops everything. Otherwise the command addresses the axis's
    // coordinate system; for example, cs 2 gives "&2 A".
    char command[32] = "\x01";
    if (!all)
        std::snprintf(command, sizeof command, "&%ld A", cs);
    if (err_code_t err = mc_pmac_send_cmd(board, command, nullptr, &m->state))
        return err;
    long code = 0;
    if (err_code_t err = mc_pmac_get_action_var_long(m, ACTION_CODE, &code))
        return err;
    // A stop that interrupts homing first settles the homing bookkeeping, so the homing done
    // action can still run.
    if (code == CODE_HOMING) {
        if (err_code_t err = finish_homing_of_stopped(m, axis, all))
            return err;
    }
    return mc_pmac_run_action(m, ACTION_STOP, true, false, MC_PMAC_ACTION_TIMEOUT_MS);
}

} // namespace

err_code_t mc_enable_joy_pmac(mc_info_t* m, std::uint16_t axis)
{
    return mc_pmac_fail("mc_enable_joy", set_joystick(m, axis, true));
}

err_code_t mc_disable_joy_pmac(mc_info_t* m, std::uint16_t axis)
{
    return mc_pmac_fail("mc_disable_joy", set_joystick(m, axis, false));
}

err_code_t mc_queue_joystick_pmac(mc_info_t* m, std::uint16_t axis, int operation)
{
    return mc_pmac_fail("mc_queue_joystick_pmac", queue_joystick(m, axis, operation));
}

err_code_t mc_stop_pmac(mc_info_t* m, std::uint16_t axis)
{
    return mc_pmac_fail("mc_stop_pmac", stop(m, axis));
}

namespace {

const char QUEUE_FAILED[] = "mc_home_multiple_axes_pmac: error queuing joysticks, axis %d\n";
const char EXECUTE_FAILED[] = "mc_home_multiple_axes_pmac: error executing queue_joystick\n";

struct homing_t {
    // member marks the axes this call homes. user_zero and pos are filled only for members and
    // read only for them. mask holds their motor bits. queued means joystick offs are queued but
    // not yet executed. changed means the joysticks were turned off.
    bool member[MC_N_AXES] = {};
    float user_zero[MC_N_AXES];
    float pos[MC_N_AXES];
    long mask = 0;
    int poll_limit = PMAC_HOME_POLLS;
    bool queued = false;
    bool changed = false;
};

// Stops every axis and waits 250 ms. The result of the stop is ignored; mc_stop_pmac prints its
// own failure.
err_code_t stop_all_and_settle(mc_info_t* m, err_code_t result)
{
    mc_stop_pmac(m, MC_ALL_AXES);
    u_sleep(PMAC_STOP_SETTLE_MS);
    return result;
}

err_code_t prepare_homing(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count, homing_t* h)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t a = axes[i];
        // Indices of MC_N_AXES and above, MC_ALL_AXES among them, are skipped.
        if (a >= MC_N_AXES)
            continue;
        mc_axis_t& x = m->axis[a];
        // An unusable axis refuses the whole request. Earlier axes are already queued off and
        // unmarked as homed, and h->queued lets give_joysticks_back clear the queue.
        if (!mc_pmac_axis_usable(x))
            return ERR_MC_AXIS_INACTIVE;
        h->member[a] = true;
        if (err_code_t err = mc_queue_joystick_pmac(m, a, MC_JOY_QUEUE_OFF)) {
            gl_PrintHook(QUEUE_FAILED, a);
            return err;
        }
        h->queued = true;
        h->user_zero[a] = FLT_MAX;
        h->pos[a] = FLT_MAX;
        // A user-zero axis homed with its user zero set keeps that zero and p plus the zero. For
        // example, p 1.5 and zero 10 give pos 11.5, and rebase later sets the zero to 10 - 11.5 =
        // -1.5.
        if (x.home_type == PMAC_HOME_TYPE_USER_ZERO && x.home && mc_user_zero_is_set(m, a)) {
            float p = 0;
            if (err_code_t err = mc_get_pos(m, a, &p))
                return err;
            h->user_zero[a] = mc_get_user_zero(m, a);
            h->pos[a] = p + h->user_zero[a];
        }
        h->mask |= mc_pmac_motor_bit(x);
        // Cleared before homing, so a failed homing leaves the axis unhomed.
        x.home = 0;
        if (a == m->z_axis)
            h->poll_limit = HOME_POLLS_Z;
    }
    return 0;
}

err_code_t wait_for_home_done(mc_info_t* m, const homing_t& h)
{
    int polls = 0;
    long done = 0;
    // Each poll checks for an abort, which stops everything, and for the kill switch, which
    // returns without stopping. The 500 ms sleep also follows the poll that finds homing done.
    do {
        ++polls;
        done = 255;
        if (err_code_t err = mc_pmac_get_general_var_long(m, GEN_HOME_DONE, &done))
            return err;
        if (u_abort_requested())
            return stop_all_and_settle(m, ERR_HAVENROW_ABORTED);
        std::uint16_t controller = 0;
        if (err_code_t err = mc_get_error_pmac(m, MC_CONTROLLER, &controller))
            return err;
        if (controller == MC_PMAC_KILL_SWITCH_ERROR)
            return ERR_MC_KILL_SWITCH;
        u_sleep(PMAC_HOME_POLL_MS);
    } while (polls < h.poll_limit && (done & h.mask) != h.mask);
    // A timeout stops every axis and reports ERR_MC_CANT_FIND_HOME. With an empty mask the loop
    // ends after one poll and succeeds.
    return (done & h.mask) == h.mask ? 0 : stop_all_and_settle(m, ERR_MC_CANT_FIND_HOME);
}

// The last try asks each motor itself, after showing what the axes report.
err_code_t ask_motors(mc_info_t* m, const homing_t& h, long* good)
{
    std::uint16_t status[MC_N_AXES];
    std::uint16_t error[MC_N_AXES];
    if (err_code_t err = mc_get_status_pmac(m, MC_ALL_AXES, status)) {
        gl_PrintHook("mc_find_home_pmac failed to get the status of the motors\n");
        return err;
    }
    if (err_code_t err = mc_get_error_pmac(m, MC_ALL_AXES, error)) {
        gl_PrintHook("mc_find_home_pmac failed to get the error of the motors\n");
        return err;
    }
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a)
        if ((mc_pmac_motor_bit(m->axis[a]) & h.mask) != 0)
            gl_PrintHook("\tAxis %c status: %s\n", m->axis[a].label, mc_status_str(status[a], error[a]));
    // Motor n + 1 belongs to bit n. A home state of 0 is read once more before it counts as not
    // homed. good keeps the bits it already had.
    for (int n = 0; n < MC_N_AXES; ++n) {
        if ((h.mask & (1L << n)) == 0)
            continue;
        long state = 0;
        err_code_t err = mc_pmac_get_motor_var_long(m, MC_PMAC_MOTOR_HOME_STATE, n + 1, &state);
        if (err == 0 && state == 0)
            err = mc_pmac_get_motor_var_long(m, MC_PMAC_MOTOR_HOME_STATE, n + 1, &state);
        if (err != 0)
            return err;
        if (state != 0)
            *good |= 1L << n;
    }
    return 0;
}

err_code_t check_home_good(mc_info_t* m, const homing_t& h)
{
    const char* line = "mc_find_home_pmac after try #%d: find_home_bits 0x%08X, home_ok_bits 0x%08X\n";
    long good = 0;
    // The home good variable is read twice, with a printed line after each miss. The third try
    // asks the motors themselves.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (err_code_t err = mc_pmac_get_general_var_long(m, GEN_HOME_GOOD, &good))
            return err;
        if ((good & h.mask) == h.mask)
            return 0;
        gl_PrintHook(line, attempt, static_cast<unsigned>(h.mask), static_cast<unsigned>(good));
    }
    if (err_code_t err = ask_motors(m, h, &good))
        return err;
    gl_PrintHook(line, 3, static_cast<unsigned>(h.mask), static_cast<unsigned>(good));
    if ((good & h.mask) == h.mask)
        return 0;
    gl_PrintHook("mc_find_home_pmac failed: find_home_bits 0x%08X, home_ok_bits 0x%08X\n",
                 static_cast<unsigned>(h.mask), static_cast<unsigned>(good));
    return ERR_MC_CANT_FIND_HOME;
}

err_code_t rebase(mc_info_t* m, const homing_t& h)
{
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
        if (!h.member[a])
            continue;
        // Every member is marked homed. A user-zero type axis also has its LUTs freed, and gets a
        // new user zero when one was kept.
        m->axis[a].home = 1;
        if (m->axis[a].home_type != PMAC_HOME_TYPE_USER_ZERO)
            continue;
        mc_free_axis_luts(m, a);
        if (h.user_zero[a] != FLT_MAX) {
            if (err_code_t err = mc_set_user_zero(m, a, h.user_zero[a] - h.pos[a]))
                return err;
        }
    }
    return 0;
}

err_code_t home(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count, homing_t* h)
{
    if (err_code_t err = prepare_homing(m, axes, count, h))
        return err;
    bool any = false;
    for (bool member : h->member)
        any = any || member;
    // The queued joystick offs are executed only when some axis was taken. After that nothing is
    // left queued, and the joysticks must be given back.
    if (any) {
        if (err_code_t err = mc_queue_joystick_pmac(m, 0, MC_JOY_QUEUE_EXECUTE)) {
            gl_PrintHook(EXECUTE_FAILED);
            return err;
        }
        h->queued = false;
        h->changed = true;
    }
    // Writes the motor mask, runs the home action, waits, checks the home good bits, then rebases.
    // The first failure stops the rest.
    err_code_t err = mc_pmac_put_general_var_long(m, GEN_HOME_MOTORS, h->mask);
    if (err == 0)
        err = mc_pmac_run_action(m, ACTION_HOME, true, false, MC_PMAC_ACTION_TIMEOUT_MS);
    if (err == 0)
        err = wait_for_home_done(m, *h);
    if (err == 0)
        err = check_home_good(m, *h);
    return err != 0 ? err : rebase(m, *h);
}

// Every outcome but the kill switch gives the joysticks back.
err_code_t give_joysticks_back(mc_info_t* m, const homing_t& h, err_code_t result)
{
    // The joysticks come back on only when they were turned off. Failures are printed, and the
    // first error is kept unless the result already holds one.
    if (h.changed && result != ERR_MC_KILL_SWITCH) {
        for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
            if (!h.member[a])
                continue;
            if (err_code_t err = mc_queue_joystick_pmac(m, a, MC_JOY_QUEUE_ON)) {
                gl_PrintHook(QUEUE_FAILED, a);
                result = result != 0 ? result : err;
            }
        }
        if (err_code_t err = mc_queue_joystick_pmac(m, 0, MC_JOY_QUEUE_EXECUTE)) {
            gl_PrintHook(EXECUTE_FAILED);
            result = result != 0 ? result : err;
        }
    }
    if (h.queued) {
        // The unwrapped queue_joystick is called here, so only this line is printed on failure.
        if (err_code_t err = queue_joystick(m, 0, MC_JOY_QUEUE_CLEAR)) {
            gl_PrintHook("mc_push_joystick() failed clearing joystick queue - %s\n", err_name(err));
            result = result != 0 ? result : err;
        }
    }
    return result;
}

} // namespace

// The int argument is not used. A fresh homing_t is built for each call.
err_code_t mc_home_multiple_axes_pmac(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count, int)
{
    err_code_t err = mc_check_ready(m);
    if (err != 0)
        return mc_pmac_fail("mc_home_multiple_axes_pmac", err);
    homing_t h;
    err = give_joysticks_back(m, h, home(m, axes, count, &h));
    return mc_pmac_fail("mc_home_multiple_axes_pmac", err);
}

err_code_t mc_find_home_pmac(mc_info_t* m, std::uint16_t axis)
{
    err_code_t err = mc_home_multiple_axes_pmac(m, &axis, 1, 0);
    if (err != 0)
        gl_PrintHook("mc_find_home_pmac failed: %s\n", err_name(err));
    return err;
}

// serial is passed on as the homing argument, which is unused, and the axis homed is m->z_axis.
err_code_t mc_z_home_pmac(mc_info_t* m, unsigned serial)
{
    if (err_code_t err = mc_pmac_fail("mc_z_home_pmac", mc_check_ready(m)))
        return err;
    std::uint16_t z = m->z_axis;
    err_code_t err = mc_home_multiple_axes_pmac(m, &z, 1, static_cast<int>(serial));
    if (err != 0)
        gl_PrintHook("mc_z_home_pmac failed: %s\n", err_name(err));
    return err;
}

namespace {

// Whether one axis's park state agrees with the request; ERR_MC_WRONG_VERSION
// from the park enable means the firmware cannot tell.
err_code_t check_park(mc_info_t* m, std::uint16_t axis, bool clamp)
{
    const mc_axis_t& a = m->axis[axis];
    long enable = 0;
    err_code_t err = mc_pmac_get_motor_config_var_long(m, MCFG_PARK_ENABLE, a.motor_num, &enable);
    // ERR_MC_WRONG_VERSION is returned without printing, and callers treat it as success.
    if (err == ERR_MC_WRONG_VERSION)
        return err;
    if (err != 0) {
        gl_PrintHook("mc_clamp_stage() failed getting park enable for %c - %s\n", a.label, err_name(err));
        return err;
    }
    if ((enable & PARK_CAPABLE) == 0)
        return 0;
    long park = 0;
    if ((err = mc_pmac_get_motor_var_long(m, MOTOR_PARK_STATE, a.motor_num, &park)) != 0) {
        gl_PrintHook("mc_clamp_stage() failed getting park stage for %c - %s\n", a.label, err_name(err));
        return err;
    }
    // For example, clamp true with the unclamped bit clear gives false != true, so the axis agrees
    // and 0 is returned.
    if (((park & PARK_UNCLAMPED) != 0) != clamp)
        return 0;
    gl_PrintHook(clamp ? "Axis %c failed to clamp\n" : "Axis %c failed to unclamp\n", a.label);
    return ERR_MC_CLAMP_STAGE;
}

err_code_t set_clamp(mc_info_t* m, std::uint16_t axis, bool clamp)
{
    if (err_code_t err = mc_check_ready(m))
        return err;
    long mask = 0;
    if (err_code_t err = mask_of(m, axis, &mask))
        return err;
    // The clamp mask is the axis mask when clamping and 0 when unclamping. The motor mask is
    // always the axis mask.
    if (err_code_t err = run_masked_action(m, GEN_CLAMP_MASK, clamp ? mask : 0, GEN_CLAMP_MOTORS, mask, false,
                                           ACTION_CLAMP, ERR_MC_CLAMP_STAGE))
        return err;
    if (axis < MC_ALL_AXES) {
        err_code_t err = check_park(m, axis, clamp);
        return err == ERR_MC_WRONG_VERSION ? 0 : err;
    }
    err_code_t first = 0;
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
        if (!mc_pmac_axis_usable(m->axis[a]))
            continue;
        err_code_t err = check_park(m, a, clamp);
        // The first ERR_MC_WRONG_VERSION stops the checking and gives 0.
        if (err == ERR_MC_WRONG_VERSION)
            return 0;
        if (first == 0)
            first = err;
    }
    return first;
}

err_code_t put_switch(mc_info_t* m, int id, long value, const char* function)
{
    err_code_t err = mc_check_ready(m);
    if (err == 0)
        err = mc_pmac_put_general_var_long(m, id, value);
    return mc_pmac_fail(function, err);
}

err_code_t auto_state_bit(mc_info_t* m, long bit, bool* on, const char* function)
{
    err_code_t err = mc_check_ready(m);
    long state = 0;
    if (err == 0)
        err = mc_pmac_get_general_var_long(m, GEN_AUTO_STATE, &state);
    // *on is written only when every step succeeds.
    if (err == 0)
        *on = (state & bit) != 0;
    return mc_pmac_fail(function, err);
}

} // namespace

err_code_t mc_clamp_stage_pmac(mc_info_t* m, std::uint16_t axis)
{
    return mc_pmac_fail("mc_clamp_stage", set_clamp(m, axis, true));
}

err_code_t mc_unclamp_stage_pmac(mc_info_t* m, std::uint16_t axis)
{
    return mc_pmac_fail("mc_clamp_stage", set_clamp(m, axis, false));
}

err_code_t mc_enable_auto_clamp_pmac(mc_info_t* m)
{
    return put_switch(m, MC_PMAC_GEN_AUTO_CLAMP, 1, "mc_enable_auto_clamp");
}

err_code_t mc_disable_auto_clamp_pmac(mc_info_t* m)
{
    return put_switch(m, MC_PMAC_GEN_AUTO_CLAMP, 0, "mc_disable_auto_clamp");
}

err_code_t mc_enable_auto_focus_pmac(mc_info_t* m)
{
    return put_switch(m, MC_PMAC_GEN_AUTO_FOCUS, 1, "mc_enable_auto_focus");
}

err_code_t mc_disable_auto_focus_pmac(mc_info_t* m)
{
    return put_switch(m, MC_PMAC_GEN_AUTO_FOCUS, 0, "mc_disable_auto_focus");
}

err_code_t mc_auto_focus_zero_set_pmac(mc_info_t* m)
{
    return put_switch(m, GEN_AUTO_FOCUS_ZERO, 1, "mc_auto_focus_zero_set");
}

err_code_t mc_auto_focus_zero_clear_pmac(mc_info_t* m)
{
    // Clearing writes -1, not 0.
    return put_switch(m, GEN_AUTO_FOCUS_ZERO, -1, "mc_auto_focus_zero_clear");
}

err_code_t mc_is_auto_focus_enabled_pmac(mc_info_t* m, bool* on)
{
    // Bit 1 of the auto state is the auto focus flag, and bit 4 the auto focus zero flag.
    return auto_state_bit(m, 1, on, "mc_is_auto_focus_enabled");
}

err_code_t mc_is_auto_focus_zero_set_pmac(mc_info_t* m, bool* on)
{
    return auto_state_bit(m, 4, on, "mc_is_auto_focus_zero_set");
}

err_code_t mc_is_stage_clamped_pmac(mc_info_t* m, std::uint16_t axis, bool* clamped)
{
    err_code_t err = mc_check_ready(m);
    if (err == 0 && axis >= MC_ALL_AXES)
        err = ERR_MC_INVALID_AXIS;
    // An axis that is inactive or has no motor keeps the unclamped preset and reads as not
    // clamped.
    long park = PARK_UNCLAMPED;
    if (err == 0 && mc_pmac_axis_usable(m->axis[axis]))
        err = mc_pmac_get_motor_var_long(m, MOTOR_PARK_STATE, m->axis[axis].motor_num, &park);
    if (err == 0)
        *clamped = (park & PARK_UNCLAMPED) == 0;
    return mc_pmac_fail("mc_is_stage_clamped", err);
}
