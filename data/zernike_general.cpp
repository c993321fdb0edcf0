// The general Zernike path: all 37 terms point by point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/hooks.h"
#include "data/matrix_ops.h"
#include "data/parallel.h"
#include "data/zernike_internal.h"
#include "data/zernike_kernel_impl.h"
#include "platform/state_reset.h"

namespace {

// ---- normal-matrix accumulation ----

// The points are gathered a block at a time; a kernel forms their term
// vectors and adds the products to per-lane partial sums (zernike_kernel.h).
//
// The window is cut into bands of ZN_BAND_ROWS rows. Each band is summed on
// its own from zero, its lanes added up in one fixed order, and the bands'
// sums are added in band order. The cut depends on the window alone, so the
// sums come out the same, bit for bit, whether one thread takes every band
// or several threads share them.
constexpr int ZN_BAND_ROWS = 64;
// Entries (k, l), l <= k, of the lower triangle of the rows' products.
constexpr int ZN_ENTRIES = ZN_ROWS * (ZN_ROWS + 1) / 2;
// Window points per thread below which one more thread does not pay.
constexpr std::int64_t ZN_POINTS_PER_THREAD = 65536;

// The calling thread's block; the others take theirs from the hooks.
zn_block_t zn_block;

// General-fit work arrays.
double zn_normal[ZN_MAX_TERMS * ZN_MAX_TERMS];
double zn_rhs[ZN_MAX_TERMS];
double zn_solution[ZN_MAX_TERMS];

const zn_kernel_set_t* zn_kernel = nullptr; // null: the best one, chosen on first use

[[maybe_unused]] const bool kernel_registered = pf_state_register(
    "Zernike kernel choice", [] { zn_kernel = nullptr; }, PF_STATE_SETTINGS);

const zn_kernel_set_t* zn_find_kernel(zn_kernel_t kind)
{
    if (kind == ZN_KERNEL_PLAIN)
        return &zn_kernel_plain;
    for (const zn_kernel_set_t* k : zn_wide_kernels())
        if ((kind == ZN_KERNEL_AUTO || k->kind == kind) && pf_cpu_has(k->needs))
            return k;
    return kind == ZN_KERNEL_AUTO ? &zn_kernel_plain : nullptr;
}

struct zn_bands_t {
    zn_rows_t rows;
    int width;
    int height;
    int cx;
    int cy;
    double inv_radius;
    zn_update_fn update;
};

// Sums every valid point of one band except the centre pixel, with b as
// scratch; out receives the band's entries.
void zn_sum_band(const zn_bands_t& job, int band, zn_block_t& b, double out[ZN_ENTRIES])
{
    std::memset(b.lanes, 0, sizeof b.lanes);
    b.inv_radius = job.inv_radius;
    const int y_end = std::min(job.height, (band + 1) * ZN_BAND_ROWS);
    int count = 0;
    for (int y = band * ZN_BAND_ROWS; y < y_end; ++y) {
        const std::int32_t* row = job.rows.row(y);
        const double dy = y - job.cy;
        for (int x = 0; x < job.width; ++x) {
            const std::int32_t t = row[x];
            if (t >= BAD_DATA_I4 || (x == job.cx && y == job.cy))
                continue;
            b.dx[count] = x - job.cx;
            b.dy[count] = dy;
            b.t[count] = t;
            if (++count == ZN_BLOCK) {
                job.update(&b, count);
                count = 0;
            }
        }
    }
    if (count > 0) {
        // The slots past the last point are evaluated too (and then left
        // out): give them a harmless offset.
        std::fill(b.dx + count, b.dx + ZN_BLOCK, 1.0);
        std::fill(b.dy + count, b.dy + ZN_BLOCK, 0.0);
        job.update(&b, count);
    }

    // The lanes of each entry are added in one fixed order.
    for (int e = 0; e < ZN_ENTRIES; ++e) {
        const double* lane = &b.lanes[e * ZN_LANES];
        double v = 0.0;
        for (int w = 0; w < ZN_LANES; ++w)
            v += lane[w];
        out[e] = v;
    }
}

// A window has at most this many bands.
constexpr int ZN_MAX_BANDS = (32767 + ZN_BAND_ROWS - 1) / ZN_BAND_ROWS;

// The bands with the most points first, so that the last ones that the
// threads take are short and they finish together. The points of a band's
// first, middle and last rows stand for its own. Which thread sums a band,
// and when, does not change the sums.
void zn_band_order(const zn_bands_t& job, int bands, int order[ZN_MAX_BANDS])
{
    int weight[ZN_MAX_BANDS];
    for (int band = 0; band < bands; ++band) {
        const int y0 = band * ZN_BAND_ROWS;
        const int y1 = std::min(job.height, y0 + ZN_BAND_ROWS) - 1;
        int valid = 0;
        for (const int y : {y0, (y0 + y1) / 2, y1}) {
            const std::int32_t* row = job.rows.row(y);
            for (int x = 0; x < job.width; ++x)
                valid += row[x] < BAD_DATA_I4 ? 1 : 0;
        }
        weight[band] = valid;
        order[band] = band;
    }
    std::sort(order, order + bands,
              [&weight](int a, int b) { return weight[a] > weight[b] || (weight[a] == weight[b] && a < b); });
}

// What the threads of a shared accumulation write: a block each (past the
// caller's) and the entries of every band. Taken through the hooks; when
// they cannot be had, one thread does the whole job.
class zn_shared_sums_t {
  public:
    zn_shared_sums_t(int bands, int threads)
    {
        if (threads < 2 || bands < 2)
            return;
        threads = std::min(threads, bands);
        band_sums_ = static_cast<double*>(
            gl_MallocHook(sizeof(double) * ZN_ENTRIES * static_cast<std::size_t>(bands)));
        if (band_sums_ == nullptr)
            return;
        raw_blocks_ = static_cast<unsigned char*>(
            gl_MallocHook(sizeof(zn_block_t) * static_cast<std::size_t>(threads - 1) + alignof(zn_block_t)));
        if (raw_blocks_ == nullptr)
            return;
        const auto at = reinterpret_cast<std::uintptr_t>(raw_blocks_);
        const std::uintptr_t aligned =
            (at + alignof(zn_block_t) - 1) / alignof(zn_block_t) * alignof(zn_block_t);
        blocks_ = reinterpret_cast<zn_block_t*>(raw_blocks_ + (aligned - at));
        threads_ = threads;
    }
    ~zn_shared_sums_t()
    {
        if (raw_blocks_ != nullptr)
            gl_FreeHook(raw_blocks_);
        if (band_sums_ != nullptr)
            gl_FreeHook(band_sums_);
    }
    zn_shared_sums_t(const zn_shared_sums_t&) = delete;
    zn_shared_sums_t& operator=(const zn_shared_sums_t&) = delete;

