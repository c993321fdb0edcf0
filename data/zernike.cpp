// zn_fit and zn_synth: checks, centre and aperture rules, the choice between
// the fast symmetric path (up to 36 terms) and the general path (37 terms),
// and the records.
#include "data/zernike.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/hooks.h"
#include "data/matrix_ops.h"
#include "data/zernike_internal.h"

namespace {

// Row k is order k, and the counts grow with k. zn_terms_to_order takes the last entry not above a
// count, so 20 terms gives order 3 (16 terms), and zn_order_to_terms reads the same table back.
constexpr int zn_order_terms[ZN_ORDERS] = {3, 4, 9, 16, 25, 36, 37};

// The largest order that the fast path serves.
constexpr int ZN_FAST_MAX_TERMS = 36;

// Refuses a matrix with no storage and a window whose area exceeds the element count in
// matrix->size, so later row walks stay inside the block. A negative width or height is refused
// too.
bool zn_matrix_ok(const mat_i4_t* matrix)
{
    if (matrix == nullptr || matrix->matrix == nullptr)
        return false;
    const long width = matrix->window.width;
    const long height = matrix->window.height;
    return width >= 0 && height >= 0 && width * height <= matrix->size;
}

// The record is cleared first, so a fit below 8 terms leaves every field 0, nterms included. Only
// c[1] to c[8] are read.
void zn_fill_seidel(int nterms, const double* c, zn_seidel_t* seidel)
{
    *seidel = zn_seidel_t{};
    if (nterms < 8)
        return;
    // An angle is 0 exactly when both of its components are; atan2 alone
    // would give ±0 or ±π for signed zeros.
    auto angle = [](double y, double x) { return (y == 0.0 && x == 0.0) ? 0.0 : std::atan2(y, x); };
    // Each tilt component has twice the matching coma coefficient taken from it; with c[1] = 3 and
    // c[6] = 1, tx is 1.
    const double tx = c[1] - 2.0 * c[6];
    const double ty = c[2] - 2.0 * c[7];
    seidel->nterms = static_cast<std::int16_t>(nterms);
    seidel->tilt = std::sqrt(tx * tx + ty * ty);
    seidel->tilt_angle = angle(ty, tx);
    seidel->focus = 2.0 * c[3] - 6.0 * c[8];
    seidel->astig = 2.0 * std::sqrt(c[4] * c[4] + c[5] * c[5]);
    // The halving maps the angle of the cos 2θ / sin 2θ pair back to an angle of θ.
    seidel->astig_angle = angle(c[5], c[4]) / 2.0;
    seidel->coma = 3.0 * std::sqrt(c[6] * c[6] + c[7] * c[7]);
    seidel->coma_angle = angle(c[7], c[6]);
    seidel->spherical = 6.0 * c[8];
}

// Where a fit works: the window's centre pixel (window-relative) and the
// largest squared distance of a valid point from it.
struct zn_fit_geometry_t {
    int cx;
    int cy;
    std::int32_t radius2;
};

// The checks common to both fits; prints nothing.
err_code_t zn_check_fit_args(const mat_i4_t* matrix, const wn_window_t* window, int nterms)
{
    // Null arguments are refused before wn_compare dereferences them.
    if (window == nullptr || !zn_matrix_ok(matrix))
        return ERR_INVALID_PARAM;
    const wn_relation_t relation = wn_compare(window, &matrix->window);
    if (window->width < 1 || window->height < 1 || (relation != WN_INSIDE && relation != WN_EQUAL))
        return ERR_IMPROPER_WINDOW;
    // A count that is not one of the table's values is refused by the round trip: 10 gives order
    // 2, whose count is 9.
    const int order = zn_terms_to_order(nterms);
    if (order < 0 || zn_order_to_terms(order) != nterms)
        return ERR_BAD_PARAM;
    return 0;
}

zn_fit_geometry_t zn_fit_geometry(const mat_i4_t* matrix, const wn_window_t* window)
{
    zn_fit_geometry_t g;
    // For an even side the lower of the two middle pixels is taken: width 4 gives cx 1, width 5
    // gives cx 2.
    g.cx = (window->width - 1) >> 1;
    g.cy = (window->height - 1) >> 1;
    g.radius2 =
        zn_max_valid_radius2(window->height, window->width, g.cx, g.cy, zn_window_rows(matrix, window));
    return g;
}

// Writes the records of a successful fit; the reported centre is the
// caller's pair when both are >= 0, else the window's centre pixel.
void zn_write_records(int nterms, const wn_window_t* window, const zn_fit_geometry_t& g, int center_x,
                      int center_y, int step, long npoints, const double solutions[ZN_ORDERS][ZN_MAX_TERMS],
                      const double rms[ZN_ORDERS], zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel)
{
    // g.cx and g.cy are window-relative, so the default report adds the window's origin to give a
    // camera pixel.
    const bool given = center_x >= 0 && center_y >= 0;
    const int report_x = given ? center_x : window->x + g.cx;
    const int report_y = given ? center_y : window->y + g.cy;
    const std::int32_t radius2 = g.radius2;
    const int order = zn_terms_to_order(nterms);
    if (fit != nullptr) {
        *fit = zn_fit_t{};
        fit->nterms = static_cast<std::int16_t>(nterms);
        // Only orders up to the requested one are copied; the rows above stay 0 from the clear.
        for (int k = 0; k <= order; ++k) {
            std::copy(solutions[k], solutions[k] + ZN_MAX_TERMS, fit->coef[k]);
            fit->rms[k] = rms[k];
        }
        fit->center_x = static_cast<std::int16_t>(report_x);
        fit->center_y = static_cast<std::int16_t>(report_y);
        fit->step = step;
        fit->radius2 = radius2;
        fit->npoints = static_cast<std::int32_t>(npoints);
    }
    if (coefs != nullptr) {
        *coefs = zn_coefs_t{};
        coefs->nterms = static_cast<std::int16_t>(nterms);
        std::copy(solutions[order], solutions[order] + ZN_MAX_TERMS, coefs->coef);
        coefs->center_x = static_cast<std::int16_t>(report_x);
        coefs->center_y = static_cast<std::int16_t>(report_y);
        coefs->radius2 = radius2;
    }
    if (seidel != nullptr)
        zn_fill_seidel(nterms, solutions[order], seidel);
}

// The coefficients that the fast synthesis takes, and their count: the
// lowest three terms always take part, those from the term count on do not.
int zn_fast_coefs(const zn_coefs_t* coefs, double coef[ZN_MAX_TERMS])
{
    // The lowest three coefficients are copied even when nterms is below 3; every slot from n on
    // is 0.
    const int n = std::max<int>(coefs->nterms, 3);
    std::fill(coef, coef + ZN_MAX_TERMS, 0.0);
    std::copy(coefs->coef, coefs->coef + n, coef);
    return n;
}

// The fast path's sums and solutions, after the checks.
err_code_t zn_fit_symmetric(const mat_i4_t* matrix, const wn_window_t* window, const zn_fit_geometry_t& g,
                            int step, int nterms, double solutions[ZN_ORDERS][ZN_MAX_TERMS],
                            double rms[ZN_ORDERS], long* npoints)
{
    // The full 37 x 37 block is used whatever the term count, because the entries are addressed as
    // k * 37 + l. It is zeroed because the orbits only add to it.
    auto* normal = static_cast<double*>(gl_MallocHook(sizeof(double) * ZN_MAX_TERMS * ZN_MAX_TERMS));
    if (normal == nullptr)
        return ERR_NO_MEM;
    std::memset(normal, 0, sizeof(double) * ZN_MAX_TERMS * ZN_MAX_TERMS);
    // zn_fit_fast reads its inputs from the shared zn_fast and adds its sums there, and
    // zn_solve_orders reads them, so every field is reset and set before those two calls in that
    // order.
    zn_fast = zn_fast_state_t{};
    zn_fast.rows = zn_window_rows(matrix, window);
    zn_fast.width = window->width;
    zn_fast.height = window->height;
    zn_fast.cx = g.cx;
    zn_fast.cy = g.cy;
    zn_fast.radius2 = g.radius2;
    zn_fast.nterms = nterms;
    zn_fast.normal = normal;

    err_code_t rc = zn_fit_fast(step);
    if (rc == 0)
        rc = zn_solve_orders(solutions, rms, npoints);
    // The block is freed on every path and the pointer cleared, so zn_fast never keeps a freed
    // block.
    gl_FreeHook(normal);
    zn_fast.normal = nullptr;
    return rc;
}

} // namespace

