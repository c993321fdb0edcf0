// Control sets: the usable rows of the controls file, and the choice of the
// set that fits a data file.
#pragma once

#include "base/string_grid.h"

// One usable row of the controls file, in cell order.
struct control_set_t {
    double zoom_mag;  // zoom magnification the set applies to
    double zoom_tol;  // allowed difference from zoom_mag
    double cam_width; // camera size in pixels, compared after truncation
    double cam_height;
    double center_x;    // aperture centre in pixels
    double center_y;    // counted from the bottom row of the camera
    double radius;      // aperture radius in pixels
    double control[16]; // one per Fringe Zernike term 0 to 15
};

inline constexpr int MAX_CONTROL_SETS = 99;
// A row is used when it has at least this many cells.
inline constexpr int MIN_CONTROL_CELLS = 15;

// Zeroes all MAX_CONTROL_SETS sets and fills one per usable grid row. 0, or -1
// after it printed the invalid-number error (the sets are then to be discarded).
int parse_control_sets(const sg_grid_t* grid, control_set_t* sets, int* count);

// Verbose report of a set: "Control values:" and the values from zoom_tol on.
void print_control_set(const control_set_t* set);

// The first set, in order, whose zoom magnification lies within its
// tolerance of zoom_mag and whose truncated camera size equals the one given.
// The index, or -1 after it printed why there is none (no match, or a camera
// size that does not fit an int).
int select_control_set(const control_set_t* sets, int count, double zoom_mag, int cam_width, int cam_height);

// The name of the first of the set's centre and radius values that does not
// fit the Zernike record it goes to (16-bit centre, rounded radius squared
// within int32), with that value in value; null when all fit.
const char* control_set_misfit(const control_set_t* set, double* value);
// The same check, printing the error that names the value; true when all fit.
bool check_control_set_fields(const control_set_t* set);
