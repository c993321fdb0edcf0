/*
 * Fills a PhaseMap on top of the owned int32 matrix. The window is set first, mat_i4_alloc sizes
 * the matrix from it, and then the values are filled or copied in; at and inside turn camera
 * coordinates into offsets within that window.
 */
#include "tests/support/records.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace pm_test {

PhaseMap::PhaseMap(wn_window_t window, std::int32_t fill)
{
    record.window = window;
    // A failed allocation is recorded as a test failure but does not stop construction; the null
    // check then skips the fill.
    EXPECT_EQ(mat_i4_alloc(&record), 0);
    if (record.matrix != nullptr)
        std::fill(record.matrix, record.matrix + record.size, fill);
}

PhaseMap::PhaseMap(wn_window_t window, const std::vector<std::int32_t>& values)
{
    record.window = window;
    EXPECT_EQ(mat_i4_alloc(&record), 0);
    // A length mismatch fails the test, and only the shorter of the two counts is copied.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(record.size));
    if (record.matrix != nullptr)
        std::copy_n(values.begin(), std::min<std::size_t>(values.size(), record.size), record.matrix);
}

std::int32_t& PhaseMap::at(int x, int y)
{
    // Row-major with no bounds check: for a window at x=10, y=20 with width 4, the point (12, 21)
    // maps to (21-20)*4 + (12-10) = 6.
    return record.matrix[(y - record.window.y) * record.window.width + (x - record.window.x)];
}

bool PhaseMap::inside(int x, int y) const
{
    const wn_window_t& w = record.window;
    return x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height;
}

std::vector<std::int32_t> PhaseMap::values() const
{
    return record.matrix != nullptr ? std::vector<std::int32_t>(record.matrix, record.matrix + record.size)
                                    : std::vector<std::int32_t>{};
}

} // namespace pm_test
