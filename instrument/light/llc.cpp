/*
 * Sets, reads and waits on the light level of the source picked by the low bit of llcSel, sending
 * each level to whichever board the system record names and keeping the record's current level,
 * previous level and mode in step with what was written. Every set goes through clamp_level and,
 * on success, record, so prevLevel always holds the level before the latest set and
 * ac_llc_restore_level can go back one step. Automatic modes are handed to the board's own
 * regulation or to the CAN gain-control thread. The wait functions pick a fixed sleep, an ND-wheel
 * event or a stability poll according to the board type.
 */
#include "instrument/light/llc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_ops.h"
#include "instrument/board/pardo.h"
#include "instrument/can/can_dmd.h"
#include "instrument/can/can_events.h"
#include "instrument/can/can_nodes.h"
#include "instrument/instr_seams.h"
#include "instrument/light/agc.h"
#include "platform/events.h"

namespace {

// The ND wheel gets at most 300 waits of 10 ms, about 3 s plus the event processing between them,
// before the move counts as failed.
constexpr int ndw_waits = 300;
constexpr std::int64_t ndw_wait_ms = 10;
constexpr unsigned ndw_no_event_ms = 1300;
constexpr unsigned can_settle_ms = 250;
constexpr unsigned yqkl_settle_ms = 700;
constexpr unsigned shutter_camera_settle_ms = 200;
constexpr unsigned pardo_settle_ms = 50;
constexpr unsigned wga_settle_ms = 1000;
constexpr unsigned stable_poll_ms = 250;
// Up to 80 polls of 250 ms, about 20 s, before the light counts as unstable; two readings closer
// than 3 counts count as settled.
constexpr int stable_polls = 80;
constexpr int stable_counts = 3;

llc_cfg_t& source(sysinfo_t* si) { return si->llc[si->llcSel & 1]; }

// rangeMax - rangeMin; the caller has ruled out an empty range where it divides.
double span(const llc_cfg_t& s) { return static_cast<double>(s.rangeMax) - s.rangeMin; }

bool board_is(const sysinfo_t* si, int kind) { return si->instrBdType == kind; }

std::uint16_t clamp_level(sysinfo_t* si, int level)
{
    const llc_cfg_t& s = source(si);
    // The upper bound is raised to rangeMin for an inverted range, since std::clamp needs low <=
    // high; with rangeMin 10 and rangeMax 5 every level becomes 10.
    return static_cast<std::uint16_t>(std::clamp<int>(level, s.rangeMin, std::max(s.rangeMin, s.rangeMax)));
}

// The level reaches the ND wheel only through its node; on gain-control
// systems the thread is stopped first, so that it does not turn the wheel
// away from the level set here.
err_code_t write_can(sysinfo_t* si, std::uint16_t level)
{
    if (!sys_has_can_ndw(si))
        return can_write_llc(si, level, true);
    if (!sys_can_ndw_enabled(si))
        return 0;
    if (sys_has_can_agc(si)) {
        err_code_t err = can_agc_stop(si);
        if (err != 0)
            return err;
    }
    return can_write_ndw_llcLevel(si, level, 1);
}

err_code_t read_can(sysinfo_t* si, std::uint16_t* level)
{
    // Without an ND wheel the LED node's level is read; with the wheel present but disabled the
    // level reads as 0 and succeeds.
    if (!sys_has_can_ndw(si))
        return can_read_llc(si, level, true);
    if (sys_can_ndw_enabled(si))
        return can_read_ndw_llcLevel(si, level, 1);
    *level = 0;
    return 0;
}

void record(sysinfo_t* si, int mode, std::uint16_t level)
{
    llc_cfg_t& s = source(si);
    s.mode = mode;
    // The old level moves to prevLevel, which is what ac_llc_restore_level sets again.
    s.prevLevel = s.level;
    s.level = level;
}

err_code_t read_int(err_code_t (*read)(sysinfo_t*, int*), sysinfo_t* si, std::uint16_t* level)
{
    int value = 0;
    err_code_t err = read(si, &value);
    *level = static_cast<std::uint16_t>(std::clamp(value, 0, 0xFFFF));
    return err;
}

// The wheel reports the end of its move as a PDO; draining the queue after
// each short wait lets that report set the event.
err_code_t wait_ndw(sysinfo_t* si)
{
    pf_event_t stopped = 0;
    if (!pf_event_open(&stopped, CAN_NDWHEEL_STOPPED_NAME)) {
        // Without the event the move cannot be watched, so a fixed 1.3 s pause stands in and
        // success is returned.
        u_sleep(ndw_no_event_ms);
        return 0;
    }
    err_code_t err = ERR_HW_FAIL;
    for (int i = 0; i < ndw_waits; ++i) {
        if (pf_wait_one(stopped, ndw_wait_ms) == 0) {
            err = 0;
            break;
        }
        can_process_events(si);
    }
    pf_event_close(stopped);
    return err;
}

// Mode 1 regulates on the board itself: its level moves until it settles,
// so the level is watched; otherwise the board says when it is stable.
err_code_t wait_stable(sysinfo_t* si)
{
    const int mode = source(si).mode;
    std::uint16_t reference = source(si).level;
    err_code_t err = 0;
    if (mode == 1) {
        u_sleep(stable_poll_ms);
        // The first reference is taken after one pause, since the level recorded last may already
        // be stale while the board regulates.
        if ((err = ac_llc_read_level(si, &reference)) != 0)
            return err;
    }
    for (int pass = 0; pass < stable_polls; ++pass) {
        u_sleep(stable_poll_ms);
        if (mode != 0) {
            std::uint16_t level = 0;
            if ((err = ac_llc_read_level(si, &level)) != 0)
                return err;
            // For example readings 500 then 502 differ by 2, under 3, so the level is taken as
            // settled; 500 then 503 go on polling with 503 as the reference.
            if (std::abs(int{level} - int{reference}) < stable_counts)
                return 0;
            reference = level;
        } else {
            std::uint8_t stable = 0;
            if ((err = kx_llc_stable(si, &stable)) != 0) {
                gl_PrintHook("ac_llc_wait: kx_llc_stable failed\n");
                return err;
            }
            if (stable)
                return 0;
        }
    }
    gl_PrintHook("ac_llc_wait: LLC unstable\n");
    return ERR_HW_FAIL;
}

err_code_t settle(sysinfo_t* si, unsigned ms)
{
    // In mode 1 these boards give ERR_INVALID_PARAM without sleeping.
    if (source(si).mode == 1)
        return ERR_INVALID_PARAM;
    if (ms > 0)
        u_sleep(ms);
    return 0;
}

// std::round rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
double half_away(double x) { return std::round(x); }

} // namespace

