/*
 * Converts between controller counts and axis units and reads axis positions, using the per-axis
 * steps, pitch and microsteps held in the motion record. A read first uses the cached counts of an
 * axis; when these are MC_COUNTS_UNKNOWN it asks the controller through mc_ops and caches the
 * answer only for axes not under joystick control. Counts become units through the optional report
 * table, then the travel zero and user zero are taken off, and theta is wrapped into one turn. The
 * named getters only choose the axis field of the record and their messages before calling
 * mc_get_pos. Command tables are applied to move values here, and both kinds of table are freed
 * here.
 */
#include "motion/mc_units.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "base/hooks.h"
#include "motion/mc_ops.h"
#include "motion/mc_zeros.h"

namespace {

bool is_rotary(const mc_info_t* rec, std::uint16_t axis)
{
    // The record fields t_axis, p_axis and r_axis hold the indices of the rotary axes, which count
    // in degrees.
    return axis == rec->t_axis || axis == rec->p_axis || axis == rec->r_axis;
}

// Counts per axis unit, in single precision as the controllers were set up.
float axis_scale(const mc_info_t* rec, std::uint16_t axis)
{
    const mc_axis_t& a = rec->axis[axis];
    return static_cast<float>(a.steps) * a.pitch * static_cast<float>(a.microsteps);
}

double counts_per_unit(const mc_info_t* rec, std::uint16_t axis)
{
    // For rotary axes the scale is taken as counts per turn. Example: 200 steps, pitch 1 and 10
    // microsteps give 2000 counts per unit on a linear axis, and 2000 / 360 ≈ 5.56 counts per
    // degree on a rotary one.
    double scale = axis_scale(rec, axis);
    return is_rotary(rec, axis) ? scale / 360.0 : scale;
}

bool y_axis_active(const mc_info_t* rec)
{
    // A y_axis value of MC_ALL_AXES or more means there is no Y axis.
    return rec->y_axis < MC_ALL_AXES && rec->axis[rec->y_axis].active != 0;
}

// Theta reads within one turn: (-180, 180] beside a Y axis, [0, 360) without.
double wrap_theta(const mc_info_t* rec, double u)
{
    // fmod keeps the sign of u. Examples: beside a Y axis, -190 becomes 170 and 540 becomes 180;
    // without one, -90 becomes 270.
    u = std::fmod(u, 360.0);
    if (y_axis_active(rec)) {
        if (u > 180.0)
            u -= 360.0;
        else if (u <= -180.0)
            u += 360.0;
    } else if (u < 0.0) {
        u += 360.0;
    }
    return u;
}

float converted(mc_info_t* rec, std::uint16_t axis, std::int32_t counts)
{
    return counts == MC_COUNTS_UNKNOWN ? FLT_MAX : mc_counts_to_units(rec, axis, counts);
}

err_code_t get_pos_failed(err_code_t err)
{
    gl_PrintHook("mc_get_pos() failed: %s\n", err_name(err));
    return err;
}

err_code_t get_all_pos(mc_info_t* rec, float* units)
{
    std::int32_t counts[8];
    bool refresh = false;
    for (std::uint16_t i = 0; i < MC_ALL_AXES; ++i) {
        units[i] = FLT_MAX;
        counts[i] = rec->axis[i].counts;
        // One controller read serves all axes, made only when some active axis has unknown cached
        // counts.
        refresh = refresh || (rec->axis[i].active != 0 && counts[i] == MC_COUNTS_UNKNOWN);
    }
    if (refresh) {
        err_code_t err = mc_ops.mc_get_ipos(rec, MC_ALL_AXES, counts);
        if (err != 0)
            return get_pos_failed(err);
        // Axes under joystick control are converted from the fresh counts but not cached, so their
        // next read asks the controller again.
        for (std::uint16_t i = 0; i < MC_ALL_AXES; ++i)
            if (rec->axis[i].active != 0 && rec->axis[i].joy_on == 0)
                rec->axis[i].counts = counts[i];
    }
    for (std::uint16_t i = 0; i < MC_ALL_AXES; ++i)
        if (rec->axis[i].active != 0)
            units[i] = converted(rec, i, counts[i]);
    return 0;
}

err_code_t get_one_pos(mc_info_t* rec, std::uint16_t axis, float* units)
{
    *units = FLT_MAX;
    mc_axis_t& a = rec->axis[axis];
    if (a.active == 0)
        return get_pos_failed(ERR_MC_AXIS_INACTIVE);
    if (a.home == 0)
        return get_pos_failed(ERR_MC_NO_HOME);
    std::int32_t counts = a.counts;
    if (counts == MC_COUNTS_UNKNOWN) {
        err_code_t err = mc_ops.mc_get_ipos(rec, axis, &counts);
        if (err != 0)
            return get_pos_failed(err);
        if (a.joy_on == 0)
            a.counts = counts;
    }
    // The controller itself can answer with unknown counts; that is reported as ERR_MC_GET_POS
    // rather than converted.
    if (counts == MC_COUNTS_UNKNOWN)
        return get_pos_failed(ERR_MC_GET_POS);
    *units = mc_counts_to_units(rec, axis, counts);
    return 0;
}

// One named axis's getter: its index in the record and its messages. The
// pitch and roll getters have no message of their own for a missing axis.
struct named_axis_t {
    // Member pointer choosing which record field holds this getter's axis index.
    std::uint16_t mc_info_t::*index;
    const char* missing;
    const char* inactive;
    const char* no_home;
    const char* failed;
};

err_code_t get_named_pos(mc_info_t* rec, const named_axis_t& n, float* units)
{
    if (units == nullptr)
        return ERR_INVALID_PARAM;
    *units = FLT_MAX;
    err_code_t err = mc_check_ready(rec);
    if (err == 0) {
        // rec->*n.index reads that field, such as rec->x_axis for x_named.
        std::uint16_t axis = rec->*n.index;
        if (axis >= MC_ALL_AXES) {
            // A null message skips the print, but the error is still ERR_MC_INVALID_AXIS.
            if (n.missing != nullptr)
                gl_PrintHook("%s", n.missing);
            err = ERR_MC_INVALID_AXIS;
        } else if (rec->axis[axis].active == 0) {
            gl_PrintHook("%s", n.inactive);
            err = ERR_MC_AXIS_INACTIVE;
        } else if (rec->axis[axis].home == 0) {
            gl_PrintHook("%s", n.no_home);
            err = ERR_MC_NO_HOME;
        } else {
            err = mc_get_pos(rec, axis, units);
        }
    }
    if (err != 0)
        gl_PrintHook(n.failed, err_name(err));
    return err;
}

const named_axis_t x_named{
    &mc_info_t::x_axis, "mc_get_x_pos: X axis does not exist\n", "mc_get_x_pos: X axis is inactive\n",
    "mc_get_x_pos: X axis does not have a home position\n", "mc_get_x_pos() failed: %s\n"};
const named_axis_t y_named{
    &mc_info_t::y_axis, "mc_get_y_pos: Y axis does not exist\n", "mc_get_y_pos: Y axis is inactive\n",
    "mc_get_y_pos: Y axis does not have a home position\n", "mc_get_y_pos() failed: %s\n"};
const named_axis_t z_named{
    &mc_info_t::z_axis, "mc_get_z_pos: Z axis does not exist\n", "mc_get_z_pos: Z axis is inactive\n",
    "mc_get_z_pos: Z axis does not have a home position\n", "mc_get_z_pos() failed: %s\n"};
const named_axis_t pitch_named{&mc_info_t::p_axis, nullptr, "mc_get_pitch_pos: Pitch axis is inactive\n",
                               "mc_get_pitch_pos: Pitch axis does not have a home position\n",
                               "mc_get_pitch_pos() failed: %s\n"};
const named_axis_t roll_named{&mc_info_t::r_axis, nullptr, "mc_get_roll_pos: Roll axis is inactive\n",
                              "mc_get_roll_pos: Roll axis does not have a home position\n",
                              "mc_get_roll_pos() failed: %s\n"};

} // namespace

