// Read and write throughput of a ramp data file of 1,000,000 samples, from
// and to the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "instrument/ramp/ramp_file.h"

namespace {

// One million 16-bit samples, so each file holds RR_RAMP_HDR_SIZE + 2,000,000 bytes.
constexpr std::int32_t n_points = 1000000;

struct RampFile {
    rr_ramp_hdr_t hdr{};
    std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(n_points);
    // The std::rand suffix makes it likely that the two benchmarks' fixtures, built one after the
    // other in the same run, use different files.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("ramp_file_bench_" + std::to_string(std::rand()) + ".b12345"))
                           .string();

    RampFile()
    {
        hdr.nPoints = n_points;
        hdr.scanLen = 100;
        hdr.fringesPerFrame = 0.25f;
        // The cast keeps the low 16 bits, so the ramp wraps: i = 10000 gives 70000, stored as
        // 4464.
        for (std::int32_t i = 0; i < n_points; ++i)
            samples[i] = static_cast<std::uint16_t>(i * 7);
    }
    // Each fixture deletes its file when its benchmark ends; a failed removal is ignored.
    ~RampFile() { std::remove(path.c_str()); }
    // 2LL keeps the product in 64 bits, and the result also sizes SetBytesProcessed.
    static std::int64_t file_bytes() { return RR_RAMP_HDR_SIZE + 2LL * n_points; }
};

// state.range(0): 1 when the target exists already and is replaced, which on
// ext4 starts the new file's writeback and so measures the disk as well.
void BM_rr_write_ramp_file(benchmark::State& state)
{
    RampFile file;
    bool replace = state.range(0) != 0;
    for (auto _ : state) {
        // With replace 0 the old file is removed outside the timed part, so every timed write
        // creates a fresh file.
        if (!replace) {
            state.PauseTiming();
            std::remove(file.path.c_str());
            state.ResumeTiming();
        }
        if (rr_write_ramp_file(file.path.c_str(), &file.hdr, file.samples.data()) != 0) {
            state.SkipWithError("rr_write_ramp_file failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * RampFile::file_bytes());
}

void BM_rr_read_ramp_file(benchmark::State& state)
{
    RampFile file;
    // One untimed write first, so every timed read finds the file already in the page cache.
    if (rr_write_ramp_file(file.path.c_str(), &file.hdr, file.samples.data()) != 0) {
        state.SkipWithError("rr_write_ramp_file failed");
        return;
    }
    rr_ramp_hdr_t hdr;
    std::uint16_t* samples = nullptr;
    for (auto _ : state) {
        if (rr_read_ramp_file(file.path.c_str(), &hdr, &samples) != 0) {
            state.SkipWithError("rr_read_ramp_file failed");
            break;
        }
        benchmark::DoNotOptimize(samples);
    }
    // Frees the buffer that the last successful read left in samples.
    gl_FreeHook(samples);
    state.SetBytesProcessed(state.iterations() * RampFile::file_bytes());
}

} // namespace

// Registered twice, with replace 0 and 1; real time is reported because the work is file I/O
// rather than processor time.
BENCHMARK(BM_rr_write_ramp_file)
    ->ArgName("replace")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_rr_read_ramp_file)->Unit(benchmark::kMillisecond)->UseRealTime();