err_code_t ac_llc_set_level(sysinfo_t* si, int level)
{
    const std::uint16_t v = clamp_level(si, level);
    err_code_t err = 0;
    switch (si->instrBdType) {
    case INSTR_BD_YQKL:
        // With the second source selected this board takes no level, and nothing is recorded.
        if ((si->llcSel & 1) != 0)
            return 0;
        err = kx_write_llc(si, v);
        break;
    case INSTR_BD_KEZ:
    case INSTR_BD_WGA:
        err = kx_write_llc(si, v);
        break;
    case INSTR_BD_KLV:
        // In an automatic mode the level goes out with mode 0, and the record below also sets mode
        // 0.
        err = source(si).mode != 0 ? kx_write_llcMode(si, 0, v) : kx_write_llc(si, v);
        break;
    case INSTR_BD_PARDO:
        err = pardo_llc_set(si, v);
        break;
    case INSTR_BD_CAN:
        err = write_can(si, v);
        break;
    case INSTR_BD_NOTNEEDED:
        if (si->systemType != SYS_TYPE_VKS40)
            return ERR_WRONG_SYSTEM_TYPE;
        // The shutter may have taken the level in part; the record follows
        // what was asked.
        err = instr_pl_set_shutter_llc(si, v);
        record(si, 0, v);
        return err;
    default:
        return ERR_WRONG_INSTR_BOARD;
    }
    if (err == 0)
        record(si, 0, v);
    return err;
}

