// Window comparison for tests of the data containers.
#pragma once

#include "data/window.h"

namespace pm_test {

inline bool same(const wn_window_t& a, const wn_window_t& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace pm_test
