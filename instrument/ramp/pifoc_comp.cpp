// The PIFOC diagnostic log, the leakage measurement and the compensation
// gain of compensated scans, with the start-up's state that they share.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

#include "base/clock.h"
#include "base/files.h"
#include "base/hooks.h"
#include "config/ramp_types.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_ops.h"
#include "instrument/board/kx_procs.h"
#include "instrument/inst_fail.h"
#include "instrument/instr_seams.h"
#include "instrument/ramp/pifoc.h"
#include "instrument/ramp/pifoc_internal.h"
#include "platform/clock.h"
#include "platform/state_reset.h"

namespace {

constexpr int default_log_limit = 1000000;
// The scanner must have been at its b level this long before its leakage means anything.
constexpr double leakage_settle_seconds = 60;
// The gain windows widen for a while after each start-up, while the scanner warms.
constexpr std::int64_t warm_up_seconds = 600;
// Used when the mid current equals the leakage; it lies above every gain window (the widest ends
// at 3.0), so such a scan is always logged and refused with ERR_PIFOC_GAIN.
constexpr double no_gain = 9.9999;

// Written when the logger is given null text; its columns follow the prefix, values and date
// formats below.
constexpr const char log_header[] =
    "#--------------------------------------------------------------------------\n"
    "# Since  Leakage Meas Scan  First    Mid    Last    Gain    Date     Time  \n"
    "# Start  Current      Len  Current Current Current                         \n"
    "# (secs)   (uA)       (um)   (uA)    (uA)    (uA)                          \n"
    "#------- ------- ---- ---- ------- ------- ------- ------ -------- --------\n";

// Run state per system record, keyed by its address; an entry is default-constructed on its first
// lookup and lives until the state reset clears the map.
std::map<const sysinfo_t*, yq_pifoc_run_t> runs;

// Detaches the log seam only while it still points at this file's logger, so a seam set to some
// other function survives the reset.
void reset_pifoc_start_up()
{
    runs.clear();
    gl_PifocCook = 1;
    gl_PifocDeglitch = 1;
    gl_PifocLogLimit = default_log_limit;
    if (gl_InstrSeams.yq_log_pifoc_diagnostic == yq_log_pifoc_diagnostic)
        gl_InstrSeams.yq_log_pifoc_diagnostic = nullptr;
}

// The registration runs during static initialization; the flag exists only to make that call.
[[maybe_unused]] const bool pifoc_start_up_registered =
    pf_state_register("PIFOC start-up", reset_pifoc_start_up, PF_STATE_SETTINGS);

bool has_current_ramp(const sysinfo_t* si)
{
    return si->ramps != nullptr && si->curRamp >= 0 && si->curRamp < si->nRamps;
}

// The checks that the compensation operations share.
err_code_t comp_gate(const sysinfo_t* si, const char* function)
{
    // The checks run in order: board and record, software version, ramp table, then index, so the
    // first failing one decides the code.
    if (err_code_t err = yq_pifoc_gate(si, function, ERR_WRONG_INSTR_BOARD, false); err != 0)
        return err;
    if (si->instrSwVersion2 == 0)
        return inst_fail(function, ERR_INVALID_PARAM);
    if (si->ramps == nullptr || si->nRamps <= 0)
        return inst_fail(function, ERR_NO_RAMP_INFO);
    if (!has_current_ramp(si))
        return inst_fail(function, ERR_INVALID_RAMP_INDEX);
    return 0;
}

// The logger's result is dropped, so a failed log write never changes the outcome of a leakage or
// gain operation.
void log_text(sysinfo_t* si, const char* text) { yq_log_pifoc_diagnostic(si, text); }

} // namespace

std::uint8_t gl_PifocCook = 1;
std::uint8_t gl_PifocDeglitch = 1;
int gl_PifocLogLimit = default_log_limit;

yq_pifoc_run_t& yq_pifoc_run(const sysinfo_t* si) { return runs[si]; }

void yq_pifoc_attach_log() { gl_InstrSeams.yq_log_pifoc_diagnostic = yq_log_pifoc_diagnostic; }

void yq_pifoc_prefix(const sysinfo_t* si, double leakage_ua, int measured, char* out, std::size_t size)
{
    const yq_pifoc_run_t& run = yq_pifoc_run(si);
    const long long since = run.first_init != 0 ? yq_pifoc_now() - run.first_init : 0;
    // Seconds since the first start-up (0 before any), leakage in microamperes, and 1 when the
    // leakage was measured now: 125 s, 0.0123 uA, measured gives "     125  0.0123   1 ".
    std::snprintf(out, size, "%8lld %7.4f   %1d ", since, leakage_ua, measured);
}

void yq_pifoc_values(double key, double first, double mid, double last, double gain, char* out,
                     std::size_t size)
{
    std::snprintf(out, size, "%4.0f %7.4f %7.4f %7.4f %6.4f", key, first, mid, last, gain);
}

