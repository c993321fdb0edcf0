#include "data/frame_block.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tests/support/window_support.h"

namespace {

using pm_test::same;

class FrameBlock : public ::testing::TestWithParam<int> {
  protected:
    pm_test::CountingAllocator counter;
    fblk_t c{};
    void SetUp() override
    {
        fblk_init(&c);
        c.separate = GetParam();
    }
    void TearDown() override
    {
        fblk_free(&c);
        EXPECT_EQ(counter.live_blocks(), 0);
    }
    std::uint8_t* block(int i) const { return static_cast<std::uint8_t*>(c.blocks[i]); }
};

TEST_P(FrameBlock, AllocRecordsStoredAndRequestedShape)
{
    const wn_window_t w{1, 1, 6, 3};
    ASSERT_EQ(fblk_alloc(&c, &w, 2, 2, 12), 0);
    EXPECT_TRUE(same(c.stored, {0, 0, 8, 4}));
    EXPECT_TRUE(same(c.window, w));
    EXPECT_TRUE(same(c.alloc_win, {0, 0, 16, 8}));
    EXPECT_EQ(c.alloc_blocksize, 64);
    EXPECT_EQ(c.alloc_size, 128);
    EXPECT_EQ(c.blocksize, 36);
    EXPECT_EQ(c.size, 72);
    EXPECT_EQ(c.alloc_blocks, 2);
    EXPECT_EQ(c.table_size, 2);
    EXPECT_EQ(c.n_blocks, 2);
    EXPECT_EQ(c.n_buckets, 2);
    EXPECT_EQ(c.qsize, 2);
    EXPECT_EQ(c.elem_res, 12);
    EXPECT_EQ(c.matrix, c.blocks[0]);
    EXPECT_EQ(counter.live_blocks(), GetParam() ? 3 : 2);
    if (!GetParam()) {
        EXPECT_EQ(block(1) - block(0), 64);
    }

    // Rows of the requested window inside block 1: row bytes are 8 * 2.
    void* rows[3] = {};
    fblk_row_pointers(&c, nullptr, 1, rows);
    EXPECT_EQ(rows[0], block(1) + 16 + 2);
    EXPECT_EQ(rows[2], block(1) + 3 * 16 + 2);

    std::memset(block(1), 0x55, 64);
    fblk_clear(&c);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block(1)[i], 0);
}

TEST_P(FrameBlock, ResizeKeepsOrReplacesBuffers)
{
    const wn_window_t w{0, 0, 8, 8};
    ASSERT_EQ(fblk_alloc(&c, &w, 2, 1, 8), 0);
    void* first = c.matrix;

    // Smaller with keep: buffers stay, shape follows the new window.
    const wn_window_t small{1, 1, 3, 3};
    ASSERT_EQ(fblk_resize(&c, &small, 2, true), 0);
    EXPECT_EQ(c.matrix, first);
    EXPECT_TRUE(same(c.stored, {0, 0, 4, 4}));
    EXPECT_EQ(c.alloc_blocksize, 64); // the alloc_ fields describe what is held
    EXPECT_EQ(c.blocksize, 9);
    EXPECT_EQ(c.size, 18);
    if (!GetParam()) {
        EXPECT_EQ(block(1) - block(0), 16); // packed on the new stored window
    }

    // Contiguous: more blocks fit in the held buffer, the table grows.
    // Separate: more blocks than allocated means a fresh allocation.
    ASSERT_EQ(fblk_resize(&c, &small, 4, true), 0);
    EXPECT_EQ(c.n_blocks, 4);
    EXPECT_EQ(c.table_size, 4);
    EXPECT_EQ(c.alloc_size, GetParam() ? 64 : 128);

    // Smaller without keep: a fresh allocation of exactly what is needed
    // (separate blocks are already of the needed size and stay).
    ASSERT_EQ(fblk_resize(&c, &small, 1, false), 0);
    EXPECT_EQ(c.alloc_size, GetParam() ? 64 : 16);
    EXPECT_EQ(c.size, 9);
    EXPECT_EQ(c.alloc_blocksize, 16);

    // Growing re-allocates; an empty window releases everything.
    ASSERT_EQ(fblk_resize(&c, &w, 1, true), 0);
    EXPECT_EQ(c.alloc_blocksize, 64);
    const wn_window_t none{0, 0, 0, 5};
    ASSERT_EQ(fblk_resize(&c, &none, 1, true), 0);
    EXPECT_EQ(c.matrix, nullptr);
    EXPECT_EQ(c.blocks, nullptr);
    EXPECT_EQ(c.alloc_size, 0);
    EXPECT_EQ(counter.live_blocks(), 0);

    // The kept shape allows a re-allocation.
    ASSERT_EQ(fblk_realloc(&c), 0);
    EXPECT_TRUE(same(c.window, w));
    EXPECT_EQ(c.n_blocks, 1);
    c.qsize = 3;
    ASSERT_EQ(fblk_realloc_qsize(&c), 0);
    EXPECT_EQ(c.n_blocks, 3);
}

TEST_P(FrameBlock, RefusalsAndFailuresLeaveNoBlocks)
{
    const wn_window_t w{0, 0, 8, 8};
    EXPECT_EQ(fblk_alloc(nullptr, &w, 1, 1, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(fblk_resize(nullptr, &w, 1, true), ERR_INVALID_PARAM);
    EXPECT_EQ(fblk_alloc(&c, &w, 0, 1, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(fblk_alloc(&c, &w, 1, 0, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(fblk_alloc(&c, &w, 1, 1, 0), ERR_PARAM_OUT_OF_RANGE);
    const wn_window_t empty{0, 0, 0, 8};
    EXPECT_EQ(fblk_alloc(&c, &empty, 1, 1, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(fblk_resize(&c, &w, 1, true), ERR_PARAM_OUT_OF_RANGE); // no element size yet

    // Fail at the table, then at each buffer.
    for (long budget = 0; budget < (GetParam() ? 3 : 2); ++budget) {
        counter.fail_after(budget);
        EXPECT_EQ(fblk_alloc(&c, &w, 2, 1, 1), ERR_NO_MEM) << budget;
        EXPECT_EQ(c.matrix, nullptr);
        EXPECT_EQ(c.blocks, nullptr);
        EXPECT_EQ(c.size, 0);
        EXPECT_EQ(counter.live_blocks(), 0);
    }
    counter.fail_after(-1);
    fblk_free(&c);
    fblk_free(&c);
    fblk_free(nullptr);
    fblk_init(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrameBlock, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Separate" : "Contiguous"; });

} // namespace
