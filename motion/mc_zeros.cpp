/*
 * Keeps per-axis user zeros in mc_info_t. The getters answer 0 or false for a null record, an axis
 * out of range or an inactive axis. The setters check existence, activity and homing before
 * writing user_zero and user_zero_set together. The focus and tilt forms take z_axis, p_axis and
 * r_axis from the record and call the per-axis functions. Zeroing at the present position goes
 * through zero_axes_at_positions, which pushes a joystick-off state, reads each axis with its zero
 * cleared and pops the joystick state even after a failure.
 */
#include "motion/mc_zeros.h"

#include <cfloat>
#include <initializer_list>

#include "base/hooks.h"
#include "motion/mc_ops.h"
#include "motion/mc_stacks.h"
#include "motion/mc_units.h"

namespace {

// True only for a non-null record and an axis below MC_N_AXES whose active flag is set; the
// getters rely on it so they never index past the axis array.
bool usable(const mc_info_t* rec, std::uint16_t axis)
{
    return rec != nullptr && axis < MC_N_AXES && rec->axis[axis].active != 0;
}

// Makes the axis's present position its user zero. The zero is cleared for
// the read, so the position comes back in travel coordinates; a failed read
// puts the old zero back.
err_code_t zero_at_position(mc_info_t* rec, std::uint16_t axis)
{
    mc_axis_t& a = rec->axis[axis];
    float old_zero = a.user_zero;
    // Cleared before the read so that mc_get_pos answers in travel coordinates; e.g. an old zero
    // of 5 and a travel position of 12.3 give a new zero of 12.3, after which that spot reads 0.
    a.user_zero = 0;
    float pos = FLT_MAX;
    err_code_t err = mc_get_pos(rec, axis, &pos);
    if (err != 0) {
        a.user_zero = old_zero;
        return err;
    }
    a.user_zero = pos;
    a.user_zero_set = 1;
    return 0;
}

// Zeroes the axes at their positions with every joystick off meanwhile; the
// joystick state is put back on every path.
err_code_t zero_axes_at_positions(mc_info_t* rec, std::initializer_list<std::uint16_t> axes)
{
    // Joysticks go off before any axis is read; when this push fails, nothing has been zeroed.
    err_code_t err = mc_push_joystick(rec, 0);
    if (err != 0)
        return err;
    for (std::uint16_t axis : axes) {
        // Axes that do not exist are skipped, so a tilt pair with only one existing axis zeroes
        // just that one.
        if (!mc_axis_exists(axis))
            continue;
        err = zero_at_position(rec, axis);
        // The first failure stops the loop; axes zeroed before it keep their new zeros.
        if (err != 0)
            break;
    }
    // The pop runs after a failure too; its own error is returned only when every zeroing
    // succeeded.
    err_code_t popped = mc_pop_joystick(rec);
    return err != 0 ? err : popped;
}

// The checks of one tilt axis for mc_set_tilt_zero.
err_code_t check_tilt_axis(const mc_info_t* rec, std::uint16_t axis, const char* no_home,
                           const char* inactive)
{
    // A missing axis passes here; tilt_zero has already refused the case where both are missing.
    if (!mc_axis_exists(axis))
        return 0;
    const mc_axis_t& a = rec->axis[axis];
    // The home method is checked before activity, and only these two failures print the given
    // message; an unhomed axis fails without a message.
    if (a.home_type == 0) {
        gl_PrintHook("%s", no_home);
        return ERR_MC_SET_ZERO;
    }
    if (a.active == 0) {
        gl_PrintHook("%s", inactive);
        return ERR_MC_AXIS_INACTIVE;
    }
    return a.home == 0 ? ERR_MC_AXIS_NOT_HOMED : 0;
}

// The checks that both tilt axes exist and are active, in the words of the
// operation named.
err_code_t check_tilt_pair(const mc_info_t* rec, const char* name)
{
    std::uint16_t r = rec->r_axis, p = rec->p_axis;
    if (!mc_axis_exists(r) || !mc_axis_exists(p)) {
        gl_PrintHook("%s: The Roll and/or Pitch axis does not exist\n", name);
        return ERR_MC_INVALID_AXIS;
    }
    if (rec->axis[r].active == 0 || rec->axis[p].active == 0) {
        gl_PrintHook("%s: The Roll and/or Pitch axis does is not active\n", name);
        return ERR_MC_AXIS_INACTIVE;
    }
    return 0;
}

err_code_t tilt_zero(mc_info_t* rec)
{
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return err;
    // Fails only when neither axis exists; one existing axis is enough to go on.
    if (!mc_axis_exists(rec->r_axis) && !mc_axis_exists(rec->p_axis))
        return ERR_MC_INVALID_AXIS;
    // Roll is checked first and pitch only if roll passed, so at most one message prints.
    err = check_tilt_axis(rec, rec->r_axis, "mc_set_tilt_zero: Roll axis does not have a home\n",
                          "mc_set_tilt_zero: Roll axis is inactive\n");
    if (err == 0)
        err = check_tilt_axis(rec, rec->p_axis, "mc_set_tilt_zero: Pitch axis does not have a home\n",
                              "mc_set_tilt_zero: Pitch axis is inactive\n");
    if (err != 0)
        return err;
    return zero_axes_at_positions(rec, {rec->r_axis, rec->p_axis});
}

} // namespace

