// Read and write throughput of the measurement data file for a 4096 x 4096
// phase map with one intensity frame, from and to the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "data/data_file.h"

namespace {

constexpr std::int16_t side = 4096;

struct DataSet {
    dat_attrs_t attrs{};
    mat_inten_t inten{};
    mat_i4_t phase{};
    std::string path;

    DataSet()
    {
        path = (std::filesystem::temp_directory_path() /
                ("data_file_bench_" + std::to_string(std::rand()) + ".dat"))
                   .string();
        attrs.PhaseRes = PHASE_RES_SUPER;
        attrs.ZoomMag = 1.0f;
        mat_inten_init(&inten);
        inten.window = {0, 0, side, side};
        inten.n_buckets = 1;
        mat_i4_init(&phase);
        phase.window = {0, 0, side, side};
        if (mat_inten_alloc(&inten) != 0 || mat_i4_alloc(&phase) != 0)
            return;
        for (std::int32_t i = 0; i < inten.size; ++i)
            inten.matrix[i] = static_cast<std::int16_t>(i * 7);
        for (std::int32_t i = 0; i < phase.size; ++i)
            phase.matrix[i] = i * 13;
    }
    ~DataSet()
    {
        mat_inten_free(&inten);
        mat_i4_free(&phase);
        std::remove(path.c_str());
    }
    std::int64_t file_bytes() const { return DAT_HDR_SIZE_LONG + 2LL * inten.size + 4LL * phase.size; }
};

// state.range(0): 1 when the target exists already and is replaced. On ext4
// replacing a file by rename starts the new file's writeback, so that case
// measures the disk as well as the page cache.
void BM_dat_write(benchmark::State& state)
{
    DataSet set;
    bool replace = state.range(0) != 0;
    for (auto _ : state) {
        if (!replace) {
            state.PauseTiming();
            std::remove(set.path.c_str());
            state.ResumeTiming();
        }
        if (dat_write(set.path.c_str(), nullptr, &set.attrs, &set.inten, &set.phase) != 0) {
            state.SkipWithError("dat_write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * set.file_bytes());
}

void BM_dat_read(benchmark::State& state)
{
    DataSet set;
    if (dat_write(set.path.c_str(), nullptr, &set.attrs, &set.inten, &set.phase) != 0) {
        state.SkipWithError("dat_write failed");
        return;
    }
    dat_ident_t ident{};
    dat_attrs_t attrs{};
    mat_inten_t inten;
    mat_i4_t phase;
    mat_inten_init(&inten);
    mat_i4_init(&phase);
    for (auto _ : state) {
        if (dat_read(set.path.c_str(), &ident, &attrs, &inten, &phase) != 0) {
            state.SkipWithError("dat_read failed");
            break;
        }
        benchmark::DoNotOptimize(phase.matrix);
    }
    state.SetBytesProcessed(state.iterations() * set.file_bytes());
    mat_inten_free(&inten);
    mat_i4_free(&phase);
}

} // namespace

BENCHMARK(BM_dat_write)->ArgName("replace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dat_read)->Unit(benchmark::kMillisecond)->UseRealTime();
