// The term evaluation and the block update of the general Zernike fit, as
// templates that each kernel file compiles for its own instruction set.
//
// Everything here has internal linkage on purpose: a copy compiled for one
// instruction set must never be merged by the linker with another file's
// copy and then run on a processor that lacks those instructions. For the
// same reason the kernels call nothing from the standard library: its
// inline functions are shared between files (unoptimised builds keep them
// out of line).
#pragma once

#include "data/zernike_kernel.h"

namespace {

// Terms 1 .. NT - 1 at a point given by ρ and the cosine and sine of its
// angle; out(k, value) receives each. NT ends a group of terms (4, 9, 16, 25,
// 36 or 37); a shorter count computes the same leading terms the same way.
template <int NT, class Out> inline void zn_terms_at(double rho, double c, double s, Out out)
{
    static_assert(NT == 4 || NT == 9 || NT == 16 || NT == 25 || NT == 36 || NT == ZN_MAX_TERMS);
    const double r2 = rho * rho;
    const double z1 = rho * c;
    const double z2 = rho * s;
    out(1, z1);
    out(2, z2);
    out(3, 2.0 * r2 - 1.0);
    if constexpr (NT <= 4)
        return;
    const double c2 = 2.0 * c * c - 1.0;
    const double s2 = 2.0 * c * s;
    const double z4 = r2 * c2;
    const double z5 = r2 * s2;
    out(4, z4);
    out(5, z5);
    const double f6 = 3.0 * r2 - 2.0;
    out(6, f6 * z1);
    out(7, f6 * z2);
    out(8, (6.0 * r2 - 6.0) * r2 + 1.0);
    if constexpr (NT <= 9)
        return;
    const double r3 = r2 * rho;
    const double z9 = r3 * ((4.0 * c * c - 3.0) * c);
    const double z10 = r3 * ((3.0 - 4.0 * s * s) * s);
    out(9, z9);
    out(10, z10);
    const double f11 = 4.0 * r2 - 3.0;
    out(11, f11 * z4);
    out(12, f11 * z5);
    const double f13 = (10.0 * r2 - 12.0) * r2 + 3.0;
    out(13, f13 * z1);
    out(14, f13 * z2);
    out(15, ((20.0 * r2 - 30.0) * r2 + 12.0) * r2 - 1.0);
    if constexpr (NT <= 16)
        return;
    const double r4 = r2 * r2;
    const double c4 = 1.0 - 8.0 * c * c * s * s;
    const double s4 = 4.0 * c * s * c2;
    const double z16 = r4 * c4;
    const double z17 = r4 * s4;
    out(16, z16);
    out(17, z17);
    const double f18 = 5.0 * r2 - 4.0;
    out(18, f18 * z9);
    out(19, f18 * z10);
    const double f20 = (15.0 * r2 - 20.0) * r2 + 6.0;
    out(20, f20 * z4);
    out(21, f20 * z5);
    const double f22 = ((35.0 * r2 - 60.0) * r2 + 30.0) * r2 - 4.0;
    out(22, f22 * z1);
    out(23, f22 * z2);
    out(24, (((70.0 * r2 - 140.0) * r2 + 90.0) * r2 - 20.0) * r2 + 1.0);
    if constexpr (NT <= 25)
        return;
    const double r5 = r4 * rho;
    out(25, r5 * (c4 * c - s4 * s));
    out(26, r5 * (s4 * c + c4 * s));
    const double f27 = 6.0 * r2 - 5.0;
    out(27, f27 * z16);
    out(28, f27 * z17);
    const double f29 = (21.0 * r2 - 30.0) * r2 + 10.0;
    out(29, f29 * z9);
    out(30, f29 * z10);
    const double f31 = ((56.0 * r2 - 105.0) * r2 + 60.0) * r2 - 10.0;
    out(31, f31 * z4);
    out(32, f31 * z5);
    const double f33 = (((126.0 * r2 - 280.0) * r2 + 210.0) * r2 - 60.0) * r2 + 5.0;
    out(33, f33 * z1);
    out(34, f33 * z2);
    out(35, ((((252.0 * r2 - 630.0) * r2 + 560.0) * r2 - 210.0) * r2 + 30.0) * r2 - 1.0);
    if constexpr (NT <= 36)
        return;
    out(36, (((((924.0 * r2 - 2772.0) * r2 + 3150.0) * r2 - 1680.0) * r2 + 420.0) * r2 - 42.0) * r2 + 1.0);
}

// Adds Σ z_k z_l over the points of the block to the lane sums of entry
// (k, l): point p goes to lane p mod ZN_LANES, and each lane grows point by
// point in the order of the points. The loop over the lanes is what the
// compiler turns into vector instructions of whatever width the file is
// compiled for.
// With l = 0 (the constant term, 1 at every point and 0 past the last) the
// product is z_k itself, exactly, so the multiplication is left out.
template <bool CONSTANT> inline void zn_add_products(zn_block_t* b, int k, int l)
{
    double acc[ZN_LANES];
    double* lanes = &b->lanes[zn_entry(k, l) * ZN_LANES];
    for (int w = 0; w < ZN_LANES; ++w)
        acc[w] = lanes[w];
    const double* zk = b->z[k];
    const double* zl = b->z[l];
    for (int q = 0; q < ZN_BLOCK; q += ZN_LANES)
        for (int w = 0; w < ZN_LANES; ++w)
            acc[w] += CONSTANT ? zk[q + w] : zk[q + w] * zl[q + w];
    for (int w = 0; w < ZN_LANES; ++w)
        lanes[w] = acc[w];
}

// Row 0 of the block's terms is 1, rows 1 .. 36 the terms and row 37 the
// value at each point; the points past `count` get 0 in every row.
inline void zn_block_terms(zn_block_t* b, int count)
{
    // Every slot is evaluated (fixed bounds, so the loop runs in vectors);
    // what the slots past the last point held is overwritten below. The
    // centre is never gathered and the gather pads with (1, 0), so r is at
    // least 1 and the division needs no test (which would keep it out of
    // vectors where lanes cannot be masked).
    for (int p = 0; p < ZN_BLOCK; ++p) {
        const double dx = b->dx[p];
        const double dy = b->dy[p];
        const double r = __builtin_sqrt(dx * dx + dy * dy);
        const double inv_r = 1.0 / r;
        b->z[0][p] = 1.0;
        zn_terms_at<ZN_MAX_TERMS>(r * b->inv_radius, dx * inv_r, dy * inv_r,
                                  [b, p](int k, double v) { b->z[k][p] = v; });
        b->z[ZN_T_ROW][p] = b->t[p];
    }
    // A block is always summed whole (the loops then have fixed bounds);
    // the points past the last one add exact zeros.
    for (int k = 0; k < ZN_ROWS; ++k)
        for (int p = count; p < ZN_BLOCK; ++p)
            b->z[k][p] = 0.0;
}

// The reference accumulation: one entry at a time.
inline void zn_update(zn_block_t* b, int count)
{
    zn_block_terms(b, count);
    for (int k = 0; k < ZN_ROWS; ++k) {
        zn_add_products<true>(b, k, 0);
        for (int l = 1; l <= k; ++l)
            zn_add_products<false>(b, k, l);
    }
}

// ---- register tiles (wide kernels) ----

// Vectors of 4 and 8 doubles; the kernel files choose the one that matches
// their registers.
typedef double zn_v4_t __attribute__((vector_size(32)));
typedef double zn_v8_t __attribute__((vector_size(64)));

template <class V> inline V zn_vload(const double* at)
{
    V v;
    __builtin_memcpy(&v, at, sizeof v);
    return v;
}

template <class V> inline void zn_vstore(double* at, V v) { __builtin_memcpy(at, &v, sizeof v); }

// The entries (k0 + i, l0 + j) of a KR x LR tile of the triangle (only
// j <= i on the diagonal, where l0 = k0), for the lanes lane0 .. lane0 + W - 1:
// their sums stay in registers over the whole block, so each step loads a
// row's terms once for the whole tile instead of twice per entry. Each lane
// still grows point by point, acc + z_k z_l (acc + z_k for the constant
// term, column 0 when LZERO), exactly as zn_add_products does it.
template <class V, int KR, int LR, bool DIAG, bool LZERO>
inline void zn_tile(zn_block_t* b, int k0, int l0, int lane0)
{
    static_assert(!DIAG || KR == LR);
    V acc[KR][LR] = {};
#pragma GCC unroll 16
    for (int i = 0; i < KR; ++i)
#pragma GCC unroll 16
        for (int j = 0; j < LR; ++j)
            if (!DIAG || j <= i)
                acc[i][j] = zn_vload<V>(&b->lanes[zn_entry(k0 + i, l0 + j) * ZN_LANES + lane0]);
    for (int q = lane0; q < ZN_BLOCK; q += ZN_LANES) {
        V zk[KR];
        V zl[LR];
#pragma GCC unroll 16
        for (int i = 0; i < KR; ++i)
            zk[i] = zn_vload<V>(&b->z[k0 + i][q]);
#pragma GCC unroll 16
        for (int j = 0; j < LR; ++j)
            zl[j] = DIAG ? zk[j] : zn_vload<V>(&b->z[l0 + j][q]);
#pragma GCC unroll 16
        for (int i = 0; i < KR; ++i)
#pragma GCC unroll 16
            for (int j = 0; j < LR; ++j) {
                if (DIAG && j > i)
                    continue;
                if (LZERO && j == 0)
                    acc[i][j] += zk[i];
                else
                    acc[i][j] += zk[i] * zl[j];
            }
    }
#pragma GCC unroll 16
    for (int i = 0; i < KR; ++i)
#pragma GCC unroll 16
        for (int j = 0; j < LR; ++j)
            if (!DIAG || j <= i)
                zn_vstore<V>(&b->lanes[zn_entry(k0 + i, l0 + j) * ZN_LANES + lane0], acc[i][j]);
}

// The triangle cut into tiles of G rows by G rows (the last tile row holds
// the two rows left over), for vectors V of the lanes.
template <class V, int G> inline void zn_update_tiled(zn_block_t* b, int count)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    static_assert(ZN_LANES % W == 0 && ZN_ROWS % G == 2);
    constexpr int full = ZN_ROWS / G;
    constexpr int rest = ZN_ROWS % G;
    zn_block_terms(b, count);
    for (int lane0 = 0; lane0 < ZN_LANES; lane0 += W) {
        zn_tile<V, G, G, true, true>(b, 0, 0, lane0);
        for (int a = 1; a < full; ++a) {
            zn_tile<V, G, G, false, true>(b, a * G, 0, lane0);
            for (int c = 1; c < a; ++c)
                zn_tile<V, G, G, false, false>(b, a * G, c * G, lane0);
            zn_tile<V, G, G, true, false>(b, a * G, a * G, lane0);
        }
        zn_tile<V, rest, G, false, true>(b, full * G, 0, lane0);
        for (int c = 1; c < full; ++c)
            zn_tile<V, rest, G, false, false>(b, full * G, c * G, lane0);
        zn_tile<V, rest, rest, true, false>(b, full * G, full * G, lane0);
    }
}

constexpr zn_kernel_set_t zn_kernel_set(zn_kernel_t kind, pf_cpu_feature_t needs, zn_update_fn update)
{
    return zn_kernel_set_t{kind, needs, update};
}

} // namespace
