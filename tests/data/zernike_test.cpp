/*
 * Checks the Zernike fit and synthesis against an independent long-double reference: a
 * trigonometric term table (ref_terms, ref_z) and a normal-equations least-squares solver fed by
 * the same rounded samples the library sees. Fixtures build maps of known surfaces inside masked
 * apertures, with a margin of values the fit must ignore. Fit tests compare coefficients and rms
 * for every order, step, aperture, kernel and thread count, and cover centres, Seidel values,
 * failures, memory and abort polls. Synthesis tests compare zn_synth and zn_synth_remove point by
 * point with rounding or truncation of the reference. Kernel choice, thread count, abort hook and
 * allocator are process-wide, so tests restore them before returning.
 */
#include "data/zernike.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "data/matrix_ops.h"
#include "data/parallel.h"
#include "data/zernike_internal.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace {

using ld = long double;

// ---- independent reference: the term table evaluated with trigonometry ----

struct ref_term_t {
    // m is both the angular frequency and the power of ρ that multiplies the radial polynomial in
    // ref_z.
    int m;
    int kind;              // 0 radial, 1 cos, 2 sin
    std::vector<int> poly; // radial factor, ascending powers of ρ²
};

// Entry k is term k; the first 3, 4, 9, 16, 25, 36 and 37 entries make up orders 0 to 6, matching
// zn_order_to_terms as tested below. Term k's radial part is ρ^m times poly(ρ²), so entry 3, {-1,
// 2} with m 0, is 2ρ² − 1, and entry 6, {-2, 3} with m 1, is (3ρ² − 2)ρ.
const std::vector<ref_term_t>& ref_terms()
{
    // Built once on first call and returned by reference, so every caller indexes the same 37
    // entries.
    static const std::vector<ref_term_t> t = {
        {0, 0, {1}},
        {1, 1, {1}},
        {1, 2, {1}},
        {0, 0, {-1, 2}},
        {2, 1, {1}},
        {2, 2, {1}},
        {1, 1, {-2, 3}},
        {1, 2, {-2, 3}},
        {0, 0, {1, -6, 6}},
        {3, 1, {1}},
        {3, 2, {1}},
        {2, 1, {-3, 4}},
        {2, 2, {-3, 4}},
        {1, 1, {3, -12, 10}},
        {1, 2, {3, -12, 10}},
        {0, 0, {-1, 12, -30, 20}},
        {4, 1, {1}},
        {4, 2, {1}},
        {3, 1, {-4, 5}},
        {3, 2, {-4, 5}},
        {2, 1, {6, -20, 15}},
        {2, 2, {6, -20, 15}},
        {1, 1, {-4, 30, -60, 35}},
        {1, 2, {-4, 30, -60, 35}},
        {0, 0, {1, -20, 90, -140, 70}},
        {5, 1, {1}},
        {5, 2, {1}},
        {4, 1, {-5, 6}},
        {4, 2, {-5, 6}},
        {3, 1, {10, -30, 21}},
        {3, 2, {10, -30, 21}},
        {2, 1, {-10, 60, -105, 56}},
        {2, 2, {-10, 60, -105, 56}},
        {1, 1, {5, -60, 210, -280, 126}},
        {1, 2, {5, -60, 210, -280, 126}},
        {0, 0, {-1, 30, -210, 560, -630, 252}},
        {0, 0, {1, -42, 420, -1680, 3150, -2772, 924}},
    };
    return t;
}

// Evaluates term k at an offset from the centre, ρ being the distance over √radius2. Example: k 1
// (m 1, cos, poly {1}) at dx 3, dy 4, radius2 25 gives ρ 1, cos θ 0.6, so 0.6, which is dx/R.
ld ref_z(int k, ld dx, ld dy, ld radius2)
{
    const ref_term_t& t = ref_terms()[k];
    const ld rho = std::sqrt((dx * dx + dy * dy) / radius2);
    const ld theta = std::atan2(dy, dx);
    // p steps through ρ⁰, ρ², ρ⁴, … as the ascending powers of ρ² that the poly coefficients need.
    ld radial = 0, p = 1;
    for (int a : t.poly) {
        radial += a * p;
        p *= rho * rho;
    }
    // Radial terms ignore θ, so the undefined angle at the centre (atan2 of zeros) cannot affect
    // them.
    const ld angular = t.kind == 0 ? 1 : (t.kind == 1 ? std::cos(t.m * theta) : std::sin(t.m * theta));
    return radial * std::pow(rho, static_cast<ld>(t.m)) * angular;
}

// n must not exceed the 37 table entries; coef[k] weights term k.
ld ref_surface(const double* coef, int n, ld dx, ld dy, ld radius2)
{
    ld v = 0;
    for (int k = 0; k < n; ++k)
        v += coef[k] * ref_z(k, dx, dy, radius2);
    return v;
}

// A valid pixel's offset from the fit centre and its stored value.
struct sample_t {
    int dx;
    int dy;
    std::int32_t t;
};

struct ref_fit_t {
    std::vector<ld> coef;
    ld rms;
};

// Least squares through the normal equations, all in long double.
ref_fit_t ref_least_squares(const std::vector<sample_t>& s, int n, ld radius2)
{
    // Augmented system: columns 0 to n−1 hold ZᵀZ, column n holds Zᵀt, one row per term.
    std::vector<std::vector<ld>> a(n, std::vector<ld>(n + 1, 0));
    ld sum_t2 = 0;
    std::vector<ld> z(n);
    for (const sample_t& p : s) {
        for (int k = 0; k < n; ++k)
            z[k] = ref_z(k, p.dx, p.dy, radius2);
        for (int k = 0; k < n; ++k) {
            for (int l = 0; l < n; ++l)
                a[k][l] += z[k] * z[l];
            a[k][n] += z[k] * p.t;
        }
        // S = Σt², kept so the residual can be found as S − Σ c_k b_k without a second pass over
        // the samples.
        sum_t2 += static_cast<ld>(p.t) * p.t;
    }
    // The right-hand side is copied now because the elimination below overwrites column n.
    std::vector<ld> b(n);
    for (int k = 0; k < n; ++k)
        b[k] = a[k][n];
    // Gauss–Jordan with partial pivoting: each pivot column is cleared from every other row,
    // leaving a diagonal system, so each coefficient is simply a[i][n] / a[i][i].
    for (int i = 0; i < n; ++i) {
        int piv = i;
        for (int k = i + 1; k < n; ++k)
            if (std::fabs(a[k][i]) > std::fabs(a[piv][i]))
                piv = k;
        // Whole rows are swapped, right-hand side included, so the system stays consistent.
        std::swap(a[i], a[piv]);
        for (int k = 0; k < n; ++k) {
            if (k == i)
                continue;
            const ld f = a[k][i] / a[i][i];
            // Columns left of i are already zero in row i, so the update starts at the pivot
            // column.
            for (int l = i; l <= n; ++l)
                a[k][l] -= f * a[i][l];
        }
    }
    ref_fit_t r;
    ld explained = 0;
    for (int i = 0; i < n; ++i) {
        r.coef.push_back(a[i][n] / a[i][i]);
        // For the least-squares solution the residual sum of squares is S − cᵀb, accumulated here
        // as cᵀb.
        explained += r.coef[i] * b[i];
    }
    // Degrees of freedom are samples minus terms; with none left the rms is 0, and fabs absorbs a
    // slightly negative difference from cancellation.
    const long dof = static_cast<long>(s.size()) - n;
    r.rms = dof > 0 ? std::sqrt(std::fabs(sum_t2 - explained) / dof) : 0;
    return r;
}

// ---- fixtures ----

class Map : public pm_test::PhaseMap {
  public:
    // The window is narrowed to 16-bit fields; the default fill marks every point invalid until
    // the test writes it.
    Map(int x, int y, int width, int height, std::int32_t fill = BAD_DATA_I4)
        : PhaseMap(wn_window_t{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)},
                   fill)
    {
    }
};

