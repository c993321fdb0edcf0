/*
 * Loads ramps from the sysinfo ramp table into the instrument board's slots, starts them, waits
 * for them to go idle, sets their gain and rate, hands out ramp IDs and finds ramps that match
 * wanted parameters. Each table entry keeps its header, samples, slot, start time and gain, while
 * si->rampSlot maps a slot to the low byte of the rampID loaded there. The two are kept in step:
 * load_ramp fills both after a successful load, and choose_slot and resend_rate clear both. The
 * board type chooses the path: the kx serial boards, Pardo, or CAN with a ramp node or a PZT ramp
 * node.
 */
#include "instrument/ramp/ramp_slots.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/board/kx_procs.h"
#include "instrument/board/pardo.h"
#include "instrument/can/can_ramp_node.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/ramp/ramp_math.h"
#include "instrument/ramp/ramp_table.h"

namespace {

// Polls are 50 ms apart, so 20 polls cover about one second of waiting.
constexpr int idle_polls_per_second = 20;
constexpr unsigned idle_poll_ms = 50;
// rr_wait_ramp_idle writes 255 to this address on a serial board after it times out.
constexpr int idle_timeout_address = 4240;
constexpr int kx_gain_max = 4095;
// set_gain_can scales kx gains by (16383 + 1) / (4095 + 1) = 4, so a gain of 1000 with factor 1
// becomes 4000.
constexpr int can_gain_max = 16383;
// rr_assign_ramp_id hands out IDs 0 to 254 only.
constexpr int max_ramp_id = 254;

// The four serial board types that start and delete ramps through the kx_ calls.
bool is_kx(const sysinfo_t* si)
{
    switch (si->instrBdType) {
    case INSTR_BD_YQKL:
    case INSTR_BD_KLV:
    case INSTR_BD_KEZ:
    case INSTR_BD_WGA:
        return true;
    default:
        return false;
    }
}

// Also false for a null si, so callers that skip their own null check still get ERR_NO_RAMP_INFO.
bool has_table(const sysinfo_t* si) { return si != nullptr && si->ramps != nullptr && si->nRamps > 0; }

// The table and the index, checked; 0 or the failure.
err_code_t check_index(const sysinfo_t* si, int index)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!has_table(si))
        return ERR_NO_RAMP_INFO;
    return index >= 0 && index < si->nRamps ? 0 : ERR_INVALID_RAMP_INDEX;
}

// The slot to load into: a free one, else the one whose ramp was started
// longest ago (never started counts as oldest; the first in table order
// among equals), whose ramp gives it up.
int choose_slot(sysinfo_t* si, int slots)
{
    for (int s = 0; s < slots; ++s)
        if (si->rampSlot[s] == RR_NO_SLOT)
            return s;
    rr_ramp_info_t* victim = nullptr;
    for (int i = 0; i < si->nRamps; ++i) {
        rr_ramp_info_t& r = si->ramps[i];
        // Only ramps in a slot below the limit can be chosen. The strict < keeps the earliest
        // entry when start times are equal.
        if (r.slot != RR_NO_SLOT && r.slot < slots && (victim == nullptr || r.startTime < victim->startTime))
            victim = &r;
    }
    if (victim != nullptr) {
        const int s = victim->slot;
        // Both sides are cleared. If the load that follows fails, the victim stays unloaded and
        // the slot stays free.
        victim->slot = RR_NO_SLOT;
        si->rampSlot[s] = RR_NO_SLOT;
        return s;
    }
    // The map holds IDs that no ramp of the table claims: it is out of step
    // with the table, and its first slot is taken as free.
    si->rampSlot[0] = RR_NO_SLOT;
    return 0;
}

// The bridge's ramp engine holds one table per slot; a longer ramp would be
// cut short, so it is refused before any slot is given up for it.
err_code_t check_fits(sysinfo_t* si, const rr_ramp_info_t& r)
{
    // Each sample takes two bytes.
    constexpr std::int64_t table_samples = CAN_RAMP_TABLE_BYTES / 2;
    // Only a CAN board with a ramp node and no PI scanner sends a fixed-size table. PZT ramp nodes
    // and PI scanners are not limited here.
    const bool bridge_table =
        si->instrBdType == INSTR_BD_CAN && sys_has_can_ramp_node(si) && !sys_has_pi_scanner(si);
    return bridge_table && r.hdr.nPoints > table_samples ? ERR_PARAM_OUT_OF_RANGE : 0;
}

