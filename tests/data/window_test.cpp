/*
 * Covers window geometry: the relation between two windows and their intersection, widening to
 * multiples of four, mapping a window between image sizes that differ by whole factors, and
 * splitting a camera image at a column with a gap. Table-driven cases hold the inputs and the
 * expected windows, and pm_test::PrintCapture catches the messages printed on refusal.
 */
#include "data/window.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tests/support/window_support.h"

namespace {

using pm_test::same;

TEST(WindowGeometry, CompareAndIntersect)
{
    struct Case {
        wn_window_t a, b;
        wn_relation_t relation;
    };
    // A window covers x to x + width - 1, so {10, 0, 5, 10} beside a window ending at column 9 is
    // disjoint, while {9, 9, 5, 5} shares the one pixel (9,9).
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, WN_EQUAL},    {{0, 0, 10, 10}, {2, 2, 3, 3}, WN_CONTAINS},
        {{2, 2, 3, 3}, {0, 0, 10, 10}, WN_INSIDE},     {{0, 0, 10, 10}, {5, 5, 10, 10}, WN_OVERLAP},
        {{0, 0, 10, 10}, {0, 0, 10, 11}, WN_INSIDE},   // shares the top edge, shorter
        {{0, 0, 10, 10}, {9, 9, 5, 5}, WN_OVERLAP},    // touching in one corner pixel
        {{0, 0, 10, 10}, {10, 0, 5, 10}, WN_DISJOINT}, // next column
        {{0, 0, 10, 10}, {11, 0, 5, 10}, WN_DISJOINT}, // one column apart
        {{-5, -5, 4, 4}, {-1, -1, 2, 2}, WN_DISJOINT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wn_compare(&c.a, &c.b), c.relation) << c.b.x << "," << c.b.y;

    wn_window_t a{0, 0, 10, 10}, b{5, 5, 10, 10}, out{1, 2, 3, 4};
    ASSERT_EQ(wn_intersect(&a, &b, &out), 0);
    EXPECT_TRUE(same(out, {5, 5, 5, 5}));
    wn_window_t corner{9, 9, 5, 5};
    ASSERT_EQ(wn_intersect(&a, &corner, &out), 0);
    EXPECT_TRUE(same(out, {9, 9, 1, 1}));
    wn_window_t apart{11, 0, 5, 10};
    // A refused intersection leaves out as it was.
    EXPECT_EQ(wn_intersect(&a, &apart, &out), ERR_WINDOWS_DISJOINT);
    EXPECT_TRUE(same(out, {9, 9, 1, 1})); // left unchanged
}

TEST(WindowGeometry, AlignsToMultiplesOfFour)
{
    struct Case {
        wn_window_t in, out;
    };
    // The start rounds down to a multiple of four and the end up to the last pixel of its group: x
    // -3..-2 becomes -4..-1, width 4, and 5..10 becomes 4..11, width 8.
    const Case cases[] = {
        {{5, 5, 6, 6}, {4, 4, 8, 8}},
        {{-3, -3, 2, 2}, {-4, -4, 4, 4}},
        {{-8, 4, 8, 4}, {-8, 4, 8, 4}},
        {{-1, 0, 1, 1}, {-4, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        wn_window_t w = c.in;
        wn_align_x4(&w);
        wn_align_y4(&w);
        EXPECT_TRUE(same(w, c.out)) << c.in.x << " " << c.in.width << " -> " << w.x << " " << w.width;
    }
}

TEST(WindowGeometry, MapsBetweenGeometries)
{
    struct Case {
        wn_window_t source, window, destination;
        err_code_t result;
        int x_scale, y_scale;
        wn_window_t out;
    };
    // A scale of -2 divides by 2 and 2 multiplies, so mapping 640 by 480 into 320 by 240 turns
    // {10, 20, 100, 60} into {5, 10, 50, 30}; growing one axis alone is accepted, but shrinking
    // one axis alone or mixing shrink and growth is refused, with both scales 0 and out untouched.
    const Case cases[] = {
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 320, 240}, 0, -2, -2, {5, 10, 50, 30}},
        {{0, 0, 320, 240}, {10, 20, 100, 60}, {0, 0, 640, 480}, 0, 2, 2, {20, 40, 200, 120}},
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 1280, 480}, 0, 2, 1, {20, 20, 200, 60}},
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 320, 480}, ERR_IMPROPER_WINDOW, 0, 0, {}},
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 1280, 240}, ERR_IMPROPER_WINDOW, 0, 0, {}},
        // Only the heights are multiples: one factor, centred horizontally.
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 1000, 480}, 0, 1, 1, {190, 20, 100, 60}},
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 1000, 240}, 0, -2, -2, {345, 10, 50, 30}},
        // Only the widths are multiples: one factor, centred vertically.
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 640, 500}, 0, 1, 1, {10, 30, 100, 60}},
        {{0, 0, 320, 240}, {10, 20, 100, 60}, {0, 0, 640, 500}, 0, 2, 2, {20, 50, 200, 120}},
        {{0, 0, 640, 480}, {10, 20, 100, 60}, {0, 0, 320, 300}, 0, -2, -2, {5, 40, 50, 30}},
    };
    // Centring adds half the leftover size after scaling: 1000 - 640 = 360 gives x 10 + 180 = 190,
    // and at -2 the source is 320 wide, so x is 5 + (1000 - 320) / 2 = 345.
    for (const Case& c : cases) {
        wn_window_t out{-1, -1, -1, -1};
        int xs = 99, ys = 99;
        EXPECT_EQ(wn_map_window(&c.source, &c.window, &c.destination, &out, &xs, &ys), c.result)
            << c.destination.width << "x" << c.destination.height;
        // On refusal the scales are still written, as 0.
        EXPECT_EQ(xs, c.x_scale);
        EXPECT_EQ(ys, c.y_scale);
        if (c.result == 0)
            EXPECT_TRUE(same(out, c.out)) << out.x << "," << out.y << "," << out.width << "," << out.height;
        else
            EXPECT_TRUE(same(out, {-1, -1, -1, -1}));
    }
}