// Same 16-bit narrowing as Map, for windows passed to zn_fit.
wn_window_t win(int x, int y, int w, int h)
{
    return wn_window_t{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                       static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
}

// Rounds halves away from zero by adding ±0.5 and truncating: 2.5 → 3, −2.5 → −3, 2.4 → 2. This is
// the rounding the fast synthesis is checked against.
std::int32_t round_half_away(ld v) { return static_cast<std::int32_t>(v >= 0 ? v + 0.5L : v - 0.5L); }

// Installs an abort hook for the life of the object.
class AbortHook {
  public:
    // abort_check is a plain function pointer, which cannot capture, so the answer lives in a
    // function-local static and a captureless lambda forwards to it. Every test here keeps at most
    // one hook alive at a time, since a second would replace the shared answer.
    explicit AbortHook(std::function<int()> answer)
    {
        current() = std::move(answer);
        saved_ = gl_HostHooks.abort_check;
        // The int argument the library passes is ignored; only the stored answer decides, non-zero
        // meaning abort.
        gl_HostHooks.abort_check = [](int) { return current()(); };
    }
    // Restores whatever hook was installed before, so tests leave the global hooks as they found
    // them.
    ~AbortHook() { gl_HostHooks.abort_check = saved_; }
    AbortHook(const AbortHook&) = delete;
    AbortHook& operator=(const AbortHook&) = delete;

  private:
    static std::function<int()>& current()
    {
        static std::function<int()> f;
        return f;
    }
    // The hook that was in place when this object was made.
    int (*saved_)(int);
};

// Returns a full ZN_MAX_TERMS array with the first n coefficients uniform in [−scale, scale) and
// the rest zero; a fixed seed makes every case reproducible.
std::vector<double> random_coefs(int n, double scale, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-scale, scale);
    std::vector<double> c(ZN_MAX_TERMS, 0.0);
    for (int k = 0; k < n; ++k)
        c[k] = d(gen);
    return c;
}

// circle keeps the disc of radius 17, rectangle the whole window, holes cuts two small discs and
// one pixel from the disc, quadrant removes the dx > 0, dy < 0 quarter of the disc.
enum class aperture_t { circle, rectangle, holes, quadrant };

// A surface of known coefficients over the fit window (the matrix window is
// larger, its extra margin filled with values the fit must not see).
struct surface_case_t {
    // The map spans columns 2–47 and rows 1–41, the fit window 4–43 and 3–37; the margin holds
    // 123456, a plausible value that would skew any fit reading outside the window.
    Map map{2, 1, 46, 41, 123456};
    wn_window_t window = win(4, 3, 40, 35);
    // 4 + 19 = 23 and 3 + 17 = 20; zn_fit's default centre must equal these (checked below),
    // giving dx −19..20 and dy −17..17.
    int cx = 4 + (40 - 1) / 2; // the window's centre pixel
    int cy = 3 + (35 - 1) / 2;
    std::vector<double> coef;
    std::vector<sample_t> samples; // every valid point but the centre
    // Largest squared distance of any valid point, which is what the fit uses as its radius²: 289
    // for the circle, 20² + 17² = 689 for the rectangle.
    std::int32_t radius2 = 0;

    surface_case_t(aperture_t aperture, int n, unsigned seed) : coef(random_coefs(n, 2000.0, seed))
    {
        // The generating radius is fixed at 17 and may differ from the fit's own radius2, which is
        // why surfaces, not coefficients, are compared with the generator.
        const ld r2 = 17.0L * 17.0L;
        for (int y = window.y; y < window.y + window.height; ++y)
            for (int x = window.x; x < window.x + window.width; ++x) {
                const int dx = x - cx, dy = y - cy;
                bool valid = aperture == aperture_t::rectangle || dx * dx + dy * dy <= 17 * 17;
                if (aperture == aperture_t::holes)
                    valid = valid && (dx - 6) * (dx - 6) + (dy - 3) * (dy - 3) > 6 &&
                            (dx + 9) * (dx + 9) + dy * dy > 2 && !(dx == 3 && dy == -1);
                if (aperture == aperture_t::quadrant)
                    valid = valid && !(dx > 0 && dy < 0);
                if (!valid) {
                    // Invalid points alternate between the two invalid markers, so the fit must
                    // reject every value from BAD_DATA_I4 up to 0x7FFFFFFF.
                    map.at(x, y) = (x + y) % 2 ? BAD_DATA_I4 : 0x7FFFFFFF;
                    continue;
                }
                // Values are rounded to integers, so the reference fit is made from these stored
                // values rather than from coef.
                const std::int32_t t = round_half_away(ref_surface(coef.data(), n, dx, dy, r2));
                map.at(x, y) = t;
                radius2 = std::max(radius2, dx * dx + dy * dy);
                // The centre is left out because the fit does not count it; fit.npoints is
                // expected to equal samples.size().
                if (dx != 0 || dy != 0)
                    samples.push_back({dx, dy, t});
            }
    }
};

// Solves the reference for the given order's term count. Coefficients must agree within 1e-8 of
// the largest reference coefficient (at least 1), and every term beyond that count must be exactly
// zero.
void expect_matches_reference(const zn_fit_t& fit, int order, const std::vector<sample_t>& s, ld radius2,
                              const std::string& what)
{
    const int n = zn_order_to_terms(order);
    const ref_fit_t ref = ref_least_squares(s, n, radius2);
    ld scale = 1;
    for (ld c : ref.coef)
        scale = std::max(scale, std::fabs(c));
    for (int k = 0; k < ZN_MAX_TERMS; ++k) {
        if (k < n)
            EXPECT_NEAR(fit.coef[order][k], static_cast<double>(ref.coef[k]),
                        1e-8 * static_cast<double>(scale))
                << what << " order " << order << " term " << k;
        else
            EXPECT_EQ(fit.coef[order][k], 0.0) << what << " order " << order << " term " << k;
    }
    // rms comes from S - Σ a_k b_k, which cancels: allow for the rounding of S.
    ld sum_t2 = 0;
    for (const sample_t& p : s)
        sum_t2 += static_cast<ld>(p.t) * p.t;
    // At least 1, so the tolerance below stays finite when samples equal terms.
    const ld dof = std::max<ld>(1, static_cast<ld>(s.size()) - n);
    // Squared rms is compared: 1e-6 absolute plus 1e-13·S/dof for the double rounding of S in the
    // library's S − Σ a_k b_k.
    EXPECT_NEAR(fit.rms[order] * fit.rms[order], static_cast<double>(ref.rms * ref.rms),
                static_cast<double>(1e-6L + 1e-13L * sum_t2 / dof))
        << what << " order " << order;
}

// ---- term counts ----

TEST(ZernikeOrders, TermCountsAndOrdersMapBothWays)
{
    // Counts between orders fall to the lower order (8 → 1, 35 → 4), counts below 3 give −1, and
    // 38 gives −2, a different code from too few terms.
    const std::vector<std::pair<int, int>> to_order = {{-5, -1}, {2, -1}, {3, 0},  {4, 1},  {8, 1},
                                                       {9, 2},   {15, 2}, {16, 3}, {24, 3}, {25, 4},
                                                       {35, 4},  {36, 5}, {37, 6}, {38, -2}};
    for (auto [count, order] : to_order)
        EXPECT_EQ(zn_terms_to_order(count), order) << count;
    // Orders outside 0–6 give distinct negative codes: −3 below, −4 above.
    const std::vector<std::pair<int, int>> to_terms = {{-1, -3}, {0, 3},  {1, 4},  {2, 9}, {3, 16},
                                                       {4, 25},  {5, 36}, {6, 37}, {7, -4}};
    for (auto [order, terms] : to_terms)
        EXPECT_EQ(zn_order_to_terms(order), terms) << order;
}

// ---- fits ----

