/*
 * Checks that typed vectors and 2-D arrays carry their element size, their counts and a no-data
 * value for their type, that they refuse zero sizes and unknown type codes, and that they give
 * back every allocation when one is refused partway through creation.
 */
#include "data/typed_objects.h"

#include <cfloat>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

TEST(TypedObjects, CreateCarriesSizeAndNoDataValue)
{
    pm_test::CountingAllocator counter;
    tv_vec_t* v = tv_vec_create_zeroed(5, TV_INT16);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->elem_size, 2u);
    EXPECT_EQ(v->count, 5u);
    EXPECT_EQ(v->alloc_count, 5u);
    EXPECT_FALSE(v->flag);
    EXPECT_EQ(*static_cast<std::int16_t*>(v->nodata), 0x7FFF);
    EXPECT_EQ(static_cast<std::int16_t*>(v->data)[4], 0);
    tv_vec_destroy(v);

    tv_vec_t* f = tv_vec_create(1, TV_FLOAT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(*static_cast<float*>(f->nodata), FLT_MAX);
    tv_vec_destroy(f);

    tv_arr2_t* a = tv_arr2_create(3, 4, TV_DOUBLE);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 12u);
    EXPECT_EQ(a->window.width, 3);
    EXPECT_EQ(a->window.height, 4);
    // Rows follow one another, so row 3 starts 3 rows * 3 columns * 8 bytes = 72 bytes after the
    // data.
    EXPECT_EQ(static_cast<char*>(a->rows[3]) - static_cast<char*>(a->data), 3 * 3 * 8);
    tv_arr2_destroy(a);
    tv_vec_destroy(nullptr);
    tv_arr2_destroy(nullptr);

    EXPECT_EQ(tv_vec_create(0, TV_INT8), nullptr);
    EXPECT_EQ(tv_vec_create(3, 10), nullptr);
    EXPECT_EQ(tv_vec_create(3, -1), nullptr);
    EXPECT_EQ(tv_arr2_create(0, 4, TV_INT8), nullptr);
    EXPECT_EQ(tv_arr2_create(4, 4, 10), nullptr);

    // Running out of memory at any step releases what was taken.
    for (long budget = 0; budget < 4; ++budget) {
        // Budgets 0 to 3 refuse a different allocation on each pass, and no pass may leave a block
        // behind.
        counter.fail_after(budget);
        EXPECT_EQ(tv_arr2_create_zeroed(2, 2, TV_UINT8), nullptr) << budget;
        EXPECT_EQ(counter.live_blocks(), 0);
    }
    counter.fail_after(2);
    EXPECT_EQ(tv_vec_create(2, TV_UINT32), nullptr);
    EXPECT_EQ(counter.live_blocks(), 0);
}

} // namespace
