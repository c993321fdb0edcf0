/*
 * Checks the ramp logic that depends on the kind of system. It covers rate and range limits,
 * validation of a ramp request against tune limits, filling a request from the current ramp, and
 * building the ramp table. A helper builds a system record with tune and monitor limits. Ramp
 * tables are allocated through the allocation hooks, so a counting allocator can check what gets
 * freed and force an allocation failure.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/light/wave_monitor.h"
#include "tests/support/support.h"

namespace {

// Tune range 1e6..2e11 and rate 1e5..3e10; monitor range 0..1.5e10 and rate 2e5..4e11. Only the
// CAN variant gets board type 8.
sysinfo_t tuned_system(int type)
{
    sysinfo_t si{};
    si.systemType = type;
    si.instrBdType = type == SYS_TYPE_RHW_CAN ? 8 : 1;
    si.wmTuneRange[0] = 1e6;
    si.wmTuneRange[1] = 2e11;
    si.wmTuneRate[0] = 1e5;
    si.wmTuneRate[1] = 3e10;
    si.wmMonRange[0] = 0;
    si.wmMonRange[1] = 1.5e10;
    si.wmMonRate[0] = 2e5;
    si.wmMonRate[1] = 4e11;
    si.wmCalibrated = 1;
    return si;
}

// A table of ramps with samples, each block from the allocation hooks.
void give_table(sysinfo_t& si, int n)
{
    // Goes through gl_CallocHook, so CountingAllocator sees these blocks and the code under test
    // can release them.
    si.ramps = static_cast<rr_ramp_info_t*>(gl_CallocHook(n, sizeof(rr_ramp_info_t)));
    for (int i = 0; i < n; ++i) {
        si.ramps[i].samples = static_cast<std::uint16_t*>(gl_CallocHook(4, sizeof(std::uint16_t)));
        si.ramps[i].slot = RR_NO_SLOT;
        // Bucket counts of 100+i let a test tell which ramp was used; ramp 1 has 101.
        si.ramps[i].hdr.nBuckets = 100 + i;
    }
    si.nRamps = n;
}

void drop_table(sysinfo_t& si)
{
    // Works even when the code under test has already set ramps to null.
    for (int i = 0; si.ramps != nullptr && i < si.nRamps; ++i)
        gl_FreeHook(si.ramps[i].samples);
    gl_FreeHook(si.ramps);
    si.ramps = nullptr;
    si.nRamps = 0;
}

TEST(WaveMonitorLimits, ByKindOfSystem)
{
    struct Case {
        const char* name;
        int type; // 0: no record
        std::uint8_t calibrated;
        wm_ramp_limits_t limits;
    };
    // With no record or no tuning, the defaults are rate 0..HUGE_VAL and range 0..1.5e11. With an
    // own monitor, each limit is the narrower of tune and monitor: min rate 2e5 beats 1e5 and max
    // range 1.5e10 beats 2e11. The monitor's 4e11 rate leaves the tune's 3e10. If that monitor is
    // not calibrated, every limit is 0.
    const Case cases[] = {
        {"no record", 0, 1, {0, HUGE_VAL, 0, 1.5e11}},
        {"not tuned", SYS_TYPE_KLV, 1, {0, HUGE_VAL, 0, 1.5e11}},
        // Tuned without a monitor of its own: the calibration file's limits.
        {"tuned", 27, 1, {1e5, 3e10, 1e6, 2e11}},
        {"tuned, monitor calibrated flag ignored", 32, 0, {1e5, 3e10, 1e6, 2e11}},
        // A monitor of its own narrows them.
        {"own monitor", SYS_TYPE_RHW, 1, {2e5, 3e10, 1e6, 1.5e10}},
        {"own monitor on CAN", SYS_TYPE_RHW_CAN, 1, {2e5, 3e10, 1e6, 1.5e10}},
        {"own monitor not calibrated", SYS_TYPE_RHW, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sysinfo_t si = tuned_system(c.type);
        si.wmCalibrated = c.calibrated;
        // Preset to -1, so every field must be written.
        wm_ramp_limits_t got{-1, -1, -1, -1};
        EXPECT_EQ(wm_get_ramp_limits(c.type == 0 ? nullptr : &si, &got), 0);
        EXPECT_EQ(got.minRate, c.limits.minRate);
        EXPECT_EQ(got.maxRate, c.limits.maxRate);
        EXPECT_EQ(got.minRange, c.limits.minRange);
        EXPECT_EQ(got.maxRange, c.limits.maxRange);
    }
}

TEST(WaveMonitorLimits, RequestChecksInOrderWithTheirTolerance)
{
    struct Case {
        const char* name;
        double tune_range_max;
        double tune_rate[2];
        wm_ramp_req_t req;
        err_code_t result;
        std::string printed;
    };
    // At 100 frames per second the rate is range * 100 / buckets.
    const Case cases[] = {
        {"inside", 1e9, {1e6, 1e8}, {2000, 1e9}, 0, ""},
        {"range too large",
         1e9,
         {1e6, 1e8},
         {2000, 2e9},
         ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_range = 2e+09 too large\n"},
        {"too fast",
         1e9,
         {1e6, 1e8},
         {100, 1e9},
         ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_rate = 1e+09 too fast\n"},
        {"most buckets", 1e9, {1e6, 1e8}, {3800, 1e9}, 0, ""},
        {"too many buckets",
         1e9,
         {1e6, 1e8},
         {3801, 1e9},
         ERR_WM_NUM_BUCKETS_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_buckets = 3801 is too big\n"},
        {"range decides before buckets",
         1e9,
         {1e6, 1e8},
         {3801, 2e9},
         ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_range = 2e+09 too large\n"},
        // A rate equal to the minimum is too slow.
        {"at the minimum rate",
         1e9,
         {1e6, 1e8},
         {100, 1e6},
         ERR_WM_TUNE_RATE_TOO_SLOW,
         "wm_verify_ramp_in_limits: req_rate = 1e+06 is too slow\n"},
        // At small magnitudes the tolerance of 0.001 shows.
        {"range just within", 1.0, {0.5, 2.0}, {100, 1.001}, 0, ""},
        {"range past",
         1.0,
         {0.5, 2.0},
         {100, 1.0011},
         ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_range = 1.0011 too large\n"},
        {"rate just within", 1.0, {0.5, 0.9}, {100, 0.9009}, 0, ""},
        {"rate past",
         1.0,
         {0.5, 0.9},
         {100, 0.9011},
         ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_rate = 0.9011 too fast\n"},
        {"rate near the minimum",
         1.0,
         {0.5, 2.0},
         {100, 0.5009},
         ERR_WM_TUNE_RATE_TOO_SLOW,
         "wm_verify_ramp_in_limits: req_rate = 0.5009 is too slow\n"},
        {"rate above the minimum", 1.0, {0.5, 2.0}, {100, 0.5011}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pm_test::PrintCapture print;
        sysinfo_t si = tuned_system(27);
        si.wmTuneRange[0] = 0;
        si.wmTuneRange[1] = c.tune_range_max;
        si.wmTuneRate[0] = c.tune_rate[0];
        si.wmTuneRate[1] = c.tune_rate[1];
        si.acqInfo.measModeIndex = 2;
        // The rate divides by the frame rate of the current measurement mode, here 100 per second.
        si.acqInfo.modeRate[2] = 100.0;
        EXPECT_EQ(wm_verify_ramp_in_limits(&si, &c.req), c.result);
        EXPECT_EQ(print.text(), c.printed);
    }
    pm_test::PrintCapture print;
    sysinfo_t si = tuned_system(27);
    wm_ramp_req_t req{10, 1.0};
    EXPECT_EQ(wm_verify_ramp_in_limits(nullptr, &req), ERR_INVALID_PARAM);
    EXPECT_EQ(wm_verify_ramp_in_limits(&si, nullptr), ERR_INVALID_PARAM);
    si.acqInfo.measModeIndex = ACQ_MAX_MODES;
    // A mode index of ACQ_MAX_MODES is out of range and refused.
    EXPECT_EQ(wm_verify_ramp_in_limits(&si, &req), ERR_INVALID_PARAM);
}

TEST(WaveMonitorRamps, RequestFromTheCurrentRamp)
{
    pm_test::PrintCapture print;
    sysinfo_t si = tuned_system(27);
    give_table(si, 2);
    si.curRamp = 1;
    si.wmSysGain = 1000.0f;
    wm_ramp_req_t req{};
    EXPECT_EQ(wm_fill_ramp_request(&si, &req, 2), 0);
    EXPECT_EQ(req.nBuckets, 101);
    // The range is the factor times the system gain times 1e6, so 2 x 1000 gives 2e9; the bucket
    // count comes from ramp 1.
    EXPECT_EQ(req.range, 2e9);
    // The product is a float: 3 x 0.1f rounds to 0.3f before it is widened.
    si.wmSysGain = 0.1f;
    EXPECT_EQ(wm_fill_ramp_request(&si, &req, 3), 0);
    EXPECT_EQ(req.range, static_cast<double>(0.3f) * 1e6);

    wm_ramp_req_t untouched{7, 8.0};
    si.curRamp = -1;
    // With no current ramp the request is left as it was and the call succeeds without printing.
    EXPECT_EQ(wm_fill_ramp_request(&si, &untouched, 2), 0);
    EXPECT_EQ(untouched.nBuckets, 7);
    EXPECT_EQ(untouched.range, 8.0);
    EXPECT_EQ(print.text(), "");

    si.curRamp = 2;
    // Index 2 is past a two-ramp table, and after drop_table no table exists; both are refused and
    // print.
    EXPECT_EQ(wm_fill_ramp_request(&si, &untouched, 2), ERR_NO_RAMP_INFO);
    drop_table(si);
    si.curRamp = 0;
    EXPECT_EQ(wm_fill_ramp_request(&si, &untouched, 2), ERR_NO_RAMP_INFO);
    EXPECT_EQ(untouched.nBuckets, 7);
    EXPECT_EQ(print.text(), "wm_fill_ramp_request() failed - ERR_NO_RAMP_INFO\n"
                            "wm_fill_ramp_request() failed - ERR_NO_RAMP_INFO\n");
}

TEST(WaveMonitorRamps, TableSetUpByKindOfSystem)
{
    pm_test::PrintCapture print;
    sysinfo_t plain = tuned_system(SYS_TYPE_KLV);
    // Types that are not tuned are refused.
    EXPECT_EQ(wm_init_ramp_info(&plain), ERR_UNKNOWN);
    EXPECT_EQ(print.text(), "wm_init_ramp_info: invalid system type\n");

    // Tuned systems without a monitor of their own keep their table; each
    // ramp counts as held by the slot of its index.
    sysinfo_t tuned = tuned_system(33);
    tuned.instrBdType = 8;
    give_table(tuned, 3);
    rr_ramp_info_t* table = tuned.ramps;
    EXPECT_EQ(wm_init_ramp_info(&tuned), 0);
    EXPECT_EQ(tuned.ramps, table);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tuned.ramps[i].slot, i);
    drop_table(tuned);

    struct Case {
        std::uint32_t format;
        std::int32_t buckets;
        float scan;
    };
    const Case cases[] = {
        {0x40000000, 80, 19000.0f}, {0x80000000, 240, 30000.0f}, {0xC0000000, 80, 19000.0f}, {0, 0, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        pm_test::CountingAllocator allocator;
        sysinfo_t si = tuned_system(SYS_TYPE_RHW);
        si.wmCalFormat = static_cast<std::int32_t>(c.format);
        give_table(si, 3);
        EXPECT_EQ(wm_init_ramp_info(&si), 0);
        // The replaced table and its samples are released.
        EXPECT_EQ(allocator.live_blocks(), 1);
        ASSERT_EQ(si.nRamps, 2);
        EXPECT_EQ(si.ramps[0].hdr.nBuckets, c.buckets);
        EXPECT_EQ(si.ramps[0].hdr.scanLen, c.scan);
        EXPECT_EQ(si.ramps[1].hdr.nBuckets, 0);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(si.ramps[i].samples, nullptr);
            EXPECT_EQ(si.ramps[i].slot, i);
        }
        drop_table(si);
    }

    print.clear();
    pm_test::CountingAllocator allocator;
    sysinfo_t si = tuned_system(SYS_TYPE_RHW_CAN);
    give_table(si, 2);
    // The very first allocation fails, so the old table is still released and the record is left
    // with no table.
    allocator.fail_after(0);
    EXPECT_EQ(wm_init_ramp_info(&si), ERR_NO_MEM);
    EXPECT_EQ(si.ramps, nullptr);
    EXPECT_EQ(si.nRamps, 0);
    EXPECT_EQ(allocator.live_blocks(), 0);
    EXPECT_EQ(print.text(), "wm_init_default_ramps() failed - ERR_NO_MEM\n");
}

} // namespace
