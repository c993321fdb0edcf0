// The PMAC driver's settings, moves, status and identity.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_access.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/drivers/pmac_vars.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"
#include "platform/state_reset.h"

namespace {

// Motor ids.
constexpr int MOTOR_VELOCITY = 42;
constexpr int MOTOR_ACCEL = 43;
constexpr int MOTOR_TARGET = 50;
constexpr int MOTOR_MODE = 52;
constexpr int MOTOR_ERROR = 58;
constexpr int MOTOR_STATUS = 59;
constexpr int MOTOR_GO = 63;
constexpr int MOTOR_POS_REPORT = 68;
// General ids.
constexpr int GEN_DELAY_MOTION = 25;
constexpr int GEN_VECTOR_MOTION = 26;
// Interrupt ids.
constexpr int INTR_FKEYS = 6;
constexpr int INTR_POS_REPORTS = 7;
// Motor configuration and configuration ids.
constexpr int MCFG_AXIS_CONFIG = 1;
constexpr int CFG_NAME_PARTS = 4;
constexpr int CFG_MAJOR = 4;
constexpr int CFG_MINOR = 5;

constexpr int ACTION_VECTOR = 4;
constexpr unsigned DELAY_OFF_SETTLE_MS = 100;
constexpr int FEATURE_POS_REPORT = 0;
constexpr int FEATURE_AXIS_POS_REPORT = 3;
constexpr std::uint16_t MAX_ACCEL = 0x7FFF;
constexpr std::uint16_t MAX_VELOCITY = 0x3FFF;
constexpr std::uint16_t PMAC_STATUS_INACTIVE = 254;
constexpr std::uint16_t STATUS_NO_MOTOR = 4;
constexpr long NO_ANSWER = 255;

// Prints a failed readiness check under the function's name. mc_pmac_fail passes the code on
// unchanged.
err_code_t ready(const mc_info_t* m, const char* function)
{
    return mc_pmac_fail(function, mc_check_ready(m));
}

// Runs op on one usable axis, or on every usable axis for axis 8 (the first
// failure ends the walk); an unusable single axis is inactive.
template <typename Op> err_code_t each_usable(mc_info_t* m, std::uint16_t axis, Op op)
{
    // Callers reject axis values above MC_ALL_AXES first, so any other value here indexes a single
    // axis.
    if (axis != MC_ALL_AXES)
        return mc_pmac_axis_usable(m->axis[axis]) ? op(axis) : ERR_MC_AXIS_INACTIVE;
    // Unusable axes are skipped silently here, so a record with no usable axis answers 0 without
    // any write.
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
        if (!mc_pmac_axis_usable(m->axis[a]))
            continue;
        if (err_code_t err = op(a))
            return err;
    }
    return 0;
}

// A status or error word of a motor; a status that reads 0 is asked once more.
err_code_t read_motor_word(mc_info_t* m, int id, int motor, std::uint16_t* out)
{
    // Starts at NO_ANSWER, so out holds 255 if the read leaves the value untouched. out is written
    // even when the read fails.
    long value = NO_ANSWER;
    err_code_t err = mc_pmac_get_motor_var_long(m, id, motor, &value);
    // Only a successful status read of 0 is repeated, and only once; the second answer stands
    // whatever it is.
    if (err == 0 && id == MOTOR_STATUS && value == 0)
        err = mc_pmac_get_motor_var_long(m, id, motor, &value);
    *out = static_cast<std::uint16_t>(value);
    return err;
}

// out receives one word for a single axis or for the controller, and MC_N_AXES words for
// MC_ALL_AXES.
err_code_t read_word(mc_info_t* m, std::uint16_t axis, int id, std::uint16_t* out)
{
    // MC_CONTROLLER is the highest accepted value; anything above it fails before out is touched.
    if (axis > MC_CONTROLLER)
        return ERR_MC_INVALID_AXIS;
    long controller = NO_ANSWER;
    if (axis == MC_CONTROLLER) {
        err_code_t err = mc_pmac_get_general_var_long(m, MC_PMAC_GEN_CONTROLLER_WORD, &controller);
        *out = static_cast<std::uint16_t>(controller);
        return err;
    }
    if (axis < MC_ALL_AXES) {
        const mc_axis_t& a = m->axis[axis];
        *out = static_cast<std::uint16_t>(NO_ANSWER);
        // An inactive axis answers PMAC_STATUS_INACTIVE without reaching the board. An active axis
        // without a motor answers 255 with success.
        if (!a.active) {
            *out = PMAC_STATUS_INACTIVE;
            return 0;
        }
        return a.motor_num != 0 ? read_motor_word(m, id, a.motor_num, out) : 0;
    }
    for (int a = 0; a < MC_N_AXES; ++a) {
        // Each slot is preset, with STATUS_NO_MOTOR for status and 255 for errors, so axes without
        // a motor keep the preset. The first failed read ends the walk, and later slots keep their
        // presets.
        out[a] = id == MOTOR_STATUS ? STATUS_NO_MOTOR : static_cast<std::uint16_t>(NO_ANSWER);
        if (m->axis[a].motor_num == 0)
            continue;
        if (err_code_t err = read_motor_word(m, id, m->axis[a].motor_num, &out[a]))
            return err;
    }
    // The controller word is read last, but only its error code is used; the value is discarded.
    return mc_pmac_get_general_var_long(m, MC_PMAC_GEN_CONTROLLER_WORD, &controller);
}

