// The Sarno driver's homing: find-home of one axis, the Z stage's own
// sequence chosen by its part number, and a list of axes homed in turn with
// the joysticks and position reports put back afterwards.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/drivers/sarno_driver.h"
#include "motion/drivers/sarno_ops.h"
#include "motion/mc_ccl.h"
#include "motion/mc_stacks.h"
#include "motion/mc_status.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"

namespace {

constexpr std::int16_t SARNO_HOME_TYPE_USER_ZERO = 5;
constexpr int FIND_HOME_ROUNDS = 100;
constexpr unsigned FIND_HOME_ROUND_MS = 500;
constexpr unsigned SARNO_STOP_SETTLE_MS = 250;
constexpr unsigned Z_POLL_MS = 1000;
constexpr std::uint16_t SARNO_STATUS_MOVING = 1;
constexpr std::uint16_t STATUS_STOPPED_ERROR = 3;
// The Z stage is first driven this far, into its limit; its home is then
// set at the middle of the count range shifted by the stage's travel.
constexpr int Z_FAR = 0xFFFFFF;
constexpr std::int32_t Z_MIDDLE = 0x7FFFFF;
// Inches per millimetre: the travels are in millimetres, the counts per
// unit per inch.
constexpr float INCHES_PER_MM = 0.03937007874015748f;
const char Z_HOME[] = "mc_z_home_sarno";

err_code_t stop_and_settle(mc_info_t* m, std::uint16_t axis, err_code_t result)
{
    mc_stop_sarno(m, axis);
    u_sleep(SARNO_STOP_SETTLE_MS);
    return result;
}

// The FH answer comes when the axis has found its home; until then each
// round's read times out. The rounds are one exchange: an answer that comes
// amid reports in a later round is still taken. The FH line went out only
// after the ready test had passed, so whatever it refuses now was reported
// since, with the line's acknowledgement or in a round: an emergency stop or
// a reset ends the wait at the round's time-out, as the ready test would
// have ended the command.
err_code_t await_home_answer(mc_info_t* m, std::uint16_t axis, char* line)
{
    for (int round = 0; round < FIND_HOME_ROUNDS; ++round) {
        err_code_t err = mc_sarno_reply_line(m, MC_FIND_AXIS_HOME_CMD, line);
        if (u_abort_requested())
            return stop_and_settle(m, axis, ERR_HAVENROW_ABORTED);
        if (err == ERR_MC_RECV_TIMEOUT) {
            if (err_code_t ready = mc_check_ready(m))
                return ready;
        }
        u_sleep(FIND_HOME_ROUND_MS);
        if (err != ERR_MC_RECV_TIMEOUT)
            return err;
    }
    return stop_and_settle(m, axis, ERR_MC_CANT_FIND_HOME);
}

// An exchange that ends without its answer drops what the controller still
// sends for it, once, after the stop that may have ended it.
err_code_t wait_for_home(mc_info_t* m, std::uint16_t axis)
{
    char line[MC_SARNO_LINE_SIZE];
    if (err_code_t err = await_home_answer(m, axis, line)) {
        mc_sarno_drop_input(m, MC_SARNO_DROP_LATE, &m->state);
        return err;
    }
    char c[3];
    std::uint16_t echo = 0xFFFF;
    std::uint16_t success = 0;
    std::sscanf(line, "%2s %hu %hu", c, &echo, &success);
    if (echo != axis) {
        // The rest goes in whole lines, an emergency stop among it noted.
        mc_sarno_drop_input(m, MC_SARNO_DROP_LATE, &m->state);
        gl_PrintHook("mc_find_home_sarno failed\n");
        return ERR_MC_MISC;
    }
    return success != 0 ? 0 : ERR_MC_CANT_FIND_HOME;
}

err_code_t find_home(mc_info_t* m, std::uint16_t axis)
{
    mc_axis_t& a = m->axis[axis];
    // An axis homed to a user zero keeps the place it had before, in the
    // coordinates of the new home.
    float user_zero = FLT_MAX;
    float pos = FLT_MAX;
    if (a.home_type == SARNO_HOME_TYPE_USER_ZERO && a.home && mc_user_zero_is_set(m, axis)) {
        float p = 0;
        if (err_code_t err = mc_get_pos(m, axis, &p))
            return err;
        user_zero = mc_get_user_zero(m, axis);
        pos = p + user_zero;
    }
    a.home = 0;
    if (err_code_t err = mc_sarno_send(m, "%2s %hu ", mc_sarno_code(MC_FIND_AXIS_HOME_CMD), axis))
        return err;
    if (err_code_t err = wait_for_home(m, axis))
        return err;
    a.home = 1;
    if (user_zero != FLT_MAX) {
        if (err_code_t err = mc_set_user_zero(m, axis, user_zero - pos))
            return err;
    }
    if (a.home_type == SARNO_HOME_TYPE_USER_ZERO)
        mc_free_axis_luts(m, axis);
    return 0;
}

// How a Z stage of a part-number class is homed.
enum class z_need {
    home_type,          // the home type must be the class's
    home_type_or_plain, // another home type takes the plain find-home
    any,
};

struct z_stage_t {
    bool (*in_class)(unsigned part);
    z_need need;
    std::int16_t home_type;
    float travel; // millimetres, when the axis names none
    int direction;
    int polls;
};

const z_stage_t z_stages[] = {
    {mc_zstage_class_a, z_need::home_type, 5, 56.584576f, -1, 120},
    {mc_zstage_class_b, z_need::home_type, 5, 50.0f, 1, 120},
    {mc_zstage_class_c, z_need::home_type, 5, 50.0f, 1, 120},
    {mc_zstage_class_d, z_need::home_type, 5, 50.0f, 1, 120},
    {mc_zstage_class_e, z_need::home_type_or_plain, 1, 812.7616f, 1, 200},
    {mc_zstage_class_f, z_need::any, 0, 150.0f, -1, 120},
};

const z_stage_t* z_stage_of(unsigned part)
{
    for (const z_stage_t& s : z_stages)
        if (s.in_class(part))
            return &s;
    return nullptr;
}

// The ZH target in single precision, as the controller was set up. A
// travel that would put it outside the controller's 24-bit count range is
// refused rather than converted past what an int holds.
err_code_t z_target(const mc_axis_t& a, const z_stage_t& s, std::int32_t* target)
{
    const float counts_per_unit = static_cast<float>(a.steps) * a.pitch * static_cast<float>(a.microsteps);
    const float travel = a.home_limit_pos == FLT_MAX ? s.travel : a.home_limit_pos;
    const float offset = travel * (counts_per_unit * INCHES_PER_MM);
    if (!(std::fabs(offset) <= static_cast<float>(Z_MIDDLE)))
        return ERR_MC_INVALID_CONFIG;
    *target = Z_MIDDLE + s.direction * static_cast<std::int32_t>(offset);
    return 0;
}

// Failure of the drive into the limit or of the home set there: reported
// once, Z stopped.
err_code_t z_failed(mc_info_t* m, std::uint16_t z, err_code_t cause)
{
    gl_PrintHook("%s failed: %s\n", Z_HOME, err_name(cause != 0 ? cause : ERR_MC_CANT_FIND_Z_HOME));
    return stop_and_settle(m, z, ERR_MC_CANT_FIND_Z_HOME);
}

// At the limit the error word must tell so; the home is then set there.
err_code_t z_home_at_limit(mc_info_t* m, std::uint16_t z, std::int32_t target, bool* failed)
{
    *failed = true;
    std::uint16_t word = 0;
    if (err_code_t err = mc_get_error_sarno(m, z, &word))
        return err;
    if (word != MC_ERR_LIMIT_SIGNAL) {
        gl_PrintHook("%s: mcErr != MC_ERR_LIMIT_SIGNAL\n", Z_HOME);
        return 0;
    }
    char line[MC_SARNO_LINE_SIZE];
    if (err_code_t err = mc_sarno_query(m, MC_Z_AXIS_HOME_CMD, line, "%2s %d", target))
        return err;
    char c[3];
    std::uint16_t result = 0xFFFF;
    std::sscanf(line, "%2s %hu", c, &result);
    if (result != MC_ERR_NO_ERROR)
        gl_PrintHook("%s: mcErr != MC_ERR_NO_ERROR\n", Z_HOME);
    *failed = result != MC_ERR_NO_ERROR;
    return 0;
}

err_code_t z_drive_and_home(mc_info_t* m, std::uint16_t z, const z_stage_t& s, std::int32_t target)
{
    if (err_code_t err = mc_sarno_send(m, "%2s %hu %d", mc_sarno_code(MC_MOVE_AXIS_CMD), z, Z_FAR))
        return err;
    m->axis[z].moved = 1;
    std::uint16_t status = 0;
    err_code_t err = 0;
    for (int polls = 0;; ++polls) {
        err = mc_get_status_sarno(m, z, &status);
        if (err != 0 || status != SARNO_STATUS_MOVING)
            break;
        if (polls == s.polls) {
            gl_PrintHook("%s: timeout\n", Z_HOME);
            return z_failed(m, z, 0);
        }
        u_sleep(Z_POLL_MS);
        if (u_abort_requested())
            return stop_and_settle(m, z, ERR_HAVENROW_ABORTED);
    }
    if (err != 0 || status != STATUS_STOPPED_ERROR)
        return z_failed(m, z, err);
    bool failed = false;
    if (err_code_t at_limit = z_home_at_limit(m, z, target, &failed))
        return at_limit;
    return failed ? z_failed(m, z, 0) : 0;
}

// Runs body with the joystick state pushed as given and position reports
// pushed off; both are popped on every path past the pushes.
template <typename Body> err_code_t with_pushed_states(mc_info_t* m, char joystick, Body body)
{
    if (err_code_t err = mc_push_joystick(m, joystick))
        return err;
    if (err_code_t err = mc_push_pos_report(m, false)) {
        mc_pop_joystick(m);
        return err;
    }
    err_code_t err = body();
    err_code_t reports = mc_pop_pos_report(m);
    err_code_t joysticks = mc_pop_joystick(m);
    return err != 0 ? err : reports != 0 ? reports : joysticks;
}

// The stage's own sequence, with the joysticks and position reports off.
err_code_t z_home(mc_info_t* m, std::uint16_t z, const z_stage_t& s, std::int32_t target)
{
    return with_pushed_states(m, 0, [&] {
        mc_axis_t& a = m->axis[z];
        err_code_t err = a.mode != 0 ? mc_set_mode_sarno(m, z, 0) : 0;
        if (err == 0)
            err = z_drive_and_home(m, z, s, target);
        if (err == 0) {
            a.home = 1;
            if (a.can_closed_loop)
                err = mc_ccl_set_home_ok(m, z, 1);
            mc_free_axis_luts(m, z);
        }
        if (a.moved)
            a.moved = 0;
        return err;
    });
}

err_code_t z_home_by_part(mc_info_t* m, unsigned part)
{
    if (err_code_t err = mc_check_ready(m))
        return err;
    const std::uint16_t z = m->z_axis;
    if (z >= MC_SARNO_AXES)
        return ERR_MC_INVALID_AXIS;
    const mc_axis_t& a = m->axis[z];
    if (!a.active)
        return ERR_MC_AXIS_INACTIVE;
    if (err_code_t err = mc_sarno_amplifier_ok(m, z))
        return err;
    const z_stage_t* s = m->fw_major < 2 ? nullptr : z_stage_of(part);
    if (s != nullptr && s->need != z_need::any && a.home_type != s->home_type) {
        if (s->need == z_need::home_type)
            return ERR_MC_INVALID_CONFIG;
        s = nullptr;
    }
    if (s == nullptr)
        return mc_find_home_sarno(m, z);
    std::int32_t target = 0;
    if (err_code_t err = z_target(a, *s, &target))
        return err;
    return z_home(m, z, *s, target);
}

err_code_t home_each(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count, int part)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t a = axes[i];
        if (a < MC_SARNO_AXES && m->axis[a].active && m->axis[a].home_type != 0) {
            err_code_t err =
                a == m->z_axis ? mc_z_home_sarno(m, static_cast<unsigned>(part)) : mc_find_home_sarno(m, a);
            if (err != 0)
                return err;
        }
        if (u_abort_requested())
            return ERR_HAVENROW_ABORTED;
    }
    return 0;
}

} // namespace

