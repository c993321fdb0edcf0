// The PIFOC operations that play ramps from the instrument's slots: start
// and end of a slot, the cycle, the compensation deglitch and the start-up.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/ramp_types.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_ops.h"
#include "instrument/inst_fail.h"
#include "instrument/ramp/pifoc.h"
#include "instrument/ramp/pifoc_internal.h"
#include "instrument/ramp/ramp_slots.h"

namespace {

// Pause after the board aborts a ramp, before asking whether it is idle.
constexpr unsigned abort_pause_ms = 5;
// Passed to rr_wait_ramp_idle when a slot is ended.
constexpr int idle_wait_seconds = 3;
// Cycle without the cycling ramp: between two levels, two seconds each.
constexpr int cycle_high = 40000;
constexpr int cycle_low = 20000;
// First estimate of one high-and-low pass. After each pass it is replaced by the measured time.
constexpr int level_pass_seconds = 4;

// Seconds of a ramp's frames, to the nearest second.
int ramp_seconds(const rr_ramp_info_t& ramp) { return static_cast<int>(std::lround(ramp.nFrames / 1000.0)); }

// Wall-clock seconds since start, rounded to the nearest whole second.
std::int64_t seconds_since(double start) { return std::llround(u_time_seconds() - start); }

// A ramp file's frame count can make the time left larger than a callback's int.
void report(yq_progress_fn progress, void* user, std::int64_t left)
{
    // Clamps to int, so 3e9 seconds left is reported as INT_MAX.
    yq_pifoc_progress(progress, user, static_cast<int>(std::clamp<std::int64_t>(left, INT_MIN, INT_MAX)));
}

err_code_t cycle_with_ramp(sysinfo_t* si, int ramp, int count, yq_progress_fn progress, void* user)
{
    // The first estimate is the ramp's seconds plus 2 per pass. A 5000-frame ramp gives s = 5 and
    // pass = 7, so count 3 starts at left = 21.
    const int s = ramp_seconds(si->ramps[ramp]);
    std::int64_t pass = std::int64_t{s} + 2;
    std::int64_t left = count * pass;
    // An unloaded ramp is loaded first, and the report before loading adds 8 seconds for it.
    if (si->ramps[ramp].slot == RR_NO_SLOT) {
        report(progress, user, left + 8);
        if (err_code_t err = rr_load_ramp(si, ramp); err != 0)
            return err;
    }
    for (int i = 0; i < count; ++i) {
        const double start = u_time_seconds();
        report(progress, user, left);
        if (err_code_t err = yq_start_ramp_slot(si, ramp); err != 0)
            return err;
        // Sleeps the ramp's length in 1-s steps, asking the abort hook after each step. An abort
        // ends the slot without settling and returns ERR_HAVENROW_ABORTED, dropping any error from
        // the end.
        for (int step = 0; step < s; ++step) {
            u_sleep(YQ_PIFOC_STEP_MS);
            if (yq_pifoc_aborted()) {
                yq_end_ramp_slot(si, false);
                return ERR_HAVENROW_ABORTED;
            }
            report(progress, user, --left);
        }
        if (err_code_t err = yq_end_ramp_slot(si, true); err != 0)
            return err;
        // Re-estimates from the measured pass. With count 3, a first pass that took 8 s leaves 2 *
        // 8 = 16.
        pass = seconds_since(start);
        left = (count - i - 1) * pass;
    }
    return 0;
}

err_code_t cycle_between_levels(sysinfo_t* si, int count, yq_progress_fn progress, void* user)
{
    std::int64_t pass = level_pass_seconds;
    std::int64_t left = count * pass;
    err_code_t result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        const double start = u_time_seconds();
        // Each pass sets the high level, then the low one, each waiting for the settle. Before the
        // low level, half a pass comes off the time left.
        for (int half = 0; half < 2 && result == 0; ++half) {
            if (half == 1)
                left -= pass / 2;
            report(progress, user, left);
            // A failure to set a level returns at once, without restoring the record's level.
            if (err_code_t err = yq_set_pifoc_level(si, half == 0 ? cycle_high : cycle_low, true); err != 0)
                return err;
            // An abort does not leave at once: the measurement finishes, the loops stop, and the
            // level is restored below.
            if (yq_pifoc_aborted())
                result = ERR_HAVENROW_ABORTED;
        }
        pass = seconds_since(start);
        left = (count - i - 1) * pass;
    }
    err_code_t restored = yq_set_pifoc_level(si, si->pifocInfo->level, true);
    // An abort or other loop result wins over an error from the restore.
    return result != 0 ? result : restored;
}

} // namespace