err_code_t ac_llc_get_cached_level(sysinfo_t* si, std::uint16_t* level)
{
    *level = source(si).level;
    return 0;
}

err_code_t ac_llc_read_level(sysinfo_t* si, std::uint16_t* level)
{
    std::uint16_t v = 0;
    err_code_t err = 0;
    switch (si->instrBdType) {
    case INSTR_BD_CAN:
        err = read_can(si, &v);
        break;
    case INSTR_BD_PARDO:
        err = read_int(pardo_llc_read, si, &v);
        break;
    case INSTR_BD_NOTNEEDED:
        err = si->systemType == SYS_TYPE_VKS40 ? read_int(instr_pl_get_shutter_llc, si, &v)
                                               : ERR_WRONG_SYSTEM_TYPE;
        break;
    default:
        err = read_int(kx_read_llc, si, &v);
        break;
    }
    *level = err == 0 ? v : 0;
    if (err == 0)
        source(si).level = v;
    return err;
}

err_code_t ac_llc_mode(sysinfo_t* si, int mode)
{
    // A system without light-level modes ignores an automatic mode and records nothing.
    if (mode != 0 && !sys_has_llc_mode(si))
        return 0;
    std::uint16_t level = 0;
    err_code_t err = 0;
    // Going manual reads the current level so the light stays where the automatic mode left it;
    // modes 1 and 2 record the source's target.
    if (mode == 0) {
        if ((err = ac_llc_read_level(si, &level)) != 0)
            return err;
    } else if (mode == 1 || mode == 2) {
        level = source(si).target;
    } else {
        return ERR_INVALID_PARAM;
    }
    if (board_is(si, INSTR_BD_KLV) || board_is(si, INSTR_BD_YQKL)) {
        if ((err = kx_write_llcMode(si, static_cast<std::uint8_t>(mode), level)) != 0) {
            gl_PrintHook("ac_llc_mode: kx_write_llcMode failed\n");
            return err;
        }
    } else if (sys_has_can_agc(si) && sys_can_ndw_enabled(si)) {
        // The thread is always stopped first, so a change between modes 1 and 2 restarts it with
        // the new mode, and mode 0 leaves it stopped.
        if ((err = can_agc_stop(si)) != 0)
            return err;
        if (mode != 0 && (err = can_agc_start(si, mode)) != 0)
            return err;
    }
    record(si, mode, level);
    return 0;
}

err_code_t ac_llc_get_level_and_mode(sysinfo_t* si, std::uint16_t* level, int* mode)
{
    *mode = 0;
    err_code_t err = ac_llc_read_level(si, level);
    if (err != 0)
        return err;
    if (board_is(si, INSTR_BD_KLV)) {
        std::uint8_t m = 0;
        err = kx_read_llcMode(si, &m);
        *mode = err == 0 ? m : 0;
    } else if (sys_has_can_agc(si)) {
        *mode = can_agc_get_mode();
    }
    return err;
}

err_code_t ac_llc_set_percent(sysinfo_t* si, float percent, int absolute)
{
    double p = percent;
    if (!absolute) {
        float now = 0;
        err_code_t err = ac_llc_get_percent(si, &now);
        if (err != 0)
            return err;
        p += now;
    }
    p = std::clamp(p, 0.0, 100.0);
    const llc_cfg_t& s = source(si);
    // Levels count down in light: with range 0..1000, 25 % gives 1000 - round(250) = 750;
    // relatively, 40 % now plus 25 gives 65 %, level 350.
    return ac_llc_set_level(si, static_cast<int>(s.rangeMax - half_away(p * span(s) / 100.0)));
}