err_code_t load_can(sysinfo_t* si, int slot, rr_ramp_info_t& r)
{
    if (sys_has_can_ramp_node(si)) {
        // The scanner keeps its ramps itself.
        if (sys_has_pi_scanner(si))
            return 0;
        if (r.samples == nullptr || r.hdr.nPoints < 1)
            return ERR_INVALID_PARAM;
        // The bridge takes a whole table; a shorter ramp is padded with
        // zeros rather than sent with what lies past its samples.
        std::vector<std::uint16_t> table(CAN_RAMP_TABLE_BYTES / 2, 0);
        // Copies no more than the table holds. For example, a 1000-sample ramp fills the first
        // 1000 entries and the rest stay zero.
        const std::size_t n = std::min(table.size(), static_cast<std::size_t>(r.hdr.nPoints));
        std::copy(r.samples, r.samples + n, table.begin());
        // Data, trigger, then rate. Each step runs only after the one before it succeeds, and the
        // first error is returned.
        err_code_t err = can_write_ramp_data(si, slot, table.data());
        if (err == 0)
            err = can_write_ramp_trigger(si, slot, &r);
        if (err == 0)
            err = can_write_ramp_rate(si, slot, r.hdr.sampleClkFreq);
        return err;
    }
    if (sys_has_can_pztramp_node(si)) {
        if (r.hdr.rampMux != 0 && r.hdr.rampMux != 1)
            return ERR_INVALID_PARAM;
        // Recorded before the data is sent, so it is kept even when the write fails. set_gain_kx
        // reads it to choose its channel path.
        si->rampMux = r.hdr.rampMux;
        err_code_t err = can_write_pztramp_data(si, slot, r.samples, r.hdr.nPoints);
        if (err == 0)
            err = can_write_pztramp_trigger(si, slot, &r);
        if (err == 0)
            err = can_write_pztramp_rate(si, slot, r.hdr.sampleClkFreq);
        return err;
    }
    // Without either node, only a wavelength-tuned system succeeds.
    return sys_is_wl_tuned(si) ? 0 : ERR_INTERNAL_HV;
}

err_code_t load_into(sysinfo_t* si, int slot, rr_ramp_info_t& r)
{
    switch (si->instrBdType) {
    case INSTR_BD_CAN:
        return load_can(si, slot, r);
    case INSTR_BD_PARDO:
        // Pardo takes the gain with the load and updateRate cut to 16 bits. Every board that is
        // neither CAN nor Pardo goes to kx_load_ramp.
        return pardo_ramp_load(si, slot, r.gain, static_cast<std::uint16_t>(r.hdr.updateRate), r.hdr.nPoints,
                               r.samples);
    default:
        return kx_load_ramp(si, static_cast<std::uint8_t>(slot), &r.hdr, r.samples);
    }
}

err_code_t load_ramp(sysinfo_t* si, int index)
{
    if (err_code_t err = check_index(si, index); err != 0)
        return err;
    const int slots = rr_get_max_num_instr_ramps(si);
    if (slots <= 0)
        return ERR_INVALID_PARAM;
    rr_ramp_info_t& r = si->ramps[index];
    // A ramp that already holds a slot is not sent again.
    if (r.slot != RR_NO_SLOT) {
        // A never-started ramp on a PI scanner is checked instead, when can_bridge_fw_gt_6_2
        // holds.
        if (r.startTime == 0 && sys_has_pi_scanner(si) && can_bridge_fw_gt_6_2(si))
            return rr_check_pi_ramp(si, &r);
        return 0;
    }
    if (err_code_t err = check_fits(si, r); err != 0)
        return err;
    // The limit is capped at SYS_RAMP_SLOTS - 1 before a slot is picked.
    const int slot = choose_slot(si, std::min(slots, SYS_RAMP_SLOTS - 1));
    if (err_code_t err = load_into(si, slot, r); err != 0)
        return err;
    // Slot and map are set only after the board took the ramp. The map keeps the rampID's low
    // byte.
    r.slot = static_cast<std::uint8_t>(slot);
    si->rampSlot[slot] = static_cast<std::uint8_t>(r.hdr.rampID & 0xFF);
    return 0;
}

