/*
 * Computes a refraction angle, a bilinear joint histogram and a least-squares line removal over
 * two int32 matrices, and a guarded atan2. The matrix work goes through common_view, which
 * intersects the two windows and finds each matrix's first pixel and row stride in that
 * intersection. Then for_valid_pairs walks the intersection and calls a functor only where both
 * values are valid. mc_remove_line walks the same pixels three times: once for the means, once for
 * the centred sums, and once to write y.
 */
#include "motion/mc_numeric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "base/hooks.h"
#include "data/matrix_ops.h"
#include "data/window.h"

namespace {

constexpr double DEG_PER_RAD = 180.0 / std::numbers::pi;

double one_angle(double ratio, double sin_theta)
{
    const double s = ratio * sin_theta;
    // When |s| exceeds the air index, the clamp makes the cosine term 0, so the angle comes out as
    // +90 or -90 degrees instead of NaN.
    return std::atan2(s, std::sqrt(std::max(MC_AIR_INDEX_SQ - s * s, 0.0))) * DEG_PER_RAD;
}

err_code_t fail(const char* name, err_code_t err)
{
    gl_PrintHook("%s failed: %s\n", name, err_name(err));
    return err;
}

// BAD_DATA_I4 and every value above it mark a pixel with no data.
bool valid(std::int32_t v) { return v < BAD_DATA_I4; }

// The common window of two matrices with data; the pixel (c, r) of it lies at
// a_row(r)[c] and b_row(r)[c].
struct pair_view_t {
    wn_window_t w;
    std::int32_t* a0;
    std::int32_t* b0;
    std::ptrdiff_t a_stride;
    std::ptrdiff_t b_stride;
    std::int32_t* a_row(int r) const { return a0 + r * a_stride; }
    const std::int32_t* b_row(int r) const { return b0 + r * b_stride; }
};

err_code_t common_view(const mat_i4_t* a, const mat_i4_t* b, pair_view_t* v)
{
    if (!a || !b || !a->matrix || !b->matrix)
        return ERR_BAD_PARAM;
    if (wn_intersect(&a->window, &b->window, &v->w) != 0)
        return ERR_WINDOWS_DISJOINT;
    v->a0 = mat_i4_pixel_ptr(a, &v->w);
    v->b0 = mat_i4_pixel_ptr(b, &v->w);
    // Stepping one row down inside the intersection moves one full row of the whole matrix, so the
    // stride is each matrix's own window width, not the intersection's.
    v->a_stride = a->window.width;
    v->b_stride = b->window.width;
    return 0;
}

template <typename F> void for_valid_pairs(const pair_view_t& v, F&& f)
{
    for (int r = 0; r < v.w.height; ++r) {
        std::int32_t* ar = v.a_row(r);
        const std::int32_t* br = v.b_row(r);
        for (int c = 0; c < v.w.width; ++c)
            if (valid(ar[c]) && valid(br[c]))
                f(ar[c], br[c]);
    }
}

// Position of value on an axis of cells cells, in eighths of a cell; -1 when
// outside the range.
std::int64_t eighths(std::int32_t value, mc_hist_range_t range, int cells)
{
    if (value < range.lo || value > range.hi)
        return -1;
    const double span = static_cast<double>(range.hi) - range.lo;
    // Example: lo 0, hi 100, 11 cells, value 25 gives 25/100*10*8 = 20, which is cell 2 plus 4
    // eighths. The value hi gives (cells-1)*8, the last cell with fraction 0. The span is positive
    // because the caller rejects lo >= hi.
    return std::llround((static_cast<double>(value) - range.lo) / span * (cells - 1) * 8.0);
}

} // namespace

double mc_refraction_angle(double a, double b, double theta_deg, double* angle_a, double* angle_b)
{
    const double sin_theta = std::sin(theta_deg / DEG_PER_RAD);
    const double first = one_angle(a, sin_theta);
    const double second = one_angle(b, sin_theta);
    if (angle_a)
        *angle_a = first;
    if (angle_b)
        *angle_b = second;
    return (first + second) / 2.0;
}