// Needs no pifoc record, only a valid ramp index. Starts the ramp's slot on the board and stamps
// the ramp with the start time in whole seconds.
err_code_t yq_start_ramp_slot(sysinfo_t* si, int ramp)
{
    constexpr const char* function = "yq_start_ramp_slot";
    if (err_code_t err = yq_pifoc_gate(si, function, ERR_WRONG_INSTR_BOARD, false); err != 0)
        return err;
    if (si->ramps == nullptr || si->nRamps <= 0)
        return inst_fail(function, ERR_NO_RAMP_INFO);
    if (ramp < 0 || ramp >= si->nRamps)
        return inst_fail(function, ERR_INVALID_RAMP_INDEX);
    if (err_code_t err = kx_ramp_start(si, si->ramps[ramp].slot); err != 0)
        return err;
    si->ramps[ramp].startTime = yq_pifoc_now();
    return 0;
}

// Aborts any running ramp and waits for the board to go idle. It then returns to the record's
// level, waiting for the settle only when wait is true.
err_code_t yq_end_ramp_slot(sysinfo_t* si, bool wait)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_end_ramp_slot", ERR_WRONG_INSTR_BOARD, true); err != 0)
        return err;
    if (err_code_t err = kx_ramp_abort(si); err != 0)
        return err;
    u_sleep(abort_pause_ms);
    if (err_code_t err = rr_wait_ramp_idle(si, idle_wait_seconds); err != 0)
        return err;
    return yq_set_pifoc_level(si, si->pifocInfo->level, wait);
}

err_code_t yq_pifoc_cycle_ramp(sysinfo_t* si, int count, yq_progress_fn progress, void* user)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_pifoc_cycle_ramp", ERR_WRONG_INSTR_BOARD, true); err != 0)
        return err;
    // When a ramp matching rr_find_ramp's search is found, its ramp is played; otherwise the piezo
    // is swung between two fixed levels.
    const int ramp = rr_find_ramp(si, RR_RAMP_SWLI, 0, 25, -1, -1.0, 0);
    err_code_t err = ramp >= 0 ? cycle_with_ramp(si, ramp, count, progress, user)
                               : cycle_between_levels(si, count, progress, user);
    // cooked is set on success. In level mode it is also set on abort; an abort while playing a
    // ramp leaves it unset.
    if (err == 0 || (ramp < 0 && err == ERR_HAVENROW_ABORTED))
        si->pifocInfo->cooked = 1;
    return err;
}

err_code_t yq_pifoc_comp_deglitch(sysinfo_t* si)
{
    constexpr const char* function = "yq_pifoc_comp_deglitch";
    if (err_code_t err = yq_pifoc_gate(si, function, ERR_WRONG_INSTR_BOARD, true); err != 0)
        return err;
    // The deglitch runs only on a board with a nonzero second software version.
    if (si->instrSwVersion2 == 0)
        return inst_fail(function, ERR_INVALID_PARAM);
    const int ramp = rr_find_ramp(si, RR_RAMP_SWLI, -1, 10.2, -1, -1.0, 0);
    if (ramp < 0)
        return inst_fail(function, ERR_NO_RAMP_INFO);
    // Only a ramp whose header has a compensation filter is played.
    if (si->ramps[ramp].hdr.compFilter == 0)
        return inst_fail(function, ERR_RAMP_NOT_COMP);
    if (si->ramps[ramp].slot == RR_NO_SLOT)
        if (err_code_t err = rr_load_ramp(si, ramp); err != 0)
            return err;
    // curRamp is set to the chosen ramp before the compensation ramp is loaded and the slot is
    // started.
    si->curRamp = ramp;
    if (err_code_t err = yq_load_pifoc_comp_ramp(si); err != 0)
        return err;
    if (err_code_t err = yq_start_ramp_slot(si, ramp); err != 0)
        return err;
    // Plays the whole ramp with no abort check. The end's result is ignored, and the call answers
    // with the compensation gain read, whose value is dropped.
    for (int step = ramp_seconds(si->ramps[ramp]); step > 0; --step)
        u_sleep(YQ_PIFOC_STEP_MS);
    yq_end_ramp_slot(si, false);
    double gain = 0;
    return yq_get_pifoc_comp_gain(si, &gain);
}

