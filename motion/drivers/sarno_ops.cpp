/*
 * Implements the Sarno controller's slots of the motion driver table. Each operation checks its
 * axis against the driver's numbering, maps it to the controller's wire value with
 * mc_sarno_wire_axis and sends one formatted command line; queries also parse a reply line that
 * starts with the command's two-letter code. The cached axis records in mc_info_t (joystick flags,
 * counts, home, mode, velocity, acceleration, position reporting) are written after a command or
 * query succeeds. Several operations read those records first, to skip a command or to refuse one.
 * Each public function wraps a private worker and passes its error through mc_sarno_fail, which
 * logs a nonzero code and returns it unchanged. mc_fill_ops_sarno installs these functions into an
 * mc_ops_t.
 */
#include "motion/drivers/sarno_ops.h"

#include <cstdio>
#include <cstring>

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/sarno_driver.h"
#include "motion/drivers/sarno_link.h"
#include "motion/mc_ccl.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"

namespace {

// wire_all and wire_controller are the values mc_sarno_wire_axis sends for MC_ALL_AXES and
// MC_CONTROLLER. n_axes is the number of axis records the loops here walk.
constexpr std::uint16_t wire_all = MC_SARNO_WIRE_ALL;
constexpr std::uint16_t wire_controller = MC_SARNO_WIRE_CONTROLLER;
constexpr int n_axes = MC_SARNO_AXES;
constexpr std::size_t reply_size = MC_SARNO_LINE_SIZE;
// status_tries bounds the attempts of the status query. status_joystick is the status word that
// joystick_reported treats as joystick control. max_label caps a function-key label's length.
constexpr int status_tries = 5;
constexpr std::uint16_t status_joystick = 6;
constexpr std::size_t max_label = 64;

// 0..6 or 8, as most commands take them.
bool axis_or_all(std::uint16_t axis) { return axis <= wire_all || axis == MC_ALL_AXES; }

// True for a wire value naming a single axis record. False for the all and controller values,
// which the callers handle without a record.
bool one_axis(std::uint16_t wire) { return wire < n_axes; }

// Keeps a setting in the one axis record or in those of all six.
template <typename Keep> void keep(mc_info_t* m, std::uint16_t wire, Keep keep_one)
{
    // Records past n_axes are never touched, and a controller wire value matches no record, so
    // nothing is kept for it.
    for (int i = 0; i < n_axes; ++i)
        if (wire == wire_all || wire == i)
            keep_one(m->axis[i]);
}

// Shared by the setters: checks the axis and that value lies in 1..max, so zero is refused, then
// sends the code, wire axis and value. The callers update the records only when this returns 0.
err_code_t set_value(mc_info_t* m, std::uint16_t axis, std::uint16_t value, int cmd, std::uint16_t max)
{
    if (!axis_or_all(axis))
        return ERR_MC_INVALID_AXIS;
    if (value < 1 || value > max)
        return ERR_PARAM_OUT_OF_RANGE;
    return mc_sarno_send(m, "%2s %hu %hu ", mc_sarno_code(cmd), mc_sarno_wire_axis(axis), value);
}

// Eight outputs for all axes, one otherwise.
void preset(std::uint16_t wire, std::uint16_t* out, std::uint16_t value)
{
    // The caller's buffer must hold MC_N_AXES values when all axes are asked for, even though only
    // six axis words come back from the controller.
    int n = wire == wire_all ? MC_N_AXES : 1;
    for (int i = 0; i < n; ++i)
        out[i] = value;
}

// The words of an RS or RE reply: six axes and the controller.
bool parse_words(const char* line, std::uint16_t words[7])
{
    // Words missing from the reply leave the caller's preset values in place. The result only says
    // whether the code itself was read, and the callers here ignore it.
    char c[3];
    return std::sscanf(line, "%2s %hu %hu %hu %hu %hu %hu %hu", c, &words[0], &words[1], &words[2], &words[3],
                       &words[4], &words[5], &words[6]) >= 1;
}

// For all axes, the six axis words go to out[0..5] and extra fills the two slots after them (4 for
// status, 255 for errors). Otherwise one word is picked: wire 2 takes words[2], and the controller
// takes the seventh word.
void deliver(std::uint16_t wire, const std::uint16_t words[7], std::uint16_t* out, std::uint16_t extra)
{
    if (wire == wire_all) {
        for (int i = 0; i < n_axes; ++i)
            out[i] = words[i];
        out[6] = out[7] = extra;
    } else {
        // The controller's word follows the six axis words.
        out[0] = words[wire == wire_controller ? n_axes : wire];
    }
}

// Whether the axis (or every active one, for all) reports the joystick.
bool joystick_reported(const mc_info_t* m, std::uint16_t wire, const std::uint16_t* status, bool every)
{
    // A single axis or controller query delivered one value, so only status[0] is tested.
    if (wire != wire_all)
        return status[0] == status_joystick;
    // Only active axes count. With every true, the first active axis not showing the joystick
    // status fails the check; with every false, the first active axis showing it passes. Example:
    // every true, axes 0 and 1 active with statuses 6 and 3, gives false at axis 1.
    for (int i = 0; i < n_axes; ++i) {
        bool on = status[i] == status_joystick;
        if (m->axis[i].active && (every ? !on : on))
            return !every;
    }
    // No active axis decided the loop, so every true yields true and every false yields false.
    return every;
}

// Accepts any axis value up to MC_ALL_AXES, a wider range than axis_or_all allows.
err_code_t enable_joy(mc_info_t* m, std::uint16_t axis)
{
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    const std::uint16_t wire = mc_sarno_wire_axis(axis);
    // An axis already marked joy_on only gets its bit set in joystick_state (axis 2 adds the value
    // 4), and nothing is sent.
    if (one_axis(wire) && m->axis[wire].joy_on) {
        m->joystick_state = static_cast<std::uint8_t>(m->joystick_state | (1u << wire));
        return 0;
    }
    err_code_t err = mc_sarno_send(m, "%2s %hu ", mc_sarno_code(MC_ENABLE_JOYSTICK_CMD), wire);
    if (err != 0)
        return err;
    // Only active axes report a status (an inactive one is answered 254
    // without asking), so only they can be held to reporting the joystick.
    if (mc_feature_supported(6, m, 0) && (wire == wire_all || m->axis[wire].active)) {
        // Sized MC_N_AXES because an all-axes status query writes that many values.
        std::uint16_t status[MC_N_AXES];
        err = mc_get_status_sarno(m, wire == wire_all ? MC_ALL_AXES : axis, status);
        if (err != 0)
            return err;
        // Every active axis must show the joystick status; otherwise the enable fails and the
        // records stay unchanged.
        if (!joystick_reported(m, wire, status, true))
            return ERR_MC_JOYSTICK_ENABLE;
    }
    // Counts become MC_COUNTS_UNKNOWN, so later relative moves stop adding to them until a mode 1
    // move sets them again.
    if (wire == wire_all) {
        for (int i = 0; i < n_axes; ++i) {
            m->axis[i].joy_on = 1;
            m->axis[i].counts = MC_COUNTS_UNKNOWN;
        }
        m->joystick_state = '?';
    } else {
        m->axis[wire].joy_on = 1;
        m->axis[wire].counts = MC_COUNTS_UNKNOWN;
        m->joystick_state = static_cast<std::uint8_t>(m->joystick_state | (1u << wire));
    }
    return 0;
}

// Follows enable_joy, but with axis_or_all's range and a status check that runs without the
// feature test.
err_code_t disable_joy(mc_info_t* m, std::uint16_t axis)
{
    if (!axis_or_all(axis))
        return ERR_MC_INVALID_AXIS;
    const std::uint16_t wire = mc_sarno_wire_axis(axis);
    // An axis not marked joy_on just has its joystick_state bit cleared, and nothing is sent.
    if (one_axis(wire) && !m->axis[wire].joy_on) {
        m->joystick_state = static_cast<std::uint8_t>(m->joystick_state & ~(1u << wire));
        return 0;
    }
    err_code_t err = mc_sarno_send(m, "%2s %hu ", mc_sarno_code(MC_DISABLE_JOYSTICK_CMD), wire);
    if (err != 0)
        return err;
    // Waits between the disable command and the status read that verifies it.
    u_sleep(50);
    std::uint16_t status[MC_N_AXES];
    err = mc_get_status_sarno(m, wire == wire_all ? MC_ALL_AXES : axis, status);
    if (err != 0)
        return err;
    // Any active axis still reporting the joystick fails the disable and leaves the records as
    // they were.
    if (joystick_reported(m, wire, status, false))
        return ERR_MC_JOYSTICK_ENABLE;
    if (wire == wire_all) {
        for (int i = 0; i < n_axes; ++i)
            m->axis[i].joy_on = 0;
        m->joystick_state = 0;
    } else {
        m->axis[wire].joy_on = 0;
        m->joystick_state = static_cast<std::uint8_t>(m->joystick_state & ~(1u << wire));
    }
    return 0;
}

// A status or error query of an inactive axis is answered 254 at once.
bool inactive_answered(const mc_info_t* m, std::uint16_t axis, std::uint16_t* out, bool* answered)
{
    // Only axis records 0..5 can be inactive. The caller must clear *answered first, because it is
    // returned whether or not it was set here.
    if (axis < n_axes && !m->axis[axis].active) {
        out[0] = 254;
        *answered = true;
    }
    return *answered;
}

err_code_t read_status(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    bool answered = false;
    // Axes above MC_CONTROLLER short-circuit before the inactive check, leaving answered false and
    // giving ERR_MC_INVALID_AXIS. An inactive axis returns 0 with 254 in out[0].
    if (axis > MC_CONTROLLER || inactive_answered(m, axis, out, &answered))
        return answered ? 0 : ERR_MC_INVALID_AXIS;
    const std::uint16_t wire = mc_sarno_wire_axis(axis);
    // Outputs start at 255, so a failed query leaves 255 in every slot it would have filled.
    preset(wire, out, 255);
    // A stop or reset already pending ends the query before anything is sent.
    err_code_t err = mc_check_ready(m);
    if (err != 0)
        return err;
    char line[reply_size];
    // Up to status_tries rounds; each round after the first logs a retry and waits settle_ms.
    for (int t = 0; t < status_tries; ++t) {
        if (t > 0) {
            gl_PrintHook("mc_get_status_sarno retry\n");
            u_sleep(m->settle_ms);
        }
        // The status command carries no axis. The controller answers for all of them, and deliver
        // picks the wanted word.
        err = mc_sarno_send(m, "%2s ", mc_sarno_code(MC_GET_STATUS_CMD));
        if (err != 0) {
            gl_PrintHook("mc_get_status_sarno: send error %d\n", static_cast<int>(err));
            // A stop or a reset seen meanwhile refuses every further try.
            if (err_code_t ready = mc_check_ready(m))
                return ready;
            continue;
        }
        err = mc_sarno_reply(m, MC_GET_STATUS_CMD, line);
        if (err != 0) {
            gl_PrintHook("mc_get_status_sarno: recv error %d\n", static_cast<int>(err));
            // mc_sarno_reply has already dropped any leftover input, so the next round does not
            // read the stale reply.
            continue;
        }
        // Words the reply lacks read as 255.
        std::uint16_t words[7] = {255, 255, 255, 255, 255, 255, 255};
        parse_words(line, words);
        deliver(wire, words, out, 4);
        return 0;
    }
    // After five failed rounds the outputs keep their preset 255.
    return ERR_MC_CANT_GET_STATUS;
}

// Same checks as read_status, but with one query and no retries or readiness check. Outputs are
// preset to 0, missing words read 0, and the two slots after the axes get 255.
err_code_t read_error(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    bool answered = false;
    if (axis > MC_CONTROLLER || inactive_answered(m, axis, out, &answered))
        return answered ? 0 : ERR_MC_INVALID_AXIS;
    const std::uint16_t wire = mc_sarno_wire_axis(axis);
    preset(wire, out, 0);
    char line[reply_size];
    err_code_t err = mc_sarno_query(m, MC_GET_ERRNO_CMD, line, "%2s ");
    if (err != 0)
        return err;
    std::uint16_t words[7] = {};
    parse_words(line, words);
    deliver(wire, words, out, 255);
    return 0;
}

// Outputs are preset to MC_COUNTS_UNKNOWN before any check, so every failure leaves them unknown.
err_code_t read_axes_pos(mc_info_t* m, std::uint16_t axis, std::int32_t* out)
{
    if (!axis_or_all(axis))
        return ERR_MC_INVALID_AXIS;
    const std::uint16_t wire = mc_sarno_wire_axis(axis);
    const int n = wire == wire_all ? MC_N_AXES : 1;
    for (int i = 0; i < n; ++i)
        out[i] = MC_COUNTS_UNKNOWN;
    // Only a single axis is refused for being inactive or not homed; an all-axes query returns
    // whatever the controller reports.
    if (one_axis(wire) && !m->axis[wire].active)
        return ERR_MC_AXIS_INACTIVE;
    if (one_axis(wire) && !m->axis[wire].home)
        return ERR_MC_NO_HOME;
    char line[reply_size];
    err_code_t err = mc_sarno_query(m, MC_GET_AXES_POS_CMD, line, "%2s ");
    if (err != 0)
        return err;
    char c[3];
    std::int32_t counts[n_axes] = {MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN,
                                   MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN};
    // Counts missing from the reply stay MC_COUNTS_UNKNOWN.
    std::sscanf(line, "%2s %d %d %d %d %d %d", c, &counts[0], &counts[1], &counts[2], &counts[3], &counts[4],
                &counts[5]);
    // memcpy copies only the six parsed counts, so out[6] and out[7] keep their preset.
    if (wire == wire_all)
        std::memcpy(out, counts, sizeof counts);
    else
        out[0] = counts[wire];
    return 0;
}

err_code_t read_config(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor)
{
    char line[reply_size];
    err_code_t err = mc_sarno_query(m, MC_GET_CONFIG_CMD, line, "%2s ");
    if (err != 0)
        return err;
    // The name is one word of the line, so a buffer of the line's size
    // holds it; only a name that fits the caller's buffer is passed on.
    char c[3];
    char word[reply_size] = "";
    // At least the code and the name must parse, and the name must leave room for its terminator
    // in MC_CFG_NAME_SIZE bytes. major and minor are written straight to the caller's variables
    // and keep their old values when absent.
    if (std::sscanf(line, "%2s %143s %hu %hu", c, word, major, minor) < 2 ||
        std::strlen(word) >= MC_CFG_NAME_SIZE)
        return ERR_MC_RECV_FAILED;
    // The length plus one copies the terminator too.
    std::memcpy(name, word, std::strlen(word) + 1);
    return 0;
}

// Sends the code and axis and expects the reply to echo the axis before the value. echo starts at
// 0xFFFF so that a reply without an echo never matches an axis; in that case value is left
// untouched.
err_code_t read_axis_pair(mc_info_t* m, int cmd, std::uint16_t axis, std::uint16_t* value)
{
    char line[reply_size];
    err_code_t err = mc_sarno_query(m, cmd, line, "%2s %hu ", axis);
    if (err != 0)
        return err;
    char c[3];
    std::uint16_t echo = 0xFFFF;
    std::sscanf(line, "%2s %hu %hu", c, &echo, value);
    return echo == axis ? 0 : ERR_INVALID_PARAM;
}

// Reads the controller's home flag for an active axis 0..5 and caches it in the record that
// read_axes_pos checks.
err_code_t home_state(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    if (axis >= n_axes)
        return ERR_MC_INVALID_AXIS;
    if (!m->axis[axis].active)
        return ERR_MC_AXIS_INACTIVE;
    err_code_t err = read_axis_pair(m, MC_AXIS_HOME_STATE_CMD, axis, out);
    // A reply echoing another axis fails the call as ERR_MC_MISC. The rest of the input is dropped
    // first, so leftover lines are not read as the answer to the next command.
    if (err == ERR_INVALID_PARAM) {
        // The rest goes in whole lines, an emergency stop among it noted.
        mc_sarno_drop_input(m, MC_SARNO_DROP_LATE, &m->state);
        gl_PrintHook("mc_home_state_sarno failed\n");
        return ERR_MC_MISC;
    }
    if (err != 0)
        return err;
    // A closed-loop axis is homed only while its DMI still has its home.
    if (*out != 0 && m->axis[axis].can_closed_loop) {
        std::uint8_t ok = 0;
        err = mc_ccl_get_home_ok(m, axis, &ok);
        if (err != 0)
            return err;
        if (!ok)
            *out = 0;
    }
    // Only the low byte is kept: a reported 0x0101 is stored as 1.
    m->axis[axis].home = static_cast<std::uint8_t>(*out & 0xFF);
    return 0;
}

// A label may not carry a line end: it would end the command line early.
bool label_ok(const char* label)
{
    if (label == nullptr)
        return false;
    // strnlen stops after max_label + 1 bytes, so a label of 65 bytes or more is refused without
    // being measured in full. strpbrk runs only once the length test has passed.
    std::size_t n = strnlen(label, max_label + 1);
    return n <= max_label && std::strpbrk(label, "\r\n") == nullptr;
}

// Refuses an axis under joystick control, and a closed-loop axis whose amplifier shows a fault,
// before converting value to counts.
err_code_t move(mc_info_t* m, std::uint16_t axis, float value)
{
    if (axis >= n_axes)
        return ERR_MC_INVALID_AXIS;
    mc_axis_t& a = m->axis[axis];
    if (a.joy_on) {
        gl_PrintHook("mc_move_sarno failed: joy_on\n");
        return ERR_MC_MISC;
    }
    err_code_t err = mc_sarno_amplifier_ok(m, axis);
    if (err != 0)
        return err;
    // The lookup may rewrite value in place before the unit conversion.
    err = mc_through_cmd_lut(m, axis, &value);
    if (err != 0)
        return err;
    const std::int32_t counts = mc_units_to_counts(m, axis, value);
    err = mc_sarno_send(m, "%2s %hu %d", mc_sarno_code(MC_MOVE_AXIS_CMD), axis, static_cast<int>(counts));
    if (err != 0)
        return err;
    // In mode 1, counts is taken as the new position. In other modes it is an offset added to a
    // known count: 1000 plus 250 gives 1250, while an unknown count stays unknown.
    a.moved = 1;
    if (a.mode == 1)
        a.counts = counts;
    else if (a.counts != MC_COUNTS_UNKNOWN)
        a.counts += counts;
    return 0;
}

// The axis of an external closed-loop slot.
err_code_t loop_axis(const mc_info_t* m, std::uint16_t axis)
{
    // Shared check of the closed-loop operations: the axis must be 0..5 and active.
    if (axis >= n_axes)
        return ERR_MC_INVALID_AXIS;
    return m->axis[axis].active ? 0 : ERR_MC_AXIS_INACTIVE;
}

} // namespace