TEST(ZernikeFit, RecoversKnownSurfacesForEveryOrderPathAndAperture)
{
    // Four apertures times seven counts is 28 cases, each with its own seed so the surfaces
    // differ.
    const aperture_t apertures[] = {aperture_t::circle, aperture_t::rectangle, aperture_t::holes,
                                    aperture_t::quadrant};
    const int counts[] = {3, 4, 9, 16, 25, 36, 37};
    unsigned seed = 1;
    for (aperture_t aperture : apertures)
        for (int n : counts) {
            surface_case_t sc(aperture, n, seed++);
            const std::string what =
                "aperture " + std::to_string(static_cast<int>(aperture)) + " n " + std::to_string(n);
            zn_fit_t fit;
            zn_coefs_t coefs;
            // Centre −1, −1 asks for the window's centre; step 1 keeps every point; the Seidel
            // record is not requested.
            ASSERT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, n, &fit, &coefs, nullptr), 0) << what;
            EXPECT_EQ(fit.nterms, n);
            EXPECT_EQ(fit.radius2, sc.radius2) << what;
            EXPECT_EQ(fit.npoints, static_cast<int>(sc.samples.size())) << what;
            EXPECT_EQ(fit.center_x, sc.cx);
            EXPECT_EQ(fit.center_y, sc.cy);
            EXPECT_EQ(fit.step, 1);
            // The fit solves every order up to the requested one, each as its own least-squares
            // problem over its term count, so each is checked separately.
            const int order = zn_terms_to_order(n);
            for (int o = 0; o <= order; ++o)
                expect_matches_reference(fit, o, sc.samples, sc.radius2, what);
            // Orders above the requested one must be left at exactly zero.
            for (int o = order + 1; o < ZN_ORDERS; ++o) {
                EXPECT_EQ(fit.rms[o], 0.0);
                for (int k = 0; k < ZN_MAX_TERMS; ++k)
                    EXPECT_EQ(fit.coef[o][k], 0.0);
            }
            // The data were built on the circle of radius 17; the fit normalises
            // by its own radius, so compare surfaces rather than coefficients.
            const ld r2 = 17.0L * 17.0L;
            // A tolerance of 2 allows for the rounding of the samples to integers and for the
            // least-squares residual.
            for (const sample_t& p : sc.samples)
                ASSERT_NEAR(static_cast<double>(ref_surface(coefs.coef, n, p.dx, p.dy, sc.radius2)),
                            static_cast<double>(ref_surface(sc.coef.data(), n, p.dx, p.dy, r2)), 2.0)
                    << what;
            // The coefs record carries the highest order's coefficients, bit for bit the same as
            // fit.coef[order].
            EXPECT_EQ(coefs.nterms, n);
            EXPECT_EQ(coefs.radius2, sc.radius2);
            for (int k = 0; k < ZN_MAX_TERMS; ++k)
                EXPECT_EQ(coefs.coef[k], fit.coef[order][k]);
        }
}

// The sample set of a fast fit with a step, built from its definition.
std::vector<sample_t> stepped_samples(Map& map, const wn_window_t& w, int cx, int cy, int step)
{
    std::vector<sample_t> s;
    for (int y = w.y; y < w.y + w.height; ++y)
        for (int x = w.x; x < w.x + w.width; ++x) {
            const int dx = x - cx, dy = y - cy;
            // i is the Chebyshev ring (larger of |dx|, |dy|) and j the smaller offset; the eight
            // points sharing (i, j) form one orbit under reflection.
            const int i = std::max(std::abs(dx), std::abs(dy)), j = std::min(std::abs(dx), std::abs(dy));
            // The centre and every value at or above BAD_DATA_I4 are never samples.
            if (i == 0 || map.at(x, y) >= BAD_DATA_I4)
                continue;
            // Axis and diagonal orbits are always kept; other orbits only when i ≡ 2 and j ≡ 1
            // modulo step. With step 3: (2, 1), (5, 1) and (5, 4) kept, (3, 1) and (5, 2) dropped.
            if (j == 0 || i == j || ((i - 2) % step == 0 && (j - 1) % step == 0))
                s.push_back({dx, dy, map.at(x, y)});
        }
    return s;
}

TEST(ZernikeFit, FastStepThinsOnlyOffAxisOrbits)
{
    {
        // A full 9×9 window centred at (4, 4) with a quadratic surface, so only the step thins the
        // samples.
        Map map(0, 0, 9, 9, 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                map.at(x, y) = 3 * x - 2 * y * y + x * y;
        const wn_window_t w = win(0, 0, 9, 9);
        zn_fit_t fit;
        ASSERT_EQ(zn_fit(map.get(), &w, -1, -1, 3, 9, &fit, nullptr, nullptr), 0);
        // Rings 1–4 give 8 axis and diagonal points each, 32, plus the 8 points of orbit (2, 1);
        // the other off-axis orbits fail the step-3 test.
        EXPECT_EQ(fit.npoints, 40);
        EXPECT_EQ(fit.step, 3);
        for (int o = 0; o <= 2; ++o)
            expect_matches_reference(fit, o, stepped_samples(map, w, 4, 4, 3), fit.radius2, "9x9 step 3");
        ASSERT_EQ(zn_fit(map.get(), &w, -1, -1, 1, 9, &fit, nullptr, nullptr), 0);
        // With step 1 every point but the centre is used: 81 − 1 = 80.
        EXPECT_EQ(fit.npoints, 80);
    }
    // Larger masked windows, where orbits lose points to the mask and the edges.
    for (int step : {0, 2, 5}) {
        surface_case_t sc(aperture_t::holes, 25, 40 + step);
        zn_fit_t fit;
        ASSERT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, step, 25, &fit, nullptr, nullptr), 0);
        EXPECT_EQ(fit.step, step);
        const auto s = stepped_samples(sc.map, sc.window, sc.cx, sc.cy, std::max(step, 1));
        EXPECT_EQ(fit.npoints, static_cast<int>(s.size()));
        for (int o = 0; o <= 4; ++o)
            expect_matches_reference(fit, o, s, sc.radius2, "step " + std::to_string(step));
    }
}

// 36 terms take the fast path and 37 the general one; orders 0–5 of both must agree.
TEST(ZernikeFit, FastAndGeneralPathsAgreeOn36TermSurfaces)
{
    for (aperture_t aperture : {aperture_t::circle, aperture_t::quadrant}) {
        surface_case_t sc(aperture, 36, 77);
        zn_fit_t fast, general;
        ASSERT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, 36, &fast, nullptr, nullptr), 0);
        ASSERT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, 37, &general, nullptr, nullptr), 0);
        EXPECT_EQ(fast.npoints, general.npoints);
        EXPECT_EQ(fast.radius2, general.radius2);
        for (int o = 0; o <= 5; ++o) {
            for (int k = 0; k < ZN_MAX_TERMS; ++k)
                EXPECT_NEAR(fast.coef[o][k], general.coef[o][k], 1e-7) << o << " " << k;
            EXPECT_NEAR(fast.rms[o], general.rms[o], 1e-6);
        }
    }
}

// The bits of a fit record's numbers (the padding between fields aside).
std::vector<std::uint64_t> fit_bits(const zn_fit_t& fit)
{
    // Only the numeric results go in; nterms, centre and step are left out, and doubles are
    // compared by their raw bits so any difference in rounding shows.
    std::vector<std::uint64_t> bits = {static_cast<std::uint64_t>(fit.npoints),
                                       static_cast<std::uint64_t>(fit.radius2)};
    auto add = [&bits](double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        bits.push_back(u);
    };
    for (int o = 0; o < ZN_ORDERS; ++o) {
        for (double c : fit.coef[o])
            add(c);
        add(fit.rms[o]);
    }
    return bits;
}

