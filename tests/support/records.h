// Owners for the system's records in tests: a record made ready by its init
// operation and released by its own free operation on every way out of a
// case, a failed assertion included.
#pragma once

#include <cstdint>
#include <vector>

#include "base/string_grid.h"
#include "data/frame_block.h"
#include "data/matrix.h"

namespace pm_test {

template <class T, void (*Init)(T*), void (*Free)(T*)> class Owned {
  public:
    Owned() { Init(&record); }
    ~Owned() { Free(&record); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() { return &record; }
    const T* get() const { return &record; }
    T* operator->() { return &record; }
    const T* operator->() const { return &record; }

    T record{};
};

// The string grid has no init of its own: an empty grid is all zero.
inline void sg_clear(sg_grid_t* grid) { *grid = sg_grid_t{}; }

using OwnedI4 = Owned<mat_i4_t, mat_i4_init, mat_i4_free>;
using OwnedI2 = Owned<mat_i2_t, mat_i2_init, mat_i2_free>;
using OwnedInten = Owned<mat_inten_t, mat_inten_init, mat_inten_free>;
using OwnedMask = Owned<mat_u1_t, mat_u1_init, mat_u1_free>;
using OwnedE4 = Owned<mat_e4_t, mat_e4_init, mat_e4_free>;
using OwnedE8 = Owned<mat_e8_t, mat_e8_init, mat_e8_free>;
using OwnedGridE4 = Owned<grid_e4_t, grid_e4_init, grid_e4_free>;
using OwnedPoints = Owned<arr_point_t, arr_point_init, arr_point_free>;
using OwnedPairs = Owned<arr_fpair_t, arr_fpair_init, arr_fpair_free>;
using OwnedBytes = Owned<arr_u1_t, arr_u1_init, arr_u1_free>;
using OwnedPtrList = Owned<ptr_list_t, ptr_list_init, ptr_list_free>;
using OwnedFrameBlock = Owned<fblk_t, fblk_init, fblk_free>;
using OwnedGrid = Owned<sg_grid_t, sg_clear, sg_free>;

// A phase map: an int32 matrix over a window, addressed in camera
// coordinates. Allocated through the hooks in place at the time.
class PhaseMap : public OwnedI4 {
  public:
    PhaseMap() = default;
    PhaseMap(wn_window_t window, std::int32_t fill);
    PhaseMap(wn_window_t window, const std::vector<std::int32_t>& values);
    std::int32_t& at(int x, int y);
    bool inside(int x, int y) const;
    std::vector<std::int32_t> values() const;
};

} // namespace pm_test