std::int32_t mc_units_to_counts(mc_info_t* rec, std::uint16_t axis, float units)
{
    if (rec == nullptr || axis >= MC_ALL_AXES || rec->axis[axis].active == 0)
        return 0;
    double c = static_cast<double>(units) * counts_per_unit(rec, axis);
    // Casting truncates toward zero, so adding half away from zero first rounds halves outward.
    // Example: 2.5 counts become 3, and -2.5 become -3.
    c = c < 0 ? c - 0.5 : c + 0.5;
    // A target past the counter's range stops at its end instead of wrapping.
    if (!(c > INT32_MIN))
        return c < 0 ? INT32_MIN : 0;
    if (c >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(c);
}

float mc_counts_to_units(mc_info_t* rec, std::uint16_t axis, std::int32_t counts)
{
    if (rec == nullptr || axis >= MC_ALL_AXES)
        return FLT_MAX;
    // A zero scale would divide by zero below, so it reads as no value.
    if (axis_scale(rec, axis) == 0.0f)
        return FLT_MAX;
    // Example: 5000 counts at 2000 counts per unit give 2.5. With zero 1.0 and user zero 0.5, and
    // no report table, the result is 1.0.
    double u = counts / counts_per_unit(rec, axis);
    const mc_axis_t& a = rec->axis[axis];
    if (a.report_lut != nullptr) {
        double y = 0;
        if (mc_lut_lookup(a.report_lut, u, &y) != 0)
            return FLT_MAX;
        u = y;
    }
    u = u - a.zero - mc_get_user_zero(rec, axis);
    if (axis == rec->t_axis)
        u = wrap_theta(rec, u);
    return static_cast<float>(u);
}

err_code_t mc_lut_lookup(const mc_lut_t* table, double x, double* y)
{
    if (table == nullptr || table->count <= 0 || table->data == nullptr || y == nullptr)
        return ERR_INVALID_PARAM;
    const arr_fpair_elem_t* p = table->data;
    const std::int64_t n = table->count;
    auto px = [p](std::int64_t i) { return static_cast<double>(p[i].a); };
    auto py = [p](std::int64_t i) { return static_cast<double>(p[i].b); };
    // Written negated so that a NaN x is also out of range. Points beyond the first and last x are
    // never extrapolated.
    if (!(x >= px(0) && x <= px(n - 1)))
        return ERR_PARAM_OUT_OF_RANGE;
    if (n == 1) {
        *y = py(0);
        return 0;
    }
    // The uniform-spacing guess divides by the table's span.
    if (px(n - 1) == px(0))
        return ERR_INVALID_PARAM;
    // Guesses the index as if the points were evenly spaced, then walks from the guess to the
    // bracketing pair. Example: x {0, 1, 4, 6} with y {0, 10, 40, 60} gives step 2; x = 3 gives t
    // = 1.5, lo 1 and hi 2, and y = 10 + 2 * 30 / 3 = 30.
    double step = (px(n - 1) - px(0)) / static_cast<double>(n - 1);
    double t = (x - px(0)) / step;
    std::int64_t lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(t)), 0, n - 1);
    std::int64_t hi = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(t)), 0, n - 1);
    // The guess overshot; walk down until px(lo) ≤ x, which the range check above guarantees at
    // index 0.
    if (px(lo) > x) {
        while (lo > 0 && px(lo) > x)
            --lo;
        if (px(lo) == x) {
            *y = py(lo);
            return 0;
        }
        hi = lo + 1;
    } else if (x > px(hi)) {
        while (hi < n - 1 && x > px(hi))
            ++hi;
        if (px(hi) == x) {
            *y = py(hi);
            return 0;
        }
        lo = hi - 1;
    }
    // An integral t gives lo equal to hi, and repeated x values give a zero span; both take py(lo)
    // instead of dividing by zero.
    if (lo == hi || px(hi) == px(lo)) {
        *y = py(lo);
        return 0;
    }
    *y = py(lo) + (x - px(lo)) * (py(hi) - py(lo)) / (px(hi) - px(lo));
    return 0;
}