TEST(ZernikeFit, EveryGeneralKernelGivesTheSameLeastSquaresFit)
{
    // 37 terms forces the general path, the one the kernels implement.
    surface_case_t sc(aperture_t::holes, 37, 91);
    // Points that fill the last block's lanes only in part.
    ASSERT_NE(sc.samples.size() % ZN_LANES, 0u);
    std::vector<std::uint64_t> first;
    int ran = 0;
    // zn_use_kernel returns false for a kernel that cannot run; each one that can must give bits
    // identical to the first and match the reference at every order.
    for (zn_kernel_t kernel : {ZN_KERNEL_PLAIN, ZN_KERNEL_AVX2, ZN_KERNEL_AVX512}) {
        if (!zn_use_kernel(kernel))
            continue; // not in this build, or the processor lacks it
        ++ran;
        zn_fit_t fit;
        ASSERT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, 37, &fit, nullptr, nullptr), 0);
        for (int o = 0; o < ZN_ORDERS; ++o)
            expect_matches_reference(fit, o, sc.samples, sc.radius2, "kernel " + std::to_string(kernel));
        if (first.empty())
            first = fit_bits(fit);
        else
            EXPECT_EQ(fit_bits(fit), first) << "kernel " << kernel;
    }
    EXPECT_GE(ran, 1);
    // Kernel choice is global, so automatic selection is restored for later tests.
    zn_use_kernel(ZN_KERNEL_AUTO);
}

// The window's bands are summed alike however many threads share them, on
// every kernel: a map of several bands whose points fill their last blocks
// only in part gives one set of bits.
TEST(ZernikeFit, GeneralFitIsTheSameForEveryThreadCount)
{
    // Window centre (15, 74) is (31−1)/2, (150−1)/2; one point in 29 along a diagonal pattern is
    // left invalid so bands and blocks fill unevenly.
    Map map(0, 0, 31, 150, BAD_DATA_I4);
    std::vector<sample_t> samples;
    std::int32_t radius2 = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 31; ++x) {
            const int dx = x - 15, dy = y - 74;
            if ((x * 5 + y * 3) % 29 == 0)
                continue;
            // An arbitrary mixed polynomial folded by % 4001, so values stay within a few thousand
            // of zero.
            const std::int32_t t = (7 * dx * dx - 3 * dx * dy + 11 * dy + 13 * x * y) % 4001 - 1700;
            map.at(x, y) = t;
            radius2 = std::max(radius2, dx * dx + dy * dy);
            if (dx != 0 || dy != 0)
                samples.push_back({dx, dy, t});
        }
    const wn_window_t window = win(0, 0, 31, 150);
    std::vector<std::uint64_t> first;
    for (zn_kernel_t kernel : {ZN_KERNEL_PLAIN, ZN_KERNEL_AVX2, ZN_KERNEL_AVX512}) {
        if (!zn_use_kernel(kernel))
            continue;
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "kernel " << kernel << ", " << threads << " threads");
            par_set_threads(threads);
            zn_fit_t fit;
            ASSERT_EQ(zn_fit(map.get(), &window, -1, -1, 1, 37, &fit, nullptr, nullptr), 0);
            if (first.empty()) {
                first = fit_bits(fit);
                // Only the first run is checked against the reference; later runs must simply
                // repeat its bits.
                expect_matches_reference(fit, 6, samples, radius2, "threads");
            } else {
                EXPECT_EQ(fit_bits(fit), first);
            }
        }
        // The threads' sums come from the hooks; without them one thread
        // does the whole job.
        SCOPED_TRACE(testing::Message() << "kernel " << kernel << ", no memory for 8 threads");
        pm_test::CountingAllocator alloc;
        // With allocation failing from the start, the threads' sums cannot be allocated, so the
        // result must still match the single-thread bits.
        alloc.fail_after(0);
        par_set_threads(8);
        zn_fit_t fit;
        ASSERT_EQ(zn_fit(map.get(), &window, -1, -1, 1, 37, &fit, nullptr, nullptr), 0);
        EXPECT_EQ(fit_bits(fit), first);
    }
    // 0 restores the default thread count.
    par_set_threads(0);
    zn_use_kernel(ZN_KERNEL_AUTO);
}

// The correction program's output must not depend on the build or the
// processor: a fixed map gives these exact bits everywhere. (A deliberate
// change to the fit's arithmetic changes the figure.)
TEST(ZernikeFit, GeneralFitGivesTheSameBitsOnEveryBuild)
{
    // The default fill leaves points outside the disc of radius 26 invalid.
    Map map(0, 0, 61, 53);
    for (int y = 0; y < 53; ++y)
        for (int x = 0; x < 61; ++x) {
            const int dx = x - 30, dy = y - 26;
            if (dx * dx + dy * dy <= 26 * 26)
                map.at(x, y) = (3 * dx * dx - 5 * dx * dy + 7 * dy + 11 * x * y * y) % 997 - 400;
        }
    const wn_window_t window = win(0, 0, 61, 53);
    zn_fit_t fit;
    ASSERT_EQ(zn_fit(map.get(), &window, -1, -1, 1, 37, &fit, nullptr, nullptr), 0);
    // Each 64-bit word of fit_bits is hashed byte by byte, low byte first, so the hash is fixed by
    // the bits and not by the host's byte order.
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (std::uint64_t word : fit_bits(fit))
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (word >> (8 * byte)) & 0xFF;
            hash *= 1099511628211ull;
        }
    EXPECT_EQ(hash, 8249035119000694844ull);
}

TEST(ZernikeFit, GivenCentreIsOnlyReported)
{
    // Window centre (64, 48) is (129−1)/2, (97−1)/2.
    Map map(0, 0, 129, 97, 0);
    for (int y = 0; y < 97; ++y)
        for (int x = 0; x < 129; ++x)
            map.at(x, y) = (x - 64) * (x - 64) / 8 + 5 * (y - 48) - 3 * x;
    const wn_window_t w = win(0, 0, 129, 97);
    for (int n : {9, 37}) {
        zn_fit_t plain, given, half;
        zn_coefs_t coefs;
        ASSERT_EQ(zn_fit(map.get(), &w, -1, -1, 1, n, &plain, nullptr, nullptr), 0);
        // A given centre is only copied into the records; the coefficients must equal, byte for
        // byte, a fit about the default centre.
        ASSERT_EQ(zn_fit(map.get(), &w, 100, 80, 1, n, &given, &coefs, nullptr), 0);
        // A centre with one negative coordinate falls back to the default for both.
        ASSERT_EQ(zn_fit(map.get(), &w, -1, 5, 1, n, &half, nullptr, nullptr), 0);
        EXPECT_EQ(plain.center_x, 64);
        EXPECT_EQ(plain.center_y, 48);
        EXPECT_EQ(given.center_x, 100);
        EXPECT_EQ(given.center_y, 80);
        EXPECT_EQ(coefs.center_x, 100);
        EXPECT_EQ(coefs.center_y, 80);
        EXPECT_EQ(half.center_x, 64);
        EXPECT_EQ(half.center_y, 48);
        EXPECT_EQ(std::memcmp(plain.coef, given.coef, sizeof plain.coef), 0);
        EXPECT_EQ(plain.radius2, given.radius2);
    }
}

