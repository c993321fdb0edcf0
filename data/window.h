// Windows of camera pixels and their geometry.
#pragma once

#include <cstdint>

#include "base/errors.h"

// The rectangle of camera pixels that a container's data covers; rows grow downward.
struct wn_window_t {
    std::int16_t x;
    std::int16_t y;
    std::int16_t width;
    std::int16_t height;
};

enum wn_relation_t {
    WN_DISJOINT = 1,
    WN_EQUAL = 2,
    WN_OVERLAP = 3,
    WN_INSIDE = 4,   // A lies inside B
    WN_CONTAINS = 5, // B lies inside A
};

wn_relation_t wn_compare(const wn_window_t* a, const wn_window_t* b);
err_code_t wn_intersect(const wn_window_t* a, const wn_window_t* b, wn_window_t* out);
void wn_align_x4(wn_window_t* window);
void wn_align_y4(wn_window_t* window);
// window, out, x_scale and y_scale may each be null.
err_code_t wn_map_window(const wn_window_t* source_geometry, const wn_window_t* window,
                         const wn_window_t* destination_geometry, wn_window_t* out, int* x_scale,
                         int* y_scale);
// camera_size: width then height. left and right may be null.
err_code_t wn_split_window(const std::int16_t camera_size[2], int split_column, int gap, wn_window_t* left,
                           wn_window_t* right);