err_code_t read_flag(mc_info_t* m, int id, bool* on)
{
    long value = 0;
    err_code_t err = mc_pmac_get_general_var_long(m, id, &value);
    // On failure *on keeps whatever the caller had in it.
    if (err == 0)
        *on = value != 0;
    return err;
}

err_code_t set_interrupt_flag(mc_info_t* m, int id, bool on, const char* function)
{
    if (err_code_t err = ready(m, function))
        return err;
    return mc_pmac_fail(function, mc_pmac_put_interrupt_var_long(m, id, on ? 1 : 0));
}

err_code_t set_pos_reports(mc_info_t* m, bool on)
{
    // The board is written first, and the record notes the new state only after the board accepted
    // it.
    if (err_code_t err = mc_pmac_put_interrupt_var_long(m, INTR_POS_REPORTS, on ? 1 : 0))
        return err;
    mc_note_pos_reports(m, on);
    return 0;
}

} // namespace

long mc_pmac_motor_bit(const mc_axis_t& a)
{
    // Motor 3 gives 1<<2 = 4. Motor 0, or a motor above MC_N_AXES, gives 0.
    return a.motor_num >= 1 && a.motor_num <= MC_N_AXES ? 1L << (a.motor_num - 1) : 0;
}

bool mc_pmac_axis_usable(const mc_axis_t& a) { return a.active && a.motor_num != 0; }

err_code_t mc_pmac_fail(const char* function, err_code_t err)
{
    if (err != 0)
        gl_PrintHook("%s() failed - %s\n", function, err_name(err));
    return err;
}

// A position of the board in counts: its "no value" answer, and anything
// that does not fit an int32, is unknown.
std::int32_t mc_pmac_counts_of(double value)
{
    // Written as a negated range test so NaN also becomes unknown. INT32_MIN itself is outside the
    // range. -3.7 is inside and truncates toward zero to -3.
    if (!(value > static_cast<double>(INT32_MIN) && value < static_cast<double>(INT32_MAX) + 1.0))
        return MC_COUNTS_UNKNOWN;
    return static_cast<std::int32_t>(value);
}

err_code_t mc_get_axis_config_pmac(mc_info_t* m, std::uint16_t axis, std::int16_t* out)
{
    const char* fn = "mc_get_axis_config_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    if (axis >= MC_ALL_AXES)
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    if (!mc_pmac_axis_usable(m->axis[axis]))
        return mc_pmac_fail(fn, ERR_MC_AXIS_INACTIVE);
    long value = 0;
    err_code_t err = mc_pmac_get_motor_config_var_long(m, MCFG_AXIS_CONFIG, m->axis[axis].motor_num, &value);
    if (err == 0)
        *out = static_cast<std::int16_t>(value & 0xFFFF);
    return mc_pmac_fail(fn, err);
}

err_code_t mc_set_accel_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t accel)
{
    const char* fn = "mc_set_accel_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    if (axis > MC_ALL_AXES)
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    if (accel < 1 || accel > MAX_ACCEL)
        return mc_pmac_fail(fn, ERR_PARAM_OUT_OF_RANGE);
    return mc_pmac_fail(fn, each_usable(m, axis, [&](std::uint16_t a) {
                            mc_axis_t& x = m->axis[a];
                            // The product is formed in long. With divisor 4 and accel 100 it is
                            // 400, giving 977/400 = 2.4425 for the board. The record keeps accel
                            // only after the board accepts the write.
                            long product = static_cast<long>(x.divisor) * accel;
                            double value = 977.0 / static_cast<double>(product);
                            err_code_t err = mc_pmac_put_motor_var_double(m, MOTOR_ACCEL, x.motor_num, value);
                            if (err == 0)
                                x.accel = accel;
                            return err;
                        }));
}