TEST(ZernikeFit, SeidelValues)
{
    // A plane t = 3x + 5, x the column offset from the centre.
    Map plane(0, 0, 41, 41, 0);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            plane.at(x, y) = 3 * (x - 20) + 5;
    const wn_window_t w = win(0, 0, 41, 41);
    zn_fit_t fit;
    zn_seidel_t seidel;
    ASSERT_EQ(zn_fit(plane.get(), &w, -1, -1, 1, 9, &fit, nullptr, &seidel), 0);
    // The full 41×41 square about (20, 20) gives radius2 20² + 20² = 800, so 3·dx = 3R·(dx/R) puts
    // 3√800 on term 1.
    const double radius = std::sqrt(800.0);
    EXPECT_EQ(fit.radius2, 800);
    for (int k = 0; k < ZN_MAX_TERMS; ++k)
        EXPECT_NEAR(fit.coef[2][k], k == 0 ? 5.0 : (k == 1 ? 3.0 * radius : 0.0), 1e-9) << k;
    EXPECT_EQ(seidel.nterms, 9);
    EXPECT_NEAR(seidel.tilt, 3.0 * radius, 1e-9);
    EXPECT_NEAR(seidel.tilt_angle, 0.0, 1e-12);

    // Astigmatism, coma, focus and spherical from a surface of known terms.
    double c[ZN_MAX_TERMS] = {};
    // Seidel values are derived from these as tilt = hypot(c1 − 2c6, c2 − 2c7), focus 2c3 − 6c8,
    // astig 2·hypot(c4, c5), coma 3·hypot(c6, c7), spherical 6c8, each scaled by the 1000 below;
    // the disc of radius 30 makes the fit's radius2 exactly 900.
    c[1] = 40, c[2] = -30, c[3] = 70, c[4] = 300, c[5] = 400, c[6] = -500, c[7] = 1200, c[8] = 90;
    Map surf(0, 0, 61, 61);
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 61; ++x)
            if ((x - 30) * (x - 30) + (y - 30) * (y - 30) <= 900)
                surf.at(x, y) = round_half_away(1000 * ref_surface(c, 9, x - 30, y - 30, 900));
    const wn_window_t w2 = win(0, 0, 61, 61);
    for (int n : {9, 37}) {
        ASSERT_EQ(zn_fit(surf.get(), &w2, -1, -1, 1, n, nullptr, nullptr, &seidel), 0);
        EXPECT_EQ(seidel.nterms, n);
        auto near = [](double got, double want) {
            EXPECT_NEAR(got, want, 1e-3 * std::max(1.0, std::fabs(want)));
        };
        // 40 − 2·(−500) = 1040 and −30 − 2·1200 = −2430.
        near(seidel.tilt, 1000 * std::hypot(40 + 1000.0, -30 - 2400.0));
        near(seidel.tilt_angle, std::atan2(-2430.0, 1040.0));
        near(seidel.focus, 1000 * (140.0 - 540.0));
        near(seidel.astig, 1000 * 2 * 500.0);
        near(seidel.astig_angle, std::atan2(400.0, 300.0) / 2);
        near(seidel.coma, 1000 * 3 * 1300.0);
        near(seidel.coma_angle, std::atan2(1200.0, -500.0));
        near(seidel.spherical, 1000 * 540.0);
    }
    // Fewer than 8 terms: an all-zero record.
    for (int n : {3, 4}) {
        // Filled with a pattern first, so the all-zero comparison proves the record is written.
        std::memset(&seidel, 0x5A, sizeof seidel);
        ASSERT_EQ(zn_fit(surf.get(), &w2, -1, -1, 1, n, nullptr, nullptr, &seidel), 0);
        const zn_seidel_t zero = {};
        EXPECT_EQ(std::memcmp(&seidel, &zero, sizeof zero), 0) << n;
    }
}

TEST(ZernikeFit, FailuresWriteNoRecord)
{
    // The map covers 10–49; inside lies within it, outside runs to 59 and empty has width 0.
    Map map(10, 10, 40, 40, 7);
    const wn_window_t inside = win(12, 12, 30, 30);
    const wn_window_t outside = win(30, 30, 30, 30);
    const wn_window_t empty = win(12, 12, 0, 30);
    Map lonely(0, 0, 9, 9); // only the centre pixel holds data
    lonely.at(4, 4) = 17;
    const wn_window_t lonely_w = win(0, 0, 9, 9);
    // Fewer off-centre points than 36 or 37 terms leave the normal matrix singular.
    Map few(0, 0, 9, 9); // 30 valid points and the centre
    for (int k = 0; k < 31; ++k)
        few.at(k % 9, k / 9) = k;
    few.at(4, 4) = 1;

    struct failure_t {
        const char* what;
        mat_i4_t* matrix;
        const wn_window_t* window;
        int nterms;
        err_code_t expected;
    };
    // Window errors win over term-count errors (both "window out, bad count" and "count 38" give
    // ERR_IMPROPER_WINDOW), so the window is checked first.
    const failure_t cases[] = {
        {"nterms 5", map.get(), &inside, 5, ERR_BAD_PARAM},
        {"nterms 2", map.get(), &inside, 2, ERR_BAD_PARAM},
        {"nterms 38", map.get(), &inside, 38, ERR_BAD_PARAM},
        {"nterms 0", map.get(), &inside, 0, ERR_BAD_PARAM},
        {"window out, fast", map.get(), &outside, 9, ERR_IMPROPER_WINDOW},
        {"window out, bad count", map.get(), &outside, 5, ERR_IMPROPER_WINDOW},
        {"window out, general", map.get(), &outside, 37, ERR_IMPROPER_WINDOW},
        {"window out, count 38", map.get(), &outside, 38, ERR_IMPROPER_WINDOW},
        {"centre only, fast", lonely.get(), &lonely_w, 3, ERR_NO_UNIQUE_SOLUTION},
        {"centre only, general", lonely.get(), &lonely_w, 37, ERR_NO_UNIQUE_SOLUTION},
        {"30 points, general", few.get(), &lonely_w, 37, ERR_NO_UNIQUE_SOLUTION},
        {"30 points, fast 36", few.get(), &lonely_w, 36, ERR_NO_UNIQUE_SOLUTION},
        {"empty window", map.get(), &empty, 9, ERR_IMPROPER_WINDOW},
        {"null window", map.get(), nullptr, 9, ERR_INVALID_PARAM},
    };
    for (const failure_t& f : cases) {
        zn_fit_t fit;
        zn_coefs_t coefs;
        zn_seidel_t seidel;
        // Pattern-filled records compared byte for byte afterwards show a failing fit writes none
        // of its outputs, and the print capture shows it prints nothing.
        std::memset(&fit, 0xA5, sizeof fit);
        std::memset(&coefs, 0xA5, sizeof coefs);
        std::memset(&seidel, 0xA5, sizeof seidel);
        const zn_fit_t fit0 = fit;
        const zn_coefs_t coefs0 = coefs;
        const zn_seidel_t seidel0 = seidel;
        pm_test::PrintCapture print;
        EXPECT_EQ(zn_fit(f.matrix, f.window, -1, -1, 1, f.nterms, &fit, &coefs, &seidel), f.expected)
            << f.what;
        EXPECT_EQ(std::memcmp(&fit, &fit0, sizeof fit), 0) << f.what;
        EXPECT_EQ(std::memcmp(&coefs, &coefs0, sizeof coefs), 0) << f.what;
        EXPECT_EQ(std::memcmp(&seidel, &seidel0, sizeof seidel), 0) << f.what;
        EXPECT_EQ(print.text(), "") << f.what;
    }
}

TEST(ZernikeFit, OutOfMemoryForTheNormalMatrix)
{
    Map map(0, 0, 21, 21, 5);
    const wn_window_t w = win(0, 0, 21, 21);
    pm_test::CountingAllocator alloc;
    alloc.fail_after(0);
    // Zero-initialised, so nterms still 0 after ERR_NO_MEM shows the record was not written.
    zn_fit_t fit = {};
    EXPECT_EQ(zn_fit(map.get(), &w, -1, -1, 1, 9, &fit, nullptr, nullptr), ERR_NO_MEM);
    EXPECT_EQ(fit.nterms, 0);
}

