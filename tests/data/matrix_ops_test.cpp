/*
 * Exercises the int32 matrix helpers on small filled matrices: finding the bounding window of the
 * pixels that hold data, cropping to it by copy or in place, subtracting one matrix from another,
 * copying and filling windows, widening to multiples of four and setting mask bits. Each test
 * builds matrices through pm_test::PhaseMap or the init/alloc/free calls, marks a few points and
 * compares windows with pm_test::same. Several tests hold a CountingAllocator that counts
 * allocations, refuses them on demand through fail_after and confirms at the end that every block
 * was released. The test that forces thread counts resets them with par_set_threads(0) before it
 * ends.
 */
#include "data/matrix_ops.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/parallel.h"
#include "tests/support/records.h"
#include "tests/support/support.h"
#include "tests/support/window_support.h"

namespace {

using pm_test::same;

// An allocated int32 matrix over `window`, every element `value`.
using I4 = pm_test::PhaseMap;

// The rows are searched in bands on several threads; the window found is
// the same for any thread count, also where whole bands hold nothing.
TEST(MatrixOps, ValidWindowWithAnyThreadCount)
{
    // what names the case in the trace, matrix is the matrix window, valid lists the points set to
    // 0 (0 counts as data) and expected is their bounding window; for example, points (4,0) and
    // (20,149) span x 4..20 and y 0..149, giving {4, 0, 17, 150}.
    struct Case {
        const char* what;
        wn_window_t matrix;
        std::vector<std::pair<int, int>> valid;
        wn_window_t expected;
    };
    const Case cases[] = {
        {"one point in the last row", {0, 0, 37, 150}, {{36, 149}}, {36, 149, 1, 1}},
        {"first and last rows only", {0, 0, 37, 150}, {{4, 0}, {20, 149}}, {4, 0, 17, 150}},
        {"one middle row, shifted matrix", {-5, 7, 37, 150}, {{0, 80}, {-5, 80}}, {-5, 80, 6, 1}},
        {"widest point in a late band", {0, 0, 37, 150}, {{10, 3}, {0, 140}, {12, 141}}, {0, 3, 13, 139}},
        {"a single row", {0, 0, 300, 1}, {{150, 0}}, {150, 0, 1, 1}},
        {"nothing valid", {0, 0, 37, 150}, {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Every element starts as no data, and only the points in valid are then set to 0, so only
        // they count.
        I4 a(c.matrix, BAD_DATA_I4);
        for (const auto& [x, y] : c.valid)
            a.at(x, y) = 0;
        // Thread counts 1, 2, 3 and 8 split the 37 or 300 rows into different bands, so each
        // case's answer must not depend on how the rows are banded.
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            par_set_threads(threads);
            // Prefilled with 9s so the check sees the output overwritten even when nothing is
            // valid, where it must become {0, 0, 0, 0}.
            wn_window_t out{9, 9, 9, 9};
            EXPECT_EQ(mat_i4_valid_window(&a.record, nullptr, &out), c.valid.empty() ? ERR_ALL_BAD_DATA : 0);
            EXPECT_TRUE(same(out, c.expected));
        }
    }
    // 0 hands the thread count back to the job size, as ThreadCountFollowsTheJobUnlessFixed
    // checks, so later tests are not pinned to 8 threads.
    par_set_threads(0);
}

TEST(MatrixOps, ValidWindowAndCrop)
{
    // Counts allocations and frees for the whole test; the closing live-block check shows that the
    // crops release the blocks they replace.
    pm_test::CountingAllocator counter;
    {
        I4 a({0, 0, 10, 10}, BAD_DATA_I4);
        a.at(5, 7) = 0;
        wn_window_t out;
        ASSERT_EQ(mat_i4_valid_window(&a.record, nullptr, &out), 0);
        EXPECT_TRUE(same(out, {5, 7, 1, 1}));
        // The crop shrinks the window to the one point, so the header's size becomes 1 and its
        // only element is that point's value.
        ASSERT_EQ(mat_i4_crop_valid(&a.record), 0);
        EXPECT_TRUE(same(a.record.window, {5, 7, 1, 1}));
        EXPECT_EQ(a.record.size, 1);
        EXPECT_EQ(a.record.matrix[0], 0);
    }
    {
        // Scattered points, negative values valid, a search window in a shifted matrix.
        I4 a({-4, 100, 40, 30}, 0x7FFFFFFF);
        // BAD_DATA_I4 - 1 and the most negative int32 both count as data, while the fill
        // 0x7FFFFFFF does not; the points span x -3..30 and y 101..128, giving {-3, 101, 34, 28}.
        a.at(30, 101) = -5;
        a.at(-3, 120) = BAD_DATA_I4 - 1;
        a.at(10, 128) = -2147483647 - 1;
        wn_window_t out;
        ASSERT_EQ(mat_i4_valid_window(&a.record, nullptr, &out), 0);
        EXPECT_TRUE(same(out, {-3, 101, 34, 28}));
        // inner spans x 0..35 and y 102..129: (30,101) lies above it and (-3,120) left of it,
        // leaving only (10,128).
        const wn_window_t inner{0, 102, 36, 28};
        ASSERT_EQ(mat_i4_valid_window(&a.record, &inner, &out), 0);
        EXPECT_TRUE(same(out, {10, 128, 1, 1}));
        // One column wider reaches x 36, past the matrix's last column 35, so the search is
        // refused and out keeps its earlier content.
        const wn_window_t beyond{0, 102, 37, 28};
        out = {1, 2, 3, 4};
        EXPECT_EQ(mat_i4_valid_window(&a.record, &beyond, &out), ERR_IMPROPER_WINDOW);
        EXPECT_TRUE(same(out, {1, 2, 3, 4}));

        // Cropping keeps each point's value at its coordinates, and no-data fill inside the new
        // window, such as (0,101), stays as it was.
        ASSERT_EQ(mat_i4_crop_valid(&a.record), 0);
        EXPECT_TRUE(same(a.record.window, {-3, 101, 34, 28}));
        EXPECT_EQ(a.at(30, 101), -5);
        EXPECT_EQ(a.at(-3, 120), BAD_DATA_I4 - 1);
        EXPECT_EQ(a.at(10, 128), -2147483647 - 1);
        EXPECT_EQ(a.at(0, 101), 0x7FFFFFFF);

        // Already tight: nothing changes, nothing is allocated.
        std::int32_t* block = a.record.matrix;
        // A crop to the window the matrix already has must neither allocate nor move the block.
        long before = counter.allocations();
        ASSERT_EQ(mat_i4_crop_valid(&a.record), 0);
        EXPECT_EQ(a.record.matrix, block);
        EXPECT_EQ(counter.allocations(), before);
    }
    {
        // 0x7FFFFFFF written into a matrix of BAD_DATA_I4 still leaves no data at all, so both
        // calls report ERR_ALL_BAD_DATA.
        I4 a({2, 3, 7, 5}, BAD_DATA_I4);
        a.at(8, 7) = 0x7FFFFFFF;
        wn_window_t out{1, 1, 1, 1};
        EXPECT_EQ(mat_i4_valid_window(&a.record, nullptr, &out), ERR_ALL_BAD_DATA);
        // With no data the output window is zeroed, not left at {1, 1, 1, 1}.
        EXPECT_TRUE(same(out, {0, 0, 0, 0}));
        std::int32_t* block = a.record.matrix;
        EXPECT_EQ(mat_i4_crop_valid(&a.record), ERR_ALL_BAD_DATA);
        EXPECT_EQ(a.record.matrix, block);
        EXPECT_TRUE(same(a.record.window, {2, 3, 7, 5}));
    }
    {
        // The crop's allocation refused: the matrix stays as it was.
        I4 a({0, 0, 4, 4}, 1);
        // Blanking column 0 makes the data window {1, 0, 3, 4}, smaller than the matrix, so the
        // crop needs a new block.
        for (int y = 0; y < 4; ++y)
            a.at(0, y) = BAD_DATA_I4;
        // fail_after(0) refuses the crop's allocation; fail_after(-1) afterwards ends the refusals
        // before the live-block count.
        counter.fail_after(0);
        EXPECT_EQ(mat_i4_crop_valid(&a.record), ERR_NO_MEM);
        EXPECT_TRUE(same(a.record.window, {0, 0, 4, 4}));
        EXPECT_EQ(a.at(3, 3), 1);
        counter.fail_after(-1);
    }
    // The PhaseMap destructors and the crops together leave no block behind.
    EXPECT_EQ(counter.live_blocks(), 0);
}

// Cropping within the block gives the copy's window and values, keeps the
// block and its size, and takes nothing from the hooks.
TEST(MatrixOps, CropInPlaceMatchesCropCopy)
{
    // fill is written everywhere first, and each valid point then gets 100 * x + y so that a value
    // shows where it came from, e.g. (9,8) holds 908; in the everything case the fill -3 is itself
    // data, so nothing is cropped.
    struct Case {
        const char* what;
        wn_window_t window;
        std::int32_t fill;
        std::vector<std::pair<int, int>> valid; // points that hold data besides the fill
    } cases[] = {
        {"one point", {0, 0, 10, 10}, BAD_DATA_I4, {{5, 7}}},
        {"inner block", {3, 2, 9, 8}, BAD_DATA_I4, {{5, 4}, {9, 8}, {7, 6}}},
        {"first row, last column", {1, 1, 6, 5}, BAD_DATA_I4, {{1, 1}, {6, 1}, {6, 5}}},
        {"everything", {0, 0, 4, 3}, -3, {{0, 0}, {3, 2}}},
        {"full rows below the top", {2, 1, 5, 6}, BAD_DATA_I4, {{2, 3}, {6, 5}, {4, 4}}},
        {"full rows from the top", {2, 1, 5, 6}, BAD_DATA_I4, {{2, 1}, {6, 4}, {3, 2}}},
    };
    // Reads the first width * height elements from the start of the block, which is where both
    // crops must leave the cropped rows packed.
    auto window_values = [](const I4& m) {
        const std::int32_t* p = m.record.matrix;
        return std::vector<std::int32_t>(p, p + m.record.window.width * m.record.window.height);
    };
    pm_test::CountingAllocator counter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        I4 copy(c.window, c.fill);
        for (auto [x, y] : c.valid)
            copy.at(x, y) = 100 * x + y;
        // Same window and element count as copy; its content is then overwritten with copy's, so
        // both crops start from identical data.
        I4 in_place(c.window, 0);
        std::copy(copy.record.matrix, copy.record.matrix + copy.record.size, in_place.record.matrix);
        // The copying crop gives the reference result that the in-place crop is compared with.
        ASSERT_EQ(mat_i4_crop_valid(&copy.record), 0);

        std::int32_t* block = in_place.record.matrix;
        const std::int32_t size = in_place.record.size;
        // With every allocation refused, success here shows that the in-place crop takes nothing
        // from the hooks.
        counter.fail_after(0);
        EXPECT_EQ(mat_i4_crop_valid_in_place(&in_place.record), 0);
        counter.fail_after(-1);
        EXPECT_TRUE(same(in_place.record.window, copy.record.window));
        EXPECT_EQ(in_place.record.matrix, block);
        // The size keeps the original element count, since the block is reused rather than shrunk.
        EXPECT_EQ(in_place.record.size, size);
        EXPECT_EQ(window_values(in_place), window_values(copy));
    }
    // Searched only within a window that holds every valid point: the same crop.
    I4 ring({1, 1, 30, 20}, BAD_DATA_I4);
    // Points (4,5), (20,3) and (9,17) span x 4..20 and y 3..17, giving {4, 3, 17, 15}; each holds
    // x - y, so (9,17) holds -8.
    for (auto [x, y] : {std::pair{4, 5}, std::pair{20, 3}, std::pair{9, 17}})
        ring.at(x, y) = x - y;
    // around spans x 2..26 and y 2..19, inside the matrix and around every point, so searching
    // only within it finds the same window.
    const wn_window_t around{2, 2, 25, 18};
    ASSERT_EQ(mat_i4_crop_valid_in_place_within(&ring.record, &around), 0);
    EXPECT_TRUE(same(ring.record.window, {4, 3, 17, 15}));
    EXPECT_EQ(ring.at(9, 17), -8);
    EXPECT_EQ(ring.at(20, 3), 17);
    // After the crop the matrix is {4, 3, 17, 15}, so a 40 by 40 window from the origin is not
    // within it; the call is refused and the window stays.
    const wn_window_t beyond{0, 0, 40, 40};
    EXPECT_EQ(mat_i4_crop_valid_in_place_within(&ring.record, &beyond), ERR_IMPROPER_WINDOW);
    EXPECT_TRUE(same(ring.record.window, {4, 3, 17, 15}));

    // With only no data, the in-place crop reports ERR_ALL_BAD_DATA and keeps the window.
    I4 none({2, 3, 7, 5}, BAD_DATA_I4);
    EXPECT_EQ(mat_i4_crop_valid_in_place(&none.record), ERR_ALL_BAD_DATA);
    EXPECT_TRUE(same(none.record.window, {2, 3, 7, 5}));
}

// The tallest window a 16-bit height allows needs no row table of fixed size.
TEST(MatrixOps, TallestWindow)
{
    // 32767 is the largest height an int16 holds; the two points sit in rows 1 and 32766, so the
    // data window is {1, 1, 1, 32766}.
    I4 a({0, 0, 2, 32767}, BAD_DATA_I4);
    a.at(1, 32766) = 4;
    a.at(1, 1) = 6;
    wn_window_t out;
    ASSERT_EQ(mat_i4_valid_window(&a.record, nullptr, &out), 0);
    EXPECT_TRUE(same(out, {1, 1, 1, 32766}));
    I4 b({0, 0, 2, 32767}, 1);
    // Subtracting a matrix of 1s with range -10..10 turns 4 into 3 and 6 into 5, and the crop must
    // keep both at their coordinates.
    EXPECT_EQ(mat_i4_subtract(&a.record, &b.record, -10, 10), 0);
    EXPECT_EQ(a.at(1, 32766), 3);
    ASSERT_EQ(mat_i4_crop_valid(&a.record), 0);
    EXPECT_TRUE(same(a.record.window, {1, 1, 1, 32766}));
    EXPECT_EQ(a.at(1, 1), 5);
}

TEST(MatrixOps, SubtractPropagatesNoDataAndBlanksOutsideB)
{
    // Expected: 100 - 30 = 70 inside B's window x 2..4, y 2..4; no data outside B; no data at
    // (3,3), where A holds BAD_DATA_I4 + 3, and at (4,4), where B holds 0x7FFFFFFF; and 100 -
    // (-50) = 150 at (2,4).
    I4 a({0, 0, 10, 10}, 100);
    I4 b({2, 2, 3, 3}, 30);
    a.at(3, 3) = BAD_DATA_I4 + 3;
    b.at(4, 4) = 0x7FFFFFFF;
    b.at(2, 4) = -50;
    ASSERT_EQ(mat_i4_subtract(&a.record, &b.record, -1000, 1000), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            std::int32_t expected = BAD_DATA_I4;
            if (x >= 2 && x <= 4 && y >= 2 && y <= 4)
                expected = 70;
            if ((x == 3 && y == 3) || (x == 4 && y == 4))
                expected = BAD_DATA_I4;
            if (x == 2 && y == 4)
                expected = 150;
            EXPECT_EQ(a.at(x, y), expected) << x << "," << y;
        }

    // B reaching past A: only A's part of the overlap changes, and A's
    // columns left of B become no data.
    I4 c({0, 0, 4, 3}, 10);
    // d covers x 2..11 and y -5..4, so it overlaps c in x 2..3 on all three rows: 10 - 4 = 6
    // there, and columns 0 and 1 become no data.
    I4 d({2, -5, 10, 10}, 4);
    ASSERT_EQ(mat_i4_subtract(&c.record, &d.record, -100, 100), 0);
    const std::int32_t row[4] = {BAD_DATA_I4, BAD_DATA_I4, 6, 6};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(c.at(x, y), row[x]);

    I4 far({20, 0, 2, 2}, 1);
    // far starts at x 20, past c's last column 3, so the call is refused as disjoint and c keeps
    // the 6 it held.
    EXPECT_EQ(mat_i4_subtract(&c.record, &far.record, -100, 100), ERR_WINDOWS_DISJOINT);
    EXPECT_EQ(c.at(3, 0), 6);
}

TEST(MatrixOps, SubtractStoresEveryDifferenceBeforeReportingRange)
{
    // lo is -2^26 and hi is 2^26 - 1; a difference outside them is still stored, and the whole
    // matrix is walked before ERR_SUBTRACT_OVERFLOW is returned.
    const std::int32_t lo = -67108864, hi = 67108863;
    I4 a({0, 0, 3, 2}, 0);
    I4 b({0, 0, 3, 2}, 0);
    a.at(0, 0) = 67108864; // just above hi
    a.at(1, 0) = 67108863; // hi itself
    // 0 - 67108865 gives -67108865, one below lo.
    b.at(2, 0) = 67108865; // just below lo
    a.at(0, 1) = -2147483647 - 1;
    // The most negative int32 minus 1 wraps around to 2147483647, which is the value the test
    // expects to be stored.
    b.at(0, 1) = 1; // wraps around
    a.at(2, 1) = 5;
    ASSERT_EQ(mat_i4_subtract(&a.record, &b.record, lo, hi), ERR_SUBTRACT_OVERFLOW);
    EXPECT_EQ(a.at(0, 0), 67108864);
    EXPECT_EQ(a.at(1, 0), 67108863);
    EXPECT_EQ(a.at(2, 0), -67108865);
    EXPECT_EQ(a.at(0, 1), 2147483647);
    EXPECT_EQ(a.at(2, 1), 5); // the last pixel is still done

    I4 c({0, 0, 2, 1}, 0);
    I4 d({0, 0, 2, 1}, 0);
    c.at(0, 0) = BAD_DATA_I4; // no data is never out of range
    d.at(1, 0) = lo;          // -1 - lo is exactly hi
    c.at(1, 0) = -1;
    // Every difference is in range and no data is skipped, so the call succeeds: -1 - (-67108864)
    // = 67108863, exactly hi.
    EXPECT_EQ(mat_i4_subtract(&c.record, &d.record, lo, hi), 0);
    EXPECT_EQ(c.at(1, 0), hi);
}

TEST(MatrixOps, CopyWindowNeedsTheSourceToCoverTheDestination)
{
    // Each source element holds x * 100 + y, so a copied value names its coordinates, e.g. (14,13)
    // holds 1413.
    I4 src({10, 10, 5, 4}, 0);
    for (int y = 10; y < 14; ++y)
        for (int x = 10; x < 15; ++x)
            src.at(x, y) = x * 100 + y;
    // dst spans x 11..14 and y 12..13, inside the source's x 10..14 and y 10..13.
    I4 dst({11, 12, 4, 2}, -1);
    ASSERT_EQ(mat_i4_copy_window(&src.record, &dst.record), 0);
    EXPECT_EQ(dst.at(11, 12), 1112);
    EXPECT_EQ(dst.at(14, 13), 1413);

    I4 wide({11, 12, 5, 2}, -1); // one column past the source
    // A refused copy writes nothing: the -1 fill is still there.
    EXPECT_EQ(mat_i4_copy_window(&src.record, &wide.record), ERR_IMPROPER_WINDOW);
    EXPECT_EQ(wide.at(11, 12), -1);
}

TEST(MatrixOps, FillsAndAlignment)
{
    pm_test::CountingAllocator counter;
    mat_i2_t m;
    mat_i2_init(&m);
    // With no block allocated, the fill must not touch memory.
    mat_i2_fill(&m, 3); // no data: nothing happens
    m.window = {0, 0, 4, 3};
    ASSERT_EQ(mat_i2_alloc(&m), 0);
    mat_i2_fill(&m, 1);
    const wn_window_t w{1, 1, 2, 2};
    ASSERT_EQ(mat_i2_fill_window(&m, &w, 9), 0);
    // Elements run row by row from the window's first row, so (x,y) sits at y * 4 + x, and the 2
    // by 2 window at (1,1) fills indices 5, 6, 9 and 10.
    const std::int16_t expected[12] = {1, 1, 1, 1, 1, 9, 9, 1, 1, 9, 9, 1};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m.matrix[i], expected[i]) << i;
    const wn_window_t out{3, 0, 2, 1};
    // Starting at x 3 with width 2 runs to x 4, past the last column 3.
    EXPECT_EQ(mat_i2_fill_window(&m, &out, 0), ERR_IMPROPER_WINDOW);
    // Unlike mat_u1_set_bits, a null window here is a parameter error rather than the whole
    // matrix; so is a null or freed matrix.
    EXPECT_EQ(mat_i2_fill_window(&m, nullptr, 0), ERR_BAD_PARAM);
    EXPECT_EQ(mat_i2_fill_window(nullptr, &w, 0), ERR_BAD_PARAM);
    mat_i2_free(&m);
    EXPECT_EQ(mat_i2_fill_window(&m, &w, 0), ERR_BAD_PARAM);

