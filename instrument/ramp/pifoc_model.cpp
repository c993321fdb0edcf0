// The scanner's ageing model, its level and scanner kind, and the cook.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "base/time_text.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_ops.h"
#include "instrument/inst_fail.h"
#include "instrument/ramp/pifoc.h"
#include "instrument/ramp/pifoc_internal.h"

namespace {

constexpr double gain_min = 0.8;
constexpr double gain_max = 1.15;
constexpr double settle_seconds = 0.131;
// Cook levels and the seconds spent at each.
constexpr int cook_high = 50000;
constexpr int cook_low = 10000;
constexpr int cook_high_steps = 5;
constexpr int cook_low_steps = 7;

// A time in seconds from the model's powers of ten. A slope near zero can
// drive them past any count of seconds; they stop at the largest one, and a
// result that is no number counts as no time.
std::int64_t whole_seconds(double v)
{
    constexpr double top = 9.0e18;
    if (!(v > 0))
        return 0;
    return v >= top ? static_cast<std::int64_t>(top) : static_cast<std::int64_t>(v);
}

std::int64_t add_seconds(std::int64_t a, std::int64_t b)
{
    using limits = std::numeric_limits<std::int64_t>;
    if (b > 0 && a > limits::max() - b)
        return limits::max();
    if (b < 0 && a < limits::min() - b)
        return limits::min();
    return a + b;
}

// One phase of the cook: a level held for a number of 1-s steps. With a
// progress callback the abort hook is asked from step `abort_from` on.
err_code_t cook_phase(sysinfo_t* si, int level, int steps, int first_left, int abort_from,
                      yq_progress_fn progress, void* user)
{
    if (err_code_t err = yq_set_pifoc_level(si, level, false); err != 0)
        return err;
    for (int step = 1; step <= steps; ++step) {
        yq_pifoc_progress(progress, user, first_left - (step - 1));
        if (progress != nullptr && step >= abort_from && yq_pifoc_aborted())
            return ERR_HAVENROW_ABORTED;
        u_sleep(YQ_PIFOC_STEP_MS);
    }
    return 0;
}

} // namespace

err_code_t yq_pifoc_gate(const sysinfo_t* si, const char* function, err_code_t can_error, bool need_record)
{
    if (si == nullptr)
        return inst_fail(function, ERR_INVALID_PARAM);
    if (si->instrBdType == INSTR_BD_CAN)
        return inst_fail(function, can_error);
    if (need_record && si->pifocInfo == nullptr)
        return inst_fail(function, ERR_INVALID_PARAM);
    return 0;
}

std::int64_t yq_pifoc_now()
{
    std::int64_t seconds = 0;
    u_get_time_of_day(&seconds, nullptr);
    return seconds;
}

void yq_pifoc_progress(yq_progress_fn progress, void* user, int seconds_left)
{
    if (progress != nullptr)
        progress(user, seconds_left);
}

bool yq_pifoc_aborted() { return gl_HostHooks.abort_check != nullptr && gl_HostHooks.abort_check(0) != 0; }

double yq_log_law(double a, double b, std::int64_t x)
{
    return x <= 0 ? a : a + b * std::log10(static_cast<double>(x));
}

err_code_t yq_calc_pifoc_time_gain(sysinfo_t* si, double* gain)
{
    if (gain != nullptr)
        *gain = 0;
    if (err_code_t err = yq_pifoc_gate(si, "yq_calc_pifoc_time_gain", ERR_INVALID_PARAM, true); err != 0)
        return err;
    if (gain == nullptr)
        return inst_fail("yq_calc_pifoc_time_gain", ERR_INVALID_PARAM);
    const pifoc_info_t* p = si->pifocInfo;
    double g = std::max(p->gain, yq_log_law(p->gain, p->beta, p->te));
    if (!(g >= gain_min && g <= gain_max)) {
        gl_PrintHook("yq_calc_pifoc_time_gain: gain = %g is out of range [%g,%g]\n", g, gain_min, gain_max);
        return ERR_PIFOC_GAIN;
    }
    *gain = g;
    return 0;
}

err_code_t yq_update_pifoc_time_on(sysinfo_t* si, std::int64_t now)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_update_pifoc_time_on", ERR_WRONG_INSTR_BOARD, false); err != 0)
        return err;
    pifoc_info_t* p = si->pifocInfo;
    if (p == nullptr)
        return 0;
    if (now <= 0)
        now = yq_pifoc_now();
    // A clock that went back charges no time: the relaxation law would
    // otherwise see a negative span and jump to its start.
    if (now <= p->t1)
        return 0;
    const std::int64_t d = now - p->t1;
    std::int64_t te = p->te;
    if (p->state == 1) {
        te = add_seconds(te, d);
    } else if (p->beta > 0) {
        const double a = p->gain + 8 * p->beta;
        const std::int64_t x0 =
            whole_seconds(std::pow(10.0, (a - yq_log_law(p->gain, p->beta, te)) / p->beta));
        const double g = yq_log_law(a, -p->beta, add_seconds(d, x0));
        te = whole_seconds(std::pow(10.0, (g - p->gain) / p->beta));
    } else {
        te = add_seconds(te, -d);
    }
    p->te = std::max<std::int64_t>(te, 1);
    p->t1 = now;
    return 0;
}

