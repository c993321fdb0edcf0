// The general Zernike path: all 37 terms point by point, from cached polar
// tables of the pixel offsets, so that no square root or division is taken
// per point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/hooks.h"
#include "data/zernike_internal.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) &&                                        \
    (defined(__GNUC__) || defined(__clang__))
// Windows is left out on purpose: its ABI does not keep the stack aligned for
// spilled 256- and 512-bit registers in code built by GCC.
#define ZN_X86_KERNELS 1
#include <immintrin.h>
#endif

zn_polar_state_t zn_polar = {};

namespace {

// ---- term evaluation ----

// Writes terms 1 .. N - 1 (N = 4 also serves 3 terms) at a point given by ρ
// and the cosine and sine of its angle.
template <int N> inline void zn_terms_at(double rho, double c, double s, double* z)
{
    const double r2 = rho * rho;
    z[1] = rho * c;
    z[2] = rho * s;
    z[3] = 2.0 * r2 - 1.0;
    if constexpr (N > 4) {
        const double c2 = 2.0 * c * c - 1.0;
        const double s2 = 2.0 * c * s;
        z[4] = r2 * c2;
        z[5] = r2 * s2;
        const double f6 = 3.0 * r2 - 2.0;
        z[6] = f6 * z[1];
        z[7] = f6 * z[2];
        z[8] = (6.0 * r2 - 6.0) * r2 + 1.0;
        if constexpr (N > 9) {
            const double r3 = r2 * rho;
            z[9] = r3 * ((4.0 * c * c - 3.0) * c);
            z[10] = r3 * ((3.0 - 4.0 * s * s) * s);
            const double f11 = 4.0 * r2 - 3.0;
            z[11] = f11 * z[4];
            z[12] = f11 * z[5];
            const double f13 = (10.0 * r2 - 12.0) * r2 + 3.0;
            z[13] = f13 * z[1];
            z[14] = f13 * z[2];
            z[15] = ((20.0 * r2 - 30.0) * r2 + 12.0) * r2 - 1.0;
            if constexpr (N > 16) {
                const double r4 = r2 * r2;
                const double c4 = 1.0 - 8.0 * c * c * s * s;
                const double s4 = 4.0 * c * s * c2;
                z[16] = r4 * c4;
                z[17] = r4 * s4;
                const double f18 = 5.0 * r2 - 4.0;
                z[18] = f18 * z[9];
                z[19] = f18 * z[10];
                const double f20 = (15.0 * r2 - 20.0) * r2 + 6.0;
                z[20] = f20 * z[4];
                z[21] = f20 * z[5];
                const double f22 = ((35.0 * r2 - 60.0) * r2 + 30.0) * r2 - 4.0;
                z[22] = f22 * z[1];
                z[23] = f22 * z[2];
                z[24] = (((70.0 * r2 - 140.0) * r2 + 90.0) * r2 - 20.0) * r2 + 1.0;
                if constexpr (N > 25) {
                    const double r5 = r4 * rho;
                    z[25] = r5 * (c4 * c - s4 * s);
                    z[26] = r5 * (s4 * c + c4 * s);
                    const double f27 = 6.0 * r2 - 5.0;
                    z[27] = f27 * z[16];
                    z[28] = f27 * z[17];
                    const double f29 = (21.0 * r2 - 30.0) * r2 + 10.0;
                    z[29] = f29 * z[9];
                    z[30] = f29 * z[10];
                    const double f31 = ((56.0 * r2 - 105.0) * r2 + 60.0) * r2 - 10.0;
                    z[31] = f31 * z[4];
                    z[32] = f31 * z[5];
                    const double f33 = (((126.0 * r2 - 280.0) * r2 + 210.0) * r2 - 60.0) * r2 + 5.0;
                    z[33] = f33 * z[1];
                    z[34] = f33 * z[2];
                    z[35] = ((((252.0 * r2 - 630.0) * r2 + 560.0) * r2 - 210.0) * r2 + 30.0) * r2 - 1.0;
                    if constexpr (N > 36)
                        z[36] = (((((924.0 * r2 - 2772.0) * r2 + 3150.0) * r2 - 1680.0) * r2 + 420.0) * r2 -
                                 42.0) *
                                    r2 +
                                1.0;
                }
            }
        }
    }
}

// The current point of zn_polar.
template <int N> inline void zn_eval_current(double* z)
{
    const zn_polar_entry_t& p = zn_polar.cur_table_row[zn_polar.cur_col->abs];
    zn_terms_at<N>(p.r * zn_polar.inv_radius, zn_polar.cur_col->k * p.inv_r, zn_polar.cur_row->k * p.inv_r,
                   z);
}

// ---- normal-matrix accumulation ----

// Points are gathered in blocks; each block's term vectors (one row of
// ZN_PAD doubles per point, zero beyond the term count) then update the
// lower triangle of the padded normal matrix in one symmetric rank-k step.
constexpr int ZN_PAD = 40;
constexpr int ZN_BLOCK = 64;

alignas(64) double zn_block_z[ZN_BLOCK * ZN_PAD];
double zn_block_t[ZN_BLOCK];
alignas(64) double zn_normal_pad[ZN_PAD * ZN_PAD];
double zn_rhs_pad[ZN_PAD];

// General-fit work arrays.
double zn_normal[ZN_MAX_TERMS * ZN_MAX_TERMS];
double zn_rhs[ZN_MAX_TERMS];
double zn_solution[ZN_MAX_TERMS];

using zn_rank_fn = void (*)(const double* z, int count, int nterms, double* m);

void zn_rank_update_plain(const double* z, int count, int nterms, double* m)
{
    for (int p = 0; p < count; ++p) {
        const double* zp = z + p * ZN_PAD;
        for (int k = 0; k < nterms; ++k) {
            const double zk = zp[k];
            double* row = m + k * ZN_PAD;
            for (int l = 0; l <= k; ++l)
                row[l] += zk * zp[l];
        }
    }
}

#ifdef ZN_X86_KERNELS

// Tiles of 8 rows by 8 columns, one 512-bit accumulator per row.
__attribute__((target("avx512f"))) void zn_rank_update_avx512(const double* z, int count, int nterms,
                                                              double* m)
{
    const int tiles = (nterms + 7) / 8;
    for (int kt = 0; kt < tiles; ++kt) {
        const double* zk = z + kt * 8;
        for (int lt = 0; lt <= kt; ++lt) {
            __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd(), a2 = _mm512_setzero_pd();
            __m512d a3 = _mm512_setzero_pd(), a4 = _mm512_setzero_pd(), a5 = _mm512_setzero_pd();
            __m512d a6 = _mm512_setzero_pd(), a7 = _mm512_setzero_pd();
            const double* zl = z + lt * 8;
            for (int p = 0; p < count; ++p) {
                const int o = p * ZN_PAD;
                const __m512d v = _mm512_load_pd(zl + o);
                a0 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 0]), v, a0);
                a1 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 1]), v, a1);
                a2 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 2]), v, a2);
                a3 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 3]), v, a3);
                a4 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 4]), v, a4);
                a5 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 5]), v, a5);
                a6 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 6]), v, a6);
                a7 = _mm512_fmadd_pd(_mm512_set1_pd(zk[o + 7]), v, a7);
            }
            double* t = m + (kt * 8) * ZN_PAD + lt * 8;
            const __m512d acc[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
            for (int r = 0; r < 8; ++r)
                _mm512_store_pd(t + r * ZN_PAD, _mm512_add_pd(_mm512_load_pd(t + r * ZN_PAD), acc[r]));
        }
    }
}