    mat_i4_t a;
    mat_i4_init(&a);
    a.window = {-3, 5, 6, 2};
    ASSERT_EQ(mat_i4_alloc(&a), 0);
    // x -3..2 widens to -4..3 and y 5..6 to 4..7, so the window becomes {-4, 4, 8, 4} and the
    // block holds 8 * 4 = 32 elements.
    ASSERT_EQ(mat_i4_resize_align4(&a), 0);
    EXPECT_TRUE(same(a.window, {-4, 4, 8, 4}));
    EXPECT_EQ(a.size, 32);
    mat_i4_free(&a);

    mat_e8_t e;
    mat_e8_init(&e);
    e.window = {4, 4, 4, 4};
    ASSERT_EQ(mat_e8_alloc(&e), 0);
    std::uint64_t* block = e.matrix;
    ASSERT_EQ(mat_e8_resize_align4(&e), 0); // already aligned: block kept
    EXPECT_EQ(e.matrix, block);
    mat_e8_free(&e);
    EXPECT_EQ(counter.live_blocks(), 0);
}

TEST(MatrixOps, MaskBitsWalkTheBottomUpRows)
{
    pm_test::CountingAllocator counter;
    mat_u1_t mask;
    mat_u1_init(&mask);
    mask.window = {10, 20, 5, 3};
    // Only bits set in mask.bits can change: writing 0xFF into 0xA0 gives 0xAF, with the high
    // nibble kept.
    mask.bits = 0x0F;
    // Rows of 5 bytes are padded to 8, so 3 rows take 24 bytes.
    ASSERT_EQ(mat_u1_alloc(&mask), 0);
    mat_u1_fill(&mask, 0xA0);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(mask.matrix[i], 0xA0); // padding included

    const wn_window_t top_row{11, 20, 2, 1};
    // top_row covers (11,20) and (12,20); row 20 is the window's top and is stored last, at offset
    // 2 * 8 = 16, so these are bytes 17 and 18.
    ASSERT_EQ(mat_u1_set_bits(&mask, &top_row, 0xFF), 0);
    EXPECT_EQ(*mat_u1_pixel_ptr(&mask, 11, 20), 0xAF);
    EXPECT_EQ(mask.matrix[17], 0xAF); // the top row is the last stored row
    EXPECT_EQ(mask.matrix[18], 0xAF);
    // Byte 16 is (10,20), left of the written span, and byte 1 is (11,22) in the bottom row; both
    // keep 0xA0.
    EXPECT_EQ(mask.matrix[16], 0xA0);
    EXPECT_EQ(mask.matrix[1], 0xA0);

    ASSERT_EQ(mat_u1_set_bits(&mask, nullptr, 0x05), 0);
    // (14,22) is in the bottom row, which is stored first, so it sits at byte 4.
    EXPECT_EQ(*mat_u1_pixel_ptr(&mask, 14, 22), 0xA5);
    EXPECT_EQ(mask.matrix[5], 0xA0); // padding untouched
    // y 19 lies above the window's first row 20.
    const wn_window_t beyond{10, 19, 1, 1};
    EXPECT_EQ(mat_u1_set_bits(&mask, &beyond, 0xFF), ERR_IMPROPER_WINDOW);
    mat_u1_free(&mask);
    mat_u1_fill(&mask, 1); // no data: nothing happens
    EXPECT_EQ(counter.live_blocks(), 0);
}

} // namespace