err_code_t mc_set_velocity_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t velocity)
{
    const char* fn = "mc_set_velocity_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    if (axis > MC_ALL_AXES)
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    if (velocity < 1 || velocity > MAX_VELOCITY)
        return mc_pmac_fail(fn, ERR_PARAM_OUT_OF_RANGE);
    return mc_pmac_fail(fn, each_usable(m, axis, [&](std::uint16_t a) {
                            mc_axis_t& x = m->axis[a];
                            // With divisor 1 and velocity 4096 the value is 4096*8000/32768 =
                            // 1000.0. The record keeps velocity only after the board accepts the
                            // write.
                            long product = static_cast<long>(x.divisor) * 32768L;
                            double value = velocity * 8000.0 / static_cast<double>(product);
                            err_code_t err =
                                mc_pmac_put_motor_var_double(m, MOTOR_VELOCITY, x.motor_num, value);
                            if (err == 0)
                                x.velocity = velocity;
                            return err;
                        }));
}

// Ignores the axis and the speed and checks only readiness, without a failure message.
err_code_t mc_set_ss_vel_pmac(mc_info_t* m, std::uint16_t, std::uint16_t) { return mc_check_ready(m); }

err_code_t mc_set_mode_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t mode)
{
    const char* fn = "mc_set_mode_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    if (axis > MC_ALL_AXES)
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    if (mode > 1)
        return mc_pmac_fail(fn, ERR_PARAM_OUT_OF_RANGE);
    // The shortcut applies only to a single axis and is taken before the usability check. An
    // inactive axis whose recorded mode already matches therefore answers 0, and all-axes calls
    // always write.
    if (axis < MC_ALL_AXES && m->axis[axis].mode == mode)
        return 0;
    return mc_pmac_fail(fn, each_usable(m, axis, [&](std::uint16_t a) {
                            mc_axis_t& x = m->axis[a];
                            err_code_t err = mc_pmac_put_motor_var_long(m, MOTOR_MODE, x.motor_num, mode);
                            if (err == 0)
                                x.mode = mode;
                            return err;
                        }));
}

err_code_t mc_enable_fkey_pmac(mc_info_t* m)
{
    return set_interrupt_flag(m, INTR_FKEYS, true, "mc_enable_fkey_pmac");
}

err_code_t mc_disable_fkey_pmac(mc_info_t* m)
{
    return set_interrupt_flag(m, INTR_FKEYS, false, "mc_disable_fkey_pmac");
}

err_code_t mc_enable_pos_report_pmac(mc_info_t* m)
{
    const char* fn = "mc_enable_pos_report_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    // Already on answers 0 without reaching the board; the disable path has no such check and
    // always writes.
    if (m->pos_report_state == 1)
        return 0;
    if (!mc_feature_supported(FEATURE_POS_REPORT, m, 0))
        return mc_pmac_fail(fn, ERR_NOT_IMPLEMENTED);
    return mc_pmac_fail(fn, set_pos_reports(m, true));
}

err_code_t mc_disable_pos_report_pmac(mc_info_t* m)
{
    const char* fn = "mc_disable_pos_report_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    return mc_pmac_fail(fn, set_pos_reports(m, false));
}

err_code_t mc_move_pmac(mc_info_t* m, std::uint16_t axis, float value)
{
    const char* fn = "mc_move_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    if (axis >= MC_ALL_AXES)
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    mc_axis_t& a = m->axis[axis];
    // A move is refused while joy_on is set, with its own message and ERR_MC_MISC rather than
    // through mc_pmac_fail.
    if (a.joy_on) {
        gl_PrintHook("mc_move_pmac failed: joy_on\n");
        return ERR_MC_MISC;
    }
    // The value is mapped in place through the axis's command table before it is converted to
    // counts.
    if (err_code_t err = mc_through_cmd_lut(m, axis, &value))
        return mc_pmac_fail(fn, err);
    std::int32_t counts = mc_units_to_counts(m, axis, value);
    // The target is written before the go flag; if the target write fails, no go is sent and the
    // record is unchanged.
    err_code_t err = mc_pmac_put_motor_var_double(m, MOTOR_TARGET, a.motor_num, static_cast<double>(counts));
    if (err == 0)
        err = mc_pmac_put_motor_var_long(m, MOTOR_GO, a.motor_num, 1);
    if (err != 0)
        return mc_pmac_fail(fn, err);
    a.moved = 1;
    // Mode 1 replaces the tracked count with the move's counts, and any other mode adds to it.
    // From 100 counts, a move of 25 gives 25 in mode 1 and 125 otherwise. An unknown count stays
    // unknown.
    if (a.mode == 1)
        a.counts = counts;
    else if (a.counts != MC_COUNTS_UNKNOWN)
        a.counts += counts;
    return 0;
}