TEST(WindowGeometry, MapReportsScalesAloneAndRefusesUnrelatedSizes)
{
    wn_window_t source{0, 0, 640, 480}, destination{0, 0, 320, 240};
    int xs = 0, ys = 0;
    // With no window or out, the call only reports the scales.
    EXPECT_EQ(wn_map_window(&source, nullptr, &destination, nullptr, &xs, &ys), 0);
    EXPECT_EQ(xs, -2);
    EXPECT_EQ(ys, -2);
    wn_window_t window{1, 1, 1, 1};
    EXPECT_EQ(wn_map_window(&source, &window, &destination, nullptr, nullptr, nullptr), 0);
    // A null source is a parameter error, and it still resets the scale to 0.
    EXPECT_EQ(wn_map_window(nullptr, &window, &destination, nullptr, &xs, &ys), ERR_INVALID_PARAM);
    EXPECT_EQ(xs, 0);

    pm_test::PrintCapture capture;
    wn_window_t odd{0, 0, 700, 500};
    // 700 by 500 is no whole multiple or fraction of 640 by 480, so mapping is refused with a
    // printed message.
    EXPECT_EQ(wn_map_window(&source, &window, &odd, nullptr, &xs, &ys), ERR_IMPROPER_WINDOW);
    EXPECT_EQ(capture.text(), "wn_map_window: cannot map windows\n");
    wn_window_t empty{0, 0, 0, 480};
    // A zero-width destination is a parameter error instead.
    EXPECT_EQ(wn_map_window(&source, &window, &empty, nullptr, &xs, &ys), ERR_INVALID_PARAM);
}

TEST(WindowGeometry, SplitsCameraImage)
{
    const std::int16_t camera[2] = {640, 480};
    wn_window_t left{}, right{};
    // Split 0 takes the image centre 320; a gap of 4 removes columns 318..321, leaving 318 columns
    // on each side.
    ASSERT_EQ(wn_split_window(camera, 0, 4, &left, &right), 0);
    EXPECT_TRUE(same(left, {0, 0, 318, 480}));
    EXPECT_TRUE(same(right, {322, 0, 318, 480}));
    // With gap -3, the left part is all 200 columns before the split.
    ASSERT_EQ(wn_split_window(camera, 200, -3, &left, nullptr), 0);
    EXPECT_TRUE(same(left, {0, 0, 200, 480}));
    // With an odd gap of 3 at 480, the right part starts at 482 and runs to 639, 158 columns.
    ASSERT_EQ(wn_split_window(camera, 480, 3, nullptr, &right), 0); // upper bound, odd gap
    EXPECT_TRUE(same(right, {482, 0, 158, 480}));
    EXPECT_EQ(wn_split_window(camera, 160, 0, nullptr, nullptr), 0); // lower bound

    pm_test::PrintCapture capture;
    // Nonzero split columns below 160 or above 480 are refused, each with its own message.
    EXPECT_EQ(wn_split_window(camera, 100, 4, &left, &right), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(wn_split_window(camera, 481, 4, &left, &right), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(capture.text(),
              "Unreasonable split X coordinate = 100\nUnreasonable split X coordinate = 481\n");
}

} // namespace