    int threads() const { return threads_; }
    zn_block_t& block(int slot) { return slot == 0 ? zn_block : blocks_[slot - 1]; }
    double* band(int band) { return band_sums_ + static_cast<std::ptrdiff_t>(band) * ZN_ENTRIES; }

  private:
    int threads_ = 1;
    double* band_sums_ = nullptr;
    unsigned char* raw_blocks_ = nullptr;
    zn_block_t* blocks_ = nullptr;
};

// Sums the normal equations of every valid point of the window except the
// centre pixel into zn_normal, zn_rhs and the returned S = Σ t², for all
// 37 terms.
double zn_accumulate(const zn_rows_t& rows, int width, int height, int cx, int cy, double inv_radius)
{
    if (zn_kernel == nullptr)
        zn_kernel = zn_find_kernel(ZN_KERNEL_AUTO);
    const zn_bands_t job{rows, width, height, cx, cy, inv_radius, zn_kernel->update};
    const int bands = (height + ZN_BAND_ROWS - 1) / ZN_BAND_ROWS;
    double total[ZN_ENTRIES] = {};
    zn_shared_sums_t shared(bands, par_threads_for(std::int64_t{width} * height, ZN_POINTS_PER_THREAD));
    if (shared.threads() > 1) {
        int order[ZN_MAX_BANDS];
        zn_band_order(job, bands, order);
        par_for(bands, shared.threads(), [&](int item, int slot) {
            zn_sum_band(job, order[item], shared.block(slot), shared.band(order[item]));
        });
        for (int band = 0; band < bands; ++band) {
            const double* sums = shared.band(band);
            for (int e = 0; e < ZN_ENTRIES; ++e)
                total[e] += sums[e];
        }
    } else {
        double sums[ZN_ENTRIES];
        for (int band = 0; band < bands; ++band) {
            zn_sum_band(job, band, zn_block, sums);
            for (int e = 0; e < ZN_ENTRIES; ++e)
                total[e] += sums[e];
        }
    }

    auto entry = [&total](int k, int l) { return l <= k ? total[zn_entry(k, l)] : total[zn_entry(l, k)]; };
    for (int k = 0; k < ZN_MAX_TERMS; ++k) {
        zn_rhs[k] = entry(ZN_T_ROW, k);
        for (int l = 0; l < ZN_MAX_TERMS; ++l)
            zn_normal[k * ZN_MAX_TERMS + l] = entry(k, l);
    }
    return entry(ZN_T_ROW, ZN_T_ROW);
}

// Terms 1 .. N - 1 of a point into z (term 0 is the caller's 1).
template <int N> void zn_eval(double* z, double rho, double c, double s)
{
    zn_terms_at<N>(rho, c, s, [z](int k, double v) { z[k] = v; });
}

} // namespace