// The first ramp that the slot holds, -1 when none.
int ramp_in_slot(const sysinfo_t* si, int slot)
{
    if (si->ramps == nullptr)
        return -1;
    for (int i = 0; i < si->nRamps; ++i)
        if (si->ramps[i].slot == slot)
            return i;
    return -1;
}

void mark_started(sysinfo_t* si, int index)
{
    // An index out of range, such as -1 from ramp_in_slot, records nothing. choose_slot reads this
    // time to find the oldest ramp.
    if (index >= 0 && si->ramps != nullptr && index < si->nRamps)
        si->ramps[index].startTime = static_cast<std::int64_t>(u_time_seconds());
}

// Starts slot on a serial or Pardo board, or table index on CAN.
err_code_t start(sysinfo_t* si, int slot, int index, const char* caller)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    err_code_t err = 0;
    if (is_kx(si)) {
        err = kx_ramp_start(si, static_cast<std::uint8_t>(slot));
    } else if (si->instrBdType == INSTR_BD_PARDO) {
        err = pardo_ramp_start(si, slot);
    } else if (si->instrBdType == INSTR_BD_CAN) {
        // The CAN start records the time itself.
        return can_start_ramp(si, index);
    } else {
        gl_PrintHook("%s: invalid instrBdType %d\n", caller, si->instrBdType);
        return ERR_WRONG_INSTR_BOARD;
    }
    // The serial and Pardo start times are recorded only on success.
    if (err == 0)
        mark_started(si, index);
    return err;
}

bool poll_idle(sysinfo_t* si, err_code_t* err)
{
    std::uint8_t status = 0;
    int idle = 0;
    // Boards report idle differently: on CAN a status of 0 means idle, on kx a nonzero status
    // does, and on Pardo a nonzero idle flag does. Callers check *err before they look at the
    // answer.
    if (si->instrBdType == INSTR_BD_CAN) {
        if (sys_has_can_ramp_node(si))
            *err = can_read_ramp_status(si, &status);
        else if (sys_has_can_pztramp_node(si))
            *err = can_read_pztramp_status(si, &status);
        else
            *err = ERR_INTERNAL_HV;
        return status == 0;
    }
    if (si->instrBdType == INSTR_BD_PARDO) {
        *err = pardo_ramp_idle(si, &idle);
        return idle != 0;
    }
    *err = kx_ramp_idle(si, &status);
    return status != 0;
}

// Gains of the three PZT channels: gain scaled by factor[k], each checked
// against [0, max] before it is cut to 16 bits.
err_code_t channel_gains(int gain, const float* factor, double scale, int max, std::uint16_t* g)
{
    for (int k = 0; k < 3; ++k) {
        // Adding 0.5 and truncating rounds halves up. For example, gain 1001 with factor 0.5 gives
        // 500.5 + 0.5 = 501. Negative and NaN results fail the range check below.
        const double v = std::trunc(gain * static_cast<double>(factor[k]) * scale + 0.5);
        if (!(v >= 0 && v <= max)) {
            gl_PrintHook("rr_setRampGain: g[%d]=%d is out of range [%d,%d]  gain=%d  t[%d]=%5.3f\n", k,
                         rr_trunc_int(v), 0, max, gain, k, static_cast<double>(factor[k]));
            return ERR_PARAM_OUT_OF_RANGE;
        }
        g[k] = static_cast<std::uint16_t>(v);
    }
    return 0;
}

err_code_t set_gain_wm(sysinfo_t* si, int gain)
{
    wm_ramp_req_t req{};
    // Fill, verify, then request. Each step runs only after the one before it succeeds, and the
    // two reply values are discarded.
    err_code_t err = wm_fill_ramp_request(si, &req, gain);
    if (err == 0)
        err = wm_verify_ramp_in_limits(si, &req);
    int reply0 = 0;
    int reply1 = 0;
    if (err == 0)
        err =
            wm_request_ramp(si->wmLink, rr_trunc_int(req.range / 1000000.0), req.nBuckets, &reply0, &reply1);
    return err;
}

err_code_t set_gain_can(sysinfo_t* si, const rr_ramp_info_t& r, int gain)
{
    // A non-PMI ramp writes nothing, yet set_gain still records the gain.
    if (r.hdr.rampType != RR_RAMP_PMI)
        return 0;
    std::uint16_t g[3];
    err_code_t err =
        channel_gains(gain, r.hdr.rampTriple, (can_gain_max + 1.0) / (kx_gain_max + 1.0), can_gain_max, g);
    for (int k = 0; k < 3 && err == 0; ++k)
        err = can_write_pztramp_gain(si, r.slot, k + 1, g[k]);
    return err;
}