// There is no range check here: other values pass through unchanged, so callers validate first.
std::uint16_t mc_sarno_wire_axis(std::uint16_t axis)
{
    if (axis == MC_ALL_AXES)
        return wire_all;
    if (axis == MC_CONTROLLER)
        return wire_controller;
    return axis;
}

// The format must take two strings, the name and err_name(err). err is returned unchanged, so a
// call can be wrapped directly in a return.
err_code_t mc_sarno_fail(const char* format, const char* name, err_code_t err)
{
    if (err != 0)
        gl_PrintHook(format, name, err_name(err));
    return err;
}

err_code_t mc_sarno_fail(const char* name, err_code_t err)
{
    return mc_sarno_fail("%s() failed - %s\n", name, err);
}

err_code_t mc_sarno_reply_line(mc_info_t* m, int cmd, char* line)
{
    // The reader is given the command's two-letter code, which the reply must begin with. The read
    // length is not used.
    char expected[3] = {mc_sarno_code(cmd)[0], mc_sarno_code(cmd)[1], '\0'};
    int length = 0;
    return mc_sarno_read_in_exchange(m, line, reply_size, &length, MC_SARNO_READ_REPLY, expected, &m->state);
}

err_code_t mc_sarno_reply(mc_info_t* m, int cmd, char* line)
{
    const err_code_t err = mc_sarno_reply_line(m, cmd, line);
    // On failure, any remaining input is dropped so that a late reply is not read as the answer to
    // the next command.
    if (err != 0)
        mc_sarno_drop_input(m, MC_SARNO_DROP_LATE, &m->state);
    return err;
}