// The residual sum of squares is sum_t2 minus x·rhs, divided by the npoints - n degrees of
// freedom. With sum_t2 = 100, an explained part of 96, 10 points and 6 terms, the result is sqrt(4
// / 4) = 1. fabs keeps a slightly negative rounding result from giving NaN. With npoints no
// greater than n there is no freedom left, and 0 is returned.
double zn_order_rms(double sum_t2, const double* solution, const double* rhs, int n, long npoints)
{
    if (npoints <= n)
        return 0.0;
    double explained = 0.0;
    for (int k = 0; k < n; ++k)
        explained += solution[k] * rhs[k];
    return std::sqrt(std::fabs(sum_t2 - explained) / static_cast<double>(npoints - n));
}

// The difference is formed in 64 bits and clamped, so INT32_MIN - 1 gives INT32_MIN rather than
// wrapping.
std::int32_t zn_subtract_i4(std::int32_t a, std::int32_t b)
{
    const std::int64_t d = static_cast<std::int64_t>(a) - b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Row 0 is the window's first pixel. Rows advance by the width of the matrix's own window, not the
// fit window's.
zn_rows_t zn_window_rows(const mat_i4_t* matrix, const wn_window_t* window)
{
    return zn_rows_t{mat_i4_pixel_ptr(matrix, window), matrix->window.width};
}

// The loop starts at 1 because entry 0 (3 terms) is the default for any count from 3 on. 37 terms
// gives order 6.
int zn_terms_to_order(int count)
{
    if (count < 3)
        return -1;
    if (count > ZN_MAX_TERMS)
        return -2;
    int order = 0;
    for (int k = 1; k < ZN_ORDERS; ++k)
        if (zn_order_terms[k] <= count)
            order = k;
    return order;
}

int zn_order_to_terms(int order)
{
    if (order < 0)
        return -3;
    if (order >= ZN_ORDERS)
        return -4;
    return zn_order_terms[order];
}

namespace {

// The frame that both fits share: the checks, the geometry and the records
// around the sums of one path, sums(geometry, solutions, rms, npoints).
template <class Sums>
err_code_t zn_fit_frame(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y,
                        int step, int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel,
                        Sums sums)
{
    err_code_t rc = zn_check_fit_args(matrix, window, nterms);
    if (rc != 0)
        return rc;
    const zn_fit_geometry_t g = zn_fit_geometry(matrix, window);
    // Every solution row starts at 0, so entries past an order's term count read 0 in the records.
    double solutions[ZN_ORDERS][ZN_MAX_TERMS] = {};
    double rms[ZN_ORDERS] = {};
    long npoints = 0;
    // The records are written only after the path's sums and solutions succeed.
    rc = sums(g, solutions, rms, &npoints);
    if (rc != 0)
        return rc;
    zn_write_records(nterms, window, g, center_x, center_y, step, npoints, solutions, rms, fit, coefs,
                     seidel);
    return 0;
}

} // namespace

err_code_t zn_fit_general(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y,
                          int step, int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel)
{
    return zn_fit_frame(matrix, window, center_x, center_y, step, nterms, fit, coefs, seidel,
                        [&](const zn_fit_geometry_t& g, double solutions[ZN_ORDERS][ZN_MAX_TERMS],
                            double rms[ZN_ORDERS], long* npoints) {
                            return zn_fit_general_sums(matrix, window, solutions, rms, g.cx, g.cy, g.radius2,
                                                       nterms, npoints);
                        });
}

// The fit and the synthesis print nothing: their callers report a failure
// once, in their own form.
err_code_t zn_fit(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y, int step,
                  int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel)
{
    // Counts above 36 go to the general path. A count such as 40 is still refused there by
    // zn_check_fit_args, which gets -2 from zn_terms_to_order.
    if (nterms > ZN_FAST_MAX_TERMS)
        return zn_fit_general(matrix, window, center_x, center_y, step, nterms, fit, coefs, seidel);
    return zn_fit_frame(matrix, window, center_x, center_y, step, nterms, fit, coefs, seidel,
                        [&](const zn_fit_geometry_t& g, double solutions[ZN_ORDERS][ZN_MAX_TERMS],
                            double rms[ZN_ORDERS], long* npoints) {
                            return zn_fit_symmetric(matrix, window, g, step, nterms, solutions, rms, npoints);
                        });
}

err_code_t zn_synth(mat_i4_t* matrix, const zn_coefs_t* coefs, bool subtract)
{
    err_code_t rc;
    if (coefs == nullptr || !zn_matrix_ok(matrix)) {
        rc = ERR_INVALID_PARAM;
    } else if (coefs->nterms > ZN_FAST_MAX_TERMS) {
        rc = zn_synth_general(matrix, coefs, subtract);
    } else {
        // The fast synthesis writes only points inside the aperture, so the whole matrix is first
        // set to no-data. Subtraction leaves points outside the aperture as they were.
        if (!subtract)
            mat_i4_fill(matrix, BAD_DATA_I4);
        double coef[ZN_MAX_TERMS];
        const int n = zn_fast_coefs(coefs, coef);
        // A negative radius2 or a centre of (-1, -1) is replaced by a default inside zn_synth_run.
        rc = zn_synth_fast(zn_window_rows(matrix, &matrix->window), matrix->window, coef, n, coefs->center_x,
                           coefs->center_y, coefs->radius2, subtract);
    }
    return rc;
}

err_code_t zn_synth_remove(mat_i4_t* matrix, const zn_coefs_t* coefs, std::int32_t lo, std::int32_t hi)
{
    if (coefs == nullptr || !zn_matrix_ok(matrix))
        return ERR_INVALID_PARAM;
    // The fast path subtracts in place, point by point, with no second matrix.
    if (coefs->nterms <= ZN_FAST_MAX_TERMS) {
        double coef[ZN_MAX_TERMS];
        const int n = zn_fast_coefs(coefs, coef);
        return zn_remove_fast(zn_window_rows(matrix, &matrix->window), matrix->window, coef, n,
                              coefs->center_x, coefs->center_y, coefs->radius2, lo, hi);
    }
    // The general path stores its surface and takes it away after.
    mat_i4_t surface;
    // The surface gets the matrix's window, so both cover the same pixels for the subtraction.
    mat_i4_init(&surface);
    surface.window = matrix->window;
    err_code_t rc = mat_i4_alloc(&surface);
    if (rc == 0)
        rc = zn_synth_general(&surface, coefs, false);
    // The matrix is touched only when both the allocation and the synthesis succeeded. The surface
    // is freed on every path.
    if (rc == 0)
        rc = mat_i4_subtract(matrix, &surface, lo, hi);
    mat_i4_free(&surface);
    return rc;
}