err_code_t set_gain_kx(sysinfo_t* si, const rr_ramp_info_t& r, int gain)
{
    // A scan ramp drives the first channel only.
    static constexpr float scan_factors[3] = {1, 0, 0};
    const float* factors = rr_is_pmi_type(r.hdr.rampType) ? r.hdr.rampTriple : scan_factors;
    std::uint16_t g[3];
    err_code_t err = channel_gains(gain, factors, 1.0, kx_gain_max, g);
    if (err != 0)
        return err;
    // Only one channel path carries the gain: mux 0 sets the PZT gains and zeros the
    // large-aperture ramp when there is one, and any other mux does the reverse.
    if (si->rampMux == 0) {
        err = kx_pzt_set(si, g[0], g[1], g[2]);
        if (err == 0 && si->largeApPzt)
            err = kx_pzt3_ramp(si, 0, 0, 0);
        return err;
    }
    if (!si->largeApPzt) {
        gl_PrintHook("rr_setRampGain: large aperture not available\n");
        return ERR_INVALID_PARAM;
    }
    err = kx_pzt3_ramp(si, g[0], g[1], g[2]);
    if (err == 0)
        err = kx_pzt_set(si, 0, 0, 0);
    return err;
}

err_code_t set_gain(sysinfo_t* si, int gain)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!has_table(si) || si->curRamp < 0 || si->curRamp >= si->nRamps)
        return ERR_NO_RAMP_INFO;
    rr_ramp_info_t& r = si->ramps[si->curRamp];
    const int board = si->instrBdType;
    // Relies on the board enum's order: the types from YQKL to CAN are accepted, except JD and
    // OMBRA.
    if (board < INSTR_BD_YQKL || board > INSTR_BD_CAN || board == INSTR_BD_JD || board == INSTR_BD_OMBRA) {
        gl_PrintHook("rr_setRampGain: invalid instrBdType %d\n", board);
        return ERR_WRONG_INSTR_BOARD;
    }
    err_code_t err = 0;
    if (board == INSTR_BD_PARDO) {
        if (r.slot == RR_NO_SLOT) {
            gl_PrintHook("rr_setRampGain: ramp not loaded\n");
            return ERR_INVALID_PARAM;
        }
        // On Pardo the gain travels with the load, so a changed gain waits up to 4 s for idle and
        // then loads the ramp again into the same slot.
        if (gain == r.gain)
            return 0;
        err = rr_wait_ramp_idle(si, 4);
        if (err == 0)
            err = pardo_ramp_load(si, r.slot, gain, static_cast<std::uint16_t>(r.hdr.updateRate),
                                  r.hdr.nPoints, r.samples);
    } else if (sys_is_wl_tuned(si)) {
        err = set_gain_wm(si, gain);
    } else if (board == INSTR_BD_CAN) {
        err = set_gain_can(si, r, gain);
    } else {
        err = set_gain_kx(si, r, gain);
    }
    // r.gain changes only on success, since the Pardo path compares against it.
    if (err == 0)
        r.gain = gain;
    return err;
}

// Makes the board play the ramp's new rate: the slot is given up (the next
// load sends the ramp again), changed in place, or loaded again.
err_code_t resend_rate(sysinfo_t* si, rr_ramp_info_t& r)
{
    if (r.slot == RR_NO_SLOT)
        return 0;
    const int board = si->instrBdType;
    const int slot = r.slot;
    auto free_slot = [&] {
        si->rampSlot[slot] = RR_NO_SLOT;
        r.slot = RR_NO_SLOT;
    };
    // On CAN the slot is only given up, so the next rr_load_ramp sends the whole ramp with its new
    // rate.
    if (board == INSTR_BD_CAN) {
        free_slot();
        return 0;
    }
    if (board == INSTR_BD_YQKL || board == INSTR_BD_WGA) {
        // Newer YQKL and WGA firmware changes the rate in place. Older firmware deletes the ramp
        // so that it is loaded again later.
        if (si->instrSwVersion >= 12)
            return kx_ramp_updaterate(si, static_cast<std::uint8_t>(slot),
                                      static_cast<std::uint16_t>(r.hdr.updateRate));
        err_code_t err = rr_ramp_delete(si, slot);
        if (err == 0)
            free_slot();
        return err;
    }
    // These boards reload the same slot. Any other board does nothing.
    if (board == INSTR_BD_KLV || board == INSTR_BD_KEZ || board == INSTR_BD_PARDO)
        return load_into(si, slot, r);
    return 0;
}

