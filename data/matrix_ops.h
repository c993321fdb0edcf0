// Whole-matrix operations: fills, window copies, the valid-data window,
// cropping, subtraction with no-data propagation, alignment and mask bits.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "data/matrix.h"

// Widen the window to multiples of 4 on both axes and resize with keep; the
// content is not moved (after a re-allocation it is undefined).
err_code_t mat_i4_resize_align4(mat_i4_t* m);
err_code_t mat_e8_resize_align4(mat_e8_t* m);

void mat_i4_fill(mat_i4_t* m, std::int32_t value);
void mat_i2_fill(mat_i2_t* m, std::int16_t value);
err_code_t mat_i2_fill_window(mat_i2_t* m, const wn_window_t* window, std::int16_t value);

// Copies the part of source under destination's window into destination's block.
err_code_t mat_i4_copy_window(const mat_i4_t* source, mat_i4_t* destination);

// Bounding window of the valid elements (below BAD_DATA_I4) within window
// (null: the whole matrix). ERR_ALL_BAD_DATA with an all-zero out window when none.
err_code_t mat_i4_valid_window(const mat_i4_t* m, const wn_window_t* window, wn_window_t* out);
// Shrinks the matrix to the bounding window of its valid elements.
err_code_t mat_i4_crop_valid(mat_i4_t* m);
// The same within the matrix's own block: the rows of the valid window move
// to its front and the block stays (size is kept), so nothing is taken and
// nothing can run out.
err_code_t mat_i4_crop_valid_in_place(mat_i4_t* m);
// The same when every valid element lies within window (inside the matrix's
// own), as in a window that mat_i4_valid_window gave before points were only
// made invalid: only the window is searched.
err_code_t mat_i4_crop_valid_in_place_within(mat_i4_t* m, const wn_window_t* window);

// a := a - b over the overlap; no data in either gives no data, and every pixel
// of a outside b's window becomes no data. A difference outside [lo, hi] is
// still stored; ERR_SUBTRACT_OVERFLOW is reported once the whole matrix is done.
err_code_t mat_i4_subtract(mat_i4_t* a, const mat_i4_t* b, std::int32_t lo, std::int32_t hi);

// One pixel of mat_i4_subtract, branch-free: no data in either operand gives
// no data; otherwise the two's-complement difference is stored. The result
// is non-zero when a stored difference lies outside [lo, hi].
inline std::uint32_t mat_i4_subtract_pixel(std::int32_t& a, std::int32_t b, std::int32_t lo, std::int32_t hi)
{
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    const std::int32_t no_data = -static_cast<std::int32_t>((a >= BAD_DATA_I4) | (b >= BAD_DATA_I4));
    const std::int32_t out = -static_cast<std::int32_t>((d > hi) | (d < lo));
    a = (d & ~no_data) | (BAD_DATA_I4 & no_data);
    return static_cast<std::uint32_t>(out & ~no_data);
}

void mat_u1_fill(mat_u1_t* mask, std::uint8_t value);
// Within window (null: the whole mask), each byte b := (value & bits) | (b & ~bits).
err_code_t mat_u1_set_bits(mat_u1_t* mask, const wn_window_t* window, std::uint8_t value);
