// The accumulation kernels of the general Zernike fit: what the fit and the
// kernels share. Each kernel is compiled from the same templates for one
// instruction set; the wide ones visit the normal-matrix entries in another
// order (a tile at a time), but every lane sum sees the same floating-point
// operations in the same order, so the fit does not depend on the processor
// or on the build.
#pragma once

#include <span>

#include "data/zernike.h"
#include "platform/cpu.h"

// Points gathered before their term vectors are formed.
constexpr int ZN_BLOCK = 128;
// Partial sums per normal-matrix entry: point p of the fit always goes to
// lane p mod ZN_LANES, whatever the width of the processor's vectors.
constexpr int ZN_LANES = 8;
static_assert(ZN_BLOCK % ZN_LANES == 0);
// Rows of a block: the terms, then the value t (so the same sums give
// b_k = Σ t Z_k and S = Σ t²).
constexpr int ZN_T_ROW = ZN_MAX_TERMS;
constexpr int ZN_ROWS = ZN_MAX_TERMS + 1;

// Index of entry (k, l), l <= k, of the lower triangle, row after row.
// Internal linkage, like everything the kernel files compile for their own
// instruction sets.
static constexpr int zn_entry(int k, int l) { return k * (k + 1) / 2 + l; }

struct zn_block_t {
    // Gathered points: the offsets from the centre (whole numbers) and the
    // value; 1 / R of the aperture.
    alignas(64) double dx[ZN_BLOCK];
    alignas(64) double dy[ZN_BLOCK];
    alignas(64) double t[ZN_BLOCK];
    double inv_radius;
    // Term-major values of the block, row 0 the constant term.
    alignas(64) double z[ZN_ROWS][ZN_BLOCK];
    // Lane sums of the lower triangle, entry (k, l), l <= k, at
    // zn_entry(k, l) * ZN_LANES.
    alignas(64) double lanes[ZN_ROWS * (ZN_ROWS + 1) / 2 * ZN_LANES];
};

// Adds the block's first `count` points, all 37 terms, to its lane sums.
using zn_update_fn = void (*)(zn_block_t* block, int count);

enum zn_kernel_t { ZN_KERNEL_AUTO, ZN_KERNEL_PLAIN, ZN_KERNEL_AVX2, ZN_KERNEL_AVX512 };

struct zn_kernel_set_t {
    zn_kernel_t kind;
    pf_cpu_feature_t needs;
    zn_update_fn update;
};

// Baseline instructions only; every build holds it.
extern const zn_kernel_set_t zn_kernel_plain;
// The wider kernels of this build, widest first (none where the build has none).
std::span<const zn_kernel_set_t* const> zn_wide_kernels();