err_code_t adjust_slope(sysinfo_t* si, int index, double factor)
{
    if (!has_table(si) || index < 0 || index >= si->nRamps)
        return ERR_NO_RAMP_INFO;
    rr_ramp_info_t& r = si->ramps[index];
    rr_ramp_hdr_t& h = r.hdr;
    if (rr_is_pmi_type(h.rampType)) {
        gl_PrintHook("rr_adjust_ramp_slope: ramp must be type SWLI or BTW\n");
        return ERR_INVALID_PARAM;
    }
    // The clock is rounded to float before the divider is taken. For example, a clock of 30 gives
    // round(133.33) = 133 and updateRate 65403, so the played rate is 4000 / 133 ≈ 30.08 while
    // sampleClkFreq keeps 30.
    const float clock = static_cast<float>(h.sampleClkFreq * factor);
    // 4000 / clock rounded half away from zero.
    const double divider = std::round(4000.0 / clock);
    const double update = 65536.0 - divider;
    // Every check runs before any field changes. For example, a clock of 0.05 needs a divider of
    // 80000, which gives a negative update and is refused.
    if (!(factor > 0) || !std::isfinite(clock) || !(clock > 0) || !(update >= 0 && update <= 65535)) {
        gl_PrintHook("rr_adjust_ramp_slope: invalid factor %g\n", factor);
        return ERR_INVALID_PARAM;
    }
    h.rampSlope = static_cast<float>(h.rampSlope * factor);
    h.sampleClkFreq = clock;
    h.updateRate = static_cast<std::int32_t>(update);
    // Taken from the rounded divider, not from the stored clock.
    const double khz = 4000.0 / (65536.0 - h.updateRate);
    // Counts the camera frames during the samples from trigStartAddr to trigEndAddr. For example,
    // cameraRate 100, grabSkip 0, a span of 4000 and khz 40 give 100 * 4000 / 40000 = 10 buckets.
    h.nBuckets = rr_trunc_int(h.cameraRate / (h.grabSkip + 1.0) *
                              (static_cast<double>(h.trigEndAddr) - h.trigStartAddr) / (khz * 1000));
    return resend_rate(si, r);
}

bool board_matches(const sysinfo_t* si, int made_for)
{
    // Made-for 0 matches any board. A CAN board also takes ramps made for YQKL.
    if (si->instrBdType == INSTR_BD_CAN)
        return made_for == 0 || made_for == INSTR_BD_YQKL || made_for == INSTR_BD_CAN;
    return made_for == 0 || made_for == si->instrBdType;
}

void say(char* reason, const char* format, ...) U_PRINTF_FORMAT(2, 3);

// Fills the reason, when there is one, and answers false.
void say(char* reason, const char* format, ...)
{
    if (reason == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // The reason is cut to RR_REASON_MAX bytes, the terminator included.
    std::vsnprintf(reason, RR_REASON_MAX, format, args);
    va_end(args);
}

// code is what rr_fringes_to_scan_type returns, and bit is what rr_scan_type_to_fringes matches.
// For example, 0.75 fringes give code 3 but are found from scan type 5.
struct scan_type_t {
    double fringes;
    int code;
    int bit;
};

// The bit codes have no row for 5.25 fringes.
constexpr scan_type_t scan_types[] = {{0.25, 1, 1},  {0.75, 3, 5},   {1.25, 5, 9}, {1.75, 7, 17},
                                      {2.25, 9, 33}, {2.75, 11, 65}, {5.25, 21, 0}};

} // namespace