// The 16-bit word is reinterpreted as signed, so 0xFFFF gives -1. *out changes only on success.
err_code_t mc_get_axis_config_sarno(mc_info_t* m, std::uint16_t axis, std::int16_t* out)
{
    if (axis >= n_axes)
        return mc_sarno_fail("mc_get_axis_config_sarno", ERR_MC_INVALID_AXIS);
    std::uint16_t word = 0;
    err_code_t err = read_axis_pair(m, MC_GET_AXIS_CONFIG_CMD, axis, &word);
    if (err == 0)
        *out = static_cast<std::int16_t>(word);
    return mc_sarno_fail("mc_get_axis_config_sarno", err);
}

err_code_t mc_set_accel_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t value)
{
    // 0x7FFF (32767) is the largest accepted acceleration.
    err_code_t err = set_value(m, axis, value, MC_AXIS_ACCEL_CMD, 0x7FFF);
    if (err == 0)
        keep(m, mc_sarno_wire_axis(axis), [value](mc_axis_t& a) { a.accel = value; });
    return mc_sarno_fail("mc_set_accel_sarno", err);
}

err_code_t mc_set_velocity_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t value)
{
    err_code_t err = set_value(m, axis, value, MC_AXIS_RATE_CMD, 0x3FFF);
    if (err == 0)
        keep(m, mc_sarno_wire_axis(axis), [value, axis](mc_axis_t& a) {
            // A call naming an axis below n_axes stores the value whether or not the record is
            // active; other axis values store it only in active records.
            if (a.active || axis < n_axes)
                a.velocity = value;
        });
    return mc_sarno_fail("mc_set_velocity_sarno", err);
}

