// Fringe Zernike description of a phase or height map over a circular
// aperture: least-squares fit of up to 37 terms and synthesis of a surface.
//
// Coordinates are those of the matrix's window: rho cos theta runs along the
// columns and rho sin theta along the rows in storage order, both divided by
// sqrt(radius2).
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "data/matrix.h"
#include "data/window.h"

constexpr int ZN_MAX_TERMS = 37;
// Nested orders of 3, 4, 9, 16, 25, 36 and 37 terms.
constexpr int ZN_ORDERS = 7;

// One surface: coefficient k multiplies Fringe term k.
struct zn_coefs_t {
    std::int16_t nterms;
    double coef[ZN_MAX_TERMS];
    std::int16_t center_x;
    std::int16_t center_y;
    std::int32_t radius2; // negative: zn_synth picks a default aperture
};

// A fit: row k of coef and rms belong to order k; rows above the requested order are 0.
struct zn_fit_t {
    std::int16_t nterms;
    double coef[ZN_ORDERS][ZN_MAX_TERMS];
    std::int16_t center_x;
    std::int16_t center_y;
    std::int32_t step;
    std::int32_t radius2;
    std::int32_t npoints;
    double rms[ZN_ORDERS];
};

// Seidel aberrations of a fit of 8 terms or more; angles in radians.
struct zn_seidel_t {
    std::int16_t nterms;
    double tilt;
    double tilt_angle;
    double focus;
    double astig;
    double astig_angle;
    double coma;
    double coma_angle;
    double spherical;
};

// Fits nterms terms (3, 4, 9, 16, 25, 36 or 37) to the valid points of window.
// A center pair of two values >= 0 only changes the centre that the records
// report; the fit is always about the window's centre pixel. fit, coefs and
// seidel may each be null; on failure none is touched.
err_code_t zn_fit(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y, int step,
                  int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel);

// Writes the surface of coefs into the matrix's window (every point outside
// the aperture becomes BAD_DATA_I4), or with subtract subtracts it from the
// valid points inside the aperture.
err_code_t zn_synth(mat_i4_t* matrix, const zn_coefs_t* coefs, bool subtract);

// matrix := matrix - S over its window, as mat_i4_subtract(matrix, S, lo, hi)
// gives it with S the surface that zn_synth(S, coefs, false) stores over the
// same window, but without a block for S: points outside the aperture (or
// left out by an abort of the synthesis) have no data afterwards, and a
// difference outside [lo, hi] is stored and reported as ERR_SUBTRACT_OVERFLOW
// once the whole matrix is done. On any other failure the matrix is unchanged.
err_code_t zn_synth_remove(mat_i4_t* matrix, const zn_coefs_t* coefs, std::int32_t lo, std::int32_t hi);

// -1 below 3 terms, -2 above 37, else the order whose term set a count reaches.
int zn_terms_to_order(int count);
// -3 below 0, -4 from 7 on, else the order's term count.
int zn_order_to_terms(int order);

// Solves the leading n x n block of m (row stride `stride`) for x with
// partial pivoting; m and b are not changed, and x only on success.
// ERR_NO_UNIQUE_SOLUTION when a pivot is below 1e-10 in magnitude.
err_code_t zn_solve(int n, int stride, const double* m, double* x, const double* b);
