// Working state and entry points shared by the Zernike fit and synthesis
// files. Everything here is module state used by one caller at a time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "data/zernike.h"
#include "data/zernike_kernel.h"

// ---- terms ----

// Angular kind of a term: purely radial, or ρ^m cos mθ, or ρ^m sin mθ.
enum zn_kind_t : std::int8_t { ZN_RADIAL = 0, ZN_COS = 1, ZN_SIN = 2 };

struct zn_term_info_t {
    std::int8_t m;
    zn_kind_t kind;
};

inline constexpr zn_term_info_t zn_term_info[ZN_MAX_TERMS] = {
    {0, ZN_RADIAL}, {1, ZN_COS},    {1, ZN_SIN}, {0, ZN_RADIAL}, {2, ZN_COS}, {2, ZN_SIN}, {1, ZN_COS},
    {1, ZN_SIN},    {0, ZN_RADIAL}, {3, ZN_COS}, {3, ZN_SIN},    {2, ZN_COS}, {2, ZN_SIN}, {1, ZN_COS},
    {1, ZN_SIN},    {0, ZN_RADIAL}, {4, ZN_COS}, {4, ZN_SIN},    {3, ZN_COS}, {3, ZN_SIN}, {2, ZN_COS},
    {2, ZN_SIN},    {1, ZN_COS},    {1, ZN_SIN}, {0, ZN_RADIAL}, {5, ZN_COS}, {5, ZN_SIN}, {4, ZN_COS},
    {4, ZN_SIN},    {3, ZN_COS},    {3, ZN_SIN}, {2, ZN_COS},    {2, ZN_SIN}, {1, ZN_COS}, {1, ZN_SIN},
    {0, ZN_RADIAL}, {0, ZN_RADIAL},
};

// Radial factor of the first nterms terms at c = ρ²: the purely radial
// polynomial, or the factor that multiplies ρ^m cos mθ or ρ^m sin mθ (1 for
// the lowest term of each m). Entries of groups beyond nterms are left alone.
inline void zn_radial_parts(double c, int nterms, double f[ZN_MAX_TERMS])
{
    // Groups of terms 0-3, 4-8, 9-15, 16-24, 25-35 and 36.
    f[0] = 1.0;
    f[1] = f[2] = 1.0;
    f[3] = 2.0 * c - 1.0;
    if (nterms <= 4)
        return;
    f[4] = f[5] = 1.0;
    f[6] = f[7] = 3.0 * c - 2.0;
    f[8] = (6.0 * c - 6.0) * c + 1.0;
    if (nterms <= 9)
        return;
    f[9] = f[10] = 1.0;
    f[11] = f[12] = 4.0 * c - 3.0;
    f[13] = f[14] = (10.0 * c - 12.0) * c + 3.0;
    f[15] = ((20.0 * c - 30.0) * c + 12.0) * c - 1.0;
    if (nterms <= 16)
        return;
    f[16] = f[17] = 1.0;
    f[18] = f[19] = 5.0 * c - 4.0;
    f[20] = f[21] = (15.0 * c - 20.0) * c + 6.0;
    f[22] = f[23] = ((35.0 * c - 60.0) * c + 30.0) * c - 4.0;
    f[24] = (((70.0 * c - 140.0) * c + 90.0) * c - 20.0) * c + 1.0;
    if (nterms <= 25)
        return;
    f[25] = f[26] = 1.0;
    f[27] = f[28] = 6.0 * c - 5.0;
    f[29] = f[30] = (21.0 * c - 30.0) * c + 10.0;
    f[31] = f[32] = ((56.0 * c - 105.0) * c + 60.0) * c - 10.0;
    f[33] = f[34] = (((126.0 * c - 280.0) * c + 210.0) * c - 60.0) * c + 5.0;
    f[35] = ((((252.0 * c - 630.0) * c + 560.0) * c - 210.0) * c + 30.0) * c - 1.0;
    if (nterms <= 36)
        return;
    f[36] = (((((924.0 * c - 2772.0) * c + 3150.0) * c - 1680.0) * c + 420.0) * c - 42.0) * c + 1.0;
}

// Residual of a solved order; 0 when no degree of freedom is left.
double zn_order_rms(double sum_t2, const double* solution, const double* rhs, int n, long npoints);

// Surface value to int32 without leaving the type's range (NaN gives BAD_DATA_I4).
inline std::int32_t zn_saturate_i4(double value)
{
    if (std::isnan(value))
        return BAD_DATA_I4;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}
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
    double inv_radius;
};

extern zn_fast_state_t zn_fast;

// Synthesises (or subtracts) the surface of coef[0 .. nterms - 1] in the
// window whose rows are given. ERR_NO_MEM when the power tables cannot grow.
err_code_t zn_synth_fast(const zn_rows_t& rows, const wn_window_t& window, const double* coef, int nterms,
                         int cx, int cy, std::int32_t radius2, bool subtract);
// Takes the same surface from the matrix's values as mat_i4_subtract takes
// a stored surface matrix (zn_synth_remove); 0, ERR_SUBTRACT_OVERFLOW or
// ERR_NO_MEM (nothing changed then).
err_code_t zn_remove_fast(const zn_rows_t& rows, const wn_window_t& window, const double* coef, int nterms,
                          int cx, int cy, std::int32_t radius2, std::int32_t lo, std::int32_t hi);
// Accumulates zn_fast's normal equations; 0 or ERR_HAVENROW_ABORTED.
err_code_t zn_fit_fast(int step);
// Solves every order up to zn_fast.nterms'; fills solutions, rms and npoints.
err_code_t zn_solve_orders(double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], long* npoints);

// ---- general path ----

// Chooses the general fit's accumulation kernel (zernike_kernel.h); AUTO
// takes the widest that the build holds and the processor offers. False for
// a kernel that either lacks. Every kernel gives the same bits.
bool zn_use_kernel(zn_kernel_t kernel);
// The kernel chosen by zn_use_kernel; AUTO before any choice, and after AUTO
// until the next fit makes one.
zn_kernel_t zn_kernel_in_use();

// zn_fit's work for more than 36 terms: the same checks, centre rules and
// records, with every valid point of the window taken.
err_code_t zn_fit_general(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y,
                          int step, int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel);
// Sums and solves every order up to nterms (checked by the caller) about
// (cx, cy), window-relative; rows of solutions and rms above the last order
// are left as the caller set them.
err_code_t zn_fit_general_sums(const mat_i4_t* matrix, const wn_window_t* window,
                               double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], int cx,
                               int cy, double radius2, int nterms, long* npoints);
err_code_t zn_synth_general(mat_i4_t* matrix, const zn_coefs_t* coefs, bool subtract);

// The general synthesis's evaluators: terms 1 .. n - 1 of the point at ρ with
// the cosine c and sine s of its angle, into z, for n = 4, 9, 16, 25, 36 and
// 37; nothing else of z is touched (term 0 is the caller's 1).
void zn_eval_4(double* z, double rho, double c, double s);
void zn_eval_9(double* z, double rho, double c, double s);
void zn_eval_16(double* z, double rho, double c, double s);
void zn_eval_25(double* z, double rho, double c, double s);
void zn_eval_36(double* z, double rho, double c, double s);
void zn_eval_37(double* z, double rho, double c, double s);
using zn_eval_fn = void (*)(double* z, double rho, double c, double s);
// By order (zn_terms_to_order): the evaluator that writes every term of the
// order's count.
extern const zn_eval_fn zn_evaluators[ZN_ORDERS];