// Tiles of 4 rows by 8 columns, two 256-bit accumulators per row.
__attribute__((target("avx2,fma"))) void zn_rank_update_avx2(const double* z, int count, int nterms,
                                                             double* m)
{
    const int tiles = (nterms + 3) / 4;
    for (int kt = 0; kt < tiles; ++kt) {
        const double* zk = z + kt * 4;
        for (int lt = 0; lt * 8 <= kt * 4 + 3; ++lt) {
            __m256d a0 = _mm256_setzero_pd(), b0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
            __m256d b1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), b2 = _mm256_setzero_pd();
            __m256d a3 = _mm256_setzero_pd(), b3 = _mm256_setzero_pd();
            const double* zl = z + lt * 8;
            for (int p = 0; p < count; ++p) {
                const int o = p * ZN_PAD;
                const __m256d v = _mm256_load_pd(zl + o);
                const __m256d w = _mm256_load_pd(zl + o + 4);
                __m256d k = _mm256_broadcast_sd(zk + o + 0);
                a0 = _mm256_fmadd_pd(k, v, a0);
                b0 = _mm256_fmadd_pd(k, w, b0);
                k = _mm256_broadcast_sd(zk + o + 1);
                a1 = _mm256_fmadd_pd(k, v, a1);
                b1 = _mm256_fmadd_pd(k, w, b1);
                k = _mm256_broadcast_sd(zk + o + 2);
                a2 = _mm256_fmadd_pd(k, v, a2);
                b2 = _mm256_fmadd_pd(k, w, b2);
                k = _mm256_broadcast_sd(zk + o + 3);
                a3 = _mm256_fmadd_pd(k, v, a3);
                b3 = _mm256_fmadd_pd(k, w, b3);
            }
            double* t = m + (kt * 4) * ZN_PAD + lt * 8;
            const __m256d lo[4] = {a0, a1, a2, a3};
            const __m256d hi[4] = {b0, b1, b2, b3};
            for (int r = 0; r < 4; ++r) {
                double* row = t + r * ZN_PAD;
                _mm256_store_pd(row, _mm256_add_pd(_mm256_load_pd(row), lo[r]));
                _mm256_store_pd(row + 4, _mm256_add_pd(_mm256_load_pd(row + 4), hi[r]));
            }
        }
    }
}

