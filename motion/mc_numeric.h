// Numeric helpers kept beside the motion code: a refraction angle, a joint
// histogram of two height matrices, the removal of one matrix's linear
// dependence on another, and a guarded atan2.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "data/matrix.h"

// Refractive index of air and its square.
constexpr double MC_AIR_INDEX = 1.0002714;
constexpr double MC_AIR_INDEX_SQ = MC_AIR_INDEX * MC_AIR_INDEX;

// For each ratio r of a and b, the angle in air whose sine is
// r * sin(theta) / n: atan2(s, sqrt(n^2 - s^2)) with s = r * sin(theta); an s
// beyond n gives +-90. Answers the mean of the two angles, in degrees; angle_a
// and angle_b (either may be null) receive the two.
double mc_refraction_angle(double a, double b, double theta_deg, double* angle_a, double* angle_b);

// Value range of one histogram axis; lo below hi.
struct mc_hist_range_t {
    std::int32_t lo;
    std::int32_t hi;
};

// Clears hist, then for each pixel of the common window where both x and y
// are valid and within their ranges, places the pair at
// (x - lo) / (hi - lo) * (width - 1) and likewise for y, rounded to eighths of
// a cell; the four neighbouring cells receive the bilinear weights in 64ths,
// 64 in all.
err_code_t mc_histogram2(const mat_i4_t* x, const mat_i4_t* y, mc_hist_range_t x_range, mc_hist_range_t y_range,
                         mat_i4_t* hist);

// Fits y = slope * x + offset over the common window's pixels where both are
// valid, then subtracts the rounded fitted line from y at those pixels. A
// result that would not be a valid value becomes no data. slope and offset
// may be null.
err_code_t mc_remove_line(mat_i4_t* y, const mat_i4_t* x, double* slope, double* offset);

// atan2(2b, a^2 + b^2 - 1) in radians; |a| and |b| up to 1e-6 count as 0, and
// the answer is 0 when both are 0 or both atan2 arguments are.
double mc_atan2_ab(double a, double b);