float mc_get_user_zero(const mc_info_t* rec, std::uint16_t axis)
{
    return usable(rec, axis) ? rec->axis[axis].user_zero : 0.0f;
}
float mc_get_focus_zero(const mc_info_t* rec)
{
    // Null is checked here because rec->z_axis is read before mc_get_user_zero could check the
    // record.
    return rec != nullptr ? mc_get_user_zero(rec, rec->z_axis) : 0.0f;
}
float mc_get_pitch_zero(const mc_info_t* rec)
{
    return rec != nullptr ? mc_get_user_zero(rec, rec->p_axis) : 0.0f;
}
float mc_get_roll_zero(const mc_info_t* rec)
{
    return rec != nullptr ? mc_get_user_zero(rec, rec->r_axis) : 0.0f;
}

bool mc_user_zero_is_set(const mc_info_t* rec, std::uint16_t axis)
{
    return usable(rec, axis) && rec->axis[axis].user_zero_set != 0;
}
bool mc_focus_zero_is_set(const mc_info_t* rec)
{
    return rec != nullptr && mc_user_zero_is_set(rec, rec->z_axis);
}
bool mc_pitch_zero_is_set(const mc_info_t* rec)
{
    return rec != nullptr && mc_user_zero_is_set(rec, rec->p_axis);
}
bool mc_roll_zero_is_set(const mc_info_t* rec)
{
    return rec != nullptr && mc_user_zero_is_set(rec, rec->r_axis);
}

err_code_t mc_set_user_zero(mc_info_t* rec, std::uint16_t axis, float value)
{
    // Checks run in this order, so an inactive axis without a home reports ERR_MC_AXIS_INACTIVE;
    // unlike the getters, the axis bound comes from mc_axis_exists.
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    if (!mc_axis_exists(axis))
        return ERR_MC_INVALID_AXIS;
    mc_axis_t& a = rec->axis[axis];
    if (a.active == 0)
        return ERR_MC_AXIS_INACTIVE;
    if (a.home_type == 0)
        return ERR_MC_NO_HOME;
    if (a.home == 0)
        return ERR_MC_AXIS_NOT_HOMED;
    a.user_zero = value;
    a.user_zero_set = 1;
    return 0;
}

err_code_t mc_set_focus_zero_to(mc_info_t* rec, float value)
{
    return rec != nullptr ? mc_set_user_zero(rec, rec->z_axis, value) : ERR_MC_NOT_AVAIL;
}

err_code_t mc_clear_user_zero(mc_info_t* rec, std::uint16_t axis)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    if (!mc_axis_exists(axis))
        return ERR_MC_INVALID_AXIS;
    if (rec->axis[axis].active == 0)
        return ERR_MC_AXIS_INACTIVE;
    // Only existence and activity are checked; the zero goes back to 0 with its flag, so
    // mc_get_user_zero then answers 0.
    rec->axis[axis].user_zero = 0;
    rec->axis[axis].user_zero_set = 0;
    return 0;
}

err_code_t mc_unset_focus_zero(mc_info_t* rec)
{
    return rec != nullptr ? mc_clear_user_zero(rec, rec->z_axis) : ERR_MC_NOT_AVAIL;
}

err_code_t mc_set_focus_zero(mc_info_t* rec)
{
    // Readiness comes first, then the Z checks; only the two home failures print a message.
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return err;
    std::uint16_t z = rec->z_axis;
    if (!mc_axis_exists(z))
        return ERR_MC_INVALID_AXIS;
    if (rec->axis[z].active == 0)
        return ERR_MC_AXIS_INACTIVE;
    if (rec->axis[z].home_type == 0) {
        gl_PrintHook("mc_set_focus_zero: Z axis does not have a home\n");
        return ERR_MC_NO_HOME;
    }
    if (rec->axis[z].home == 0) {
        gl_PrintHook("mc_set_focus_zero: Z has not found home\n");
        return ERR_MC_AXIS_NOT_HOMED;
    }
    return zero_axes_at_positions(rec, {z});
}

err_code_t mc_set_tilt_zero(mc_info_t* rec)
{
    // Every failure of tilt_zero is printed here once more, with its error name.
    err_code_t err = tilt_zero(rec);
    if (err != 0)
        gl_PrintHook("mc_set_tilt_zero failed: %s\n", err_name(err));
    return err;
}

err_code_t mc_set_tilt_zero_to(mc_info_t* rec, float pitch_zero, float roll_zero)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    err_code_t err = check_tilt_pair(rec, "mc_set_tilt_zero_to");
    if (err != 0)
        return err;
    std::uint16_t r = rec->r_axis, p = rec->p_axis;
    const mc_axis_t &ra = rec->axis[r], &pa = rec->axis[p];
    // Unlike tilt_zero, both axes must exist, be active, have a home and be homed before either
    // zero changes.
    if (ra.home_type == 0 || pa.home_type == 0) {
        gl_PrintHook("mc_set_tilt_zero_to: The Roll and/or Pitch axis does not have a home\n");
        return ERR_MC_NO_HOME;
    }
    if (ra.home == 0 || pa.home == 0) {
        gl_PrintHook("mc_set_tilt_zero_to: The Roll and/or Pitch axis has not been homed\n");
        return ERR_MC_AXIS_NOT_HOMED;
    }
    // Pitch is set before roll; a failure on roll leaves the new pitch zero in place.
    err = mc_set_user_zero(rec, p, pitch_zero);
    return err != 0 ? err : mc_set_user_zero(rec, r, roll_zero);
}

err_code_t mc_unset_tilt_zero(mc_info_t* rec)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    err_code_t err = check_tilt_pair(rec, "mc_unset_tilt_zero");
    // Pitch is cleared only when both checks pass, and roll only when pitch was cleared.
    if (err == 0)
        err = mc_clear_user_zero(rec, rec->p_axis);
    return err != 0 ? err : mc_clear_user_zero(rec, rec->r_axis);
}
