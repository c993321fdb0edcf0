// Whole-map operations of the correction path over a 4096 x 4096 phase map.
#include <benchmark/benchmark.h>

#include <cstring>

#include "data/matrix_ops.h"

namespace {

constexpr int k_side = 4096;
constexpr std::int64_t k_map_bytes = std::int64_t{k_side} * k_side * sizeof(std::int32_t);

// A map with valid data inside a centred circle (radius 0.45 of the side) and
// no data outside, like a measured aperture; or, sparse, one valid point in
// the centre, which makes the valid-window search read the whole map.
struct Map {
    mat_i4_t m;
    explicit Map(bool sparse)
    {
        mat_i4_init(&m);
        m.window = {0, 0, k_side, k_side};
        mat_i4_alloc(&m);
        const std::int64_t c = k_side / 2, r = k_side * 45 / 100;
        for (std::int64_t y = 0; y < k_side; ++y)
            for (std::int64_t x = 0; x < k_side; ++x) {
                bool inside = sparse ? (x == c && y == c) : (x - c) * (x - c) + (y - c) * (y - c) <= r * r;
                m.matrix[y * k_side + x] = inside ? static_cast<std::int32_t>(x * 7 - y * 3) : BAD_DATA_I4;
            }
    }
    ~Map() { mat_i4_free(&m); }
};

void valid_window(benchmark::State& state)
{
    Map map(state.range(0) != 0);
    wn_window_t out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mat_i4_valid_window(&map.m, nullptr, &out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * k_map_bytes);
    state.SetLabel(state.range(0) ? "one valid point" : "circular aperture");
}
BENCHMARK(valid_window)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void subtract(benchmark::State& state)
{
    Map a(false), b(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mat_i4_subtract(&a.m, &b.m, -67108864, 67108863));
        benchmark::ClobberMemory();
    }
    // Both maps are read and A is written back; counted are the bytes read.
    state.SetBytesProcessed(state.iterations() * 2 * k_map_bytes);
}
BENCHMARK(subtract)->Unit(benchmark::kMillisecond);

void crop_valid(benchmark::State& state)
{
    Map master(false);
    mat_i4_t work;
    mat_i4_init(&work);
    for (auto _ : state) {
        state.PauseTiming();
        work.window = master.m.window;
        mat_i4_alloc(&work);
        std::memcpy(work.matrix, master.m.matrix, static_cast<std::size_t>(k_map_bytes));
        state.ResumeTiming();
        benchmark::DoNotOptimize(mat_i4_crop_valid(&work));
        benchmark::ClobberMemory();
    }
    mat_i4_free(&work);
    state.SetBytesProcessed(state.iterations() * k_map_bytes);
}
BENCHMARK(crop_valid)->Unit(benchmark::kMillisecond);

} // namespace