TEST(ZernikeFit, AbortEndsTheFastFitOnly)
{
    surface_case_t sc(aperture_t::circle, 16, 5);
    long polls = 0;
    {
        // A hook that never aborts counts the polls of one complete 16-term fast fit.
        AbortHook hook([&] { return ++polls, 0; });
        ASSERT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, 16, nullptr, nullptr, nullptr), 0);
    }
    // Three passes, one poll per off-axis ring, one per solved order (4 here).
    ASSERT_GT(polls, 3 + 4);
    // Aborting at the first, third, a late and the very last poll all fail; seen equal to abort_at
    // shows the fit stops polling at the first abort answer.
    for (long abort_at : {1L, 3L, polls - 3, polls}) {
        long seen = 0;
        AbortHook hook([&] { return ++seen >= abort_at ? 1 : 0; });
        zn_fit_t fit = {};
        EXPECT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, 16, &fit, nullptr, nullptr),
                  ERR_HAVENROW_ABORTED)
            << abort_at;
        EXPECT_EQ(seen, abort_at);
        EXPECT_EQ(fit.nterms, 0);
    }
    // The 37-term general fit never polls, so even an always-abort hook lets it finish.
    AbortHook always([] { return 1; });
    zn_fit_t fit;
    EXPECT_EQ(zn_fit(sc.map.get(), &sc.window, -1, -1, 1, 37, &fit, nullptr, nullptr), 0);
}

TEST(ZernikeFit, FastFitPollsEachRingOnce)
{
    // Three passes, one poll per off-axis ring i = 2, 2 + step, ... up to the
    // window's larger side, one per solved order. A window far from square
    // has rings beyond the reach of its points, which are polled all the same.
    struct Case {
        int width, height, step, nterms;
        // Expected polls: 3 passes, plus rings 2, 2+step, … up to the larger side (19, 7, 39, 35),
        // plus one per order (1, 3, 3, 2).
        long polls;
    } cases[] = {
        {20, 20, 1, 3, 3 + 19 + 1},
        {20, 20, 3, 9, 3 + 7 + 3},
        {40, 6, 1, 9, 3 + 39 + 3},
        {5, 70, 2, 4, 3 + 35 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " step " << c.step);
        Map map(0, 0, c.width, c.height, 5);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                map.at(x, y) = 3 * x - 2 * y + x * y % 7;
        const wn_window_t w = win(0, 0, c.width, c.height);
        long polls = 0;
        {
            AbortHook hook([&] { return ++polls, 0; });
            ASSERT_EQ(zn_fit(map.get(), &w, -1, -1, c.step, c.nterms, nullptr, nullptr, nullptr), 0);
        }
        EXPECT_EQ(polls, c.polls);
        // A hook that answers only after the last poll lets the fit finish.
        long seen = 0;
        // Answers abort only after the expected count, so a fit that polled more would fail here.
        AbortHook late([&] { return ++seen > c.polls ? 1 : 0; });
        zn_fit_t fit = {};
        EXPECT_EQ(zn_fit(map.get(), &w, -1, -1, c.step, c.nterms, &fit, nullptr, nullptr), 0);
        EXPECT_EQ(fit.nterms, c.nterms);
    }
}

// ---- synthesis ----

zn_coefs_t record(int n, std::initializer_list<double> c, int cx, int cy, std::int32_t radius2)
{
    // Zero-initialised, so coefficients beyond the list are zero and unused fields hold no
    // leftovers.
    zn_coefs_t r = {};
    r.nterms = static_cast<std::int16_t>(n);
    std::copy(c.begin(), c.end(), r.coef);
    r.center_x = static_cast<std::int16_t>(cx);
    r.center_y = static_cast<std::int16_t>(cy);
    r.radius2 = radius2;
    return r;
}

TEST(ZernikeSynth, FastExampleAndRounding)
{
    Map map(0, 0, 21, 21, 0);
    // R = 5 and surface 10 + 2·dx/5: (15, 10) gives 12, (5, 10) gives 8, (14, 13) gives 11.6 → 12,
    // and (16, 10) at dx 6 lies outside.
    zn_coefs_t r = record(3, {10, 2}, 10, 10, 25);
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    EXPECT_EQ(map.at(15, 10), 12);
    EXPECT_EQ(map.at(5, 10), 8);
    EXPECT_EQ(map.at(10, 15), 10);
    EXPECT_EQ(map.at(10, 5), 10);
    EXPECT_EQ(map.at(14, 13), 12);
    EXPECT_EQ(map.at(16, 10), BAD_DATA_I4);
    EXPECT_EQ(map.at(0, 0), BAD_DATA_I4);

    for (auto [value, stored] :
         std::vector<std::pair<double, int>>{{-2.5, -3}, {2.5, 3}, {-2.4, -2}, {2.4, 2}}) {
        r = record(3, {value}, 10, 10, 25);
        ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
        EXPECT_EQ(map.at(10, 10), stored) << value;
        EXPECT_EQ(map.at(13, 14), stored) << value;
    }
    // Subtract: 10 - round(0.5) = 9.
    std::fill(map.get()->matrix, map.get()->matrix + map.get()->size, 10);
    r = record(3, {0.5}, 10, 10, 25);
    ASSERT_EQ(zn_synth(map.get(), &r, true), 0);
    EXPECT_EQ(map.at(12, 8), 9);
    EXPECT_EQ(map.at(0, 0), 10);

    // Fewer than three terms count as three.
    r = record(1, {7.6, 99, 0, 55}, 10, 10, 64);
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const int dx = x - 10, dy = y - 10;
            const std::int32_t want =
                dx * dx + dy * dy <= 64 ? round_half_away(7.6L + 99.0L * dx / 8) : BAD_DATA_I4;
            ASSERT_EQ(map.at(x, y), want) << x << "," << y;
        }
}

// Every point of a window against the reference, the centre placed so that
// the window clips the aperture unevenly.
void expect_synth_matches(int n, bool general, const wn_window_t& w, int cx, int cy, std::int32_t radius2,
                          unsigned seed)
{
    // The general path truncates toward zero and the fast path rounds halves away; points within
    // 1e-6 of those boundaries are skipped because the double synthesis and long-double reference
    // may fall either side.
    Map map(w.x, w.y, w.width, w.height, 0);
    const std::vector<double> c = random_coefs(n, 300.0, seed);
    zn_coefs_t r = {};
    r.nterms = static_cast<std::int16_t>(n);
    std::copy(c.begin(), c.end(), r.coef);
    r.center_x = static_cast<std::int16_t>(cx);
    r.center_y = static_cast<std::int16_t>(cy);
    r.radius2 = radius2;
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    long inside = 0;
    for (int y = w.y; y < w.y + w.height; ++y)
        for (int x = w.x; x < w.x + w.width; ++x) {
            // long long because offsets of tens of thousands square beyond 32 bits.
            const long long dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > radius2) {
                ASSERT_EQ(map.at(x, y), BAD_DATA_I4) << x << "," << y;
                continue;
            }
            ++inside;
            const ld v = ref_surface(c.data(), n, dx, dy, radius2);
            const ld frac = std::fabs(v - std::trunc(v));
            // For the fast path the boundary is a fraction of 0.5; for truncation it is an
            // integer, so fractions near 0 or near 1.
            if (std::fabs(frac - (general ? 0.0L : 0.5L)) < 1e-6 || (general && frac > 1 - 1e-6))
                continue; // too close to a rounding boundary to judge
            const std::int32_t want = general ? static_cast<std::int32_t>(v) : round_half_away(v);
            ASSERT_EQ(map.at(x, y), want) << x << "," << y << " n " << n;
        }
    EXPECT_GT(inside, 0);
}

TEST(ZernikeSynth, SurfaceAtEveryPointOfBothPaths)
{
    for (int n : {3, 4, 9, 16, 25, 36})
        expect_synth_matches(n, false, win(3, 2, 37, 29), 21, 14, 300, 10 + n);
    expect_synth_matches(16, false, win(0, 0, 48, 40), 8, 30, 500, 3);   // clipped on two sides
    // A centre with only one negative coordinate is used as given by the fast path.
    expect_synth_matches(16, false, win(0, 0, 20, 20), -1, 3, 100, 4);   // centre outside, used as given
    expect_synth_matches(36, false, win(10, 0, 12, 12), 0, 30, 1000, 5); // centre far below and left
    expect_synth_matches(37, true, win(3, 2, 37, 29), 21, 14, 300, 6);
    expect_synth_matches(37, true, win(0, 0, 48, 40), 8, 30, 500, 7);
    // Rings enough for several pieces of work on several threads, clipped
    // unevenly by the window.
    par_set_threads(8);
    // radius2 6400 (R = 80) gives enough rings to split across 8 threads.
    expect_synth_matches(16, false, win(0, 0, 150, 120), 70, 65, 6400, 9);
    par_set_threads(0);
}