err_code_t mc_set_ss_vel_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t value)
{
    // Range 1..5000, and no record keeps this value.
    return mc_sarno_fail("mc_set_ss_vel_sarno", set_value(m, axis, value, MC_AXIS_SS_RATE_CMD, 5000));
}

err_code_t mc_set_mode_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t mode)
{
    err_code_t err = 0;
    if (!axis_or_all(axis))
        err = ERR_MC_INVALID_AXIS;
    else if (mode > 1)
        err = ERR_PARAM_OUT_OF_RANGE;
    else if (axis < n_axes && m->axis[axis].mode == mode)
        return 0;
    else
        err = mc_sarno_send(m, "%2s %hu %hu ", mc_sarno_code(MC_AXIS_MOVE_MODE_CMD), mc_sarno_wire_axis(axis),
                            mode);
    if (err == 0)
        keep(m, mc_sarno_wire_axis(axis), [mode, axis](mc_axis_t& a) {
            if (a.active || axis < n_axes)
                a.mode = mode;
        });
    return mc_sarno_fail("mc_set_mode_sarno", err);
}

err_code_t mc_enable_fkey_sarno(mc_info_t* m)
{
    return mc_sarno_fail("mc_enable_fkey_sarno", mc_sarno_send(m, "%2s ", mc_sarno_code(MC_ENABLE_FKEY_CMD)));
}