void yq_pifoc_date(char* out, std::size_t size)
{
    // An empty date is written when the time cannot be converted or does not fit, so the line is
    // still logged.
    std::tm local{};
    if (!pf_local_time(static_cast<std::time_t>(yq_pifoc_now()), &local) ||
        std::strftime(out, size, "%m/%d/%y %H:%M:%S", &local) == 0)
        out[0] = '\0';
}

void yq_pifoc_log_line(sysinfo_t* si, const char* prefix, const char* values, const char* date)
{
    char line[256];
    // A line longer than 255 characters is cut off.
    std::snprintf(line, sizeof line, "%s %s %s\n", prefix, values, date);
    log_text(si, line);
}

err_code_t yq_log_pifoc_diagnostic(sysinfo_t* si, const char* text)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_log_pifoc_diagnostic", ERR_INVALID_PARAM, true); err != 0)
        return err;
    // Read once so the checks and the write agree on one value.
    const int limit = gl_PifocLogLimit;
    if (limit == 0) {
        if (text == nullptr)
            gl_PrintHook("Pifoc diagnostic log disabled\n");
        return 0;
    }
    const char* path = yq_pifoc_log_path(si);
    // The log writer's limit 0 is "never trim"; a negative one would write nothing.
    if (err_code_t err =
            u_log_to_file(path, text != nullptr ? text : log_header, limit < 0 ? 0 : limit, limit / 2);
        err != 0) {
        gl_PrintHook("yq_log_pifoc_diagnostic: u_log_to_file failed: %s\n", err_name(err));
        return err;
    }
    // Only the header call reports the path and the limit; limit is nonzero here, so below 1 means
    // negative and unlimited.
    if (text == nullptr) {
        gl_PrintHook("Pifoc diagnostic log file is %s\n", path);
        if (limit < 1)
            gl_PrintHook("(size unlimited)\n");
        else
            gl_PrintHook("(size limited to %d bytes)\n", limit);
    }
    return 0;
}

err_code_t yq_update_pifoc_leakage(sysinfo_t* si, bool force)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_update_pifoc_leakage", ERR_WRONG_INSTR_BOARD, false); err != 0)
        return err;
    if (si->instrSwVersion2 == 0 || si->pifocInfo == nullptr)
        return 0;
    pifoc_info_t* p = si->pifocInfo;
    // A leakage is measured only with the instrument on, the level exactly at the b level and more
    // than 60 s since the last level change.
    const bool measured =
        si->instrOn != 0 && p->level == p->bLevel && u_time_seconds() - p->levelTime > leakage_settle_seconds;
    err_code_t err = 0;
    bool valid = false;
    char note[96] = "";
    if (measured) {
        std::int32_t value = 0;
        err = kx_pifoc_measure_leakage(si, nullptr, &value);
        const double microamps = value * YQ_PIFOC_UA_PER_COUNT;
        // A failed or out-of-range reading keeps the earlier stored leakage and is reported in a
        // note line after the log line.
        if (err != 0) {
            std::snprintf(note, sizeof note, "### INVALID LEAKAGE MEASUREMENT\n");
        } else if (yq_leakage_in_range(microamps)) {
            p->leakage = value;
            valid = true;
        } else {
            std::snprintf(note, sizeof note, "### LEAKAGE IS OUT OF RANGE [%g,%g] uA\n", YQ_LEAKAGE_MIN_UA,
                          YQ_LEAKAGE_MAX_UA);
            gl_PrintHook("yq_update_pifoc_leakage: leakage = %g uA is out of range [%g,%g]\n", microamps,
                         YQ_LEAKAGE_MIN_UA, YQ_LEAKAGE_MAX_UA);
            err = ERR_PIFOC_LEAKAGE;
        }
    }
    // Without a measurement or force nothing is logged and the pending prefix is left as it was.
    if (!force && !measured)
        return 0;
    yq_pifoc_run_t& run = yq_pifoc_run(si);
    // Forced or valid, the stored leakage is shown, possibly an older one; an unforced failed
    // reading shows 0.
    const double shown = force || valid ? p->leakage * YQ_PIFOC_UA_PER_COUNT : 0;
    yq_pifoc_prefix(si, shown, measured ? 1 : 0, run.prefix, sizeof run.prefix);
    yq_pifoc_date(run.date, sizeof run.date);
    // The saved prefix and date are taken up by the next compensation gain line.
    run.pending = true;
    // A forced call without error leaves the line to yq_get_pifoc_comp_gain; otherwise a line with
    // zero values records the leakage alone, followed by any note.
    if (force && err == 0)
        return 0;
    char values[96];
    yq_pifoc_values(0, 0, 0, 0, 0, values, sizeof values);
    yq_pifoc_log_line(si, run.prefix, values, run.date);
    if (note[0] != '\0')
        log_text(si, note);
    return err;
}

