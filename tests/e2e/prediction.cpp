/*
 * Works out, with no code from the correction itself, the corrected phase map expected for one
 * data set and one controls row. predict bounds the valid phase points, centres a circle on that
 * box and takes its squared radius from the farthest valid point. It then fits piston and two
 * tilts by least squares, building normal equations that solve3 solves. The tilts, rescaled to the
 * row's circle and weighted by control entries 6 and 7, give a coma surface. That surface is
 * subtracted, rounded, from each valid point inside the circle, every other point is set to BAD,
 * and the result is cropped to its own valid bounding window.
 */
#include "prediction.h"

#include <cmath>
#include <limits>

namespace pm_e2e {

namespace {

// A value counts as valid only when it is below BAD, so BAD and anything above it mark a missing
// point.
bool valid_value(std::int32_t v) { return v < BAD; }

// Returns the smallest window, in the same coordinates as w, that holds every valid entry of
// values, a row-major grid of w.width by w.height entries.
window bounding_window(const window& w, const std::vector<std::int32_t>& values)
{
    // The extremes start past any real index, so the first valid point sets all four.
    int left = std::numeric_limits<int>::max(), right = -1, top = std::numeric_limits<int>::max(),
        bottom = -1;
    for (int r = 0; r < w.height; ++r) {
        for (int c = 0; c < w.width; ++c) {
            if (!valid_value(values[static_cast<std::size_t>(r) * w.width + c]))
                continue;
            left = std::min(left, c);
            right = std::max(right, c);
            top = std::min(top, r);
            bottom = std::max(bottom, r);
        }
    }
    // right is still -1 only when no entry was valid, and then an empty window at the origin is
    // returned.
    if (right < 0)
        return {0, 0, 0, 0};
    // Example: valid points in columns 2..5 and rows 1..3 of a window at (10, 20) give {12, 21, 4,
    // 3}.
    return {w.x + left, w.y + top, right - left + 1, bottom - top + 1};
}

// Solves the 3 x 3 system m x = b by elimination with partial pivoting.
std::array<double, 3> solve3(std::array<std::array<long double, 4>, 3> m)
{
    for (int k = 0; k < 3; ++k) {
        // Partial pivoting: the row with the largest magnitude in column k becomes the pivot row,
        // which limits rounding error.
        int p = k;
        for (int i = k + 1; i < 3; ++i) {
            if (std::fabs(m[i][k]) > std::fabs(m[p][k]))
                p = i;
        }
        std::swap(m[k], m[p]);
        for (int i = k + 1; i < 3; ++i) {
            // f is chosen so that subtracting f times the pivot row clears column k of row i,
            // leaving the matrix upper triangular.
            long double f = m[i][k] / m[k][k];
            for (int j = k; j < 4; ++j)
                m[i][j] -= f * m[k][j];
        }
    }
    std::array<double, 3> x{};
    // Back substitution runs from the last row up, so every x[j] it uses for j > k is already
    // solved.
    for (int k = 2; k >= 0; --k) {
        long double s = m[k][3];
        for (int j = k + 1; j < 3; ++j)
            s -= m[k][j] * x[j];
        x[k] = static_cast<double>(s / m[k][k]);
    }
    return x;
}

} // namespace

prediction predict(const data_set& d, const controls_row& s)
{
    const window& pw = d.phase_window;
    auto at = [&](int x, int y) {
        return d.phase[static_cast<std::size_t>(y - pw.y) * pw.width + (x - pw.x)];
    };

    prediction p{};
    p.valid = bounding_window(pw, d.phase);
    const window& w = p.valid;
    // The centre is the box's middle pixel, rounded down for even sizes: a width of 6 starting at
    // x = 10 gives 10 + 2 = 12.
    p.fit_cx = w.x + (w.width - 1) / 2;
    p.fit_cy = w.y + (w.height - 1) / 2;
    // r2 is the largest squared distance from the centre to any valid point, held in long long so
    // the squares cannot overflow int.
    long long r2 = 0;
    for (int y = w.y; y < w.y + w.height; ++y) {
        for (int x = w.x; x < w.x + w.width; ++x) {
            if (valid_value(at(x, y))) {
                long long dx = x - p.fit_cx, dy = y - p.fit_cy;
                r2 = std::max(r2, dx * dx + dy * dy);
            }
        }
    }
    p.fit_r2 = static_cast<int>(r2);

    // Piston and tilts over every valid point but the centre pixel, with the
    // offsets normalised by the fitted radius.
    const double a = std::sqrt(static_cast<double>(r2));
    // Rows 0-2 accumulate the sum of z z^T and column 3 the sum of z times the phase value, for
    // the basis (1, dx/a, dy/a).
    std::array<std::array<long double, 4>, 3> normal{};
    for (int y = w.y; y < w.y + w.height; ++y) {
        for (int x = w.x; x < w.x + w.width; ++x) {
            std::int32_t t = at(x, y);
            if (!valid_value(t) || (x == p.fit_cx && y == p.fit_cy))
                continue;
            long double z[3] = {1.0L, (x - p.fit_cx) / static_cast<long double>(a),
                                (y - p.fit_cy) / static_cast<long double>(a)};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    normal[i][j] += z[i] * z[j];
                normal[i][3] += z[i] * t;
            }
        }
    }
    std::array<double, 3> fit = solve3(normal);
    // tx and ty are the tilts per unit of the fitted radius a, because the offsets were divided by
    // a.
    const double tx = fit[1], ty = fit[2];