// ---- evaluators of the synthesis ----

void zn_eval_4(double* z, double rho, double c, double s) { zn_eval<4>(z, rho, c, s); }
void zn_eval_9(double* z, double rho, double c, double s) { zn_eval<9>(z, rho, c, s); }
void zn_eval_16(double* z, double rho, double c, double s) { zn_eval<16>(z, rho, c, s); }
void zn_eval_25(double* z, double rho, double c, double s) { zn_eval<25>(z, rho, c, s); }
void zn_eval_36(double* z, double rho, double c, double s) { zn_eval<36>(z, rho, c, s); }
void zn_eval_37(double* z, double rho, double c, double s) { zn_eval<37>(z, rho, c, s); }

const zn_eval_fn zn_evaluators[ZN_ORDERS] = {zn_eval_4,  zn_eval_4,  zn_eval_9, zn_eval_16,
                                             zn_eval_25, zn_eval_36, zn_eval_37};

bool zn_use_kernel(zn_kernel_t kernel)
{
    if (kernel == ZN_KERNEL_AUTO) {
        zn_kernel = nullptr;
        return true;
    }
    const zn_kernel_set_t* found = zn_find_kernel(kernel);
    if (found == nullptr)
        return false;
    zn_kernel = found;
    return true;
}

zn_kernel_t zn_kernel_in_use() { return zn_kernel != nullptr ? zn_kernel->kind : ZN_KERNEL_AUTO; }

// ---- fit ----

err_code_t zn_fit_general_sums(const mat_i4_t* matrix, const wn_window_t* window,
                               double solutions[ZN_ORDERS][ZN_MAX_TERMS], double rms[ZN_ORDERS], int cx,
                               int cy, double radius2, int nterms, long* npoints)
{
    const int order = zn_terms_to_order(nterms);
    const double inv_radius = radius2 > 0.0 ? 1.0 / std::sqrt(radius2) : 0.0;
    const zn_rows_t rows = zn_window_rows(matrix, window);
    const double sum_t2 = zn_accumulate(rows, window->width, window->height, cx, cy, inv_radius);
    *npoints = static_cast<long>(zn_normal[0]);
    if (*npoints < nterms)
        return ERR_NO_UNIQUE_SOLUTION;

    err_code_t status = 0;
    for (int o = 0; o <= order; ++o) {
        const int n = zn_order_to_terms(o);
        std::fill(zn_solution, zn_solution + ZN_MAX_TERMS, 0.0);
        status = zn_solve(n, ZN_MAX_TERMS, zn_normal, zn_solution, zn_rhs);
        rms[o] = zn_order_rms(sum_t2, zn_solution, zn_rhs, n, *npoints);
        std::copy(zn_solution, zn_solution + n, solutions[o]);
    }
    return status;
}

// ---- synthesis ----

err_code_t zn_synth_general(mat_i4_t* matrix, const zn_coefs_t* coefs, bool subtract)
{
    const int n = std::clamp<int>(coefs->nterms, 3, ZN_MAX_TERMS);
    if (!subtract)
        mat_i4_fill(matrix, BAD_DATA_I4);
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
    const double inv_radius = radius > 0.0 ? 1.0 / radius : 0.0;

    double z[ZN_MAX_TERMS] = {};
    z[0] = 1.0;
    const zn_eval_fn eval = zn_evaluators[zn_terms_to_order(n)];
    const zn_rows_t rows = zn_window_rows(matrix, &window);
    for (int y = 0; y < height; ++y) {
        std::int32_t* row = rows.row(y);
        const double dy = static_cast<double>(y - cy);
        for (int x = 0; x < width; ++x) {
            // The squares and their sum are exact in doubles for any
            // offsets, and the root and the division correctly rounded, so
            // every host gets the same values.
            const double dx = static_cast<double>(x - cx);
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r > radius)
                continue;
            if (subtract && row[x] >= BAD_DATA_I4)
                continue;
            const double inv_r = r > 0.0 ? 1.0 / r : 0.0;
            eval(z, r * inv_radius, dx * inv_r, dy * inv_r);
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