err_code_t mc_disable_fkey_sarno(mc_info_t* m)
{
    return mc_sarno_fail("mc_disable_fkey_sarno",
                         mc_sarno_send(m, "%2s ", mc_sarno_code(MC_DISABLE_FKEY_CMD)));
}

err_code_t mc_enable_joy_sarno(mc_info_t* m, std::uint16_t axis)
{
    return mc_sarno_fail("mc_enable_joy", enable_joy(m, axis));
}

err_code_t mc_disable_joy_sarno(mc_info_t* m, std::uint16_t axis)
{
    return mc_sarno_fail("mc_disable_joy", disable_joy(m, axis));
}

err_code_t mc_move_sarno(mc_info_t* m, std::uint16_t axis, float value)
{
    return mc_sarno_fail("mc_move_sarno", move(m, axis, value));
}

err_code_t mc_stop_sarno(mc_info_t* m, std::uint16_t axis)
{
    // Stopping changes no record.
    err_code_t err = axis_or_all(axis) ? mc_sarno_send(m, "%2s %hu ", mc_sarno_code(MC_STOP_AXIS_CMD),
                                                       mc_sarno_wire_axis(axis))
                                       : ERR_MC_INVALID_AXIS;
    return mc_sarno_fail("mc_stop_sarno", err);
}