    // The coma to remove, in the set's circle; the set counts rows from the bottom.
    p.remove_cx = static_cast<int>(s.center_x);
    // Row flip: with cam_height 480 and center_y 240 the centre row is 480 - 240 - 1 = 239.
    p.remove_cy = static_cast<int>(s.cam_height - s.center_y - 1.0);
    // Adding 0.5 rounds the squared radius, so a radius of 100 gives 10000.
    p.remove_r2 = static_cast<int>(s.radius * s.radius + 0.5);
    // Each tilt is rescaled from the fitted radius to the row's radius, then weighted by its
    // control entry.
    const double c6 = tx * s.radius / a * s.control[6];
    const double c7 = ty * s.radius / a * s.control[7];
    // rr comes from the rounded remove_r2, so the normalisation matches the integer circle test
    // below.
    const double rr = std::sqrt(static_cast<double>(p.remove_r2));

    std::vector<std::int32_t> corrected(d.phase.size());
    for (int y = pw.y; y < pw.y + pw.height; ++y) {
        for (int x = pw.x; x < pw.x + pw.width; ++x) {
            std::int32_t t = at(x, y);
            long long dx = x - p.remove_cx, dy = y - p.remove_cy;
            std::int32_t& out = corrected[static_cast<std::size_t>(y - pw.y) * pw.width + (x - pw.x)];
            if (!valid_value(t) || dx * dx + dy * dy > p.remove_r2) {
                out = BAD;
                continue;
            }
            double u = dx / rr, v = dy / rr, rho2 = u * u + v * v;
            // The surface is c6 (3ρ² - 2) u + c7 (3ρ² - 2) v; at the circle's edge on the x axis
            // (u = 1, v = 0) it equals c6.
            double surface = c6 * (3 * rho2 - 2) * u + c7 * (3 * rho2 - 2) * v;
            // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            double rounded = surface >= 0 ? std::floor(surface + 0.5) : std::ceil(surface - 0.5);
            out = t - static_cast<std::int32_t>(rounded);
        }
    }
    // The output is cropped to the corrected map's own valid points, which can be a smaller region
    // than the input's.
    p.out_window = bounding_window(pw, corrected);
    const window& ow = p.out_window;
    for (int y = ow.y; y < ow.y + ow.height; ++y) {
        for (int x = ow.x; x < ow.x + ow.width; ++x)
            p.out.push_back(corrected[static_cast<std::size_t>(y - pw.y) * pw.width + (x - pw.x)]);
    }
    return p;
}

} // namespace pm_e2e