err_code_t mc_get_status_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    // Failures are printed with this function's own message instead of through ready and
    // mc_pmac_fail.
    err_code_t err = mc_check_ready(m);
    if (err == 0)
        err = read_word(m, axis, MOTOR_STATUS, out);
    if (err != 0)
        gl_PrintHook("mc_get_status_pmac failed: %s\n", err_name(err));
    return err;
}

err_code_t mc_get_error_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    const char* fn = "mc_get_error_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    return mc_pmac_fail(fn, read_word(m, axis, MOTOR_ERROR, out));
}

namespace {

err_code_t read_ipos(mc_info_t* m, std::uint16_t axis, std::int32_t* out)
{
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    int n = axis == MC_ALL_AXES ? MC_N_AXES : 1;
    // Every slot is preset to unknown before any check, so on any error the caller sees unknown
    // counts.
    for (int i = 0; i < n; ++i)
        out[i] = MC_COUNTS_UNKNOWN;
    // The active and home checks apply only to a single axis; an all-axes read takes every axis
    // that has a motor.
    if (axis < MC_ALL_AXES) {
        if (!m->axis[axis].active)
            return ERR_MC_AXIS_INACTIVE;
        if (!m->axis[axis].home)
            return ERR_MC_NO_HOME;
    }
    std::uint16_t first = axis == MC_ALL_AXES ? 0 : axis;
    for (int i = 0; i < n; ++i) {
        int motor = m->axis[first + i].motor_num;
        if (motor == 0)
            continue;
        double value = MC_PMAC_NO_POSITION;
        if (err_code_t err = mc_pmac_get_motor_var_double(m, MC_PMAC_MOTOR_POSITION, motor, &value))
            return err;
        // mc_pmac_counts_of turns the board's no-value answer, and anything outside int32, into
        // MC_COUNTS_UNKNOWN; the first failed read ends the loop.
        out[i] = mc_pmac_counts_of(value);
    }
    return 0;
}

} // namespace

err_code_t mc_get_ipos_pmac(mc_info_t* m, std::uint16_t axis, std::int32_t* out)
{
    err_code_t err = mc_check_ready(m);
    if (err == 0)
        err = read_ipos(m, axis, out);
    if (err != 0)
        gl_PrintHook("mc_get_ipos_pmac() failed: %s\n", err_name(err));
    return err;
}

err_code_t mc_get_revision_pmac(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor)
{
    const char* fn = "mc_get_revision_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    long hi = 0;
    long lo = 0;
    err_code_t err = mc_pmac_get_general_var_long(m, MC_PMAC_GEN_FW_MAJOR, &hi);
    if (err == 0)
        err = mc_pmac_get_general_var_long(m, MC_PMAC_GEN_FW_MINOR, &lo);
    if (err != 0)
        return mc_pmac_fail(fn, err);
    // The record and the outputs change only after both reads succeed.
    m->fw_major = *major = static_cast<std::uint16_t>(hi);
    m->fw_minor = *minor = static_cast<std::uint16_t>(lo);
    gl_PrintHook("Motion Controller Firmware version: major = %hu\tminor = %hu\n", *major, *minor);
    return 0;
}

err_code_t mc_get_config_pmac(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor)
{
    const char* fn = "mc_get_config_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    // name stays terminated throughout, so a failure partway returns the parts read so far.
    name[0] = '\0';
    std::size_t used = 0;
    for (int id = 0; id < CFG_NAME_PARTS; ++id) {
        char part[5] = "";
        if (err_code_t err = mc_pmac_get_config_var_string(m, id, part))
            return mc_pmac_fail(fn, err);
        // Appends each part of up to four characters until MC_CFG_NAME_SIZE-1 characters are used.
        // Parts "AB", "CD", "" and "EF" give "ABCDEF".
        for (const char* c = part; *c != '\0' && used + 1 < static_cast<std::size_t>(MC_CFG_NAME_SIZE); ++c)
            name[used++] = *c;
        name[used] = '\0';
    }
    long hi = 0;
    long lo = 0;
    err_code_t err = mc_pmac_get_config_var_long(m, CFG_MAJOR, &hi);
    if (err == 0)
        err = mc_pmac_get_config_var_long(m, CFG_MINOR, &lo);
    if (err != 0)
        return mc_pmac_fail(fn, err);
    *major = static_cast<std::uint16_t>(hi);
    *minor = static_cast<std::uint16_t>(lo);
    return 0;
}