TEST(ZernikeSynth, FastServesAperturesBeyond32768)
{
    // Offsets of about 40000 pixels; radius2 near the top of its range.
    expect_synth_matches(16, false, win(10000, 0, 16, 8), -30000, 2, 2000000000, 8);
}

// Offsets whose squares pass 2^31: the aperture test must not wrap (the
// Windows build's long has 32 bits).
TEST(ZernikeSynth, FarCentresKeepTheApertureExact)
{
    // dx = 46340 (inside radius2 = 2^31 - 1), 46341 and 46342 (outside).
    expect_synth_matches(3, false, win(13572, 0, 3, 2), -32768, 0, 0x7FFFFFFF, 4);
    // 65535 columns away from the centre, far outside a small aperture.
    Map map(-32768, 0, 4, 2, 5);
    // dx −65535 squares to over 4.29e9; a wrapped square could look inside radius2 100, yet every
    // point must keep its 5.
    zn_coefs_t r = record(37, {1000}, 32767, 0, 100);
    ASSERT_EQ(zn_synth(map.get(), &r, true), 0);
    for (int x = -32768; x < -32764; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(map.at(x, y), 5) << x << "," << y;
}

// Apertures up to a radius of 32767 take no memory from the hooks.
TEST(ZernikeSynth, FastSynthesisCannotRunOutOfMemory)
{
    pm_test::CountingAllocator alloc;
    Map map(0, 0, 21, 21, 0);
    alloc.fail_after(0);
    zn_coefs_t r = record(16, {10, 2}, 10, 10, 25);
    EXPECT_EQ(zn_synth(map.get(), &r, false), 0);
    EXPECT_EQ(map.at(15, 10), 12);
    // 32767² = 1073676289, the largest radius the comment above promises needs no memory; the
    // whole 21×21 window lies inside.
    r.radius2 = 32767 * 32767;
    EXPECT_EQ(zn_synth(map.get(), &r, true), 0);
    alloc.fail_after(-1);
}

TEST(ZernikeSynth, GeneralTruncatesAndHasItsOwnDefaults)
{
    Map map(0, 0, 11, 11, 0);
    // −2.7 truncates to −2; (8, 5) at distance² 9 is inside and (9, 5) outside.
    zn_coefs_t r = record(37, {-2.7}, 5, 5, 9);
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    EXPECT_EQ(map.at(5, 5), -2);
    EXPECT_EQ(map.at(8, 5), -2);
    EXPECT_EQ(map.at(9, 5), BAD_DATA_I4);
    r.nterms = 36;
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    // The same record with 36 terms takes the fast path and rounds −2.7 to −3.
    EXPECT_EQ(map.at(5, 5), -3);

    // radius2 -1 and centre (-1, -1) in a window 101 wide and 60 high at (7, 9):
    // R = 30 about column 50, row 30 of the window. A centre with only one
    // negative coordinate takes the default for both.
    for (int cy : {-1, 12}) {
        Map wide(7, 9, 101, 60, 0);
        // cy 12 with cx −1 still takes the default for both coordinates, so both runs expect the
        // same disc.
        r = record(37, {5}, -1, cy, -1);
        ASSERT_EQ(zn_synth(wide.get(), &r, false), 0);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 101; ++x) {
                const int dx = x - 50, dy = y - 30;
                ASSERT_EQ(wide.at(7 + x, 9 + y), dx * dx + dy * dy <= 900 ? 5 : BAD_DATA_I4) << x << "," << y;
            }
    }
}

TEST(ZernikeSynth, FastDefaults)
{
    // Window 10 x 7 at (3, 4): default centre (3 + 4, 4 + 3), default radius2 (7 div 2)² = 9.
    struct case_t {
        int cx, cy, want_x, want_y;
    };
    // With one negative coordinate the fast path keeps the centre as given: (−1, 3) and (5, −1)
    // put every window point more than 3 away, so all become BAD_DATA_I4.
    for (const case_t& c : {case_t{-1, -1, 7, 7}, case_t{-1, 3, -1, 3}, case_t{5, -1, 5, -1}}) {
        Map map(3, 4, 10, 7, 0);
        zn_coefs_t r = record(3, {4}, c.cx, c.cy, -1);
        ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
        for (int y = 4; y < 11; ++y)
            for (int x = 3; x < 13; ++x) {
                const int dx = x - c.want_x, dy = y - c.want_y;
                ASSERT_EQ(map.at(x, y), dx * dx + dy * dy <= 9 ? 4 : BAD_DATA_I4) << c.cx << "," << c.cy;
            }
    }
    // An aperture that holds no window point but the centre writes nothing at all.
    Map map(0, 0, 5, 5, 0);
    // radius2 0 keeps only the centre, yet the test expects the centre BAD_DATA_I4 too, not the
    // value 4.
    zn_coefs_t r = record(3, {4}, 2, 2, 0);
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    for (int k = 0; k < 25; ++k)
        EXPECT_EQ(map.get()->matrix[k], BAD_DATA_I4);
}

TEST(ZernikeSynth, SubtractLeavesInvalidPointsAlone)
{
    for (int n : {16, 37}) {
        // Invalid values (BAD_DATA_I4, BAD_DATA_I4 + 3, 0x7FFFFFFF) must survive subtraction; 100
        // − 40 = 60 inside, and (11, 7) at distance² 16 is on the edge.
        Map map(0, 0, 15, 15, 100);
        map.at(7, 8) = BAD_DATA_I4;
        map.at(9, 7) = 0x7FFFFFFF;
        map.at(6, 6) = BAD_DATA_I4 + 3;
        zn_coefs_t r = record(n, {40}, 7, 7, 16);
        ASSERT_EQ(zn_synth(map.get(), &r, true), 0);
        EXPECT_EQ(map.at(7, 8), BAD_DATA_I4);
        EXPECT_EQ(map.at(9, 7), 0x7FFFFFFF);
        EXPECT_EQ(map.at(6, 6), BAD_DATA_I4 + 3);
        EXPECT_EQ(map.at(7, 7), 60);
        EXPECT_EQ(map.at(11, 7), 60);
        EXPECT_EQ(map.at(12, 7), 100); // outside the aperture
        EXPECT_EQ(map.at(0, 0), 100);
    }
}

TEST(ZernikeSynth, AbortStopsTheFastSynthesisEarly)
{
    Map map(0, 0, 21, 21, 0);
    zn_coefs_t r = record(3, {10, 2}, 10, 10, 64);
    {
        // Every pass ends at its first poll, so only the centre gets its value 10; all else ends
        // BAD_DATA_I4.
        AbortHook always([] { return 1; });
        ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    }
    // Each pass ends at its first poll; the centre is still written.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            EXPECT_EQ(map.at(x, y), x == 10 && y == 10 ? 10 : BAD_DATA_I4) << x << "," << y;

    // An abort in the middle of the off-axis pass: the rings before it are done.
    long polls = 0;
    {
        // The first poll passes and the second aborts: ring i = 2 is written, (12, 11) as 10 +
        // 2·2/8 = 10.5 → 11, ring 3 is cut, and the axis pass still runs ((18, 10) → 12).
        AbortHook hook([&] { return ++polls == 2 ? 1 : 0; });
        ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    }
    EXPECT_EQ(map.at(12, 11), 11);          // ring i = 2: 10.5
    EXPECT_EQ(map.at(13, 11), BAD_DATA_I4); // ring i = 3 was cut
    EXPECT_EQ(map.at(18, 10), 12);          // the axis pass ran

    // The general synthesis does not ask.
    AbortHook always([] { return 1; });
    r.nterms = 37;
    ASSERT_EQ(zn_synth(map.get(), &r, false), 0);
    // The general path never polls: (13, 11) becomes 10 + 6/8 = 10.75, truncated to 10.
    EXPECT_EQ(map.at(13, 11), 10);
}

