// The gain control's arithmetic on its own: the bright level of a frame and
// the proportional-plus-difference steps on the ND-wheel level.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/light/agc.h"

namespace {

// A run of count pixels with one value.
struct Patch {
    int count;
    std::uint16_t value;
};

// A frame of width x height pixels in rows of stride elements, dark but for
// the patches, laid out from the first pixel on; the padding of each row
// reads full scale, which must not count.
template <class T> std::vector<T> frame(int width, int height, int stride, const std::vector<Patch>& patches)
{
    // The whole buffer starts at all bits set (255 or 65535), and then the width by height area is
    // cleared, so only the padding keeps full scale.
    std::vector<T> pixels(static_cast<std::size_t>(stride) * height, static_cast<T>(~T{0}));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * stride + x] = 0;
    // at counts pixels in row order across all patches; with width 64, at = 70 lands in row 1,
    // column 6.
    int at = 0;
    for (const Patch& p : patches)
        for (int i = 0; i < p.count; ++i, ++at)
            pixels[static_cast<std::size_t>(at / width) * stride + at % width] = static_cast<T>(p.value);
    return pixels;
}

TEST(AgcBrightLevel, AllButTheHundredBrightest)
{
    struct Case {
        const char* what;
        int bytes;
        int bits;
        int width, height;
        std::vector<Patch> patches;
        int level;
    };
    // Each level is the value of the 100th brightest pixel, clamped to the mode's top bin. With 99
    // at 200 and then 10s, the 100th is a 10; 200 in 7-bit mode gives 127. With fewer than 100
    // pixels in the frame the level is 0.
    const Case cases[] = {
        {"100 at full scale", 1, 8, 64, 48, {{100, 255}}, 255},
        {"exactly 100 at 200", 1, 8, 64, 48, {{100, 200}}, 200},
        {"99 at 200, then 10", 1, 8, 64, 48, {{99, 200}, {5, 10}}, 10},
        {"101 at 200", 1, 8, 64, 48, {{101, 200}, {5, 10}}, 200},
        {"all dark", 1, 8, 64, 48, {}, 0},
        {"fewer than 100 pixels", 1, 8, 9, 11, {{99, 77}}, 0},
        {"7-bit mode, values above the top bin", 1, 7, 64, 48, {{100, 200}}, 127},
        {"12-bit mode", 2, 12, 128, 64, {{60, 4000}, {40, 3000}, {10, 5}}, 3000},
        {"12-bit mode, values above the top bin", 2, 12, 128, 64, {{100, 65535}}, 4095},
        {"16-bit mode", 2, 16, 1024, 4, {{150, 65535}}, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Four elements of padding per row give the full-scale padding something to be ignored in.
        const int stride = c.width + 4;
        // Bins start at 12345, so a total equal to width times height shows the call sets every
        // bin afresh and counts only pixels inside the frame.
        std::vector<std::uint32_t> histogram(std::size_t{1} << c.bits, 12345);
        int level = -1;
        if (c.bytes == 1) {
            std::vector<std::uint8_t> f = frame<std::uint8_t>(c.width, c.height, stride, c.patches);
            level = can_agc_bright_level(f.data(), c.width, c.height, stride, 1, c.bits, histogram.data());
        } else {
            std::vector<std::uint16_t> f = frame<std::uint16_t>(c.width, c.height, stride, c.patches);
            level = can_agc_bright_level(f.data(), c.width, c.height, stride, 2, c.bits, histogram.data());
        }
        EXPECT_EQ(level, c.level);
        std::uint64_t counted = 0;
        for (std::uint32_t n : histogram)
            counted += n;
        EXPECT_EQ(counted, std::uint64_t(c.width) * c.height);
    }
}

TEST(AgcSteps, ProportionalPlusDifference)
{
    // Target 150 in an 8-bit mode: T = 151 / 256.
    EXPECT_DOUBLE_EQ(can_agc_error(255, 8, 150), 0.41015625);
    EXPECT_DOUBLE_EQ(can_agc_error(150, 8, 150), 0.0);
    EXPECT_DOUBLE_EQ(can_agc_error(4095, 12, 150), 1.0 - 151.0 / 256);

    struct Step {
        double e;
        can_agc_step_t outcome;
        double c; // after the step
        std::uint16_t level;
    };
    struct Case {
        const char* what;
        double start;
        std::vector<Step> steps;
    };
    // The expected values follow c += 3000 e + 3000 (e - previous e). The first step from 1000
    // adds 6000 × 0.41015625 = 2460.9375. A band of |e| <= 0.03125 changes nothing, and the level
    // is c truncated, clamped to 0..65535.
    const Case cases[] = {
        {"first full-scale step", 1000, {{0.41015625, CAN_AGC_WRITE, 3460.9375, 3460}}},
        {"then P alone",
         1000,
         {{0.41015625, CAN_AGC_WRITE, 3460.9375, 3460}, {0.41015625, CAN_AGC_WRITE, 4691.40625, 4691}}},
        {"dead band edge", 1000, {{0.03125, CAN_AGC_IN_BAND, 1000, 0}, {-0.03125, CAN_AGC_IN_BAND, 1000, 0}}},
        {"just outside the band", 1000, {{0.0313, CAN_AGC_WRITE, 1187.8, 1187}}},
        {"clamped at 0", 1000, {{-0.5, CAN_AGC_WRITE, 0, 0}}},
        {"clamped at 65535", 64000, {{0.9, CAN_AGC_WRITE, 65535, 65535}}},
        {"clamped at 65535 again is the same level", 65535, {{0.9, CAN_AGC_SAME_LEVEL, 65535, 0}}},
        // Fractions add up: truncating c each step would never move.
        {"c keeps its fraction",
         1000,
         {{0.13, CAN_AGC_WRITE, 1780, 1780},
          {0.0651, CAN_AGC_SAME_LEVEL, 1780.6, 0},
          {0.03265, CAN_AGC_WRITE, 1781.2, 1781}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // c starts at the case's start, with the other state zeroed, and the start truncated as
        // the level last written, which the clamped-again case compares with.
        can_agc_pd_t s{c.start, 0.0, 0, static_cast<std::uint16_t>(c.start)};
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(n++);
            std::uint16_t level = 0;
            EXPECT_EQ(can_agc_pd_step(&s, step.e, &level), step.outcome);
            EXPECT_NEAR(s.c, step.c, 1e-6);
            EXPECT_EQ(level, step.level);
        }
    }
}

TEST(AgcSteps, EveryTenthCorrectionInARowIsEased)
{
    can_agc_pd_t s{0, 0.0, 0, 0};
    std::uint16_t level = 0;
    // With e fixed, only the first step has a difference term: 3000 × 0.5 twice, then P alone.
    const double e = 0.5; // P = 1500, D = 1500 first, then 0
    std::vector<double> c;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(can_agc_pd_step(&s, e, &level), CAN_AGC_WRITE);
        c.push_back(s.c);
    }
    EXPECT_DOUBLE_EQ(c[0], 3000);
    EXPECT_DOUBLE_EQ(c[8], 3000 + 8 * 1500.0);
    EXPECT_DOUBLE_EQ(c[9] - c[8], 500); // P lowered by 1000, D of 0 left alone
    // k counts the writes in a row, here all ten.
    EXPECT_EQ(s.k, 10);

    // A step in the band starts the count again.
    EXPECT_EQ(can_agc_pd_step(&s, 0.01, &level), CAN_AGC_IN_BAND);
    EXPECT_EQ(s.k, 0);
}

} // namespace