err_code_t mc_get_status_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    return mc_sarno_fail("%s failed: %s\n", "mc_get_status_sarno", read_status(m, axis, out));
}

err_code_t mc_get_error_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    return mc_sarno_fail("mc_get_error_sarno", read_error(m, axis, out));
}

err_code_t mc_get_ipos_sarno(mc_info_t* m, std::uint16_t axis, std::int32_t* out)
{
    return mc_sarno_fail("%s() failed: %s\n", "mc_get_ipos_sarno", read_axes_pos(m, axis, out));
}

err_code_t mc_get_revision_sarno(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor)
{
    char line[reply_size];
    err_code_t err = mc_sarno_query(m, MC_GET_REVISION_CMD, line, "%2s ");
    if (err == 0) {
        char c[3];
        std::uint16_t ma = 0;
        std::uint16_t mi = 0;
        // Numbers missing from the reply are stored as 0, both in the outputs and in fw_major and
        // fw_minor.
        std::sscanf(line, "%2s %hu %hu", c, &ma, &mi);
        m->fw_major = *major = ma;
        m->fw_minor = *minor = mi;
        gl_PrintHook("Motion Controller Firmware version: major = %hu\tminor = %hu\n", ma, mi);
    }
    return mc_sarno_fail("mc_get_revision_sarno", err);
}