bool yq_pifoc_comp_enabled(const sysinfo_t* si)
{
    // The same conditions as comp_gate plus a compensation filter on the current ramp, answered as
    // a flag without printing or failing.
    return si != nullptr && si->instrBdType != INSTR_BD_CAN && has_current_ramp(si) &&
           si->instrSwVersion2 != 0 && si->ramps[si->curRamp].hdr.compFilter != 0;
}

err_code_t yq_load_pifoc_comp_ramp(sysinfo_t* si)
{
    if (err_code_t err = comp_gate(si, "yq_load_pifoc_comp_ramp"); err != 0)
        return err;
    const rr_ramp_info_t& ramp = si->ramps[si->curRamp];
    if (ramp.hdr.compFilter == 0)
        return inst_fail("yq_load_pifoc_comp_ramp", ERR_INVALID_PARAM);
    // A leakage that could not be measured is logged and reported, but the
    // scan still gets its compensation parameters.
    err_code_t leakage = yq_update_pifoc_leakage(si, true);
    if (err_code_t err = kx_ramp_comp_load(si, ramp.slot, &ramp.hdr); err != 0)
        return err;
    return leakage;
}

err_code_t yq_get_pifoc_comp_gain(sysinfo_t* si, double* gain)
{
    constexpr const char* function = "yq_get_pifoc_comp_gain";
    // Zeroed first, so every later failure leaves 0 in a non-null gain.
    if (gain != nullptr)
        *gain = 0;
    if (err_code_t err = comp_gate(si, function); err != 0)
        return err;
    if (si->pifocInfo == nullptr || gain == nullptr)
        return inst_fail(function, ERR_INVALID_PARAM);
    const rr_ramp_info_t& ramp = si->ramps[si->curRamp];
    if (ramp.hdr.adcMid == 0)
        return inst_fail(function, ERR_INVALID_PARAM);
    if (err_code_t err = kx_pc_ramp_done(si); err != 0)
        return err;
    std::int32_t min = 0, max = 0, first = 0, mid = 0, last = 0, word1 = 0, word2 = 0;
    if (err_code_t err = kx_pifoc_comp(si, &min, &max, &first, &mid, &last, &word1, &word2); err != 0)
        return err;
    const pifoc_info_t* p = si->pifocInfo;
    // With adcMid 1000, ramp leakage 100, mid 850 and stored leakage 100, the gain is 900 / 750 =
    // 1.2.
    const double divisor = static_cast<double>(mid) - p->leakage;
    const double g =
        divisor == 0 ? no_gain : (static_cast<double>(ramp.hdr.adcMid) - ramp.hdr.leakage) / divisor;

    yq_pifoc_run_t& run = yq_pifoc_run(si);
    // Without a prefix pending from a forced leakage update, a fresh one marks the leakage as not
    // measured now.
    if (!run.pending) {
        yq_pifoc_prefix(si, p->leakage * YQ_PIFOC_UA_PER_COUNT, 0, run.prefix, sizeof run.prefix);
        yq_pifoc_date(run.date, sizeof run.date);
    }
    char values[96];
    const double k = YQ_PIFOC_UA_PER_COUNT;
    // The line is logged before the window check, so rejected gains are recorded too.
    yq_pifoc_values(ramp.sortKey, first * k, mid * k, last * k, g, values, sizeof values);
    yq_pifoc_log_line(si, run.prefix, values, run.date);

    // latest_init 0 means no start-up yet, which never counts as warming.
    const bool warming = run.latest_init != 0 && yq_pifoc_now() - run.latest_init < warm_up_seconds;
    const double lo = ramp.hdr.grabSkip < 3 ? 0.8 : 0.2;
    // Short grab skips give [0.8, 1.3], or [0.8, 1.5] within 600 s of the latest start-up;
    // otherwise [0.2, 2.2], or [0.2, 3.0] while warming.
    const double hi = ramp.hdr.grabSkip < 3 ? (warming ? 1.5 : 1.3) : (warming ? 3.0 : 2.2);
    // Written as a negation so any value not inside the window, NaN included, is refused. A gain
    // inside it is returned divided by scanCal when that is positive: 1.2 with scanCal 2 gives
    // 0.6.
    if (!(g >= lo && g <= hi)) {
        char note[80];
        std::snprintf(note, sizeof note, "### GAIN IS OUT OF RANGE [%g,%g]\n", lo, hi);
        log_text(si, note);
        gl_PrintHook("yq_get_pifoc_comp_gain: gain = %g is out of range [%g,%g]\n", g, lo, hi);
        return ERR_PIFOC_GAIN;
    }
    *gain = ramp.hdr.scanCal > 0 ? g / ramp.hdr.scanCal : g;
    return 0;
}
