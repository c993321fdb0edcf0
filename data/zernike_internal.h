// Working state and entry points shared by the Zernike fit and synthesis
// files. Everything here is module state used by one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/zernike.h"

// ---- terms ----

// Angular kind of a term: purely radial, or ρ^m cos mθ, or ρ^m sin mθ.
enum zn_kind_t : std::int8_t { ZN_RADIAL = 0, ZN_COS = 1, ZN_SIN = 2 };

struct zn_term_info_t {
    std::int8_t m;
    zn_kind_t kind;
};

extern const zn_term_info_t zn_term_info[ZN_MAX_TERMS];

// Radial factor of the first nterms terms at c = ρ²: the purely radial
// polynomial, or the factor that multiplies ρ^m cos mθ or ρ^m sin mθ (1 for
// the lowest term of each m). Entries of groups beyond nterms are left alone.
void zn_radial_factors(double c, int nterms, double f[ZN_MAX_TERMS]);

// Residual of a solved order; 0 when no degree of freedom is left.
double zn_order_rms(double sum_t2, const double* solution, const double* rhs, int n, long npoints);

// Surface value to int32 without leaving the type's range (NaN gives BAD_DATA_I4).
std::int32_t zn_saturate_i4(double value);
// a - b in int32, saturated.
std::int32_t zn_subtract_i4(std::int32_t a, std::int32_t b);

// ---- window rows ----

struct zn_rows_t {
    std::int32_t* first;
    std::ptrdiff_t stride;
    std::int32_t* row(int y) const { return first + y * stride; }
};

// The rows of a window that lies inside the matrix's window.
zn_rows_t zn_window_rows(const mat_i4_t* matrix, const wn_window_t* window);

// Largest dx² + dy² of a valid point about (cx, cy), window-relative; 0 when none.
std::int32_t zn_max_valid_radius2(int height, int width, int cx, int cy, const zn_rows_t& rows);

// ---- fast symmetric path ----

struct zn_fast_state_t {
    zn_rows_t rows;
    int width;
    int height;
    int cx; // window-relative pixel centre
    int cy;
    std::int32_t radius2;
    int nterms;
    double* normal; // 37 x 37, only the lower triangle is summed
    double rhs[ZN_MAX_TERMS];
    double sum_t2;
};

extern zn_fast_state_t zn_fast;

// Synthesises (or subtracts) the surface of coef[0 .. nterms - 1] in the
// window whose rows are given. ERR_NO_MEM when the power tables cannot grow.
err_code_t zn_synth_fast(const zn_rows_t& rows, const wn_window_t& window, const double* coef, int nterms,
                         int cx, int cy, std::int32_t radius2, bool subtract);
// Accumulates zn_fast's normal equations; 0 or ERR_HAVENROW_ABORTED.
err_code_t zn_fit_fast(int cx, int cy, int step);
// Solves every order up to zn_fast.nterms'; fills solutions, rms and npoints.
err_code_t zn_solve_orders(double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], long* npoints);

// ---- general path ----

struct zn_polar_entry_t {
    double r;
    double inv_r; // 0 at the origin
};

struct zn_offset_entry_t {
    std::int32_t abs;
    double k;
};

struct zn_polar_state_t {
    zn_polar_entry_t* table; // nrows x ncols, indexed by (|dy|, |dx|)
    long ncols;
    long nrows;
    zn_offset_entry_t* offsets;
    long size;
    long builds; // how often the table has been (re)built
    double inv_radius;
    const zn_offset_entry_t* row_map; // entry for window row 0
    const zn_offset_entry_t* col_map; // entry for window column 0
    // The point that the evaluators read.
    const zn_offset_entry_t* cur_row;
    const zn_offset_entry_t* cur_col;
    const zn_polar_entry_t* cur_table_row;
};

extern zn_polar_state_t zn_polar;

// Makes the polar tables cover the window about (cx, cy), window-relative.
err_code_t zn_polar_tables(long height, long width, long cx, long cy);
// Releases the tables (the next call builds them afresh).
void zn_polar_reset();

using zn_eval_fn = void (*)(double* z);
void zn_eval_4(double* z);
void zn_eval_9(double* z);
void zn_eval_16(double* z);
void zn_eval_25(double* z);
void zn_eval_36(double* z);
void zn_eval_37(double* z);
extern const zn_eval_fn zn_eval_table[ZN_ORDERS];

err_code_t zn_fit_general(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y,
                          int step, int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel);
err_code_t zn_fit_general_sums(const mat_i4_t* matrix, const wn_window_t* window,
                               double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], int cx,
                               int cy, double radius2, int nterms, long* npoints);
err_code_t zn_synth_general(mat_i4_t* matrix, const zn_coefs_t* coefs, bool subtract);

// ---- shared by both paths ----

// Where a fit works: the window's centre pixel (window-relative) and the
// largest squared distance of a valid point from it.
struct zn_fit_geometry_t {
    int cx;
    int cy;
    std::int32_t radius2;
};
zn_fit_geometry_t zn_fit_geometry(const mat_i4_t* matrix, const wn_window_t* window);

// Writes the records of a successful fit; the reported centre is the
// caller's pair when both are >= 0, else the window's centre pixel.
void zn_write_records(int nterms, const wn_window_t* window, const zn_fit_geometry_t& g, int center_x,
                      int center_y, int step, long npoints, const double solutions[ZN_ORDERS][ZN_MAX_TERMS],
                      const double rms[ZN_ORDERS], zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel);
// The checks common to both fits; prints nothing.
err_code_t zn_check_fit_args(const mat_i4_t* matrix, const wn_window_t* window, int nterms);
void zn_fill_bad(mat_i4_t* matrix);