err_code_t mc_find_home_sarno(mc_info_t* m, std::uint16_t axis)
{
    const char* fn = "mc_find_home_sarno";
    if (axis >= MC_SARNO_AXES)
        return mc_sarno_fail(fn, ERR_MC_INVALID_AXIS);
    if (!m->axis[axis].active)
        return mc_sarno_fail(fn, ERR_MC_AXIS_INACTIVE);
    const bool joystick = m->axis[axis].joy_on != 0;
    if (joystick) {
        if (err_code_t err = mc_disable_joy_sarno(m, axis))
            return mc_sarno_fail(fn, err);
    }
    err_code_t err = find_home(m, axis);
    if (joystick) {
        err_code_t back = mc_enable_joy_sarno(m, axis);
        err = err != 0 ? err : back;
    }
    return mc_sarno_fail(fn, err);
}

err_code_t mc_z_home_sarno(mc_info_t* m, unsigned part_number)
{
    err_code_t err = z_home_by_part(m, part_number);
    // The failures of the sequence itself are reported where they happen.
    if (err != 0 && err != ERR_MC_CANT_FIND_Z_HOME)
        gl_PrintHook("%s failed: %s\n", Z_HOME, err_name(err));
    return err;
}

err_code_t mc_home_multiple_axes_sarno(mc_info_t* m, const std::uint16_t* axes, std::uint16_t count,
                                       int part_number)
{
    if (axes == nullptr && count > 0)
        return ERR_INVALID_PARAM;
    // The listed axes' joysticks go off; the others stay as they are.
    unsigned state = m->joystick_state;
    for (std::uint16_t i = 0; i < count; ++i)
        if (axes[i] < MC_N_AXES)
            state &= ~(1u << axes[i]);
    return with_pushed_states(m, static_cast<char>(state),
                              [&] { return home_each(m, axes, count, part_number); });
}
