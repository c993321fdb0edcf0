#include <cmath>

#include "base/hooks.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/inst_fail.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/light/wm_words.h"

namespace {

constexpr double tolerance = 0.001;
constexpr double default_max_range = 1.5e11;
constexpr int default_ramps = 2;

// The template ramp of a calibration format. The monitor plays the ramp
// itself: the record carries the bucket count that requests take, the
// tuning figures in the scan fields, and no samples.
void fill_template(rr_ramp_info_t& ramp, std::uint32_t format)
{
    struct Figures {
        std::int32_t buckets;
        float scan;
        float clock;
        float slope;
    };
    Figures f{};
    if ((format & WM_FLAG_CAL_FORMAT2) != 0)
        f = {80, 19000.0f, 4000.0f, 1250.0f};
    else if ((format & WM_FLAG_CAL_FORMAT1) != 0)
        f = {240, 30000.0f, 1000.0f, 1.625f};
    else
        return;
    ramp.hdr.nBuckets = f.buckets;
    ramp.hdr.scanLen = f.scan;
    ramp.hdr.sampleClkFreq = f.clock;
    ramp.hdr.rampSlope = f.slope;
    ramp.hdr.rampType = RR_RAMP_PMI;
    ramp.hdr.rampID = 1;
    ramp.hdr.rampGainDflt = 1;
    ramp.hdr.wavelenSelect = 2;
}

} // namespace

err_code_t wm_init_ramp_info(sysinfo_t* si)
{
    if (si == nullptr)
        return inst_fail("wm_init_ramp_info", ERR_INVALID_PARAM);
    if (!sys_wm_is_tuned(si)) {
        gl_PrintHook("%s: invalid system type\n", "wm_init_ramp_info");
        return ERR_UNKNOWN;
    }
    if (si->systemType == SYS_TYPE_RHW || si->systemType == SYS_TYPE_RHW_CAN) {
        // The table built from the ramp files gives way to the monitor's own;
        // nothing uses it again, so it goes now rather than staying allocated.
        sb_free_ramp_table(si);
        return wm_init_default_ramps(si);
    }
    return wm_set_ramp_defaults(si);
}

err_code_t wm_set_ramp_defaults(sysinfo_t* si)
{
    if (si == nullptr || si->ramps == nullptr)
        return 0;
    for (int i = 0; i < si->nRamps; ++i)
        si->ramps[i].slot = static_cast<std::uint8_t>(i);
    return 0;
}

err_code_t wm_init_default_ramps(sysinfo_t* si)
{
    if (si == nullptr)
        return inst_fail("wm_init_default_ramps", ERR_INVALID_PARAM);
    sb_free_ramp_table(si);
    auto* table = static_cast<rr_ramp_info_t*>(gl_CallocHook(default_ramps, sizeof(rr_ramp_info_t)));
    if (table == nullptr)
        return inst_fail("wm_init_default_ramps", ERR_NO_MEM);
    fill_template(table[0], static_cast<std::uint32_t>(si->wmCalFormat));
    si->ramps = table;
    si->nRamps = default_ramps;
    // Each default ramp counts as held by a slot already, so that no ramp
    // load ever sends a record without samples to the instrument.
    return wm_set_ramp_defaults(si);
}

err_code_t wm_get_ramp_limits(const sysinfo_t* si, wm_ramp_limits_t* limits)
{
    if (limits == nullptr)
        return 0;
    *limits = {0.0, HUGE_VAL, 0.0, default_max_range};
    if (si == nullptr)
        return 0;
    if (sys_has_wm(si) && si->wmCalibrated == 0) {
        // An uncalibrated monitor allows nothing.
        *limits = {0.0, 0.0, 0.0, 0.0};
        return 0;
    }
    if (sys_wm_is_tuned(si)) {
        limits->minRate = si->wmTuneRate[0];
        limits->maxRate = si->wmTuneRate[1];
        limits->minRange = si->wmTuneRange[0];
        limits->maxRange = si->wmTuneRange[1];
    }
    if (sys_has_wm(si)) {
        limits->minRange = std::fmax(limits->minRange, si->wmMonRange[0]);
        limits->maxRange = std::fmin(limits->maxRange, si->wmMonRange[1]);
        limits->minRate = std::fmax(limits->minRate, si->wmMonRate[0]);
        limits->maxRate = std::fmin(limits->maxRate, si->wmMonRate[1]);
    }
    return 0;
}

err_code_t wm_fill_ramp_request(const sysinfo_t* si, wm_ramp_req_t* req, int gain)
{
    if (si == nullptr || req == nullptr)
        return inst_fail("wm_fill_ramp_request", ERR_INVALID_PARAM);
    if (si->curRamp < 0)
        return 0;
    if (si->ramps == nullptr || si->curRamp >= si->nRamps)
        return inst_fail("wm_fill_ramp_request", ERR_NO_RAMP_INFO);
    req->nBuckets = si->ramps[si->curRamp].hdr.nBuckets;
    // The product is taken in single precision, as the monitor's gain is held.
    float product = static_cast<float>(gain) * si->wmSysGain;
    req->range = static_cast<double>(product) * 1e6;
    return 0;
}

err_code_t wm_verify_ramp_in_limits(const sysinfo_t* si, const wm_ramp_req_t* req)
{
    if (si == nullptr || req == nullptr || si->acqInfo.measModeIndex >= ACQ_MAX_MODES)
        return inst_fail("wm_verify_ramp_in_limits", ERR_INVALID_PARAM);
    wm_ramp_limits_t limits{};
    wm_get_ramp_limits(si, &limits);
    double frame_rate = si->acqInfo.modeRate[si->acqInfo.measModeIndex];
    double rate = req->range / (req->nBuckets / frame_rate);
    const char* name = "wm_verify_ramp_in_limits";
    if (req->range - limits.maxRange > tolerance) {
        gl_PrintHook("%s: req_range = %g too large\n", name, req->range);
        return ERR_WM_TUNE_RANGE_TOO_LARGE;
    }
    if (rate - limits.maxRate > tolerance) {
        gl_PrintHook("%s: req_rate = %g too fast\n", name, rate);
        return ERR_WM_TUNE_RANGE_TOO_LARGE;
    }
    if (req->nBuckets > WM_MAX_BUCKETS) {
        gl_PrintHook("%s: req_buckets = %d is too big\n", name, req->nBuckets);
        return ERR_WM_NUM_BUCKETS_TOO_LARGE;
    }
    // A rate equal to the minimum counts as too slow.
    if (rate - limits.minRate < tolerance) {
        gl_PrintHook("%s: req_rate = %g is too slow\n", name, rate);
        return ERR_WM_TUNE_RATE_TOO_SLOW;
    }
    return 0;
}