int rr_get_max_num_instr_ramps(const sysinfo_t* si)
{
    const int board = si != nullptr ? si->instrBdType : -1;
    switch (board) {
    case INSTR_BD_YQKL:
    case INSTR_BD_WGA:
        return 12;
    case INSTR_BD_CAN:
        // A CAN board with pifocType 1 or 2 asks the node for its limit. A null si falls to the
        // default and gives 0, which load_ramp reports as ERR_INVALID_PARAM.
        if (si->pifocInfo != nullptr && (si->pifocInfo->pifocType == 1 || si->pifocInfo->pifocType == 2))
            return can_pi_max_ramp_select(si);
        return 4;
    case INSTR_BD_KLV:
    case INSTR_BD_PARDO:
    case INSTR_BD_KEZ:
        return 4;
    default:
        gl_PrintHook("%s: unknown instrBdType %d\n", "rr_get_max_num_instr_ramps", board);
        return 0;
    }
}

err_code_t rr_load_ramp(sysinfo_t* si, int index)
{
    err_code_t err = load_ramp(si, index);
    if (err != 0)
        gl_PrintHook("rr_load_ramp failed: %s\n", err_name(err));
    return err;
}

err_code_t rr_ramp_start_slot(sysinfo_t* si, int slot)
{
    // An empty slot gives index -1, so no start time is recorded. On CAN that -1 goes to
    // can_start_ramp.
    return start(si, slot, si != nullptr ? ramp_in_slot(si, slot) : -1, "rr_ramp_start_slot");
}

err_code_t rr_ramp_start_index(sysinfo_t* si, int index)
{
    if (err_code_t err = check_index(si, index); err != 0)
        return err;
    // The ramp is not loaded here, so its slot may be RR_NO_SLOT.
    return start(si, si->ramps[index].slot, index, "rr_ramp_start_index");
}

err_code_t rr_ramp_delete(sysinfo_t* si, int slot)
{
    // Non-serial boards have nothing to delete and succeed.
    if (si == nullptr || !is_kx(si))
        return 0;
    return kx_ramp_delete(si, static_cast<std::uint8_t>(slot));
}

err_code_t rr_wait_ramp_idle(sysinfo_t* si, int seconds)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // A zero or negative time still makes one poll. A time of 4 seconds makes 80 polls with 79
    // sleeps of 50 ms.
    const long long polls = seconds > 0 ? static_cast<long long>(seconds) * idle_polls_per_second : 1;
    for (long long k = 0; k < polls; ++k) {
        if (k > 0)
            u_sleep(idle_poll_ms);
        err_code_t err = 0;
        const bool idle = poll_idle(si, &err);
        if (err != 0)
            return err;
        if (idle)
            return 0;
    }
    if (si->instrBdType != INSTR_BD_PARDO && si->instrBdType != INSTR_BD_CAN)
        kx_write_io(si, idle_timeout_address, 255);
    return ERR_RAMP_WAIT_TIMEOUT;
}

err_code_t rr_setRampGain(sysinfo_t* si, int gain) { return set_gain(si, gain); }

err_code_t rr_adjust_ramp_slope(sysinfo_t* si, int index, double factor)
{
    return adjust_slope(si, index, factor);
}

err_code_t rr_assign_ramp_id(sysinfo_t* si, int index)
{
    if (!has_table(si))
        return ERR_NO_RAMP_INFO;
    if (index < 0 || index >= si->nRamps)
        return ERR_INVALID_RAMP_INDEX;
    // Picks the lowest ID that no other ramp holds, so the ramp may keep its own. For example, if
    // the others hold 0, 1 and 3, the ramp gets 2. IDs outside 0 to 254 block nothing.
    std::vector<bool> taken(max_ramp_id + 1, false);
    for (int i = 0; i < si->nRamps; ++i) {
        const int id = si->ramps[i].hdr.rampID;
        if (i != index && id >= 0 && id <= max_ramp_id)
            taken[static_cast<std::size_t>(id)] = true;
    }
    for (int id = 0; id <= max_ramp_id; ++id) {
        if (!taken[static_cast<std::size_t>(id)]) {
            si->ramps[index].hdr.rampID = id;
            return 0;
        }
    }
    gl_PrintHook("rr_assign_ramp_id: no available ramp ID values\n");
    return ERR_PARAM_OUT_OF_RANGE;
}