// A removal gives what the correction's old way gave: the surface stored in
// a matrix of its own, then mat_i4_subtract; aborts, apertures that leave the
// window, differences out of range and saturated surfaces included.
TEST(ZernikeSynth, RemoveMatchesStoringAndSubtracting)
{
    // The expected result stores the surface in its own matrix, then mat_i4_subtract with the same
    // bounds; zn_synth_remove must give the same code and values, aborts included.
    struct Case {
        const char* what;
        zn_coefs_t coefs;
        std::int32_t lo, hi;
        long abort_at; // the poll that answers 1 first; 0 for none
    } cases[] = {
        {"coma in a circle", record(16, {0, 0, 0, 0, 0, 0, 850.5, -420.25}, 14, 11, 81), -67108864, 67108863,
         0},
        {"centre outside", record(3, {7.5, 40, -25}, -1, 3, 200), -67108864, 67108863, 0},
        {"defaults", record(9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, -1, -1), -67108864, 67108863, 0},
        {"only the centre", record(4, {5}, 10, 10, 0), -67108864, 67108863, 0},
        {"whole window", record(25, {3, -1, 2, 0.5, 9}, 12, 8, 5000), -67108864, 67108863, 0},
        {"out of range", record(16, {0, 900, -700}, 12, 9, 100), -300, 300, 0},
        {"saturated", record(3, {3e9}, 12, 9, 49), -67108864, 67108863, 0},
        {"abort in the rings", record(16, {4, 2, 1, 0, 0, 0, 30, 20}, 12, 10, 64), -67108864, 67108863, 3},
        {"abort at once", record(16, {4, 2, 1}, 12, 10, 64), -67108864, 67108863, 1},
        {"abort in the axis pass", record(16, {4, 2, 1}, 12, 10, 64), -67108864, 67108863, 11},
        {"many rings", record(16, {2, 8, -6, 1, 4, 3, 30, 20, 5, 9, 7}, 14, 11, 2000), -67108864, 67108863,
         0},
        {"abort among many rings", record(16, {2, 8, -6, 1}, 14, 11, 2000), -67108864, 67108863, 19},
        {"general path", record(37, {11, 3, -2, 0, 0, 0, 40, 15}, 12, 10, 90), -67108864, 67108863, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map values(3, 2, 26, 21, 0);
        // A mix of both invalid markers, a value near the low bound, and a ramp whose differences
        // can leave [lo, hi].
        for (int y = 2; y < 23; ++y)
            for (int x = 3; x < 29; ++x)
                values.at(x, y) = (x * 7 + y * 3) % 11 == 0 ? BAD_DATA_I4
                                  : (x + 2 * y) % 13 == 0   ? 0x7FFFFFFF
                                  : (x * y) % 17 == 0       ? -67108860
                                                            : 1000 * x - 777 * y;
        long polls = 0;
        // Aborts at poll abort_at and every poll after; polls is reset before each call so each
        // sees the same sequence.
        auto answer = [&] { return c.abort_at != 0 && ++polls >= c.abort_at ? 1 : 0; };

        Map expected(3, 2, 26, 21, 0);
        std::copy(values.get()->matrix, values.get()->matrix + 26 * 21, expected.get()->matrix);
        Map surface(3, 2, 26, 21, 0);
        err_code_t expected_rc;
        {
            // The expectation is built on one thread so that it cannot depend on the thread counts
            // tried below.
            par_set_threads(1);
            AbortHook hook(answer);
            ASSERT_EQ(zn_synth(surface.get(), &c.coefs, false), 0);
            expected_rc = mat_i4_subtract(expected.get(), surface.get(), c.lo, c.hi);
        }
        // The rings of the synthesis may share threads; the result may not show it.
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            par_set_threads(threads);
            Map removed(3, 2, 26, 21, 0);
            std::copy(values.get()->matrix, values.get()->matrix + 26 * 21, removed.get()->matrix);
            Map stored(3, 2, 26, 21, 0);
            polls = 0;
            {
                AbortHook hook(answer);
                EXPECT_EQ(zn_synth_remove(removed.get(), &c.coefs, c.lo, c.hi), expected_rc);
            }
            polls = 0;
            {
                AbortHook hook(answer);
                EXPECT_EQ(zn_synth(stored.get(), &c.coefs, false), 0);
            }
            // Both the removal and a fresh stored surface must equal the single-thread results for
            // every thread count.
            EXPECT_EQ(removed.values(), expected.values());
            EXPECT_EQ(stored.values(), surface.values());
        }
        par_set_threads(0);
    }
}

// ---- solver ----

TEST(ZernikeSolve, PivotingIdentityAndSingularSystems)
{
    double x[3] = {9, 9, 9};
    const double swap_m[4] = {0, 2, 3, 1};
    const double swap_b[2] = {4, 5};
    // [[0, 2], [3, 1]] has a zero first pivot, so rows must swap: 2y = 4 and 3x + y = 5 give x 1,
    // y 2.
    ASSERT_EQ(zn_solve(2, 2, swap_m, x, swap_b), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 2.0, 1e-15);

    // A 3 x 3 identity stored with row stride 5.
    const double id[15] = {1, 0, 0, 7, 7, 0, 1, 0, 7, 7, 0, 0, 1, 7, 7};
    const double b3[3] = {1, 2, 3};
    ASSERT_EQ(zn_solve(3, 5, id, x, b3), 0);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 2.0);
    EXPECT_EQ(x[2], 3.0);

    const double zero_row[4] = {1, 2, 0, 0};
    // A determinant of 1e-11 is rejected like an exactly singular matrix, and on failure x keeps
    // its old values.
    const double tiny_pivot[4] = {1, 1, 1, 1 + 1e-11};
    for (const double* m : {zero_row, tiny_pivot}) {
        double y[2] = {-4, -5};
        EXPECT_EQ(zn_solve(2, 2, m, y, swap_b), ERR_NO_UNIQUE_SOLUTION);
        EXPECT_EQ(y[0], -4);
        EXPECT_EQ(y[1], -5);
    }
    // The solver works on its own copy; the inputs must stay unchanged.
    EXPECT_EQ(swap_m[0], 0.0); // inputs untouched
    EXPECT_EQ(swap_b[1], 5.0);
}

TEST(ZernikeGeneral, EachEvaluatorWritesOnlyTheTermsOfItsOrder)
{
    const ld dx = 3, dy = -2, radius2 = 50;
    // r = √13, so ρ = √(13/50), cos θ = 3/√13 and sin θ = −2/√13.
    const double r = std::sqrt(static_cast<double>(dx * dx + dy * dy));
    for (int order = 0; order < ZN_ORDERS; ++order) {
        const int n = zn_order_to_terms(order);
        SCOPED_TRACE(n);
        // Three terms share the evaluator of four.
        const int written = std::max(n, 4);
        double z[ZN_MAX_TERMS];
        std::fill(z, z + ZN_MAX_TERMS, 999.0);
        // The evaluator takes ρ, cos θ and sin θ, never writes z[0], and writes terms 1 up to the
        // order's count, at least 4; everything beyond stays 999.
        zn_evaluators[order](z, r / std::sqrt(static_cast<double>(radius2)), static_cast<double>(dx) / r,
                             static_cast<double>(dy) / r);
        EXPECT_EQ(z[0], 999.0);
        for (int k = 1; k < ZN_MAX_TERMS; ++k) {
            if (k < written)
                EXPECT_NEAR(z[k], static_cast<double>(ref_z(k, dx, dy, radius2)), 1e-12) << k;
            else
                EXPECT_EQ(z[k], 999.0) << k;
        }
    }
}

} // namespace
