// Zernike fit and synthesis on a 1024 x 1024 phase map whose valid points
// fill a centred circle of diameter 1024.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "data/parallel.h"
#include "data/zernike.h"
#include "data/zernike_internal.h"

namespace {

constexpr int SIDE = 1024;

// matrix points into data, so data must not be resized once the constructor has run; points
// outside the circle keep BAD_DATA_I4.
struct phase_map_t {
    std::vector<std::int32_t> data;
    mat_i4_t matrix;
    wn_window_t window;

    phase_map_t() : data(static_cast<std::size_t>(SIDE) * SIDE, BAD_DATA_I4)
    {
        window = wn_window_t{0, 0, SIDE, SIDE};
        matrix = mat_i4_t{SIDE * SIDE, window, 0, 0, data.data()};
        std::uint32_t noise = 12345;
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                // Offsets from the map's centre, taken at pixel centres: x = 0 gives dx = -511.5.
                const double dx = x + 0.5 - SIDE / 2.0, dy = y + 0.5 - SIDE / 2.0;
                // Squared radius scaled so the circle's edge (radius 512) is 1; corner pixel (0,0)
                // gives 2 × 261632.25 / 262144 ≈ 1.996 and is left invalid.
                const double r2 = (dx * dx + dy * dy) / (SIDE * SIDE / 4.0);
                if (r2 > 1.0)
                    continue;
                // A linear congruential step from a fixed seed, so every run builds the same map;
                // noise >> 28 keeps the top 4 bits, adding 0 to 15.
                noise = noise * 1664525u + 1013904223u;
                data[static_cast<std::size_t>(y) * SIDE + x] = static_cast<std::int32_t>(
                    4000.0 * r2 - 2500.0 * r2 * r2 + 3.0 * dx - 1.5 * dy + 0.02 * dx * dy + (noise >> 28));
            }
    }
};

phase_map_t& phase_map()
{
    // Built on the first call and shared by every benchmark below; each one calls this before its
    // timed loop, so the construction is never timed.
    static phase_map_t map;
    return map;
}

// Argument: the accumulation kernel (0 the best available, 1 plain, 2 AVX2, 3 AVX-512).
void BM_FitGeneral37(benchmark::State& state)
{
    phase_map_t& m = phase_map();
    if (!zn_use_kernel(static_cast<zn_kernel_t>(state.range(0)))) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    zn_fit_t fit;
    for (auto _ : state) {
        if (zn_fit(&m.matrix, &m.window, -1, -1, 1, 37, &fit, nullptr, nullptr) != 0)
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(fit);
    }
    // Puts kernel selection back to automatic, so later benchmarks do not inherit the forced
    // kernel.
    zn_use_kernel(ZN_KERNEL_AUTO);
    // The valid-point count from the last fit.
    state.counters["points"] = fit.npoints;
}
BENCHMARK(BM_FitGeneral37)
    ->Arg(ZN_KERNEL_AUTO)
    ->Arg(ZN_KERNEL_PLAIN)
    ->Arg(ZN_KERNEL_AVX2)
    ->Arg(ZN_KERNEL_AVX512)
    ->Unit(benchmark::kMillisecond);

// Argument: the threads that share the fit's bands (0: one per processor).
void BM_FitGeneral37Threads(benchmark::State& state)
{
    phase_map_t& m = phase_map();
    par_set_threads(static_cast<int>(state.range(0)));
    zn_fit_t fit;
    for (auto _ : state) {
        if (zn_fit(&m.matrix, &m.window, -1, -1, 1, 37, &fit, nullptr, nullptr) != 0)
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(fit);
    }
    // Back to one thread per processor, so the setting does not leak into later benchmarks.
    par_set_threads(0);
}
// Real time, because with several threads the work is spread over threads other than the one that
// times it.
BENCHMARK(BM_FitGeneral37Threads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FitFast36Step1(benchmark::State& state)
{
    phase_map_t& m = phase_map();
    zn_fit_t fit;
    for (auto _ : state) {
        if (zn_fit(&m.matrix, &m.window, -1, -1, 1, 36, &fit, nullptr, nullptr) != 0)
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(fit);
    }
    state.counters["points"] = fit.npoints;
}
BENCHMARK(BM_FitFast36Step1)->Unit(benchmark::kMillisecond);

void BM_SynthFast16(benchmark::State& state)
{
    phase_map_t& m = phase_map();
    std::vector<std::int32_t> out(static_cast<std::size_t>(SIDE) * SIDE);
    // A separate output buffer, so the shared map is never overwritten.
    mat_i4_t target = {SIDE * SIDE, m.window, 0, 0, out.data()};
    // All other fields start at zero; term k gets 100(k+1) with alternating sign: 100, -200, 300,
    // … -1600.
    zn_coefs_t coefs = {};
    coefs.nterms = 16;
    for (int k = 0; k < 16; ++k)
        coefs.coef[k] = 100.0 * (k + 1) * (k % 2 ? -1 : 1);
    // Centre 511,511 and radius² = 512² = 262144.
    coefs.center_x = SIDE / 2 - 1;
    coefs.center_y = SIDE / 2 - 1;
    coefs.radius2 = (SIDE / 2) * (SIDE / 2);
    for (auto _ : state) {
        if (zn_synth(&target, &coefs, false) != 0)
            state.SkipWithError("synthesis failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SynthFast16)->Unit(benchmark::kMillisecond);

// The correction's removal: a 16-term surface taken from the map's values
// (a fresh copy each time, the copy timed too). Argument: the threads (0:
// one per processor).
void BM_SynthRemove16(benchmark::State& state)
{
    phase_map_t& m = phase_map();
    // The removal works on this copy, which is refilled from the map on each iteration.
    std::vector<std::int32_t> work(m.data.size());
    mat_i4_t target = {SIDE * SIDE, m.window, 0, 0, work.data()};
    zn_coefs_t coefs = {};
    coefs.nterms = 16;
    // Only terms 6 and 7 are non-zero.
    coefs.coef[6] = 30.0;
    coefs.coef[7] = -20.0;
    coefs.center_x = SIDE / 2 - 1;
    coefs.center_y = SIDE / 2 - 1;
    // (0.45 × 1024)² = 460.8² = 212336.64, truncated to 212336.
    coefs.radius2 = static_cast<std::int32_t>(0.45 * SIDE * 0.45 * SIDE);
    par_set_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::copy(m.data.begin(), m.data.end(), work.begin());
        if (zn_synth_remove(&target, &coefs, -67108864, 67108863) != 0)
            state.SkipWithError("removal failed");
        benchmark::DoNotOptimize(work.data());
    }
    par_set_threads(0);
}
BENCHMARK(BM_SynthRemove16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