err_code_t ac_llc_get_percent(sysinfo_t* si, float* percent)
{
    const llc_cfg_t& s = source(si);
    *percent = 0;
    if (s.rangeMax == s.rangeMin)
        return ERR_PARAM_OUT_OF_RANGE;
    *percent = static_cast<float>(100.0 * (static_cast<double>(s.rangeMax) - s.level) / span(s));
    return 0;
}

// Because the set records the level it replaces as prevLevel, two restores in a row return to the
// level before the first.
err_code_t ac_llc_restore_level(sysinfo_t* si) { return ac_llc_set_level(si, source(si).prevLevel); }

void ac_llc_keep_level(sysinfo_t* si)
{
    llc_cfg_t& s = source(si);
    s.prevLevel = s.level;
}

err_code_t ac_llc_wait(sysinfo_t* si)
{
    switch (si->instrBdType) {
    case INSTR_BD_CAN:
        if (sys_has_can_ndw(si))
            return wait_ndw(si);
        u_sleep(can_settle_ms);
        return 0;
    case INSTR_BD_YQKL:
        return settle(si, yqkl_settle_ms);
    case INSTR_BD_PARDO:
    case INSTR_BD_NOTNEEDED:
        if (si->systemType != SYS_TYPE_VKS40)
            return settle(si, pardo_settle_ms);
        // On this system camera types 17 and 18 get a 200 ms pause and any other camera none.
        return settle(si, si->cameraType == 17 || si->cameraType == 18 ? shutter_camera_settle_ms : 0);
    case INSTR_BD_WGA:
        return settle(si, wga_settle_ms);
    case INSTR_BD_KLV:
    case INSTR_BD_KEZ:
        return wait_stable(si);
    default:
        return ERR_WRONG_INSTR_BOARD;
    }
}

err_code_t ac_llc_set_level_wait(sysinfo_t* si, int level)
{
    // These boards may have moved the light by themselves since the last
    // set, so the level goes out again even when it is the recorded one.
    const bool always =
        board_is(si, INSTR_BD_KLV) || board_is(si, INSTR_BD_CAN) || board_is(si, INSTR_BD_KEZ);
    // Elsewhere a level equal to the recorded one is neither sent nor waited for.
    if (!always && clamp_level(si, level) == source(si).level)
        return 0;
    err_code_t err = ac_llc_set_level(si, level);
    return err != 0 ? err : ac_llc_wait(si);
}

std::uint16_t ac_llc_value_to_level(sysinfo_t* si, double value, double low, double high)
{
    const llc_cfg_t& s = source(si);
    // NaN or an empty span gives rangeMin; low above high still works, since the clamp uses min
    // and max.
    if (high == low || std::isnan(value))
        return s.rangeMin;
    const double v = std::clamp(value, std::min(low, high), std::max(low, high));
    // With low 0, high 10 and range 0..1000, value 2.5 maps to 250.
    const double level = s.rangeMin + span(s) * (v - low) / (high - low);
    return clamp_level(si, static_cast<int>(half_away(level)));
}

double ac_llc_level_to_value(sysinfo_t* si, int level, double low, double high)
{
    const llc_cfg_t& s = source(si);
    if (s.rangeMax == s.rangeMin)
        return low;
    const double l = clamp_level(si, level);
    // The inverse of ac_llc_value_to_level: level 250 in range 0..1000 with low 0 and high 10
    // gives 2.5.
    const double value = low + (high - low) * (l - s.rangeMin) / span(s);
    return std::clamp(value, std::min(low, high), std::max(low, high));
}

err_code_t ac_llc_percent_per_count(sysinfo_t* si, float* percent)
{
    const llc_cfg_t& s = source(si);
    *percent = 0;
    if (s.rangeMax == s.rangeMin)
        return ERR_PARAM_OUT_OF_RANGE;
    *percent = static_cast<float>(100.0 / span(s));
    return 0;
}