err_code_t mc_histogram2(const mat_i4_t* x, const mat_i4_t* y, mc_hist_range_t x_range, mc_hist_range_t y_range,
                         mat_i4_t* hist)
{
    constexpr const char* name = "mc_histogram2()";
    if (!hist || !hist->matrix || hist->window.width < 1 || hist->window.height < 1 || x_range.lo >= x_range.hi ||
        y_range.lo >= y_range.hi)
        return fail(name, ERR_BAD_PARAM);
    pair_view_t v;
    if (err_code_t err = common_view(x, y, &v))
        return fail(name, err);

    // hist is cleared only after every check has passed, so a failed call leaves it as it was.
    mat_i4_fill(hist, 0);
    const int w = hist->window.width;
    const int h = hist->window.height;
    auto add = [&](std::int64_t cx, std::int64_t cy, std::int32_t weight) {
        // Skipping zero weights is what keeps cx + 1 or cy + 1 from being written when the point
        // sits exactly on the last cell.
        if (weight != 0)
            hist->matrix[cy * w + cx] += weight;
    };
    for_valid_pairs(v, [&](std::int32_t xv, std::int32_t yv) {
        const std::int64_t px = eighths(xv, x_range, w);
        const std::int64_t py = eighths(yv, y_range, h);
        if (px < 0 || py < 0)
            return;
        const std::int64_t cx = px / 8, cy = py / 8;
        const auto fx = static_cast<std::int32_t>(px % 8), fy = static_cast<std::int32_t>(py % 8);
        // A fraction is non-zero only below the last cell, so cx + 1 and cy + 1 stay inside.
        add(cx, cy, (8 - fx) * (8 - fy));
        add(cx + 1, cy, fx * (8 - fy));
        add(cx, cy + 1, (8 - fx) * fy);
        add(cx + 1, cy + 1, fx * fy);
    });
    return 0;
}

err_code_t mc_remove_line(mat_i4_t* y, const mat_i4_t* x, double* slope, double* offset)
{
    constexpr const char* name = "mc_remove_line()";
    pair_view_t v;
    if (err_code_t err = common_view(y, x, &v))
        return fail(name, err);

    // Two passes about the means: sums of squares of raw int32 values lose
    // the fit in double precision.
    double n = 0, sx = 0, sy = 0;
    for_valid_pairs(v, [&](std::int32_t yv, std::int32_t xv) {
        n += 1;
        sx += xv;
        sy += yv;
    });
    // No pixel of the window had both values valid.
    if (n < 1)
        return fail(name, ERR_NOT_ENOUGH_DATA);
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0;
    for_valid_pairs(v, [&](std::int32_t yv, std::int32_t xv) {
        sxx += (xv - mx) * (xv - mx);
        sxy += (xv - mx) * (yv - my);
    });
    // All valid x values are equal (a single pair included), so the slope is undefined.
    if (sxx == 0)
        return fail(name, ERR_NOT_ENOUGH_DATA);
    const double a = sxy / sxx;
    const double b = my - a * mx;

    for_valid_pairs(v, [&](std::int32_t& yv, std::int32_t xv) {
        // std::round rounds half away from zero.
        const double fitted = std::round(a * xv + b);
        const double result = static_cast<double>(yv) - fitted;
        // A difference outside the int32 range, or one at or above BAD_DATA_I4, would overflow or
        // read as no data, so it is stored as BAD_DATA_I4. Pixels where either input was invalid
        // are left unchanged.
        yv = (result >= INT32_MIN && result < BAD_DATA_I4) ? static_cast<std::int32_t>(result) : BAD_DATA_I4;
    });
    if (slope)
        *slope = a;
    if (offset)
        *offset = b;
    return 0;
}

double mc_atan2_ab(double a, double b)
{
    if (std::fabs(a) <= 1e-6)
        a = 0;
    if (std::fabs(b) <= 1e-6)
        b = 0;
    if (a == 0 && b == 0)
        return 0;
    const double num = 2 * b;
    const double den = a * a + b * b - 1;
    // Example: a 1 and b 0 give num 0 and den 0, so the answer is 0 instead of atan2(0, 0). a 0
    // and b 1 give pi/2.
    if (num == 0 && den == 0)
        return 0;
    return std::atan2(num, den);
}