#endif

zn_rank_fn zn_pick_rank_update()
{
#ifdef ZN_X86_KERNELS
    if (__builtin_cpu_supports("avx512f"))
        return zn_rank_update_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return zn_rank_update_avx2;
#endif
    return zn_rank_update_plain;
}

void zn_flush_block(int count, int nterms, double* sum_t2)
{
    static const zn_rank_fn rank_update = zn_pick_rank_update();
    rank_update(zn_block_z, count, nterms, zn_normal_pad);
    for (int p = 0; p < count; ++p) {
        const double t = zn_block_t[p];
        const double* zp = zn_block_z + p * ZN_PAD;
        *sum_t2 += t * t;
        for (int k = 0; k < ZN_PAD; ++k)
            zn_rhs_pad[k] += t * zp[k];
    }
}

// Sums the normal equations of every valid point of the window except the
// centre pixel; returns S = Σ t².
template <int N> double zn_accumulate(const zn_rows_t& rows, int width, int height, int cx, int cy)
{
    std::memset(zn_block_z, 0, sizeof zn_block_z);
    std::memset(zn_normal_pad, 0, sizeof zn_normal_pad);
    std::memset(zn_rhs_pad, 0, sizeof zn_rhs_pad);
    double sum_t2 = 0.0;
    int count = 0;
    for (int y = 0; y < height; ++y) {
        const std::int32_t* row = rows.row(y);
        const zn_offset_entry_t* dy = zn_polar.row_map + y;
        const zn_polar_entry_t* table_row = zn_polar.table + static_cast<long>(dy->abs) * zn_polar.ncols;
        for (int x = 0; x < width; ++x) {
            const std::int32_t t = row[x];
            if (t >= BAD_DATA_I4 || (x == cx && y == cy))
                continue;
            const zn_offset_entry_t* dx = zn_polar.col_map + x;
            const zn_polar_entry_t& p = table_row[dx->abs];
            double* z = zn_block_z + count * ZN_PAD;
            z[0] = 1.0;
            zn_terms_at<N>(p.r * zn_polar.inv_radius, dx->k * p.inv_r, dy->k * p.inv_r, z);
            zn_block_t[count] = t;
            if (++count == ZN_BLOCK) {
                zn_flush_block(count, N, &sum_t2);
                count = 0;
            }
        }
    }
    zn_flush_block(count, N, &sum_t2);
    return sum_t2;
}

} // namespace

// ---- polar tables ----

void zn_polar_reset()
{
    gl_FreeHook(zn_polar.table);
    gl_FreeHook(zn_polar.offsets);
    const long builds = zn_polar.builds;
    zn_polar = zn_polar_state_t{};
    zn_polar.builds = builds;
}