err_code_t mc_fkey_label_sarno(mc_info_t* m, const char* label)
{
    // %4s pads a shorter label to four characters but never cuts a longer one. label_ok has
    // already limited it to 64 characters and refused line ends.
    err_code_t err =
        label_ok(label) ? mc_sarno_send(m, "%2s %4s ", mc_sarno_code(MC_FKEY_CMD), label) : ERR_INVALID_PARAM;
    return mc_sarno_fail("mc_fkey_label_sarno", err);
}

err_code_t mc_get_config_sarno(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor)
{
    return mc_sarno_fail("mc_get_config_sarno", read_config(m, name, major, minor));
}

err_code_t mc_home_state_sarno(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    return mc_sarno_fail("mc_home_state_sarno", home_state(m, axis, out));
}

err_code_t mc_axis_pos_report_sarno(mc_info_t* m, std::uint16_t axis, bool on)
{
    if (!axis_or_all(axis))
        return mc_sarno_fail("mc_axis_pos_report_sarno", ERR_MC_INVALID_AXIS);
    // Without feature 3, nothing is sent and 0 is returned, leaving pos_report_on as it was.
    if (!mc_feature_supported(3, m, 0))
        return 0;
    const std::uint16_t wire = mc_sarno_wire_axis(axis);
    err_code_t err = mc_sarno_send(m, "%2s %hu %hu ", mc_sarno_code(MC_SET_AXIS_POSREP_CMD), wire,
                                   static_cast<std::uint16_t>(on));
    if (err == 0) {
        keep(m, wire, [on](mc_axis_t& a) { a.pos_report_on = on; });
        // keep reaches records 0..5 only, so records 6 and 7 are cleared whenever all axes are
        // switched, whether on or off.
        if (wire == wire_all)
            m->axis[6].pos_report_on = m->axis[7].pos_report_on = 0;
    }
    return mc_sarno_fail("mc_axis_pos_report_sarno", err);
}

err_code_t mc_queue_joystick_sarno(mc_info_t* m, std::uint16_t axis, int operation)
{
    // Operations other than on and off return 0 without doing anything. An axis outside 0..5
    // returns ERR_MC_INVALID_AXIS without a log line.
    if (operation != MC_JOY_QUEUE_ON && operation != MC_JOY_QUEUE_OFF)
        return 0;
    if (axis >= n_axes)
        return ERR_MC_INVALID_AXIS;
    return operation == MC_JOY_QUEUE_ON ? mc_enable_joy_sarno(m, axis) : mc_disable_joy_sarno(m, axis);
}

// axis is not range-checked here; move checks it before calling.
err_code_t mc_sarno_amplifier_ok(mc_info_t* m, std::uint16_t axis)
{
    // Axes without a CAN closed loop always pass.
    if (!m->axis[axis].can_closed_loop)
        return 0;
    std::uint8_t ok = 0;
    err_code_t err = mc_ccl_check_amplifier(m, axis, 0, &ok);
    if (err != 0)
        return err;
    return ok ? 0 : ERR_MC_CAN_AMPLIFIER_FAULT;
}

err_code_t mc_get_supports_external_closed_loop_sarno(mc_info_t* m, std::uint16_t axis, bool* out)
{
    err_code_t err = loop_axis(m, axis);
    if (err == 0)
        *out = m->axis[axis].can_closed_loop != 0;
    return mc_sarno_fail("mc_get_supports_external_closed_loop_sarno", err);
}