err_code_t yq_init_pifoc(sysinfo_t* si)
{
    constexpr const char* function = "yq_init_pifoc";
    if (err_code_t err = yq_pifoc_gate(si, function, ERR_WRONG_INSTR_BOARD, true); err != 0)
        return err;
    if (si->ramps == nullptr || si->nRamps <= 0)
        return inst_fail(function, ERR_NO_RAMP_INFO);
    pifoc_info_t* p = si->pifocInfo;
    // noModel is set when there is no second software version and the model is flat: gain exactly
    // 1, beta 0. Then no info file is read or written here.
    p->noModel = si->instrSwVersion2 == 0 && p->gain == 1.0 && p->beta == 0 ? 1 : 0;

    bool b_found = false, u_found = false;
    p->bLevel = p->uLevel = 0;
    // bLevel comes from the first ramp with polarity 'b'. uLevel comes from the first 'u' after
    // it, so a 'u' before any 'b' is ignored and uLevel stays 0 without one.
    for (int i = 0; i < si->nRamps && !(b_found && u_found); ++i) {
        const rr_ramp_hdr_t& hdr = si->ramps[i].hdr;
        if (!b_found && hdr.polar == 'b') {
            p->bLevel = hdr.offset;
            b_found = true;
        } else if (b_found && hdr.polar == 'u') {
            p->uLevel = hdr.offset;
            u_found = true;
        }
    }
    if (!b_found)
        return inst_fail(function, ERR_NO_RAMP_INFO);
    p->levelKind = 1;
    p->level = p->bLevel;

    yq_pifoc_attach_log();
    yq_pifoc_run_t& run = yq_pifoc_run(si);
    run.latest_init = yq_pifoc_now();
    // first_init is kept across later start-ups of the same system; latest_init moves on each
    // time.
    if (run.first_init == 0)
        run.first_init = run.latest_init;

    if (p->noModel == 0) {
        // te 0 means no state yet. If the file cannot be loaded, the model starts fresh at te 1
        // from now with no leakage; otherwise the time since the file was written is charged as
        // off time.
        if (p->te == 0) {
            if (yq_load_pifoc_info(si) != 0) {
                p->te = 1;
                p->t1 = yq_pifoc_now();
                p->leakage = 0;
            } else {
                // The scanner was off since the file was written.
                p->state = -1;
                yq_update_pifoc_time_on(si, 0);
            }
            // Logs the diagnostic, then a leakage line built from the loaded leakage, measured
            // flag 0 and all scan values 0.
            if (si->instrSwVersion2 != 0) {
                yq_log_pifoc_diagnostic(si, nullptr);
                char prefix[64], values[96], date[32];
                yq_pifoc_prefix(si, p->leakage * YQ_PIFOC_UA_PER_COUNT, 0, prefix, sizeof prefix);
                yq_pifoc_values(0, 0, 0, 0, 0, values, sizeof values);
                yq_pifoc_date(date, sizeof date);
                yq_pifoc_log_line(si, prefix, values, date);
            }
        } else if (si->instrSwVersion2 != 0) {
            // A start-up that finds te already set marks the log with a reset line instead.
            yq_log_pifoc_diagnostic(si, "### RESET\n");
        }
        // An uncooked scanner is cooked only when gl_PifocCook is set, and a cook error ends the
        // start-up.
        if (p->cooked == 0) {
            if (gl_PifocCook != 0) {
                if (err_code_t err = yq_pifoc_cook(si, nullptr, nullptr); err != 0)
                    return err;
            } else {
                gl_PrintHook("yq_init_pifoc: skipped pifoc cook\n");
            }
        }
    }

    // The state follows whether the scanner sits at its 'b' level.
    p->state = p->level == p->bLevel ? 1 : -1;
    if (err_code_t err = yq_set_pifoc_level(si, p->level, false); err != 0)
        return err;
    // The deglitch runs after the settle, only for second-version boards below software version 6
    // with gl_PifocDeglitch set. Its error is printed but does not fail the start-up.
    if (si->instrSwVersion2 != 0 && si->instrSwVersion < 6 && gl_PifocDeglitch != 0) {
        yq_wait_pifoc_settle(si);
        if (err_code_t err = yq_pifoc_comp_deglitch(si); err != 0)
            gl_PrintHook("yq_init_pifoc: yq_pifoc_comp_deglitch error: %s\n", err_name(err));
    }
    return 0;
}