err_code_t zn_polar_tables(long height, long width, long cx, long cy)
{
    const long need_cols = std::max(width - cx, cx) + 1;
    const long need_rows = std::max(height - cy, cy) + 1;
    if (zn_polar.table == nullptr || need_cols > zn_polar.ncols || need_rows > zn_polar.nrows) {
        const long ncols = std::max(zn_polar.ncols, need_cols);
        const long nrows = std::max(zn_polar.nrows, need_rows);
        gl_FreeHook(zn_polar.table);
        zn_polar.table = nullptr;
        const double entries = static_cast<double>(ncols) * static_cast<double>(nrows);
        if (entries * sizeof(zn_polar_entry_t) >=
            static_cast<double>(std::numeric_limits<std::size_t>::max())) {
            zn_polar_reset();
            return ERR_NO_MEM;
        }
        auto* table = static_cast<zn_polar_entry_t*>(gl_MallocHook(
            static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows) * sizeof(zn_polar_entry_t)));
        if (table == nullptr) {
            zn_polar_reset();
            return ERR_NO_MEM;
        }
        for (long j = 0; j < nrows; ++j) {
            zn_polar_entry_t* row = table + j * ncols;
            for (long i = 0; i < ncols; ++i) {
                const double r = std::sqrt(static_cast<double>(i * i + j * j));
                row[i] = zn_polar_entry_t{r, r > 0.0 ? 1.0 / r : 0.0};
            }
        }
        zn_polar.table = table;
        zn_polar.ncols = ncols;
        zn_polar.nrows = nrows;
        ++zn_polar.builds;
    }

    const long size = std::max(zn_polar.nrows, zn_polar.ncols) * 2 + 1;
    if (zn_polar.offsets == nullptr || size > zn_polar.size) {
        gl_FreeHook(zn_polar.offsets);
        zn_polar.offsets = nullptr;
        auto* offsets = static_cast<zn_offset_entry_t*>(
            gl_MallocHook(static_cast<std::size_t>(size) * sizeof(zn_offset_entry_t)));
        if (offsets == nullptr) {
            zn_polar_reset();
            return ERR_NO_MEM;
        }
        for (long i = 0; i < size; ++i) {
            const long k = i - size / 2;
            offsets[i] = zn_offset_entry_t{static_cast<std::int32_t>(k < 0 ? -k : k), static_cast<double>(k)};
        }
        zn_polar.offsets = offsets;
        zn_polar.size = size;
    }
    zn_polar.row_map = zn_polar.offsets + (zn_polar.size / 2 - cy);
    zn_polar.col_map = zn_polar.offsets + (zn_polar.size / 2 - cx);
    return 0;
}

// ---- evaluators ----

void zn_eval_4(double* z) { zn_eval_current<4>(z); }
void zn_eval_9(double* z) { zn_eval_current<9>(z); }
void zn_eval_16(double* z) { zn_eval_current<16>(z); }
void zn_eval_25(double* z) { zn_eval_current<25>(z); }
void zn_eval_36(double* z) { zn_eval_current<36>(z); }
void zn_eval_37(double* z) { zn_eval_current<37>(z); }

const zn_eval_fn zn_eval_table[ZN_ORDERS] = {zn_eval_4,  zn_eval_4,  zn_eval_9, zn_eval_16,
                                             zn_eval_25, zn_eval_36, zn_eval_37};

// ---- fit ----

err_code_t zn_fit_general_sums(const mat_i4_t* matrix, const wn_window_t* window,
                               double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], int cx,
                               int cy, double radius2, int nterms, long* npoints)
{
    const int order = zn_terms_to_order(nterms);
    if (order < 0 || zn_order_to_terms(order) != nterms)
        return ERR_BAD_PARAM;
    zn_polar.inv_radius = radius2 > 0.0 ? 1.0 / std::sqrt(radius2) : 0.0;
    const err_code_t rc = zn_polar_tables(window->height, window->width, cx, cy);
    if (rc != 0)
        return rc;

    const zn_rows_t rows = zn_window_rows(matrix, window);
    const int w = window->width;
    const int h = window->height;
    double sum_t2 = 0.0;
    switch (order) {
    case 0:
    case 1:
        sum_t2 = zn_accumulate<4>(rows, w, h, cx, cy);
        break;
    case 2:
        sum_t2 = zn_accumulate<9>(rows, w, h, cx, cy);
        break;
    case 3:
        sum_t2 = zn_accumulate<16>(rows, w, h, cx, cy);
        break;
    case 4:
        sum_t2 = zn_accumulate<25>(rows, w, h, cx, cy);
        break;
    case 5:
        sum_t2 = zn_accumulate<36>(rows, w, h, cx, cy);
        break;
    default:
        sum_t2 = zn_accumulate<37>(rows, w, h, cx, cy);
        break;
    }
    std::copy(zn_rhs_pad, zn_rhs_pad + ZN_MAX_TERMS, zn_rhs);
    for (int k = 0; k < ZN_MAX_TERMS; ++k)
        for (int l = 0; l < ZN_MAX_TERMS; ++l)
            zn_normal[k * ZN_MAX_TERMS + l] =
                l <= k ? zn_normal_pad[k * ZN_PAD + l] : zn_normal_pad[l * ZN_PAD + k];

    *npoints = static_cast<long>(zn_normal[0]);
    if (*npoints < nterms)
        return ERR_NO_UNIQUE_SOLUTION;

    err_code_t status = 0;
    for (int o = 0; o < ZN_ORDERS; ++o) {
        std::fill(solutions[o], solutions[o] + ZN_MAX_TERMS, 0.0);
        rms[o] = 0.0;
    }
    for (int o = 0; o <= order; ++o) {
        const int n = zn_order_to_terms(o);
        std::fill(zn_solution, zn_solution + ZN_MAX_TERMS, 0.0);
        status = zn_solve(n, ZN_MAX_TERMS, zn_normal, zn_solution, zn_rhs);
        rms[o] = zn_order_rms(sum_t2, zn_solution, zn_rhs, n, *npoints);
        std::copy(zn_solution, zn_solution + n, solutions[o]);
    }
    return status;
}

