#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "data/matrix.h"
#include "motion/mc_numeric.h"
#include "tests/support/support.h"

namespace {

constexpr std::int32_t BAD = BAD_DATA_I4;

// A matrix that owns exactly its window's pixels, so AddressSanitizer sees
// any read or write past them.
struct Mat {
    mat_i4_t m;
    Mat(wn_window_t w, const std::vector<std::int32_t>& values)
    {
        mat_i4_init(&m);
        EXPECT_EQ(mat_i4_resize(&m, &w, false), 0);
        for (std::size_t i = 0; i < values.size(); ++i)
            m.matrix[i] = values[i];
    }
    ~Mat() { mat_i4_free(&m); }
    std::vector<std::int32_t> values() const
    {
        return {m.matrix, m.matrix + std::ptrdiff_t{m.window.width} * m.window.height};
    }
};

TEST(McNumeric, RefractionAngleTakesTheSineRatioIntoAir)
{
    struct Case {
        double a, b, theta;
        double angle_a, angle_b;
    };
    // asin(0.5 / 1.0002714) = 29.991025 degrees; a sine beyond n gives 90.
    const Case cases[] = {
        {1, 1, 0, 0, 0},
        {1, 0, 30, 29.991025, 0},
        {-1, 1, 30, -29.991025, 29.991025},
        {2, -3, 90, 90, -90},
    };
    for (const Case& c : cases) {
        double first = 1e9, second = 1e9;
        const double mean = mc_refraction_angle(c.a, c.b, c.theta, &first, &second);
        EXPECT_NEAR(first, c.angle_a, 1e-5) << c.a << " " << c.theta;
        EXPECT_NEAR(second, c.angle_b, 1e-5) << c.b << " " << c.theta;
        EXPECT_NEAR(mean, (c.angle_a + c.angle_b) / 2, 1e-5);
    }
    EXPECT_NEAR(mc_refraction_angle(1, 0, 30, nullptr, nullptr), 29.991025 / 2, 1e-5);
}

TEST(McNumeric, HistogramSpreadsEachValidPairOverFourCellsInSixtyFourths)
{
    // x covers columns 0-2, y columns 1-3: only columns 1 and 2 pair up. The
    // pairs outside would land in cell (0, 0) if read.
    Mat x({0, 0, 3, 2}, {0, 4, 12, /**/ 0, 16, 17});
    Mat y({1, 0, 3, 2}, {0, 10, 0, /**/ 16, BAD, 0});
    Mat hist({0, 0, 3, 3}, std::vector<std::int32_t>(9, 999));
    // Range 0..16 over 3 cells: a value v sits v eighths from cell 0.
    ASSERT_EQ(mc_histogram2(&x.m, &y.m, {0, 16}, {0, 16}, &hist.m), 0);
    // (4, 0): half in (0,0), half in (1,0). (12, 10): fx 4/8, fy 2/8 from (1,1).
    // (16, 16): all in (2,2). (17, BAD): out of range and invalid.
    const std::vector<std::int32_t> expected = {32, 32, 0, /**/ 0, 24, 24, /**/ 0, 8, 8 + 64};
    EXPECT_EQ(hist.values(), expected);
}

TEST(McNumeric, HistogramRefusesBadArguments)
{
    Mat x({0, 0, 2, 1}, {1, 2});
    Mat far({5, 5, 2, 1}, {1, 2});
    Mat hist({0, 0, 2, 2}, {7, 7, 7, 7});
    pm_test::PrintCapture print;
    EXPECT_EQ(mc_histogram2(&x.m, &far.m, {0, 4}, {0, 4}, &hist.m), ERR_WINDOWS_DISJOINT);
    EXPECT_EQ(mc_histogram2(&x.m, &x.m, {4, 4}, {0, 4}, &hist.m), ERR_BAD_PARAM);
    EXPECT_EQ(print.text(), "mc_histogram2() failed: ERR_WINDOWS_DISJOINT\n"
                            "mc_histogram2() failed: ERR_BAD_PARAM\n");
    EXPECT_EQ(hist.values(), (std::vector<std::int32_t>{7, 7, 7, 7}));
}

TEST(McNumeric, RemoveLineSubtractsTheFitRoundedHalfAwayFromZero)
{
    // y covers columns 0-3, x columns 1-4. The paired valid points give
    // slope 0.5 and offset -0.5, so the fit is -0.5 at x = 0 and 0.5 at x = 2.
    Mat y({0, 0, 4, 2}, {7, 0, 1, BAD, /**/ 7, -1, 0, 5});
    Mat x({1, 0, 4, 2}, {0, 2, 0, 100, /**/ 0, 2, BAD, 100});
    double slope = 0, offset = 0;
    ASSERT_EQ(mc_remove_line(&y.m, &x.m, &slope, &offset), 0);
    EXPECT_DOUBLE_EQ(slope, 0.5);
    EXPECT_DOUBLE_EQ(offset, -0.5);
    // Pixels without a pair (outside x, invalid in either) keep their value.
    const std::vector<std::int32_t> expected = {7, 1, 0, BAD, /**/ 7, 0, -1, 5};
    EXPECT_EQ(y.values(), expected);
}

TEST(McNumeric, RemoveLineLeavesNoDataWhereTheResultLeavesTheValidRange)
{
    constexpr std::int32_t low = INT32_MIN, high = BAD - 8;
    Mat y({0, 0, 3, 1}, {low, high, low});
    Mat x({0, 0, 3, 1}, {0, 1, 2});
    ASSERT_EQ(mc_remove_line(&y.m, &x.m, nullptr, nullptr), 0);
    const std::vector<std::int32_t> after = y.values();
    EXPECT_EQ(after[1], BAD);
    EXPECT_LT(after[0], 0);
    EXPECT_EQ(after[0], after[2]);
}

TEST(McNumeric, RemoveLineNeedsTwoDistinctAbscissae)
{
    struct Case {
        std::vector<std::int32_t> y, x;
    };
    const Case cases[] = {
        {{1, 2, 3}, {4, 4, 4}},     // every x alike
        {{BAD, 2, 3}, {1, BAD, 3}}, // one valid pair
        {{BAD, BAD, BAD}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        Mat y({0, 0, 3, 1}, c.y);
        Mat x({0, 0, 3, 1}, c.x);
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_remove_line(&y.m, &x.m, nullptr, nullptr), ERR_NOT_ENOUGH_DATA);
        EXPECT_EQ(print.text(), "mc_remove_line() failed: ERR_NOT_ENOUGH_DATA\n");
        EXPECT_EQ(y.values(), c.y);
    }
}

TEST(McNumeric, Atan2AbTreatsTinyValuesAsZero)
{
    constexpr double pi = std::numbers::pi;
    struct Case {
        double a, b, expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1e-6, -1e-6, 0},     // both count as 0
        {1, 0, 0},            // both atan2 arguments 0
        {-1, 1e-7, 0},        // likewise once b counts as 0
        {0, 1, pi / 2},       // atan2(2, 0)
        {0, -1, -pi / 2},
        {0.5, 0, pi},         // atan2(0, -0.75)
        {2, 0, 0},            // atan2(0, 3)
        {1e-6, 0.5, 2.2142974355881813}, // atan2(1, -0.75)
    };
    for (const Case& c : cases)
        EXPECT_NEAR(mc_atan2_ab(c.a, c.b), c.expected, 1e-12) << c.a << " " << c.b;
}

} // namespace
