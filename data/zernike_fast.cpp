// The fast Zernike path for up to 36 terms. A circle of pixels about a pixel
// centre is unchanged by the eight mirror maps (±x, ±y), (±y, ±x), so the
// polynomials are evaluated once per orbit of those maps:
//   axis orbit (k, 0) and diagonal orbit (k, k): four points,
//   off-axis orbit (i, j), 0 < j < i: eight points.
// With z = (dx + i·dy) / R, term k is its radial factor times Re or Im of
// z^m, and every mirror point is u·z or u·conj(z) with u one of 1, -1, i, -i,
// so its z^m is the representative's up to a sign and a cos/sin exchange.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/hooks.h"
#include "data/matrix_ops.h"
#include "data/parallel.h"
#include "data/zernike_internal.h"
#include "platform/state_reset.h"

zn_fast_state_t zn_fast = {};

namespace {

// Off-axis rings are taken ZN_RING_BLOCK at a time, column offsets j outer and
// rings inner, so that the points on columns cx ± i walk a few rows at a time
// instead of one page per step. Every orbit is still visited once.
constexpr int ZN_RING_BLOCK = 16;
constexpr int ZN_M = 6; // m = 0 .. 5

// The representative's ρ^m cos mθ and ρ^m sin mθ (index m; m = 0 gives 1 and 0).
struct zn_angular_t {
    double c[ZN_M];
    double s[ZN_M];
};

// The eight points of an orbit, in the order used throughout this file:
// same-sign points (i, j), (-i, -j), (j, i), (-j, -i), then the others
// (i, -j), (-i, j), (j, -i), (-j, i). A four-point orbit uses slots 0, 1, 6
// and 7, the four rotations of its representative.
struct zn_slot_t {
    int ii, ij; // dx = ii·i + ij·j
    int ji, jj; // dy = ji·i + jj·j
    int u;      // z_p = u · (z or conj z), u coded 0 → 1, 1 → i, 2 → -1, 3 → -i
    bool conj;
};

constexpr zn_slot_t zn_slots[8] = {
    {1, 0, 0, 1, 0, false}, {-1, 0, 0, -1, 2, false}, {0, 1, 1, 0, 1, true},   {0, -1, -1, 0, 3, true},
    {1, 0, 0, -1, 0, true}, {-1, 0, 0, 1, 2, true},   {0, 1, -1, 0, 3, false}, {0, -1, 1, 0, 1, false},
};
constexpr int zn_four_slots[4] = {0, 1, 6, 7};
constexpr int zn_eight_slots[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// ---- power tables (synthesis) ----

struct zn_power_t {
    double u;  // n / R
    double u2; // n² / radius2
    double u4; // n⁴ / radius2²
};

// Radii up to 32767 use the fixed table, so that the synthesis cannot fail
// there; a larger aperture grows the table through the hooks.
constexpr long ZN_POWERS_FIXED = 32768;
zn_power_t zn_powers_fixed[ZN_POWERS_FIXED];
zn_power_t* zn_powers = zn_powers_fixed;
long zn_powers_size = ZN_POWERS_FIXED;

[[maybe_unused]] const bool powers_registered = pf_state_register(
    "Zernike power table",
    [] {
        if (zn_powers != zn_powers_fixed)
            gl_FreeHook(zn_powers);
        zn_powers = zn_powers_fixed;
        zn_powers_size = ZN_POWERS_FIXED;
    },
    PF_STATE_HOOK_MEMORY);

// Fills entries 0 .. last for radius2, growing the table when needed.
err_code_t zn_power_tables(std::int32_t radius2, long last)
{
    if (last + 1 > zn_powers_size) {
        auto* grown =
            static_cast<zn_power_t*>(gl_MallocHook(sizeof(zn_power_t) * static_cast<std::size_t>(last + 1)));
        if (grown == nullptr)
            return ERR_NO_MEM;
        if (zn_powers != zn_powers_fixed)
            gl_FreeHook(zn_powers);
        zn_powers = grown;
        zn_powers_size = last + 1;
    }
    const double r2 = radius2;
    const double radius = std::sqrt(r2);
    for (long n = 0; n <= last; ++n) {
        const double n2 = static_cast<double>(n) * static_cast<double>(n);
        zn_powers[n] = zn_power_t{static_cast<double>(n) / radius, n2 / r2, n2 * n2 / (r2 * r2)};
    }
    return 0;
}

// The angular parts of the point (i, j) as polynomials in a = i / R, b = j / R.
inline zn_angular_t zn_angular_parts(long i, long j)
{
    const zn_power_t& p = zn_powers[i];
    const zn_power_t& q = zn_powers[j];
    const double a = p.u, b = q.u, a2 = p.u2, b2 = q.u2, a4 = p.u4, b4 = q.u4;
    zn_angular_t r;
    r.c[0] = 1.0;
    r.s[0] = 0.0;
    r.c[1] = a;
    r.s[1] = b;
    r.c[2] = a2 - b2;
    r.s[2] = 2.0 * a * b;
    r.c[3] = a * (a2 - 3.0 * b2);
    r.s[3] = b * (3.0 * a2 - b2);
    r.c[4] = a4 - 6.0 * a2 * b2 + b4;
    r.s[4] = 4.0 * a * b * (a2 - b2);
    r.c[5] = a * (a4 - 10.0 * a2 * b2 + 5.0 * b4);
    r.s[5] = b * (5.0 * a4 - 10.0 * a2 * b2 + b4);
    return r;
}

// The same parts by the multiple-angle recurrence on ρ cos θ = i / R and
// ρ sin θ = j / R: z^(m+1) = z^m · z, with no root or division per orbit.
inline zn_angular_t zn_angular_recurrence(long i, long j, double inv_radius)
{
    const double a1 = static_cast<double>(i) * inv_radius;
    const double b1 = static_cast<double>(j) * inv_radius;
    zn_angular_t a;
    a.c[0] = 1.0;
    a.s[0] = 0.0;
    for (int m = 1; m < ZN_M; ++m) {
        a.c[m] = a.c[m - 1] * a1 - a.s[m - 1] * b1;
        a.s[m] = a.s[m - 1] * a1 + a.c[m - 1] * b1;
    }
    return a;
}

// Σ c_k F_k per m and kind: the surface is Σ_m Kc_m·Re(z^m) + Ks_m·Im(z^m).
struct zn_weights_t {
    double kc[ZN_M];
    double ks[ZN_M];
};

template <int NT> inline zn_weights_t zn_weights(const double* coef, double c)
{
    double f[ZN_MAX_TERMS];
    zn_radial_parts(c, NT, f);
    zn_weights_t w = {};
    for (int k = 0; k < NT; ++k) {
        constexpr const zn_term_info_t* info = zn_term_info;
        (info[k].kind == ZN_SIN ? w.ks : w.kc)[info[k].m] += coef[k] * f[k];
    }
    return w;
}

// The surface at the eight (or four) points of an orbit, in slot order.
inline void zn_orbit_values(const zn_weights_t& w, const zn_angular_t& a, double v[8])
{
    // E_m = (Kc - i·Ks)·z^m and F_m = (Kc - i·Ks)·conj(z^m); the value at
    // u·z is Re(u^m E_m) summed over m, at u·conj(z) Re(u^m F_m).
    double er[4] = {}, ei[4] = {}, fr[4] = {}, fi[4] = {};
    for (int m = 0; m < ZN_M; ++m) {
        const double kc = w.kc[m], ks = w.ks[m], c = a.c[m], s = a.s[m];
        er[m & 3] += kc * c + ks * s;
        ei[m & 3] += kc * s - ks * c;
        fr[m & 3] += kc * c - ks * s;
        fi[m & 3] += -kc * s - ks * c;
    }
    const double e_odd = er[1] + er[3], f_odd = fr[1] + fr[3];
    v[0] = er[0] + er[2] + e_odd;
    v[1] = er[0] + er[2] - e_odd;
    v[2] = fr[0] - fr[2] - fi[1] + fi[3];
    v[3] = fr[0] - fr[2] + fi[1] - fi[3];
    v[4] = fr[0] + fr[2] + f_odd;
    v[5] = fr[0] + fr[2] - f_odd;
    v[6] = er[0] - er[2] + ei[1] - ei[3];
    v[7] = er[0] - er[2] - ei[1] + ei[3];
}

inline std::int32_t zn_round_half_away(double v) { return zn_saturate_i4(v >= 0.0 ? v + 0.5 : v - 0.5); }

// What the synthesis does with a surface value at a point: stores it, takes
// it from a valid value (zn_synth with subtract), or takes it from the value
// as mat_i4_subtract takes a surface matrix (zn_synth_remove).
enum zn_put_mode_t { ZN_PUT_STORE, ZN_PUT_SUBTRACT, ZN_PUT_REMOVE };

struct zn_synth_ctx_t {
    const zn_rows_t* rows;
    int width;
    int height;
    long cx;
    long cy;
    zn_put_mode_t mode;
    std::int32_t lo; // range of a removal's differences
    std::int32_t hi;
    std::uint32_t* out_of_range; // a removal's difference left [lo, hi]
};

// The rows and the range of a synthesis, held by value, and the removal's
// out-of-range flag as a local: the pixels written through them cannot
// alias them, so they stay in registers while many points are written.
struct zn_writer_t {
    zn_rows_t rows;
    long width;
    long height;
    std::int32_t lo;
    std::int32_t hi;
    std::uint32_t out_of_range;

    explicit zn_writer_t(const zn_synth_ctx_t& s)
        : rows(*s.rows), width(s.width), height(s.height), lo(s.lo), hi(s.hi), out_of_range(0)
    {
    }

    // The point (x, y) of the window; null outside it.
    std::int32_t* at(long x, long y) const
    {
        if (x < 0 || x >= width || y < 0 || y >= height)
            return nullptr;
        return rows.row(static_cast<int>(y)) + x;
    }

    // Writes the surface value v at p, which held `held`.
    template <zn_put_mode_t MODE> void write(std::int32_t* p, std::int32_t held, double v)
    {
        if constexpr (MODE == ZN_PUT_STORE) {
            *p = zn_round_half_away(v);
        } else if constexpr (MODE == ZN_PUT_REMOVE) {
            out_of_range |= mat_i4_subtract_pixel(held, zn_round_half_away(v), lo, hi);
            *p = held;
        } else if (held < BAD_DATA_I4) {
            *p = zn_subtract_i4(held, zn_round_half_away(v));
        }
    }

    template <zn_put_mode_t MODE> void put(long x, long y, double v)
    {
        std::int32_t* p = at(x, y);
        if (p != nullptr)
            write<MODE>(p, MODE == ZN_PUT_STORE ? 0 : *p, v);
    }
};

inline void zn_put(const zn_synth_ctx_t& s, long x, long y, double v)
{
    zn_writer_t w(s);
    if (s.mode == ZN_PUT_STORE)
        w.put<ZN_PUT_STORE>(x, y, v);
    else if (s.mode == ZN_PUT_REMOVE)
        w.put<ZN_PUT_REMOVE>(x, y, v);
    else
        w.put<ZN_PUT_SUBTRACT>(x, y, v);
    *s.out_of_range |= w.out_of_range;
}

inline void zn_put_orbit(const zn_synth_ctx_t& s, const int* slots, int count, long i, long j,
                         const double v[8])
{
    for (int n = 0; n < count; ++n) {
        const zn_slot_t& sl = zn_slots[slots[n]];
        zn_put(s, s.cx + sl.ii * i + sl.ij * j, s.cy + sl.ji * i + sl.jj * j, v[slots[n]]);
    }
}

// The magnitudes |d| of the offsets d in [lo, hi].
struct zn_span_t {
    long lo;
    long hi;
    bool contains(long v) const { return v >= lo && v <= hi; }
};

zn_span_t zn_abs_span(long lo, long hi)
{
    if (lo <= 0 && hi >= 0)
        return zn_span_t{0, std::max(-lo, hi)};
    return hi < 0 ? zn_span_t{-hi, -lo} : zn_span_t{lo, hi};
}

bool zn_abort_requested() { return gl_HostHooks.abort_check(0) != 0; }

// Largest a with a² <= rest (rest >= 0).
long long zn_isqrt(long long rest)
{
    long long a = static_cast<long long>(std::sqrt(static_cast<double>(rest)));
    while (a * a > rest)
        --a;
    while ((a + 1) * (a + 1) <= rest)
        ++a;
    return a;
}

// Largest dx² + dy² <= radius2 over the window's points, or -1 when none.
long long zn_max_aperture_d2(int width, int height, long cx, long cy, long long radius2)
{
    long long best = -1;
    for (long y = 0; y < height; ++y) {
        const long long dy = y - cy;
        const long long rest = radius2 - dy * dy;
        if (rest < 0)
            continue;
        const long long a = zn_isqrt(rest);
        const long long lo = std::max<long long>(-a, -cx);
        const long long hi = std::min<long long>(a, width - 1 - cx);
        if (lo > hi)
            continue;
        // The point farthest from the centre in [lo, hi] is one of its ends.
        const long long d2 = std::max(lo * lo, hi * hi) + dy * dy;
        best = std::max(best, d2);
    }
    return best;
}

// ---- fit ----

// Normal-matrix entries that a complete orbit touches: M[k][l] += F_k F_l g[gi].
// After summing over an orbit every cos-sin product vanishes, and a product
// of m and n survives only when 4 divides m + n or m - n.
struct zn_entry_t {
    int index; // k * 37 + l
    int k;
    int l;
    int g; // cos-cos: m_k * 6 + m_l; sin-sin: 36 + m_k * 6 + m_l
};

constexpr bool zn_entry_kept(int k, int l)
{
    const zn_term_info_t a = zn_term_info[k], b = zn_term_info[l];
    return (a.kind == ZN_SIN) == (b.kind == ZN_SIN) && ((a.m + b.m) % 4 == 0 || (a.m - b.m) % 4 == 0);
}

constexpr int zn_entry_count(int nterms)
{
    int n = 0;
    for (int k = 0; k < nterms; ++k)
        for (int l = 0; l <= k; ++l)
            n += zn_entry_kept(k, l) ? 1 : 0;
    return n;
}

template <int NT> constexpr std::array<zn_entry_t, zn_entry_count(NT)> zn_make_entries()
{
    std::array<zn_entry_t, zn_entry_count(NT)> e{};
    int n = 0;
    for (int k = 0; k < NT; ++k)
        for (int l = 0; l <= k; ++l)
            if (zn_entry_kept(k, l)) {
                const zn_term_info_t a = zn_term_info[k], b = zn_term_info[l];
                e[n++] =
                    zn_entry_t{k * ZN_MAX_TERMS + l, k, l, (a.kind == ZN_SIN ? 36 : 0) + a.m * ZN_M + b.m};
            }
    return e;
}

template <int NT> inline constexpr auto zn_entries = zn_make_entries<NT>();

// Orbit sums of products of angular parts, Σ_p A_α(p) A_β(p), for an orbit
// of `points` points: half the count times Re z^(m+n) (when 4 | m + n) plus
// (cos-cos) or minus (sin-sin) ρ^(2 min(m, n)) Re z^|m-n| (when 4 | m - n).
inline void zn_orbit_products(const zn_angular_t& a, double c, double points, double g[72])
{
    const double h = points / 2.0;
    const double x4 = a.c[4];
    const double x8 = a.c[4] * a.c[4] - a.s[4] * a.s[4];
    double cpow[ZN_M];
    cpow[0] = 1.0;
    for (int q = 1; q < ZN_M; ++q)
        cpow[q] = cpow[q - 1] * c;
    for (int m = 0; m < ZN_M; ++m) {
        for (int n = 0; n <= m; ++n) {
            double x = 0.0, y = 0.0;
            const int sum = m + n, diff = m - n;
            if (sum % 4 == 0)
                x = sum == 0 ? 1.0 : (sum == 4 ? x4 : x8);
            if (diff % 4 == 0)
                y = cpow[n] * (diff == 0 ? 1.0 : x4);
            g[m * ZN_M + n] = g[n * ZN_M + m] = h * (x + y);
            g[36 + m * ZN_M + n] = g[36 + n * ZN_M + m] = h * (y - x);
        }
    }
}

// z_p^m for one slot from the representative's z^m.
void zn_slot_angular(const zn_slot_t& sl, const zn_angular_t& a, double ac[ZN_M], double as[ZN_M])
{
    for (int m = 0; m < ZN_M; ++m) {
        const double c = a.c[m];
        const double s = sl.conj ? -a.s[m] : a.s[m];
        switch ((sl.u * m) & 3) {
        case 0:
            ac[m] = c;
            as[m] = s;
            break;
        case 1: // times i
            ac[m] = -s;
            as[m] = c;
            break;
        case 2:
            ac[m] = -c;
            as[m] = -s;
            break;
        default: // times -i
            ac[m] = s;
            as[m] = -c;
            break;
        }
    }
}

// Adds the sample points of one orbit to the normal equations.
template <int NT, bool EIGHT> void zn_fit_orbit(long i, long j)
{
    zn_fast_state_t& st = zn_fast;
    constexpr int count = EIGHT ? 8 : 4;
    constexpr const int* slots = EIGHT ? zn_eight_slots : zn_four_slots;
    std::int64_t t[8] = {};
    bool present[8] = {};
    int found = 0;
    for (int n = 0; n < count; ++n) {
        const zn_slot_t& sl = zn_slots[slots[n]];
        const long x = st.cx + sl.ii * i + sl.ij * j;
        const long y = st.cy + sl.ji * i + sl.jj * j;
        if (x < 0 || x >= st.width || y < 0 || y >= st.height)
            continue;
        const std::int32_t v = st.rows.row(static_cast<int>(y))[x];
        if (v >= BAD_DATA_I4)
            continue;
        t[slots[n]] = v;
        present[slots[n]] = true;
        ++found;
    }
    if (found == 0)
        return;

    double sum_t2 = 0.0;
    for (int n = 0; n < 8; ++n)
        sum_t2 += static_cast<double>(t[n]) * static_cast<double>(t[n]);
    st.sum_t2 += sum_t2;
    // The eight signed sums of the orbit (missing points count 0).
    const std::int64_t sum_p = t[0] + t[1] + t[2] + t[3];
    const std::int64_t sum_q = t[4] + t[5] + t[6] + t[7];
    const std::int64_t diff_same = t[0] + t[1] - t[2] - t[3];
    const std::int64_t diff_other = t[6] + t[7] - t[4] - t[5];
    const std::int64_t al = t[0] - t[1], be = t[7] - t[6], ga = t[4] - t[5], de = t[2] - t[3];
    const double wx_i = static_cast<double>(al + ga), wy_j = static_cast<double>(al - ga);
    const double wy_i = static_cast<double>(de + be), wx_j = static_cast<double>(de - be);
    const double pq = static_cast<double>(sum_p + sum_q), p_q = static_cast<double>(sum_p - sum_q);
    const double ds_do = static_cast<double>(diff_same - diff_other);
    const double ds_pl = static_cast<double>(diff_same + diff_other);

    const double c = static_cast<double>(i * i + j * j) / st.radius2;
    double f[ZN_MAX_TERMS];
    zn_radial_parts(c, NT, f);
    const zn_angular_t a = zn_angular_recurrence(i, j, st.inv_radius);

    // Σ t·A over the orbit per m and kind.
    double tc[ZN_M], ts[ZN_M];
    tc[0] = pq;
    ts[0] = 0.0;
    tc[1] = a.c[1] * wx_i + a.s[1] * wx_j;
    ts[1] = a.s[1] * wy_j + a.c[1] * wy_i;
    tc[2] = a.c[2] * ds_do;
    ts[2] = a.s[2] * p_q;
    tc[3] = a.c[3] * wx_i - a.s[3] * wx_j;
    ts[3] = a.s[3] * wy_j - a.c[3] * wy_i;
    tc[4] = a.c[4] * pq;
    ts[4] = a.s[4] * ds_pl;
    tc[5] = a.c[5] * wx_i + a.s[5] * wx_j;
    ts[5] = a.s[5] * wy_j + a.c[5] * wy_i;
    for (int k = 0; k < NT; ++k) {
        constexpr const zn_term_info_t* info = zn_term_info;
        st.rhs[k] += f[k] * (info[k].kind == ZN_SIN ? ts[info[k].m] : tc[info[k].m]);
    }

    double* m = st.normal;
    if (found == count) {
        double g[72];
        zn_orbit_products(a, c, count, g);
        // Straight-line updates with constant offsets, one per entry.
        constexpr const auto& e = zn_entries<NT>;
        [&]<std::size_t... E>(std::index_sequence<E...>)
        {
            ((m[e[E].index] += f[e[E].k] * f[e[E].l] * g[e[E].g]), ...);
        }
        (std::make_index_sequence<e.size()>{});
        return;
    }
    for (int n = 0; n < count; ++n) {
        const int sidx = slots[n];
        if (!present[sidx])
            continue;
        double ac[ZN_M], as[ZN_M], z[ZN_MAX_TERMS];
        zn_slot_angular(zn_slots[sidx], a, ac, as);
        for (int k = 0; k < NT; ++k) {
            const zn_term_info_t ti = zn_term_info[k];
            z[k] = f[k] * (ti.kind == ZN_SIN ? as[ti.m] : ac[ti.m]);
        }
        for (int k = 0; k < NT; ++k) {
            double* row = m + k * ZN_MAX_TERMS;
            for (int l = 0; l <= k; ++l)
                row[l] += z[k] * z[l];
        }
    }
}

template <int NT> err_code_t zn_fit_passes(int step)
{
    zn_fast_state_t& st = zn_fast;
    const long k_max = std::max(st.width, st.height);
    // No orbit beyond the window's largest offset from the centre has a point in it.
    const long reach = std::max({st.cx, st.width - 1 - st.cx, st.cy, st.height - 1 - st.cy});

    for (int diagonal = 0; diagonal < 2; ++diagonal) {
        if (zn_abort_requested())
            return ERR_HAVENROW_ABORTED;
        for (long k = 1; k <= std::min(k_max, reach); ++k)
            zn_fit_orbit<NT, false>(k, diagonal ? k : 0);
    }
    if (zn_abort_requested())
        return ERR_HAVENROW_ABORTED;
    // A block is ZN_RING_BLOCK steps of i, whether or not its rings reach a
    // point, so that the next block starts after it and no ring is polled twice.
    for (long i0 = 2; i0 <= k_max; i0 += static_cast<long>(ZN_RING_BLOCK) * step) {
        long rings[ZN_RING_BLOCK];
        int n = 0;
        for (long b = 0, i = i0; b < ZN_RING_BLOCK && i <= k_max; ++b, i += step) {
            if (zn_abort_requested())
                return ERR_HAVENROW_ABORTED;
            if (i <= reach)
                rings[n++] = i;
        }
        if (n == 0)
            continue;
        for (long j = 1; j < rings[n - 1]; j += step)
            for (int r = 0; r < n; ++r)
                if (j < rings[r])
                    zn_fit_orbit<NT, true>(rings[r], j);
    }
    return 0;
}

// How far the passes of a synthesis came: the first ring of the off-axis
// pass and the first k of the axis and the diagonal pass that an abort left
// out (one past the last when none did).
struct zn_reach_t {
    long ring_end;
    long axis_end;
    long diagonal_end;
};

// Off-axis orbits per thread below which one more thread does not pay.
constexpr long long ZN_SYNTH_ORBITS_PER_THREAD = 4096;
// More threads than this do not share one synthesis.
constexpr int ZN_SYNTH_MAX_THREADS = 64;

// Rings of the synthesis taken as one piece of work: every step of j
// reaches rows that no earlier step touched, and a wider block writes more
// of each such row at once.
constexpr int ZN_SYNTH_RING_BLOCK = 32;

// Steps of j of one piece of work, and the most blocks of rings that a
// synthesis can have: radius2 is an int32, so no ring lies past 46341.
constexpr long ZN_SYNTH_J_CHUNK = 32;
constexpr int ZN_SYNTH_MAX_BLOCKS = (46342 + ZN_SYNTH_RING_BLOCK - 1) / ZN_SYNTH_RING_BLOCK;

// Points of a row in one cache line, and the steps of j between asking for
// the points of a step and writing them.
constexpr long ZN_LINE_POINTS = 16;
constexpr long ZN_PREFETCH_STEPS = 6;

// A step j writes two rows that no earlier step touched (cy ± j, columns
// cx ± i0 .. i1, a line or two each); asking for them a few steps ahead lets
// the reads of the step find them in the cache.
void zn_prefetch_step(const zn_synth_ctx_t& s, long j, long i0, long i1)
{
    const long ahead = j + ZN_PREFETCH_STEPS;
    for (const long y : {s.cy - ahead, s.cy + ahead}) {
        if (y < 0 || y >= s.height)
            continue;
        const std::int32_t* row = s.rows->row(static_cast<int>(y));
        for (const long x : {s.cx - i1, s.cx - i1 + ZN_LINE_POINTS, s.cx + i0, s.cx + i0 + ZN_LINE_POINTS})
            if (x >= 0 && x < s.width)
                __builtin_prefetch(row + x, 1);
    }
}

// The rows cy ± i of the rings are walked a column per step; the next line
// of each is asked for a line's worth of steps before it is reached.
void zn_prefetch_columns(const zn_synth_ctx_t& s, long j, const long* rings, int n)
{
    for (int r = 0; r < n; ++r)
        for (const long y : {s.cy - rings[r], s.cy + rings[r]}) {
            if (y < 0 || y >= s.height)
                continue;
            const std::int32_t* row = s.rows->row(static_cast<int>(y));
            for (const long x : {s.cx - j, s.cx + j})
                if (x >= 0 && x < s.width)
                    __builtin_prefetch(row + x, 1);
        }
}

// The off-axis orbits of rings i0 .. i_end - 1 (at most ZN_SYNTH_RING_BLOCK)
// whose j lies in [j0, j1], j outer and rings inner as in the fit. Only
// orbits with a point in the window are written: (|dx|, |dy|) is (i, j) or
// (j, i), each within the window's range of offset magnitudes. For each j
// the surface of every ring's orbit is formed first, then written.
template <int NT, zn_put_mode_t MODE>
void zn_synth_ring_block(const zn_synth_ctx_t& s, const double* coef, double radius2, long long maxd, long i0,
                         long i_end, long j0, long j1, const zn_span_t& xs, const zn_span_t& ys)
{
    long rings[ZN_SYNTH_RING_BLOCK], j_lo[ZN_SYNTH_RING_BLOCK], j_hi[ZN_SYNTH_RING_BLOCK];
    int n = 0;
    long lo = i_end, hi = 0;
    for (long i = i0; i < i_end; ++i) {
        long a = i, b = 0;
        if (xs.contains(i)) {
            a = std::min(a, ys.lo);
            b = std::max(b, ys.hi);
        }
        if (ys.contains(i)) {
            a = std::min(a, xs.lo);
            b = std::max(b, xs.hi);
        }
        rings[n] = i;
        j_lo[n] = std::max(1L, a);
        j_hi[n] = std::min(i - 1, b);
        lo = std::min(lo, j_lo[n]);
        hi = std::max(hi, j_hi[n]);
        ++n;
    }
    lo = std::max(lo, j0);
    hi = std::min(hi, j1);
    double v[8][ZN_SYNTH_RING_BLOCK];
    std::int32_t* points[8 * ZN_SYNTH_RING_BLOCK];
    double values[8 * ZN_SYNTH_RING_BLOCK];
    std::int32_t held[8 * ZN_SYNTH_RING_BLOCK] = {};
    zn_writer_t out(s);
    for (long j = lo; j <= hi; ++j) {
        zn_prefetch_step(s, j, rings[0], rings[n - 1]);
        if (j % ZN_LINE_POINTS == 0)
            zn_prefetch_columns(s, j + ZN_LINE_POINTS, rings, n);
        for (int r = 0; r < n; ++r) {
            const long i = rings[r];
            // 64 bits: the squares of far offsets pass 2^31.
            const long long d2 = static_cast<long long>(i) * i + static_cast<long long>(j) * j;
            const zn_weights_t w = zn_weights<NT>(coef, static_cast<double>(d2) / radius2);
            double vr[8];
            zn_orbit_values(w, zn_angular_parts(i, j), vr);
            for (int p = 0; p < 8; ++p)
                v[p][r] = vr[p];
        }
        // The step's points are found, then read, then written: the points
        // on the rows cy ± i share a column, so their addresses agree in
        // their low bits, and a read that follows a write of such an address
        // waits for the write.
        int count = 0;
        for (int r = 0; r < n; ++r) {
            const long i = rings[r];
            const long long d2 = static_cast<long long>(i) * i + static_cast<long long>(j) * j;
            if (j < j_lo[r] || j > j_hi[r] || d2 > maxd)
                continue;
            for (int p = 0; p < 8; ++p) {
                const zn_slot_t& sl = zn_slots[p];
                std::int32_t* at = out.at(s.cx + sl.ii * i + sl.ij * j, s.cy + sl.ji * i + sl.jj * j);
                if (at == nullptr)
                    continue;
                points[count] = at;
                values[count] = v[p][r];
                ++count;
            }
        }
        if constexpr (MODE != ZN_PUT_STORE)
            for (int c = 0; c < count; ++c)
                held[c] = *points[c];
        for (int c = 0; c < count; ++c)
            out.write<MODE>(points[c], held[c], values[c]);
    }
    *s.out_of_range |= out.out_of_range;
}

// The off-axis, axis and diagonal passes of the synthesis; the centre is
// left to the caller.
template <int NT>
zn_reach_t zn_synth_passes(const zn_synth_ctx_t& s, const double* coef, double radius2, long long maxd,
                           long last, const zn_span_t& xs, const zn_span_t& ys)
{
    zn_reach_t reach{last + 1, last + 1, last + 1};
    // The rings are asked about first, in order, as if one at a time; those
    // before the first abort are then evaluated, ZN_SYNTH_RING_BLOCK rings to a
    // piece of work. Orbits write points of their own, so the pieces can
    // share threads; the outer, larger ones go first.
    for (long i = 2; i <= last; ++i)
        if (zn_abort_requested()) {
            reach.ring_end = i;
            break;
        }
    const long rings = std::max(reach.ring_end - 2, 0L);
    const int blocks = static_cast<int>((rings + ZN_SYNTH_RING_BLOCK - 1) / ZN_SYNTH_RING_BLOCK);
    // A piece of work is a block's orbits of ZN_SYNTH_J_CHUNK steps of j, so
    // that the pieces are about as large, whatever the block; first[b] is the
    // first piece of block b (the outermost block is 0).
    int first[ZN_SYNTH_MAX_BLOCKS + 1];
    first[0] = 0;
    for (int b = 0; b < blocks; ++b) {
        const long i_end = std::min(2 + static_cast<long>(blocks - b) * ZN_SYNTH_RING_BLOCK, reach.ring_end);
        first[b + 1] =
            first[b] + static_cast<int>((std::max(i_end - 2, 1L) + ZN_SYNTH_J_CHUNK - 1) / ZN_SYNTH_J_CHUNK);
    }
    const long long orbits = static_cast<long long>(rings) * rings / 2;
    const int threads = std::min(par_threads_for(orbits, ZN_SYNTH_ORBITS_PER_THREAD), ZN_SYNTH_MAX_THREADS);
    // Each thread's flag on a cache line of its own: the flag is written at
    // every point, and threads sharing a line would stall one another.
    struct alignas(64) zn_flag_t {
        std::uint32_t out_of_range;
    };
    zn_flag_t flags[ZN_SYNTH_MAX_THREADS] = {};
    par_for(first[blocks], threads, [&](int item, int slot) {
        zn_synth_ctx_t own = s;
        std::uint32_t out_of_range = 0;
        own.out_of_range = &out_of_range;
        const int b = static_cast<int>(std::upper_bound(first, first + blocks + 1, item) - first) - 1;
        const long i0 = 2 + static_cast<long>(blocks - 1 - b) * ZN_SYNTH_RING_BLOCK;
        const long i_end = std::min(i0 + ZN_SYNTH_RING_BLOCK, reach.ring_end);
        const long j0 = 1 + static_cast<long>(item - first[b]) * ZN_SYNTH_J_CHUNK;
        const long j1 = j0 + ZN_SYNTH_J_CHUNK - 1;
        if (s.mode == ZN_PUT_STORE)
            zn_synth_ring_block<NT, ZN_PUT_STORE>(own, coef, radius2, maxd, i0, i_end, j0, j1, xs, ys);
        else if (s.mode == ZN_PUT_REMOVE)
            zn_synth_ring_block<NT, ZN_PUT_REMOVE>(own, coef, radius2, maxd, i0, i_end, j0, j1, xs, ys);
        else
            zn_synth_ring_block<NT, ZN_PUT_SUBTRACT>(own, coef, radius2, maxd, i0, i_end, j0, j1, xs, ys);
        flags[slot].out_of_range |= out_of_range;
    });
    for (const zn_flag_t& flag : flags)
        *s.out_of_range |= flag.out_of_range;

    double v[8];
    for (int diagonal = 0; diagonal < 2; ++diagonal) {
        for (long k = 1; k <= last; ++k) {
            if (zn_abort_requested()) {
                (diagonal ? reach.diagonal_end : reach.axis_end) = k;
                break;
            }
            const long long d2 = (diagonal ? 2LL : 1LL) * k * k;
            if (d2 > maxd)
                continue;
            const long j = diagonal ? k : 0;
            const zn_weights_t w = zn_weights<NT>(coef, static_cast<double>(d2) / radius2);
            zn_orbit_values(w, zn_angular_parts(k, j), v);
            zn_put_orbit(s, zn_four_slots, 4, k, j, v);
        }
    }
    return reach;
}

} // namespace

namespace {

// The points of window row y within the aperture: columns [first, last]
// (window-relative; first > last when none).
struct zn_chord_t {
    long first;
    long last;
};

zn_chord_t zn_aperture_chord(const zn_synth_ctx_t& s, long y, long long radius2)
{
    const long long dy = y - s.cy;
    const long long rest = radius2 - dy * dy;
    if (rest < 0)
        return zn_chord_t{0, -1};
    const long long a = zn_isqrt(rest);
    return zn_chord_t{static_cast<long>(std::max<long long>(s.cx - a, 0)),
                      static_cast<long>(std::min<long long>(s.cx + a, s.width - 1))};
}

// A removal's surface has no data outside the aperture, so neither has the
// result there.
void zn_remove_outside(const zn_synth_ctx_t& s, long long radius2)
{
    // Rows are filled apart.
    constexpr std::int64_t ZN_FILL_POINTS_PER_THREAD = std::int64_t{1} << 20;
    par_for_bands(s.height, std::int64_t{s.width} * s.height, ZN_FILL_POINTS_PER_THREAD,
                  [&](int, std::int64_t from, std::int64_t to) {
                      for (long y = from; y < to; ++y) {
                          std::int32_t* row = s.rows->row(static_cast<int>(y));
                          const zn_chord_t c = zn_aperture_chord(s, y, radius2);
                          if (c.first > c.last) {
                              std::fill_n(row, s.width, BAD_DATA_I4);
                              continue;
                          }
                          std::fill_n(row, c.first, BAD_DATA_I4);
                          std::fill_n(row + c.last + 1, s.width - 1 - c.last, BAD_DATA_I4);
                      }
                  });
}

// After an abort, the aperture points whose orbits the passes left out: a
// stored surface has no data there, so a removal leaves none either.
void zn_remove_unreached(const zn_synth_ctx_t& s, long long radius2, const zn_reach_t& reach)
{
    for (long y = 0; y < s.height; ++y) {
        std::int32_t* row = s.rows->row(static_cast<int>(y));
        const zn_chord_t c = zn_aperture_chord(s, y, radius2);
        const long ay = std::labs(y - s.cy);
        for (long x = c.first; x <= c.last; ++x) {
            const long ax = std::labs(x - s.cx);
            const long i = std::max(ax, ay), j = std::min(ax, ay);
            const bool reached = i == 0 || (j == 0 ? i < reach.axis_end
                                                   : (j == i ? i < reach.diagonal_end : i < reach.ring_end));
            if (!reached)
                row[x] = BAD_DATA_I4;
        }
    }
}

err_code_t zn_synth_run(const zn_rows_t& rows, const wn_window_t& window, const double* coef, int nterms,
                        int cx, int cy, std::int32_t radius2, zn_put_mode_t mode, std::int32_t lo,
                        std::int32_t hi)
{
    const int width = window.width;
    const int height = window.height;
    if (radius2 < 0) {
        const int half = std::min(width, height) / 2;
        radius2 = half * half;
    }
    if (cx == -1 && cy == -1) {
        cx = window.x + ((width - 1) >> 1);
        cy = window.y + ((height - 1) >> 1);
    }
    std::uint32_t out_of_range = 0;
    const zn_synth_ctx_t s{
        &rows, width, height,       static_cast<long>(cx) - window.x, static_cast<long>(cy) - window.y, mode,
        lo,    hi,    &out_of_range};
    const long long maxd = zn_max_aperture_d2(width, height, s.cx, s.cy, radius2);
    if (maxd <= 0) {
        // Not even the centre is written: a stored surface has no data at all.
        if (mode == ZN_PUT_REMOVE)
            for (int y = 0; y < height; ++y)
                std::fill_n(rows.row(y), width, BAD_DATA_I4);
        return 0;
    }
    const long last = static_cast<long>(std::sqrt(static_cast<double>(maxd))) + 1;
    const err_code_t rc = zn_power_tables(radius2, last);
    if (rc != 0)
        return rc;
    if (mode == ZN_PUT_REMOVE)
        zn_remove_outside(s, radius2);
    const zn_span_t xs = zn_abs_span(-s.cx, width - 1 - s.cx);
    const zn_span_t ys = zn_abs_span(-s.cy, height - 1 - s.cy);
    // Coefficients past the term count are 0, so the group that holds the
    // last term decides how much is evaluated.
    zn_reach_t reach;
    if (nterms <= 4)
        reach = zn_synth_passes<4>(s, coef, radius2, maxd, last, xs, ys);
    else if (nterms <= 9)
        reach = zn_synth_passes<9>(s, coef, radius2, maxd, last, xs, ys);
    else if (nterms <= 16)
        reach = zn_synth_passes<16>(s, coef, radius2, maxd, last, xs, ys);
    else if (nterms <= 25)
        reach = zn_synth_passes<25>(s, coef, radius2, maxd, last, xs, ys);
    else
        reach = zn_synth_passes<36>(s, coef, radius2, maxd, last, xs, ys);
    double f[ZN_MAX_TERMS];
    zn_radial_parts(0.0, nterms, f);
    double centre = 0.0;
    for (int k = 0; k < nterms; ++k)
        if (zn_term_info[k].kind == ZN_RADIAL)
            centre += coef[k] * f[k];
    zn_put(s, s.cx, s.cy, centre);
    if (mode != ZN_PUT_REMOVE)
        return 0;
    if (reach.ring_end <= last || reach.axis_end <= last || reach.diagonal_end <= last)
        zn_remove_unreached(s, radius2, reach);
    return out_of_range != 0 ? ERR_SUBTRACT_OVERFLOW : 0;
}

} // namespace

err_code_t zn_synth_fast(const zn_rows_t& rows, const wn_window_t& window, const double* coef, int nterms,
                         int cx, int cy, std::int32_t radius2, bool subtract)
{
    return zn_synth_run(rows, window, coef, nterms, cx, cy, radius2,
                        subtract ? ZN_PUT_SUBTRACT : ZN_PUT_STORE, 0, 0);
}

err_code_t zn_remove_fast(const zn_rows_t& rows, const wn_window_t& window, const double* coef, int nterms,
                          int cx, int cy, std::int32_t radius2, std::int32_t lo, std::int32_t hi)
{
    return zn_synth_run(rows, window, coef, nterms, cx, cy, radius2, ZN_PUT_REMOVE, lo, hi);
}

err_code_t zn_fit_fast(int step)
{
    if (step < 1)
        step = 1;
    zn_fast.sum_t2 = 0.0;
    zn_fast.inv_radius = zn_fast.radius2 > 0 ? 1.0 / std::sqrt(static_cast<double>(zn_fast.radius2)) : 0.0;
    switch (zn_fast.nterms) {
    case 3:
        return zn_fit_passes<3>(step);
    case 4:
        return zn_fit_passes<4>(step);
    case 9:
        return zn_fit_passes<9>(step);
    case 16:
        return zn_fit_passes<16>(step);
    case 25:
        return zn_fit_passes<25>(step);
    default:
        return zn_fit_passes<36>(step);
    }
}

namespace {

// Values of the search per thread below which one more thread does not
// pay.
constexpr std::int64_t ZN_RADIUS_VALUES_PER_THREAD = std::int64_t{1} << 20;

// The largest squared distance from (cx, cy) of a row's outermost valid
// points, over rows [from, to) of the window. A row whose farthest point
// could not beat the best found so far is skipped.
long long zn_max_valid_radius2_of_rows(int width, int cx, int cy, const zn_rows_t& rows, int from, int to)
{
    long long best = 0;
    const long long half = width / 2;
    for (int y = from; y < to; ++y) {
        const long long dy = y - cy;
        if (best >= dy * dy + half * half)
            continue;
        const std::int32_t* row = rows.row(y);
        int left = 0;
        while (left < width && row[left] >= BAD_DATA_I4)
            ++left;
        if (left == width)
            continue;
        int right = width - 1;
        while (row[right] >= BAD_DATA_I4)
            --right;
        const long long dl = cx - left, dr = right - cx;
        best = std::max(best, std::max(dl * dl, dr * dr) + dy * dy);
    }
    return best;
}

} // namespace

std::int32_t zn_max_valid_radius2(int height, int width, int cx, int cy, const zn_rows_t& rows)
{
    // Bands of rows are searched apart: the largest distance does not
    // depend on how the rows were shared out.
    long long best[PAR_MAX_BANDS] = {};
    const int bands = par_for_bands(height, std::int64_t{width} * height, ZN_RADIUS_VALUES_PER_THREAD,
                                    [&](int band, std::int64_t from, std::int64_t to) {
                                        best[band] = zn_max_valid_radius2_of_rows(width, cx, cy, rows,
                                                                                  static_cast<int>(from),
                                                                                  static_cast<int>(to));
                                    });
    return static_cast<std::int32_t>(*std::max_element(best, best + bands));
}

err_code_t zn_solve_orders(double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], long* npoints)
{
    double* m = zn_fast.normal;
    for (int k = 0; k < ZN_MAX_TERMS; ++k)
        for (int l = k + 1; l < ZN_MAX_TERMS; ++l)
            m[k * ZN_MAX_TERMS + l] = m[l * ZN_MAX_TERMS + k];
    *npoints = static_cast<long>(m[0]);
    const int order = zn_terms_to_order(zn_fast.nterms);
    for (int o = 0; o <= order; ++o) {
        if (zn_abort_requested())
            return ERR_HAVENROW_ABORTED;
        const int n = zn_order_to_terms(o);
        // Fewer points than terms cannot give a unique solution, whatever
        // the rounding leaves on the pivots.
        if (*npoints < n)
            return ERR_NO_UNIQUE_SOLUTION;
        double x[ZN_MAX_TERMS] = {};
        const err_code_t rc = zn_solve(n, ZN_MAX_TERMS, m, x, zn_fast.rhs);
        if (rc != 0)
            return rc;
        std::copy(x, x + ZN_MAX_TERMS, solutions[o]);
        rms[o] = zn_order_rms(zn_fast.sum_t2, x, zn_fast.rhs, n, *npoints);
    }
    return 0;
}
