/*
 * Tests the derivation of a new ramp from a base SWLI ramp. rr_resample_ramp stretches the centre
 * of the base's linear part over a shorter scan. rr_derive_ramp checks a ramp spec against the
 * base, copies or resamples the samples into a fresh record, and rescales the clock, update rate,
 * bucket count, compensation gain and ADC limits. The small header keeps every expected sample
 * traceable by hand. Each refusal is checked by both its returned code and its printed message,
 * and the Ramp helper draws every sample buffer from the allocation hooks, which a counting
 * allocator can make fail.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "instrument/ramp/ramp_config.h"
#include "tests/support/support.h"

namespace {

using pm_test::PrintCapture;

// A small SWLI ramp whose numbers can be followed by hand: 12 samples rising
// by 10 from the offset 100, the linear part from sample 2 to sample 10.
rr_ramp_hdr_t small_header()
{
    rr_ramp_hdr_t h{};
    h.rampType = 0;
    h.nPoints = 12;
    h.trigStartAddr = 2;
    h.trigEndAddr = 10;
    h.offset = 100;
    h.scanLen = 10;
    h.rampSlope = 81;
    h.cameraRate = 1000;
    h.sampleClkFreq = 2;
    return h;
}

// Produces n samples start, start + step, start + 2 * step and so on, each cast to 16 bits.
std::vector<std::uint16_t> rising(int n, int start, int step)
{
    std::vector<std::uint16_t> s(n);
    for (int j = 0; j < n; ++j)
        s[j] = static_cast<std::uint16_t>(start + step * j);
    return s;
}

TEST(RampResample, KeepsTheCentreOfTheLinearPart)
{
    // c = 2.5 / 10: the new linear part is input samples 5 to 7, and with the
    // tail 5 to 9 stretched over outputs 2 to 11, 2.5 outputs per input.
    rr_ramp_hdr_t base = small_header();
    // The samples run from 100 to 210, so s[2] = 120, s[5] = 150 and s[10] = 200 are the values
    // the scale factors below are built from.
    std::vector<std::uint16_t> s = rising(12, 100, 10);
    rr_ramp_hdr_t n = base;
    // Two guard samples beyond the new ramp's end must stay untouched.
    std::vector<std::uint16_t> t(14, 0xAAAA);
    // t holds 14 entries while n keeps 12 points, so a write past nPoints would overwrite one of
    // the 0xAAAA guards.
    ASSERT_EQ(rr_resample_ramp(&base, s.data(), &n, t.data(), 2.5f), 0);
    // Run-up scaled by (150 - 100) / (120 - 100); then 2 samples per input
    // step of 4, a mean sample each time the fraction 0.5 adds up past 1, and
    // a last sample for the fraction left over.
    const std::vector<std::uint16_t> expected = {100, 125, 150, 154, 158, 162,    166,
                                                 170, 172, 178, 182, 186, 0xAAAA, 0xAAAA};
    EXPECT_EQ(t, expected);
    // The clock grows with the stretch: 2 kHz times 2.5 outputs per input gives 5 kHz.
    EXPECT_EQ(n.sampleClkFreq, 5.0f);
    // The update rates expected in these tests follow 65536 - 4000 / clock in kHz: 5 kHz gives
    // 65536 - 800, and 2 kHz gives 65536 - 2000.
    EXPECT_EQ(n.updateRate, 65536 - 800);
    // scanLen takes the requested length exactly.
    EXPECT_EQ(n.scanLen, 2.5f);
    // 8 samples at 5 kHz are 1.6 frames at 1000 Hz.
    EXPECT_EQ(n.nBuckets, 1);
}

TEST(RampResample, NeverDividesByZeroNorLeavesEitherBuffer)
{
    struct Case {
        const char* what;
        int offset;
        std::vector<std::uint16_t> run_up;
    };
    // The run-up is scaled by (s[i0] - offset) / (s[a] - offset), a = 2, i0 = 5.
    const Case cases[] = {
        {"the trigger start at the offset: the run-up stays", 120, {100, 110}},
        {"the new start at the offset: the run-up is flat", 150, {150, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rr_ramp_hdr_t base = small_header();
        // The offset is moved onto s[2] = 120 in the first case and onto s[5] = 150 in the second,
        // zeroing the divisor or the numerator of the run-up scale.
        base.offset = c.offset;
        std::vector<std::uint16_t> s = rising(12, 100, 10);
        rr_ramp_hdr_t n = base;
        std::vector<std::uint16_t> t(12, 0);
        ASSERT_EQ(rr_resample_ramp(&base, s.data(), &n, t.data(), 2.5f), 0);
        EXPECT_EQ(t[0], c.run_up[0]);
        EXPECT_EQ(t[1], c.run_up[1]);
    }

    // A new ramp shorter than the stretch: the output stops at its end.
    rr_ramp_hdr_t base = small_header();
    std::vector<std::uint16_t> s = rising(12, 100, 10);
    rr_ramp_hdr_t n = base;
    // The output ramp is given 5 points, which ends inside the stretched tail, and t has two guard
    // entries beyond them.
    n.nPoints = 5;
    std::vector<std::uint16_t> t(7, 0xAAAA);
    ASSERT_EQ(rr_resample_ramp(&base, s.data(), &n, t.data(), 2.5f), 0);
    EXPECT_EQ(t, (std::vector<std::uint16_t>{100, 125, 150, 154, 158, 0xAAAA, 0xAAAA}));

    // Trigger windows that do not lie within the samples are refused before
    // anything is written.
    for (auto [start, end] : {std::pair{12, 12}, {-1, 10}, {5, 4}, {2, 13}}) {
        // The four windows start at nPoints (12), start below zero, end before they start, and end
        // past nPoints.
        SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end));
        rr_ramp_hdr_t bad = small_header();
        bad.trigStartAddr = start;
        bad.trigEndAddr = end;
        rr_ramp_hdr_t out = bad;
        std::vector<std::uint16_t> untouched(12, 7);
        EXPECT_EQ(rr_resample_ramp(&bad, s.data(), &out, untouched.data(), 2.5f), ERR_CORRUPT_RAMP_FILE);
        // Any write would have replaced one of the 7s.
        EXPECT_EQ(untouched, std::vector<std::uint16_t>(12, 7));
    }
}

// A base ramp record owning samples from the allocation hooks.
struct Ramp {
    rr_ramp_info_t r{};
    explicit Ramp(const rr_ramp_hdr_t& h, const std::vector<std::uint16_t>& s)
    {
        // This is the name that the error messages in the refusal test quote.
        std::strcpy(r.name, "d10s81c1000.b7");
        r.hdr = h;
        // The buffer holds two bytes per 16-bit sample and is returned to the hooks by the
        // destructor.
        r.samples = static_cast<std::uint16_t*>(gl_MallocHook(s.size() * 2));
        std::memcpy(r.samples, s.data(), s.size() * 2);
    }
    // A default record has no samples and serves as the target that rr_derive_ramp fills.
    Ramp() = default;
    ~Ramp() { gl_FreeHook(r.samples); }
};

// Builds a spec asking for the base's own scan length, slope and camera rate, so each test changes
// only the field it probes; 0.25 fringes per frame and scanCal 1 pass the checks.
rr_ramp_spec_t entry_like(const rr_ramp_hdr_t& h)
{
    rr_ramp_spec_t e{};
    e.rampType = 0;
    e.scanLen = h.scanLen;
    e.cameraRate = h.cameraRate;
    e.fringesPerFrame = 0.25f;
    e.rampSlope = h.rampSlope;
    e.scanCal = 1;
    return e;
}

TEST(RampDerive, ScalesTheClockByTheSpeedRatio)
{
    rr_ramp_hdr_t h = small_header();
    // A 1000-sample trigger window is set here, so the bucket counts below are derived from 1000
    // samples.
    h.trigStartAddr = 100;
    h.trigEndAddr = 1100;
    h.nPoints = 1200;
    h.cameraRate = 25;
    // The compensation and ADC fields are given values so that their rescaling shows in each case.
    h.compFilter = 1;
    h.compGain = 1;
    h.adcMin = 1000;
    h.adcMax = 3001;
    h.adcFirst = 1001;
    h.adcMid = 2000;
    h.adcLast = 2999;
    struct Case {
        const char* what;
        float slope;
        int grab_skip;
        float clock;
        int update_rate, buckets, comp_gain, adc_min, adc_max;
    };
    // In these cases adcMin and adcMax are multiplied by the speed ratio with the fraction dropped
    // (3001 x 2.5 = 7502.5 gives 7502, and 3001 x 0.25 = 750.25 gives 750). Bucket counts drop
    // theirs too: 6.25 frames give 6, and 2 s at 25 / 4 Hz, 12.5 frames, give 12.
    const Case cases[] = {
        // h = 2: 4 kHz, 65536 - 1000; 1000 samples are 6.25 frames at 25 Hz.
        {"twice as fast", 162, 0, 4.0f, 64536, 6, 1, 2000, 6002},
        // h = 2.5 is more than 2: the compensation gain falls.
        {"two and a half times as fast", 202.5f, 0, 5.0f, 64736, 5, 0, 2500, 7502},
        // h = 81 * (25 / 4) / (81 * 25) = 0.25: 0.5 kHz, 65536 - 8000.
        {"every fourth frame", 81, 3, 0.5f, 57536, 12, 2, 250, 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scan length is unchanged, so the samples are copied rather than resampled, as the
        // memcmp below checks.
        Ramp base(h, rising(1200, 0, 50));
        rr_ramp_spec_t e = entry_like(h);
        e.rampSlope = c.slope;
        e.grabSkip = c.grab_skip;
        // Type, wavelength index and magnification come from the spec, not the base, as the header
        // checks below show.
        e.rampType = 17;
        e.wavelenIndex = 3;
        e.objMag = 20;
        e.hide = 1;
        Ramp made;
        ASSERT_EQ(rr_derive_ramp(&base.r, &made.r, &e), 0);
        ASSERT_NE(made.r.samples, nullptr);
        // The new record gets a buffer of its own, so the two Ramp destructors free two separate
        // blocks.
        ASSERT_NE(made.r.samples, base.r.samples);
        EXPECT_EQ(std::memcmp(made.r.samples, base.r.samples, 1200 * 2), 0);
        const rr_ramp_hdr_t& n = made.r.hdr;
        EXPECT_EQ(n.rampType, 17);
        EXPECT_EQ(n.wavelenSelect, 3);
        EXPECT_EQ(n.objMag, 20);
        EXPECT_EQ(n.grabSkip, c.grab_skip);
        EXPECT_EQ(n.sampleClkFreq, c.clock);
        EXPECT_EQ(n.updateRate, c.update_rate);
        EXPECT_EQ(n.nBuckets, c.buckets);
        EXPECT_EQ(n.compGain, c.comp_gain);
        EXPECT_EQ(n.adcMin, c.adc_min);
        EXPECT_EQ(n.adcMax, c.adc_max);
        EXPECT_STREQ(made.r.name, base.r.name);
        EXPECT_EQ(base.r.hdr.sampleClkFreq, 2.0f) << "the base stays as it was";
    }
}

TEST(RampDerive, AShorterScanIsResampled)
{
    rr_ramp_hdr_t h = small_header();
    // These are the same base samples as in the resampling test, so the expected output is that
    // test's output.
    Ramp base(h, rising(12, 100, 10));
    rr_ramp_spec_t e = entry_like(h);
    e.scanLen = 2.5f;
    Ramp made;
    ASSERT_EQ(rr_derive_ramp(&base.r, &made.r, &e), 0);
    const std::uint16_t expected[] = {100, 125, 150, 154, 158, 162, 166, 170, 172, 178, 182, 186};
    EXPECT_EQ(std::memcmp(made.r.samples, expected, sizeof expected), 0);
    // The speed is unchanged: the clock is the resampled 5 kHz.
    EXPECT_EQ(made.r.hdr.sampleClkFreq, 5.0f);
    // This update rate matches the 5 kHz clock, as in the resampling test.
    EXPECT_EQ(made.r.hdr.updateRate, 64736);
    EXPECT_EQ(made.r.hdr.nBuckets, 1);
    EXPECT_EQ(made.r.hdr.scanLen, 2.5f);
}

TEST(RampDerive, RefusesWhatCannotBeDerived)
{
    rr_ramp_hdr_t h = small_header();
    struct Case {
        const char* what;
        void (*change)(rr_ramp_hdr_t&, rr_ramp_spec_t&);
        err_code_t expected;
        const char* message;
    };
    // Each case changes the base header, the spec or both away from a valid pair. The fringe cases
    // returning 0 show that 0.125 and 0.5 are accepted where 0.3 is not.
    const Case cases[] = {
        {"a BTW base", [](rr_ramp_hdr_t& b, rr_ramp_spec_t&) { b.rampType = 17; }, ERR_INVALID_PARAM,
         "Error: ramp \"d10s81c1000.b7\" is of type 17, a derived ramp needs a SWLI ramp\n"},
        // Bases that the stretching cannot take, each named for its own reason.
        {"a trigger window past the samples",
         [](rr_ramp_hdr_t& b, rr_ramp_spec_t& e) {
             // An end of 13 lies past the 12 samples; the shorter scan asked for sends this base
             // into the stretching.
             b.trigEndAddr = 13;
             e.scanLen = 5;
         },
         ERR_CORRUPT_RAMP_FILE,
         "Error: the trigger window of ramp \"d10s81c1000.b7\" lies outside its samples\n"},
        {"a base scan length that is not a number",
         [](rr_ramp_hdr_t& b, rr_ramp_spec_t& e) {
             b.scanLen = std::nanf("");
             e.scanLen = 5;
         },
         ERR_CORRUPT_RAMP_FILE, "Error: ramp \"d10s81c1000.b7\" has an invalid scan length\n"},
        {"a negative scan length", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.scanLen = -1; },
         ERR_PARAM_OUT_OF_RANGE, "Error: derived ramp scan length -1 is invalid\n"},
        {"no scan at all from a window at the end",
         [](rr_ramp_hdr_t& b, rr_ramp_spec_t& e) {
             // A window ending at nPoints is not refused for its placement; the zero scan length
             // is what leaves no samples.
             b.trigEndAddr = 12;
             e.scanLen = 0;
         },
         ERR_CORRUPT_RAMP_FILE, "Error: scan length 0 keeps no samples of ramp \"d10s81c1000.b7\"\n"},
        {"a PMI entry", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.rampType = 1; }, ERR_INVALID_PARAM,
         "Error: derived ramp must be type SWLI or BTW\n"},
        {"a longer scan", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.scanLen = 10.5f; },
         ERR_PARAM_OUT_OF_RANGE, "Error: derived ramp must have smaller scan length\n"},
        {"fringes 0.3", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.fringesPerFrame = 0.3f; },
         ERR_INVALID_PARAM, "Error: fringesPerFrame = 0.3 is invalid for derived ramp\n"},
        {"fringes 0.125", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.fringesPerFrame = 0.125f; }, 0, ""},
        {"fringes 0.5", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.fringesPerFrame = 0.5f; }, 0, ""},
        {"BTW without a magnification",
         [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) {
             e.rampType = 17;
             e.objMag = 0;
         },
         ERR_INVALID_PARAM, "Error: BTW ramp must specify an objective mag\n"},
        // 81 nm at 1000 / 100 Hz against 81 nm at 1000 Hz: 0.02 kHz.
        {"a clock too slow", [](rr_ramp_hdr_t&, rr_ramp_spec_t& e) { e.grabSkip = 99; }, ERR_INVALID_PARAM,
         "Error: sampleClkFreq = 0.02 KHz is too low\n"},
        {"a base that does not move", [](rr_ramp_hdr_t& b, rr_ramp_spec_t&) { b.rampSlope = 0; },
         ERR_INVALID_PARAM, "Error: sampleClkFreq = 0 KHz is too low\n"},
    };
    // Collects what the derivation prints; it is cleared before each case so the message is
    // compared on its own.
    PrintCapture capture;
    // The allocator stays installed for the whole test, and the cases above expect no allocation
    // to fail before fail_after is called.
    pm_test::CountingAllocator alloc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture.clear();
        rr_ramp_hdr_t bh = h;
        rr_ramp_spec_t e = entry_like(h);
        c.change(bh, e);
        // The base record is built after the change, so the changed header is the one stored in
        // it.
        Ramp base(bh, rising(12, 100, 10));
        Ramp made;
        EXPECT_EQ(rr_derive_ramp(&base.r, &made.r, &e), c.expected);
        EXPECT_EQ(capture.text(), c.message);
    }

    // Records that cannot take part, silently refused.
    Ramp base(h, rising(12, 100, 10));
    rr_ramp_spec_t e = entry_like(h);
    Ramp made;
    capture.clear();
    // Null base, target or spec, and a base with no samples, are each refused with
    // ERR_INVALID_PARAM and print nothing.
    EXPECT_EQ(rr_derive_ramp(nullptr, &made.r, &e), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_derive_ramp(&base.r, nullptr, &e), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_derive_ramp(&base.r, &made.r, nullptr), ERR_INVALID_PARAM);
    Ramp empty;
    EXPECT_EQ(rr_derive_ramp(&empty.r, &made.r, &e), ERR_INVALID_PARAM);
    Ramp holding(h, rising(12, 0, 1));
    // A target that already holds samples is refused rather than overwritten.
    EXPECT_EQ(rr_derive_ramp(&base.r, &holding.r, &e), ERR_INVALID_PARAM);
    EXPECT_EQ(capture.text(), "");

    // Without memory the new record owns nothing, not the base's buffer.
    alloc.fail_after(0);
    EXPECT_EQ(rr_derive_ramp(&base.r, &made.r, &e), ERR_NO_MEM);
    // samples stays null, so made's destructor frees nothing that belongs to base.
    EXPECT_EQ(made.r.samples, nullptr);
}

} // namespace