err_code_t mc_home_state_pmac(mc_info_t* m, std::uint16_t axis, std::uint16_t* out)
{
    const char* fn = "mc_home_state_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    if (axis >= MC_ALL_AXES)
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    mc_axis_t& a = m->axis[axis];
    if (!a.active)
        return mc_pmac_fail(fn, ERR_MC_AXIS_INACTIVE);
    long value = 0;
    // An axis without a motor answers 0 and clears its home flag.
    if (a.motor_num != 0) {
        if (err_code_t err = mc_pmac_get_motor_var_long(m, MC_PMAC_MOTOR_HOME_STATE, a.motor_num, &value))
            return mc_pmac_fail(fn, err);
    }
    *out = static_cast<std::uint16_t>(value & 0xFFFF);
    // out keeps the low 16 bits of the answer, the record's home flag only the low 8.
    a.home = static_cast<std::uint8_t>(value & 0xFF);
    return 0;
}

err_code_t mc_axis_pos_report_pmac(mc_info_t* m, std::uint16_t axis, bool on)
{
    const char* fn = "mc_axis_pos_report_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    // Without the feature the call answers 0 before the axis is even checked.
    if (!mc_feature_supported(FEATURE_AXIS_POS_REPORT, m, 0))
        return 0;
    if (axis > MC_ALL_AXES) {
        gl_PrintHook("axis %d\n", axis);
        return mc_pmac_fail(fn, ERR_MC_INVALID_AXIS);
    }
    std::uint16_t first = axis == MC_ALL_AXES ? 0 : axis;
    std::uint16_t last = axis == MC_ALL_AXES ? MC_N_AXES - 1 : axis;
    for (std::uint16_t a = first; a <= last; ++a) {
        int motor = m->axis[a].motor_num;
        if (motor == 0)
            continue;
        // All board writes happen before any record change, so a failure leaves every
        // pos_report_on flag as it was.
        if (err_code_t err = mc_pmac_put_motor_var_long(m, MOTOR_POS_REPORT, motor, on ? 1 : 0))
            return mc_pmac_fail(fn, err);
    }
    for (std::uint16_t a = first; a <= last; ++a)
        m->axis[a].pos_report_on = (axis != MC_ALL_AXES || m->axis[a].motor_num != 0) && on ? 1 : 0;
    return 0;
}

err_code_t mc_get_vect_motion_pmac(mc_info_t* m, bool* on) { return read_flag(m, GEN_VECTOR_MOTION, on); }

err_code_t mc_vect_motion_pmac(mc_info_t* m, bool on)
{
    const char* fn = "mc_vect_motion_pmac";
    if (err_code_t err = ready(m, fn))
        return err;
    bool now = false;
    err_code_t err = read_flag(m, GEN_VECTOR_MOTION, &now);
    // Writes only when the board's flag differs, and then runs the vector action with its timeout.
    if (err == 0 && now != on) {
        err = mc_pmac_put_general_var_long(m, GEN_VECTOR_MOTION, on ? 1 : 0);
        if (err == 0)
            err = mc_pmac_run_action(m, ACTION_VECTOR, true, true, MC_PMAC_ACTION_TIMEOUT_MS);
    }
    return mc_pmac_fail(fn, err);
}

err_code_t mc_delay_motion_pmac(mc_info_t* m, bool on)
{
    // There is no readiness check here. Turning the delay off waits DELAY_OFF_SETTLE_MS after a
    // successful write.
    err_code_t err = mc_pmac_put_general_var_long(m, GEN_DELAY_MOTION, on ? 1 : 0);
    if (err == 0 && !on)
        u_sleep(DELAY_OFF_SETTLE_MS);
    return mc_pmac_fail("mc_delay_motion_pmac", err);
}

err_code_t mc_get_delay_motion_pmac(mc_info_t* m, bool* on) { return read_flag(m, GEN_DELAY_MOTION, on); }

err_code_t mc_cancel_delayed_motion_pmac(mc_info_t* m)
{
    const char* fn = "mc_cancel_delayed_motion_pmac";
    if (m == nullptr)
        return mc_pmac_fail(fn, ERR_MC_NOT_AVAIL);
    // Clears the go flag of every axis with a motor, active or not, and skips the readiness check.
    // The first failure stops before the delay flag is cleared.
    for (const mc_axis_t& a : m->axis) {
        if (a.motor_num == 0)
            continue;
        if (err_code_t err = mc_pmac_put_motor_var_long(m, MOTOR_GO, a.motor_num, 0))
            return mc_pmac_fail(fn, err);
    }
    return mc_pmac_fail(fn, mc_pmac_put_general_var_long(m, GEN_DELAY_MOTION, 0));
}