bool rr_ramp_matches(const sysinfo_t* si, int index, int rampType, int nBuckets, double scanLen, int rampMux,
                     double cameraRate, int grabSkip, char* reason)
{
    // Checks run in order, and the first failure writes the reason. A nonpositive nBuckets,
    // scanLen or cameraRate, or a negative rampMux or grabSkip, leaves that field unchecked.
    if (reason != nullptr)
        reason[0] = '\0';
    if (si == nullptr || si->acqInfo.acqInitDone == 0 || !has_table(si)) {
        say(reason, "invalid sysInfo");
        return false;
    }
    if (index < 0 || index >= si->nRamps) {
        say(reason, "invalid rampIndex");
        return false;
    }
    const rr_ramp_hdr_t& h = si->ramps[index].hdr;
    if (rampType < 0 || rampType > 20) {
        say(reason, "expected rampType = %d is invalid", rampType);
        return false;
    }
    if (h.rampType < 0 || h.rampType > 20) {
        say(reason, "ramp rampType = %d is invalid", h.rampType);
        return false;
    }
    // Any PMI-type ramp matches a request for RR_RAMP_PMI. Every other type must match exactly.
    const bool type_ok = rr_is_pmi_type(h.rampType) ? rampType == RR_RAMP_PMI : rampType == h.rampType;
    if (!type_ok) {
        say(reason, "ramp rampType = %d (%s)  expected %d (%s)", h.rampType, rr_ramp_type_name(h.rampType),
            rampType, rr_ramp_type_name(rampType));
        return false;
    }
    if (nBuckets > 0 && h.nBuckets != nBuckets) {
        say(reason, "ramp nBuckets = %d  expected nBuckets = %d", h.nBuckets, nBuckets);
        return false;
    }
    // scanLen may differ by up to 1 and cameraRate by up to 0.1.
    if (scanLen > 0 && std::fabs(h.scanLen - scanLen) > 1) {
        say(reason, "ramp scanLen = %g  expected scanLen = %g", double{h.scanLen}, scanLen);
        return false;
    }
    if (rampMux >= 0 && h.rampMux != rampMux) {
        say(reason, "ramp rampMux = %d  expected rampMux = %d", h.rampMux, rampMux);
        return false;
    }
    if (cameraRate > 0 && std::fabs(h.cameraRate - cameraRate) > 0.1) {
        say(reason, "ramp cameraRate = %g  expected cameraRate = %g", double{h.cameraRate}, cameraRate);
        return false;
    }
    if (grabSkip >= 0 && h.grabSkip != grabSkip) {
        say(reason, "ramp grabSkip = %d  expected grabSkip = %d", h.grabSkip, grabSkip);
        return false;
    }
    if (!board_matches(si, h.instrBdType)) {
        say(reason, "ramp instrBdType = %d  expected instrBdType = %d", h.instrBdType, si->instrBdType);
        return false;
    }
    return true;
}

int rr_find_ramp(const sysinfo_t* si, int rampType, int nBuckets, double scanLen, int rampMux,
                 double cameraRate, int grabSkip)
{
    if (si == nullptr || si->acqInfo.acqInitDone == 0 || !has_table(si))
        return -1;
    // Returns the lowest matching index.
    for (int i = 0; i < si->nRamps; ++i)
        if (rr_ramp_matches(si, i, rampType, nBuckets, scanLen, rampMux, cameraRate, grabSkip, nullptr))
            return i;
    return -1;
}

err_code_t rr_fringes_to_scan_type(double fringesPerFrame, int* code)
{
    for (const scan_type_t& t : scan_types) {
        // A null code only checks that the value is a known fringe count.
        if (std::fabs(fringesPerFrame - t.fringes) <= 0.001) {
            if (code != nullptr)
                *code = t.code;
            return 0;
        }
    }
    gl_PrintHook("Invalid fringesPerFrame %g\n", fringesPerFrame);
    return ERR_INTERNAL_HV;
}

err_code_t rr_scan_type_to_fringes(int code, double* fringesPerFrame)
{
    for (const scan_type_t& t : scan_types) {
        if (t.bit != 0 && t.bit == code) {
            if (fringesPerFrame != nullptr)
                *fringesPerFrame = t.fringes;
            return 0;
        }
    }
    gl_PrintHook("Internal error: invalid scanType %d\n", code);
    return ERR_INTERNAL_HV;
}

int rr_nominal_camera_rate(double rate)
{
    // Rounds halves up, then lifts 95 to 100 and 145 to 150. For example, 94.6 gives 95, which
    // becomes 100.
    const int nominal = rr_trunc_int(rate + 0.5);
    if (nominal == 95)
        return 100;
    return nominal == 145 ? 150 : nominal;
}