err_code_t zn_fit_general(const mat_i4_t* matrix, const wn_window_t* window, int center_x, int center_y,
                          int step, int nterms, zn_fit_t* fit, zn_coefs_t* coefs, zn_seidel_t* seidel)
{
    err_code_t rc = zn_check_fit_args(matrix, window, nterms);
    if (rc != 0)
        return rc;
    const zn_fit_geometry_t g = zn_fit_geometry(matrix, window);
    double solutions[ZN_ORDERS][ZN_MAX_TERMS];
    double rms[ZN_ORDERS];
    long npoints = 0;
    rc = zn_fit_general_sums(matrix, window, solutions, rms, g.cx, g.cy, g.radius2, nterms, &npoints);
    if (rc != 0)
        return rc;
    zn_write_records(nterms, window, g, center_x, center_y, step, npoints, solutions, rms, fit, coefs,
                     seidel);
    return 0;
}

// ---- synthesis ----

err_code_t zn_synth_general(mat_i4_t* matrix, const zn_coefs_t* coefs, bool subtract)
{
    const int n = std::clamp<int>(coefs->nterms, 3, ZN_MAX_TERMS);
    if (!subtract)
        zn_fill_bad(matrix);
    const wn_window_t& window = matrix->window;
    const int width = window.width;
    const int height = window.height;
    const double radius2 = coefs->radius2 < 0
                               ? static_cast<double>(std::min(width, height)) * std::min(width, height) * 0.25
                               : static_cast<double>(coefs->radius2);
    long cx = width / 2;
    long cy = height / 2;
    if (coefs->center_x >= 0 && coefs->center_y >= 0) {
        cx = coefs->center_x - window.x;
        cy = coefs->center_y - window.y;
    }
    const double radius = std::sqrt(radius2);
    // With a zero radius only the centre lies in the aperture; it gets ρ = 0.
    zn_polar.inv_radius = radius > 0.0 ? 1.0 / radius : 0.0;
    const err_code_t rc = zn_polar_tables(height, width, cx, cy);
    if (rc != 0)
        return rc;

    double z[ZN_MAX_TERMS] = {};
    z[0] = 1.0;
    const zn_eval_fn eval = zn_eval_table[zn_terms_to_order(n)];
    const zn_rows_t rows = zn_window_rows(matrix, &window);
    for (int y = 0; y < height; ++y) {
        std::int32_t* row = rows.row(y);
        zn_polar.cur_row = zn_polar.row_map + y;
        zn_polar.cur_table_row = zn_polar.table + static_cast<long>(zn_polar.cur_row->abs) * zn_polar.ncols;
        for (int x = 0; x < width; ++x) {
            zn_polar.cur_col = zn_polar.col_map + x;
            if (zn_polar.cur_table_row[zn_polar.cur_col->abs].r > radius)
                continue;
            if (subtract && row[x] >= BAD_DATA_I4)
                continue;
            eval(z);
            double v = 0.0;
            for (int k = 0; k < n; ++k)
                v += coefs->coef[k] * z[k];
            // Truncated toward zero, unlike the fast path's rounding.
            const std::int32_t value = zn_saturate_i4(v);
            row[x] = subtract ? zn_subtract_i4(row[x], value) : value;
        }
    }
    return 0;
}