err_code_t mc_get_external_closed_loop_enabled_sarno(mc_info_t* m, std::uint16_t axis, bool* out)
{
    err_code_t err = loop_axis(m, axis);
    // on starts at 0, so an axis without a closed loop reports it disabled.
    std::uint8_t on = 0;
    if (err == 0 && m->axis[axis].can_closed_loop)
        err = mc_ccl_get_closed_loop(m, axis, &on);
    if (err == 0)
        *out = on != 0;
    return mc_sarno_fail("mc_get_external_closed_loop_enabled_sarno", err);
}

err_code_t mc_set_external_closed_loop_enabled_sarno(mc_info_t* m, std::uint16_t axis, bool on)
{
    err_code_t err = loop_axis(m, axis);
    // Setting an axis without a closed loop succeeds with nothing sent.
    if (err == 0 && m->axis[axis].can_closed_loop)
        err = mc_ccl_set_closed_loop(m, axis, on ? 1 : 0);
    return mc_sarno_fail("mc_set_external_closed_loop_enabled_sarno", err);
}

err_code_t mc_get_external_closed_loop_amp_fault_sarno(mc_info_t* m, std::uint16_t axis, bool* out)
{
    err_code_t err = loop_axis(m, axis);
    // ok starts at 1, so an axis without a closed loop reports no amplifier fault.
    std::uint8_t ok = 1;
    if (err == 0 && m->axis[axis].can_closed_loop)
        err = mc_ccl_check_amplifier(m, axis, 0, &ok);
    if (err == 0)
        *out = ok == 0;
    return mc_sarno_fail("mc_get_external_closed_loop_amp_fault_sarno", err);
}

void mc_fill_ops_sarno(mc_ops_t* ops)
{
    ops->mc_get_axis_config = mc_get_axis_config_sarno;
    ops->mc_set_accel = mc_set_accel_sarno;
    ops->mc_set_velocity = mc_set_velocity_sarno;
    ops->mc_set_ss_vel = mc_set_ss_vel_sarno;
    ops->mc_set_mode = mc_set_mode_sarno;
    ops->mc_enable_fkey = mc_enable_fkey_sarno;
    ops->mc_disable_fkey = mc_disable_fkey_sarno;
    ops->mc_enable_joy = mc_enable_joy_sarno;
    ops->mc_disable_joy = mc_disable_joy_sarno;
    ops->mc_move = mc_move_sarno;
    ops->mc_stop = mc_stop_sarno;
    ops->mc_get_status = mc_get_status_sarno;
    ops->mc_get_error = mc_get_error_sarno;
    ops->mc_get_ipos = mc_get_ipos_sarno;
    ops->mc_get_revision = mc_get_revision_sarno;
    ops->mc_fkey_label = mc_fkey_label_sarno;
    ops->mc_get_config = mc_get_config_sarno;
    ops->mc_home_state = mc_home_state_sarno;
    ops->mc_axis_pos_report = mc_axis_pos_report_sarno;
    ops->mc_z_home = mc_z_home_sarno;
    ops->mc_find_home = mc_find_home_sarno;
    ops->mc_get_event = mc_get_event_sarno;
    ops->mc_flush_events = mc_flush_events_sarno;
    ops->mc_enable_pos_report = mc_enable_pos_report_sarno;
    ops->mc_disable_pos_report = mc_disable_pos_report_sarno;
    ops->mc_home_multiple_axes = mc_home_multiple_axes_sarno;
    ops->mc_get_supports_external_closed_loop = mc_get_supports_external_closed_loop_sarno;
    ops->mc_get_external_closed_loop_enabled = mc_get_external_closed_loop_enabled_sarno;
    ops->mc_set_external_closed_loop_enabled = mc_set_external_closed_loop_enabled_sarno;
    ops->mc_get_external_closed_loop_amp_fault = mc_get_external_closed_loop_amp_fault_sarno;
    ops->mc_get_kind = mc_slot_number<MC_KIND_SARNO>;
    ops->mc_queue_joystick = mc_queue_joystick_sarno;
    // Slots assigned after this call take precedence over any the helper writes; slots assigned
    // above could be overwritten by it.
    mc_fill_ops_without_clamp_and_focus(ops);
    ops->mc_get_max_axes = mc_slot_number<n_axes>;
    ops->mc_set_align_view_indicator = mc_set_align_view_indicator_sarno;
    ops->mc_close_comm = mc_close_comm_sarno;
    ops->mc_open_comm = mc_open_comm_sarno;
    ops->mc_flush_comm = mc_flush_comm_sarno;
}
