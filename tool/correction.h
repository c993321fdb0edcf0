// The correction of one measurement data file: read, check, choose the
// control set, remove the retrace error from the phase map, write.
#pragma once

#include "base/errors.h"
#include "data/matrix.h"
#include "data/window.h"
#include "tool/control_set.h"

// Limits of a corrected phase value; a difference outside them is an overflow.
inline constexpr int CORRECTION_LO = -67108864; // 0xFC000000
inline constexpr int CORRECTION_HI = 67108863;  // 0x3FFFFFF

// True when the output file was written; false after the error message. An
// existing output file is replaced only by a complete one.
bool process_data_file(const char* in_name, const char* out_name, const control_set_t* sets, int count);

// Removes from the phase matrix the coma that the set ties to the tilt fitted
// over the valid window, keeps only the points inside the set's circle and
// crops the matrix to them. valid holds every valid point of the matrix (the
// valid window, or the matrix's own). 0 or the first failing step's code.
err_code_t apply_correction(mat_i4_t* phase, const wn_window_t* valid, const control_set_t* set);
