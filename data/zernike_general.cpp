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
#include "platform/vector_kernels.h"

// Vector kernels for x86 processors with AVX2 or AVX-512, chosen at run time.
#if PF_WIDE_VECTOR_KERNELS
#define ZN_VECTOR_KERNELS 1
#endif

zn_polar_state_t zn_polar = {};

namespace {

// ---- term evaluation ----

// Writes terms 1 .. N - 1 (N = 4 also serves 3 terms) at a point given by ρ
// and the cosine and sine of its angle. T is double, or a vector of doubles
// that evaluates several points at once.
template <int N, class T> ZN_INLINE void zn_terms_at(const T& rho, const T& c, const T& s, T* z)
{
    const T r2 = rho * rho;
    z[1] = rho * c;
    z[2] = rho * s;
    z[3] = 2.0 * r2 - 1.0;
    if constexpr (N > 4) {
        const T c2 = 2.0 * c * c - 1.0;
        const T s2 = 2.0 * c * s;
        z[4] = r2 * c2;
        z[5] = r2 * s2;
        const T f6 = 3.0 * r2 - 2.0;
        z[6] = f6 * z[1];
        z[7] = f6 * z[2];
        z[8] = (6.0 * r2 - 6.0) * r2 + 1.0;
        if constexpr (N > 9) {
            const T r3 = r2 * rho;
            z[9] = r3 * ((4.0 * c * c - 3.0) * c);
            z[10] = r3 * ((3.0 - 4.0 * s * s) * s);
            const T f11 = 4.0 * r2 - 3.0;
            z[11] = f11 * z[4];
            z[12] = f11 * z[5];
            const T f13 = (10.0 * r2 - 12.0) * r2 + 3.0;
            z[13] = f13 * z[1];
            z[14] = f13 * z[2];
            z[15] = ((20.0 * r2 - 30.0) * r2 + 12.0) * r2 - 1.0;
            if constexpr (N > 16) {
                const T r4 = r2 * r2;
                const T c4 = 1.0 - 8.0 * c * c * s * s;
                const T s4 = 4.0 * c * s * c2;
                z[16] = r4 * c4;
                z[17] = r4 * s4;
                const T f18 = 5.0 * r2 - 4.0;
                z[18] = f18 * z[9];
                z[19] = f18 * z[10];
                const T f20 = (15.0 * r2 - 20.0) * r2 + 6.0;
                z[20] = f20 * z[4];
                z[21] = f20 * z[5];
                const T f22 = ((35.0 * r2 - 60.0) * r2 + 30.0) * r2 - 4.0;
                z[22] = f22 * z[1];
                z[23] = f22 * z[2];
                z[24] = (((70.0 * r2 - 140.0) * r2 + 90.0) * r2 - 20.0) * r2 + 1.0;
                if constexpr (N > 25) {
                    const T r5 = r4 * rho;
                    z[25] = r5 * (c4 * c - s4 * s);
                    z[26] = r5 * (s4 * c + c4 * s);
                    const T f27 = 6.0 * r2 - 5.0;
                    z[27] = f27 * z[16];
                    z[28] = f27 * z[17];
                    const T f29 = (21.0 * r2 - 30.0) * r2 + 10.0;
                    z[29] = f29 * z[9];
                    z[30] = f29 * z[10];
                    const T f31 = ((56.0 * r2 - 105.0) * r2 + 60.0) * r2 - 10.0;
                    z[31] = f31 * z[4];
                    z[32] = f31 * z[5];
                    const T f33 = (((126.0 * r2 - 280.0) * r2 + 210.0) * r2 - 60.0) * r2 + 5.0;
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
    zn_terms_at<N, double>(p.r * zn_polar.inv_radius, zn_polar.cur_col->k * p.inv_r,
                           zn_polar.cur_row->k * p.inv_r, z);
}

// ---- normal-matrix accumulation ----

// The points of a block are gathered first (ρ, cos θ, sin θ and the value);
// their term vectors are then formed several points at a time, one row per
// term (term-major), and the lower triangle of Σ Z_k Z_l is summed in tiles
// of term pairs, each pair keeping one partial sum per vector lane. The value
// rides along as row 37, so the same sums give b_k = Σ t Z_k and S = Σ t².
constexpr int ZN_PAD = 40;
constexpr int ZN_T_ROW = ZN_MAX_TERMS;
constexpr int ZN_ROWS = ZN_MAX_TERMS + 1; // the terms and the value
constexpr int ZN_BLOCK = 128;
constexpr int ZN_MAX_LANES = 8;

alignas(64) double zn_in_rho[ZN_BLOCK];
alignas(64) double zn_in_c[ZN_BLOCK];
alignas(64) double zn_in_s[ZN_BLOCK];
alignas(64) double zn_in_t[ZN_BLOCK];
alignas(64) double zn_zt[ZN_PAD][ZN_BLOCK];
alignas(64) double zn_lanes[ZN_PAD * ZN_PAD * ZN_MAX_LANES];

// General-fit work arrays.
double zn_normal[ZN_MAX_TERMS * ZN_MAX_TERMS];
double zn_rhs[ZN_MAX_TERMS];
double zn_solution[ZN_MAX_TERMS];

template <class T> ZN_INLINE void zn_load(T& v, const double* p) { std::memcpy(&v, p, sizeof v); }
template <class T> ZN_INLINE void zn_store(double* p, const T& v) { std::memcpy(p, &v, sizeof v); }

// Pairs (k0 .. k0 + TR - 1) x (l0 .. l0 + TC - 1) over the first `chunks` vectors of the block.
template <class T, int TR, int TC> ZN_INLINE void zn_tile(int k0, int l0, int chunks)
{
    constexpr int W = sizeof(T) / sizeof(double);
    T acc[TR][TC];
    ZN_UNROLL
    for (int r = 0; r < TR; ++r) {
        ZN_UNROLL
        for (int c = 0; c < TC; ++c)
            zn_load(acc[r][c], &zn_lanes[((k0 + r) * ZN_PAD + l0 + c) * W]);
    }
    for (int q = 0; q < chunks; ++q) {
        T zk[TR], zl[TC];
        ZN_UNROLL
        for (int r = 0; r < TR; ++r)
            zn_load(zk[r], &zn_zt[k0 + r][q * W]);
        ZN_UNROLL
        for (int c = 0; c < TC; ++c)
            zn_load(zl[c], &zn_zt[l0 + c][q * W]);
        ZN_UNROLL
        for (int r = 0; r < TR; ++r) {
            ZN_UNROLL
            for (int c = 0; c < TC; ++c)
                acc[r][c] += zk[r] * zl[c];
        }
    }
    ZN_UNROLL
    for (int r = 0; r < TR; ++r) {
        ZN_UNROLL
        for (int c = 0; c < TC; ++c)
            zn_store(&zn_lanes[((k0 + r) * ZN_PAD + l0 + c) * W], acc[r][c]);
    }
}

// Evaluates the block's `count` gathered points and adds their products.
template <int N, class T, int TR, int TC> ZN_INLINE void zn_block_update(int count)
{
    constexpr int W = sizeof(T) / sizeof(double);
    const int chunks = (count + W - 1) / W;
    for (int q = 0; q < chunks; ++q) {
        T rho, c, s, t;
        zn_load(rho, zn_in_rho + q * W);
        zn_load(c, zn_in_c + q * W);
        zn_load(s, zn_in_s + q * W);
        zn_load(t, zn_in_t + q * W);
        T z[ZN_MAX_TERMS];
        zn_terms_at<N, T>(rho, c, s, z);
        ZN_UNROLL
        for (int k = 1; k < N; ++k)
            zn_store(&zn_zt[k][q * W], z[k]);
        zn_store(&zn_zt[ZN_T_ROW][q * W], t);
    }
    // Lanes past the last point contribute nothing.
    for (int p = count; p < chunks * W; ++p)
        for (int k = 0; k < ZN_ROWS; ++k)
            zn_zt[k][p] = 0.0;
    static_assert(ZN_ROWS % 2 == 0 && (TR == 2 || (TR == 4 && ZN_ROWS % 4 == 2)));
    int k0 = 0;
    for (; k0 + TR <= ZN_ROWS; k0 += TR)
        for (int l0 = 0; l0 <= k0 + TR - 1; l0 += TC)
            zn_tile<T, TR, TC>(k0, l0, chunks);
    // The last two rows (the value's among them) as a narrower tile.
    if (k0 < ZN_ROWS)
        for (int l0 = 0; l0 <= k0 + 1; l0 += TC)
            zn_tile<T, 2, TC>(k0, l0, chunks);
    // Row 0 (the constant term) is restored for the next block's full lanes.
    for (int p = count; p < chunks * W; ++p)
        zn_zt[0][p] = 1.0;
}

using zn_update_fn = void (*)(int count);

#if defined(__GNUC__) || defined(__clang__)
constexpr int ZN_PLAIN_LANES = 2;
// Two lanes: what every 64-bit target of these compilers offers (SSE2, NEON).
typedef double zn_v2_t __attribute__((vector_size(16)));
template <int N> void zn_update_plain(int count) { zn_block_update<N, zn_v2_t, 2, 4>(count); }
#else
constexpr int ZN_PLAIN_LANES = 1;
template <int N> void zn_update_plain(int count) { zn_block_update<N, double, 2, 2>(count); }
#endif

#ifdef ZN_VECTOR_KERNELS
typedef double zn_v4_t __attribute__((vector_size(32)));
typedef double zn_v8_t __attribute__((vector_size(64)));

template <int N> __attribute__((target("avx2,fma"))) void zn_update_avx2(int count)
{
    zn_block_update<N, zn_v4_t, 2, 4>(count);
}

template <int N> __attribute__((target("avx512f"))) void zn_update_avx512(int count)
{
    zn_block_update<N, zn_v8_t, 4, 4>(count);
}
#endif

zn_kernel_t zn_best_kernel()
{
#ifdef ZN_VECTOR_KERNELS
    if (__builtin_cpu_supports("avx512f"))
        return ZN_KERNEL_AVX512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return ZN_KERNEL_AVX2;
#endif
    return ZN_KERNEL_PLAIN;
}

zn_kernel_t zn_kernel = ZN_KERNEL_AUTO;

template <int N> zn_update_fn zn_pick_update(int* lanes)
{
    if (zn_kernel == ZN_KERNEL_AUTO)
        zn_kernel = zn_best_kernel();
#ifdef ZN_VECTOR_KERNELS
    if (zn_kernel == ZN_KERNEL_AVX512) {
        *lanes = 8;
        return zn_update_avx512<N>;
    }
    if (zn_kernel == ZN_KERNEL_AVX2) {
        *lanes = 4;
        return zn_update_avx2<N>;
    }
#endif
    *lanes = ZN_PLAIN_LANES;
    return zn_update_plain<N>;
}

// Sums the normal equations of every valid point of the window except the
// centre pixel into zn_normal, zn_rhs and the returned S = Σ t².
template <int N> double zn_accumulate(const zn_rows_t& rows, int width, int height, int cx, int cy)
{
    int lanes = 1;
    const zn_update_fn update = zn_pick_update<N>(&lanes);
    std::memset(zn_zt, 0, sizeof zn_zt);
    std::fill(zn_zt[0], zn_zt[0] + ZN_BLOCK, 1.0);
    std::memset(zn_lanes, 0, sizeof zn_lanes);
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
            zn_in_rho[count] = p.r * zn_polar.inv_radius;
            zn_in_c[count] = dx->k * p.inv_r;
            zn_in_s[count] = dy->k * p.inv_r;
            zn_in_t[count] = t;
            if (++count == ZN_BLOCK) {
                update(count);
                count = 0;
            }
        }
    }
    if (count > 0)
        update(count);

    // Lanes are summed once at the end; the order differs from a point-by-point
    // sum only by rounding.
    double sums[ZN_ROWS][ZN_ROWS] = {};
    for (int k = 0; k < ZN_ROWS; ++k)
        for (int l = 0; l <= k; ++l) {
            const double* lane = &zn_lanes[(k * ZN_PAD + l) * lanes];
            double v = 0.0;
            for (int w = 0; w < lanes; ++w)
                v += lane[w];
            sums[k][l] = v;
        }
    for (int k = 0; k < ZN_MAX_TERMS; ++k) {
        zn_rhs[k] = sums[ZN_T_ROW][k];
        for (int l = 0; l < ZN_MAX_TERMS; ++l)
            zn_normal[k * ZN_MAX_TERMS + l] = l <= k ? sums[k][l] : sums[l][k];
    }
    return sums[ZN_T_ROW][ZN_T_ROW];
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

bool zn_use_kernel(zn_kernel_t kernel)
{
    if (kernel == ZN_KERNEL_AUTO || kernel == ZN_KERNEL_PLAIN) {
        zn_kernel = kernel;
        return true;
    }
#ifdef ZN_VECTOR_KERNELS
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if ((kernel == ZN_KERNEL_AVX2 && avx2) ||
        (kernel == ZN_KERNEL_AVX512 && __builtin_cpu_supports("avx512f"))) {
        zn_kernel = kernel;
        return true;
    }
#endif
    return false;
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