err_code_t mc_through_cmd_lut(mc_info_t* rec, std::uint16_t axis, float* value)
{
    if (rec == nullptr || value == nullptr)
        return ERR_INVALID_PARAM;
    if (axis >= MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    const mc_axis_t& a = rec->axis[axis];
    // An axis without a command table leaves the value unchanged and succeeds.
    if (a.cmd_lut == nullptr)
        return 0;
    double y = 0;
    // Mode 1 is absolute, so the target goes straight through the table.
    if (a.mode == 1) {
        if (mc_lut_lookup(a.cmd_lut, *value, &y) != 0)
            return ERR_MC_RANGE;
        *value = static_cast<float>(y);
        return 0;
    }
    // The sum in double: in float a short distance from a far position
    // would vanish before the table saw it.
    float p = 0;
    double from = 0;
    // Example: at p = 10 with d = 0.5, table(10) = 10.2 and table(10.5) = 10.75 give a commanded
    // distance of 0.55.
    if (mc_get_pos(rec, axis, &p) != 0 || mc_lut_lookup(a.cmd_lut, p, &from) != 0 ||
        mc_lut_lookup(a.cmd_lut, static_cast<double>(p) + *value, &y) != 0)
        return ERR_MC_RANGE;
    *value = static_cast<float>(y - from);
    return 0;
}

err_code_t mc_free_axis_luts(mc_info_t* rec, std::uint16_t axis)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    if (axis >= MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    // Each table's contents are freed before the table itself, and each pointer is nulled, so a
    // second call finds nulls and skips them.
    for (mc_lut_t** lut : {&rec->axis[axis].cmd_lut, &rec->axis[axis].report_lut}) {
        if (*lut == nullptr)
            continue;
        arr_fpair_free(*lut);
        gl_FreeHook(*lut);
        *lut = nullptr;
    }
    return 0;
}

err_code_t mc_get_pos(mc_info_t* rec, std::uint16_t axis, float* units)
{
    if (units == nullptr)
        return get_pos_failed(ERR_INVALID_PARAM);
    // Readiness is checked before the axis number, so a record that is not ready reports that
    // error for any axis.
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return get_pos_failed(err);
    if (axis > MC_ALL_AXES)
        return get_pos_failed(ERR_MC_INVALID_AXIS);
    // For MC_ALL_AXES, units must have room for all eight values.
    return axis == MC_ALL_AXES ? get_all_pos(rec, units) : get_one_pos(rec, axis, units);
}

// Each getter passes its axis table to get_named_pos, which checks that the axis exists, is active
// and has a home before reading it.
err_code_t mc_get_x_pos(mc_info_t* rec, float* units) { return get_named_pos(rec, x_named, units); }
err_code_t mc_get_y_pos(mc_info_t* rec, float* units) { return get_named_pos(rec, y_named, units); }
err_code_t mc_get_z_pos(mc_info_t* rec, float* units) { return get_named_pos(rec, z_named, units); }
err_code_t mc_get_pitch_pos(mc_info_t* rec, float* units) { return get_named_pos(rec, pitch_named, units); }
err_code_t mc_get_roll_pos(mc_info_t* rec, float* units) { return get_named_pos(rec, roll_named, units); }