void yq_update_pifoc_state(sysinfo_t* si)
{
    if (si == nullptr || si->instrBdType == INSTR_BD_CAN || si->pifocInfo == nullptr)
        return;
    pifoc_info_t* p = si->pifocInfo;
    p->state = si->instrOn != 0 && p->level >= p->bLevel ? 1 : -1;
}

void yq_print_pifoc_time_on(sysinfo_t* si)
{
    if (si == nullptr || si->pifocInfo == nullptr)
        return;
    const std::int64_t te = si->pifocInfo->te;
    char hms[32];
    gl_PrintHook("Pifoc effective time on: %lld days, %s (%lld secs)\n", static_cast<long long>(te / 86400),
                 u_format_hms(hms, static_cast<double>(te % 86400)), static_cast<long long>(te));
}

err_code_t yq_set_pifoc_level(sysinfo_t* si, int level, bool wait)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_set_pifoc_level", ERR_WRONG_INSTR_BOARD, false); err != 0)
        return err;
    // The board takes a 16-bit word; a wider value would be cut to another level.
    if (level < 0 || level > 0xFFFF) {
        gl_PrintHook("yq_set_pifoc_level: level = %d is out of range [0,65535]\n", level);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    if (err_code_t err = kx_pifoc_level(si, static_cast<std::uint16_t>(level)); err != 0)
        return err;
    if (si->pifocInfo == nullptr)
        return 0;
    si->pifocInfo->levelTime = u_time_seconds();
    return wait ? yq_wait_pifoc_settle(si) : 0;
}

err_code_t yq_wait_pifoc_settle(sysinfo_t* si)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_wait_pifoc_settle", ERR_WRONG_INSTR_BOARD, true); err != 0)
        return err;
    // A level change is never further ahead than one settling time, even
    // when the clock went back since.
    const double ahead =
        std::min(si->pifocInfo->levelTime + settle_seconds - u_time_seconds(), settle_seconds);
    if (ahead > 0)
        u_sleep(static_cast<unsigned>(0.5 + 1000 * ahead));
    return 0;
}

err_code_t yq_set_pifoc_level_mode(sysinfo_t* si, int mode, int kind)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_set_pifoc_level_mode", ERR_WRONG_INSTR_BOARD, true); err != 0)
        return err;
    pifoc_info_t* p = si->pifocInfo;
    // The time so far belongs to the state that was in force.
    if (p->noModel == 0)
        yq_update_pifoc_time_on(si, 0);
    if (mode != si->pztKind && si->instrSwVersion > 3) {
        if (si->pztKind == 1) {
            if (err_code_t err = yq_set_pifoc_level(si, 0, false); err != 0)
                return err;
            p->level = 0;
            p->levelKind = 0;
            p->state = -1;
        }
        if (err_code_t err = kx_pzt_power(si, 0); err != 0)
            return err;
        if (err_code_t err = kx_pzt_type(si, static_cast<std::uint8_t>(mode)); err != 0)
            return err;
        si->pztKind = mode;
        if (err_code_t err = kx_pzt_power(si, 1); err != 0)
            return err;
    }
    if (si->pztKind == 1) {
        const int level = kind == 1 ? p->bLevel : kind == 2 ? p->uLevel : 0;
        if (err_code_t err = yq_set_pifoc_level(si, level, false); err != 0)
            return err;
        p->level = level;
        p->levelKind = kind;
        p->state = level >= p->bLevel ? 1 : -1;
    }
    if (p->noModel != 0)
        return 0;
    yq_update_pifoc_time_on(si, 0);
    return yq_save_pifoc_info(si);
}

err_code_t yq_pifoc_cook(sysinfo_t* si, yq_progress_fn progress, void* user)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_pifoc_cook", ERR_INVALID_PARAM, true); err != 0)
        return err;
    yq_pifoc_progress(progress, user, cook_high_steps + cook_low_steps);
    err_code_t err =
        cook_phase(si, cook_high, cook_high_steps, cook_high_steps + cook_low_steps, 4, progress, user);
    if (err == 0)
        err = cook_phase(si, cook_low, cook_low_steps, cook_low_steps, 6, progress, user);
    if (err == 0)
        si->pifocInfo->cooked = 1;
    err_code_t restored = yq_set_pifoc_level(si, si->pifocInfo->level, true);
    return err != 0 ? err : restored;
}
