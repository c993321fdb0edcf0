/*
 * Checks the allocation rules of the matrix and array families: when resize keeps, replaces or
 * releases a block, what a header holds after a refused allocation, how element counts are formed,
 * and how pixel and row addresses follow the window. Headers go through init, alloc or resize, and
 * free, while a CountingAllocator in most tests counts live blocks, refuses allocations on demand
 * through fail_after and confirms that nothing leaks. The size field counts the elements of the
 * block, not of the current window, so it can stay above width * height after a shrink with keep.
 */
#include "data/matrix.h"

#include "base/hooks.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tests/support/window_support.h"

namespace {

using pm_test::same;

TEST(Matrix, ResizeRules)
{
    pm_test::CountingAllocator counter;
    mat_i4_t m;
    mat_i4_init(&m);
    m.window = {0, 0, 10, 10};
    ASSERT_EQ(mat_i4_alloc(&m), 0);
    EXPECT_EQ(m.size, 100);
    for (int i = 0; i < 100; ++i)
        m.matrix[i] = i;

    // Shrinking with keep holds on to the block and its content.
    std::int32_t* block = m.matrix;
    wn_window_t small{1, 2, 5, 5};
    // keep is true and 25 elements fit in the 100 held, so the block, its size and its content
    // stay; only the window changes.
    ASSERT_EQ(mat_i4_resize(&m, &small, true), 0);
    EXPECT_EQ(m.matrix, block);
    EXPECT_EQ(m.size, 100);
    EXPECT_TRUE(same(m.window, small));
    EXPECT_EQ(m.matrix[99], 99);

    // Same count again keeps the block even without keep.
    wn_window_t same_count{0, 0, 25, 4};
    // 25 * 4 = 100 equals the held size, so no new block is taken even without keep.
    ASSERT_EQ(mat_i4_resize(&m, &same_count, false), 0);
    EXPECT_EQ(m.size, 100);

    // Shrinking without keep replaces it.
    ASSERT_EQ(mat_i4_resize(&m, &small, false), 0);
    EXPECT_EQ(m.size, 25);
    // The replacing shrink released the 100-element block, leaving only the new one live.
    EXPECT_EQ(counter.live_blocks(), 1);

    // Growing replaces it.
    wn_window_t big{0, 0, 20, 20};
    // 400 elements exceed the 100 held, so keep cannot keep the block.
    ASSERT_EQ(mat_i4_resize(&m, &big, true), 0);
    EXPECT_EQ(m.size, 400);
    EXPECT_TRUE(same(m.window, big));

    // A window of width 0 releases the block and keeps the old window.
    wn_window_t none{3, 3, 0, 7};
    // A zero dimension frees the block but leaves the window at the last size allocated, here big.
    ASSERT_EQ(mat_i4_resize(&m, &none, true), 0);
    EXPECT_EQ(m.matrix, nullptr);
    EXPECT_EQ(m.size, 0);
    EXPECT_TRUE(same(m.window, big));

    // Resizing an empty header allocates.
    ASSERT_EQ(mat_i4_resize(&m, &small, true), 0);
    EXPECT_EQ(m.size, 25);

    mat_i4_free(&m);
    EXPECT_EQ(m.matrix, nullptr);
    EXPECT_EQ(m.size, 0);
    EXPECT_EQ(m.window.width, 0);
    EXPECT_EQ(m.window.height, 0);
    mat_i4_free(&m); // twice is harmless
    EXPECT_EQ(counter.live_blocks(), 0);

    mat_i4_t fresh;
    mat_i4_init(&fresh);
    mat_i4_free(&fresh);
    // init then free leaves width 0, and alloc refuses a zero element count with
    // ERR_PARAM_OUT_OF_RANGE instead of allocating nothing.
    EXPECT_EQ(mat_i4_alloc(&fresh), ERR_PARAM_OUT_OF_RANGE);
    // Every block taken in this test was returned.
    EXPECT_EQ(counter.allocations(), counter.frees());
}

TEST(Matrix, AllocatingTwiceReleasesTheFirstBlock)
{
    pm_test::CountingAllocator counter;
    mat_i4_t m;
    mat_i4_init(&m);
    m.window = {0, 0, 4, 4};
    ASSERT_EQ(mat_i4_alloc(&m), 0);
    m.window = {0, 0, 8, 8};
    // alloc on a header that already holds a block frees that block first, so only the 64-element
    // block is live.
    ASSERT_EQ(mat_i4_alloc(&m), 0);
    EXPECT_EQ(m.size, 64);
    EXPECT_EQ(counter.live_blocks(), 1);
    mat_i4_free(&m);
    EXPECT_EQ(counter.live_blocks(), 0);
}

TEST(Matrix, MaskRowsArePaddedAndBottomUp)
{
    pm_test::CountingAllocator counter;
    mat_u1_t mask;
    mat_u1_init(&mask);
    mask.window = {10, 20, 5, 3};
    ASSERT_EQ(mat_u1_alloc(&mask), 0);
    // Each 5-byte row is padded to 8 bytes, so 3 rows need 24.
    EXPECT_EQ(mask.size, 24);
    // Offset = (22 - y) * 8 + (x - 10) for this window: (10,20) gives 2 * 8 = 16, (14,22) gives 0
    // + 4 = 4 and (12,21) gives 8 + 2 = 10.
    EXPECT_EQ(mat_u1_pixel_ptr(&mask, 10, 20) - mask.matrix, 16); // top row stored last
    EXPECT_EQ(mat_u1_pixel_ptr(&mask, 14, 22) - mask.matrix, 4);  // bottom row stored first
    EXPECT_EQ(mat_u1_pixel_ptr(&mask, 12, 21) - mask.matrix, 10);

    wn_window_t wider{0, 0, 8, 3};
    ASSERT_EQ(mat_u1_resize(&mask, &wider, true), 0); // 24 bytes again: block kept
    EXPECT_EQ(mask.size, 24);
    wn_window_t none{0, 0, 8, 0};
    // A zero height releases the block and leaves the window at wider.
    ASSERT_EQ(mat_u1_resize(&mask, &none, true), 0);
    EXPECT_TRUE(same(mask.window, wider));
    mat_u1_free(&mask);
    EXPECT_EQ(counter.live_blocks(), 0);
}

TEST(Matrix, AddressingFollowsTheMatrixWindow)
{
    std::vector<std::int32_t> data(6 * 4);
    // The header borrows a vector's storage, so no alloc or free is called on it.
    mat_i4_t m{};
    m.window = {100, 50, 6, 4};
    m.matrix = data.data();
    m.size = 24;
    wn_window_t inner{102, 51, 3, 2};
    // Row 51 is one below the window top 50 and column 102 is two in, so the offset is 1 * 6 + 2 =
    // 8.
    EXPECT_EQ(mat_i4_pixel_ptr(&m, &inner), data.data() + 8);
    std::int32_t* rows[4] = {};
    // Writes one pointer per row of inner, each 6 elements after the last; rows[2] stays null
    // because inner has only 2 rows.
    mat_i4_row_pointers(&m, &inner, rows);
    EXPECT_EQ(rows[0], data.data() + 8);
    EXPECT_EQ(rows[1], data.data() + 14);
    EXPECT_EQ(rows[2], nullptr);
    // A null window means the matrix's own window: 4 rows, the last starting at 3 * 6 = 18.
    mat_i4_row_pointers(&m, nullptr, rows);
    EXPECT_EQ(rows[0], data.data());
    EXPECT_EQ(rows[3], data.data() + 18);
    wn_window_t empty{100, 50, 6, 0};
    rows[0] = nullptr;
    mat_i4_row_pointers(&m, &empty, rows);
    EXPECT_EQ(rows[0], data.data()); // the first entry is always written

    std::vector<std::int16_t> d2(6 * 4);
    mat_i2_t m2{};
    m2.window = m.window;
    m2.matrix = d2.data();
    // The int16 family gives the same element offset of 8.
    EXPECT_EQ(mat_i2_pixel_ptr(&m2, &inner), d2.data() + 8);
}

// Each family after a refused allocation: no block, size 0, and the
// dimensions its row asks for.
TEST(Matrix, RefusedAllocationLeavesHeaderConsistent)
{
    pm_test::CountingAllocator counter;
    counter.fail_after(0);
    const wn_window_t w{1, 2, 3, 4};

    mat_i4_t i4{};
    i4.window = w;
    // The int32 family keeps the requested window, while the int16, mask and intensity families
    // below zero the width and height but keep x and y.
    EXPECT_EQ(mat_i4_alloc(&i4), ERR_NO_MEM);
    EXPECT_TRUE(same(i4.window, w));
    EXPECT_EQ(i4.size, 0);
    EXPECT_EQ(i4.matrix, nullptr);

    mat_e8_t e8{};
    e8.window = w;
    EXPECT_EQ(mat_e8_alloc_zeroed(&e8), ERR_NO_MEM);
    EXPECT_TRUE(same(e8.window, w));

    mat_i2_t i2{};
    i2.window = w;
    EXPECT_EQ(mat_i2_alloc(&i2), ERR_NO_MEM);
    EXPECT_TRUE(same(i2.window, {1, 2, 0, 0}));

    mat_u1_t u1{};
    u1.window = w;
    EXPECT_EQ(mat_u1_alloc(&u1), ERR_NO_MEM);
    EXPECT_TRUE(same(u1.window, {1, 2, 0, 0}));

    mat_inten_t inten{};
    inten.window = w;
    inten.n_buckets = 5;
    // The intensity family also zeroes its bucket count.
    EXPECT_EQ(mat_inten_alloc(&inten), ERR_NO_MEM);
    EXPECT_TRUE(same(inten.window, {1, 2, 0, 0}));
    EXPECT_EQ(inten.n_buckets, 0);
    EXPECT_EQ(inten.matrix, nullptr);

    grid_e4_t grid{0, 3, 4, nullptr};
    EXPECT_EQ(grid_e4_alloc(&grid), ERR_NO_MEM);
    EXPECT_EQ(grid.width, 0);
    EXPECT_EQ(grid.height, 0);

    arr_point_t points{0, 7, nullptr};
    EXPECT_EQ(arr_point_alloc(&points), ERR_NO_MEM);
    EXPECT_EQ(points.size, 0);

    ptr_list_t list{3, nullptr};
    EXPECT_EQ(ptr_list_alloc(&list), ERR_NO_MEM);
    EXPECT_EQ(list.count, 0);

    // The row block is a single allocation, so refusing it returns null.
    EXPECT_EQ(row_block_alloc(2, 3, 4), nullptr);

    // A refused resize keeps the old dimensions, without a block.
    mat_i4_t r{};
    wn_window_t grow{0, 0, 10, 10};
    // Growing an empty header that cannot allocate leaves its window at the old all-zero size
    // rather than the requested 10 by 10.
    EXPECT_EQ(mat_i4_resize(&r, &grow, true), ERR_NO_MEM);
    EXPECT_TRUE(same(r.window, {0, 0, 0, 0}));
    EXPECT_EQ(r.matrix, nullptr);
    EXPECT_EQ(counter.live_blocks(), 0);
}

TEST(Matrix, RefusedResizeAfterSuccessReleasesOldBlock)
{
    pm_test::CountingAllocator counter;
    mat_u1_t u1{};
    u1.window = {0, 0, 4, 4};
    ASSERT_EQ(mat_u1_alloc(&u1), 0);
    counter.fail_after(0);
    wn_window_t grow{0, 0, 8, 8};
    // The old block is released as well, so the refusal leaves the old window but no block and
    // size 0.
    EXPECT_EQ(mat_u1_resize(&u1, &grow, true), ERR_NO_MEM);
    EXPECT_TRUE(same(u1.window, {0, 0, 4, 4}));
    EXPECT_EQ(u1.size, 0);
    EXPECT_EQ(u1.matrix, nullptr);

    grid_e4_t grid{};
    EXPECT_EQ(grid_e4_resize(&grid, 5, 5, false), ERR_NO_MEM);
    EXPECT_EQ(grid.width, 0);
    EXPECT_EQ(counter.live_blocks(), 0);
}

TEST(Matrix, FamiliesCountTheirElements)
{
    pm_test::CountingAllocator counter;
    mat_inten_t inten;
    mat_inten_init(&inten);
    wn_window_t w{0, 0, 3, 2};
    // An intensity element count is width * height * buckets: 3 * 2 * 4 = 24.
    ASSERT_EQ(mat_inten_resize(&inten, &w, 4, false), 0);
    EXPECT_EQ(inten.size, 24);
    EXPECT_EQ(inten.n_buckets, 4);
    // Zero buckets release the block but, like a zero window, keep the last bucket count.
    ASSERT_EQ(mat_inten_resize(&inten, &w, 0, false), 0); // no buckets: released
    EXPECT_EQ(inten.matrix, nullptr);
    EXPECT_EQ(inten.n_buckets, 4);
    inten.n_buckets = 2;
    // With 2 buckets: 3 * 2 * 2 = 12.
    ASSERT_EQ(mat_inten_alloc(&inten), 0);
    EXPECT_EQ(inten.size, 12);
    mat_inten_free(&inten);
    EXPECT_EQ(inten.n_buckets, 0);

    mat_e4_t e4;
    mat_e4_init(&e4);
    // Unlike mat_i4_alloc, the zeroed e4 alloc accepts a zero window and leaves the block null.
    EXPECT_EQ(mat_e4_alloc_zeroed(&e4), 0); // a zero count is not refused
    EXPECT_EQ(e4.matrix, nullptr);
    e4.window = {0, 0, 3, 3};
    ASSERT_EQ(mat_e4_alloc_zeroed(&e4), 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(e4.matrix[i], 0u);
    mat_e4_free(&e4);

    grid_e4_t grid;
    grid_e4_init(&grid);
    ASSERT_EQ(grid_e4_resize(&grid, 4, 5, true), 0);
    EXPECT_EQ(grid.size, 20);
    // A zero width on resize zeroes width, height and size together.
    ASSERT_EQ(grid_e4_resize(&grid, 0, 5, true), 0);
    EXPECT_EQ(grid.width, 0);
    EXPECT_EQ(grid.height, 0);
    EXPECT_EQ(grid.size, 0);
    // A zero count on alloc is refused and, for grids, zeroes the dimensions too.
    ASSERT_EQ(grid_e4_resize(&grid, 4, 5, true), 0);
    grid.width = 0;
    // alloc with width 0 is refused and clears height, size and block as well.
    EXPECT_EQ(grid_e4_alloc(&grid), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(grid.height, 0);
    EXPECT_EQ(grid.size, 0);
    EXPECT_EQ(grid.matrix, nullptr);

    arr_fpair_t pairs;
    arr_fpair_init(&pairs);
    ASSERT_EQ(arr_fpair_resize(&pairs, 6, false), 0);
    EXPECT_EQ(pairs.count, 6);
    // Shrinking with keep leaves the 6-element capacity in size while count drops to 2.
    ASSERT_EQ(arr_fpair_resize(&pairs, 2, true), 0);
    EXPECT_EQ(pairs.size, 6);
    EXPECT_EQ(pairs.count, 2);
    // A zero count releases the data.
    ASSERT_EQ(arr_fpair_resize(&pairs, 0, true), 0);
    EXPECT_EQ(pairs.count, 0);
    EXPECT_EQ(pairs.data, nullptr);
    arr_u1_t bytes{0, 0, nullptr};
    EXPECT_EQ(arr_u1_alloc(&bytes), ERR_PARAM_OUT_OF_RANGE);

    ptr_list_t list{0, nullptr};
    EXPECT_EQ(ptr_list_alloc(&list), ERR_PARAM_OUT_OF_RANGE);
    list.count = 3;
    // A new list's entries start null.
    ASSERT_EQ(ptr_list_alloc(&list), 0);
    EXPECT_EQ(list.items[2], nullptr);
    list.items[0] = gl_MallocHook(8);
    list.items[2] = gl_MallocHook(8);
    // Freeing the list also releases the blocks its entries hold, so nothing stays live.
    ptr_list_free(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(counter.live_blocks(), 0);

    // Growing: the count already holds the new length when alloc runs, so a
    // held array is left alone rather than walked to the new length.
    list.count = 2;
    ASSERT_EQ(ptr_list_alloc(&list), 0);
    list.items[1] = gl_MallocHook(8);
    ptr_list_t old = list;
    list.count = 5;
    // A new array is taken; old's array, with its entry at index 1, is left to be freed through
    // old.
    ASSERT_EQ(ptr_list_alloc(&list), 0);
    EXPECT_NE(list.items, old.items);
    EXPECT_EQ(list.items[4], nullptr);
    ptr_list_free(&old);
    ptr_list_free(&list);
    EXPECT_EQ(counter.live_blocks(), 0);
}

TEST(Matrix, RowBlockHoldsPointersThenRows)
{
    pm_test::CountingAllocator counter;
    // One block: 3 row pointers, then 3 rows of 5 * 2 = 10 bytes, each pointer aimed at its row.
    void** rows = row_block_alloc(3, 5, 2);
    ASSERT_NE(rows, nullptr);
    char* base = reinterpret_cast<char*>(rows);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<char*>(rows[i]), base + 3 * sizeof(void*) + i * 10);
    std::memset(rows[2], 0xAB, 10); // the last row is inside the block
    // A single free releases the pointers and the rows together.
    gl_FreeHook(rows);

    // Any zero count gives null.
    EXPECT_EQ(row_block_alloc(0, 5, 2), nullptr);
    EXPECT_EQ(row_block_alloc(3, 0, 2), nullptr);
    EXPECT_EQ(row_block_alloc(3, 5, 0), nullptr);
    EXPECT_EQ(row_block_alloc_signed(0, 5, 2), nullptr);
    EXPECT_EQ(row_block_alloc_signed(-2, -5, 2), nullptr);
    // The signed form accepts a row length of 0 and returns the pointers alone, while zero or
    // negative row counts give null.
    void** pointers_only = row_block_alloc_signed(2, 0, 4);
    ASSERT_NE(pointers_only, nullptr);
    gl_FreeHook(pointers_only);
    EXPECT_EQ(counter.live_blocks(), 0);

    // Negative multiples count as well.
    EXPECT_TRUE(is_multiple_of_4(-8));
    EXPECT_TRUE(is_multiple_of_4(0));
    EXPECT_FALSE(is_multiple_of_4(6));
    EXPECT_FALSE(is_multiple_of_4(-3));
}

} // namespace
