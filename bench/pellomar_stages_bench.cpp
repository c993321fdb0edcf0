// Where one correction's time goes: the stages of a Pellomar run on a data
// file of side x side points with a circular aperture (the file in the page
// cache, the Zernike tables built afresh as in a new process), on one thread
// and on every processor. Each counter is a stage's mean in milliseconds.
//
// Arguments: the side, and the threads (0: as many as the processors).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "data/data_file.h"
#include "data/matrix_ops.h"
#include "data/parallel.h"
#include "data/zernike.h"
#include "data/zernike_internal.h"
#include "tool/correction.h"

namespace {

// A data file of one intensity frame and a phase map with tilt and coma
// inside a circle 0.98 of the side across, written once per side.
class InputFile {
  public:
    explicit InputFile(int side)
        : path_((std::filesystem::temp_directory_path() /
                 ("pellomar_stages_" + std::to_string(side) + "_" + std::to_string(std::rand()) + ".dat"))
                    .string())
    {
        dat_attrs_t attrs{};
        attrs.PhaseRes = PHASE_RES_HI;
        attrs.ZoomMag = 1.0f;
        mat_inten_t inten;
        mat_inten_init(&inten);
        inten.window = {0, 0, static_cast<std::int16_t>(side), static_cast<std::int16_t>(side)};
        inten.n_buckets = 1;
        mat_i4_t phase;
        mat_i4_init(&phase);
        phase.window = inten.window;
        if (mat_inten_alloc(&inten) == 0 && mat_i4_alloc(&phase) == 0) {
            const double c = (side - 1) / 2.0, r = 0.49 * side;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const double u = (x - c) / r, v = (y - c) / r, rho2 = u * u + v * v;
                    const std::size_t k = static_cast<std::size_t>(y) * side + x;
                    inten.matrix[k] = static_cast<std::int16_t>(rho2 <= 1.0 ? 2500 : 100);
                    phase.matrix[k] = rho2 <= 1.0 ? static_cast<std::int32_t>(std::lround(
                                                        50000.0 * u - 20000.0 * v + 9000.0 * rho2 * u))
                                                  : BAD_DATA_I4;
                }
            ok_ = dat_write(pf_narrow_name(path_.c_str()), nullptr, &attrs, &inten, &phase) == 0;
        }
        mat_inten_free(&inten);
        mat_i4_free(&phase);
    }
    ~InputFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

  private:
    std::string path_;
    bool ok_ = false;
};

InputFile& input_file(int side)
{
    static std::map<int, InputFile> files;
    return files.try_emplace(side, side).first->second;
}

// One data set, freed when it goes.
struct DataSet {
    dat_ident_t ident{};
    dat_attrs_t attrs{};
    mat_inten_t inten{};
    mat_i4_t phase{};
    DataSet() = default;
    ~DataSet()
    {
        mat_inten_free(&inten);
        mat_i4_free(&phase);
    }
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;
};

class StageClock {
  public:
    explicit StageClock(benchmark::State& state) : state_(state) {}
    // Adds the time since the last mark to the named counter.
    void mark(const char* stage)
    {
        const auto now = std::chrono::steady_clock::now();
        totals_[stage] += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }
    void restart() { last_ = std::chrono::steady_clock::now(); }
    ~StageClock()
    {
        for (const auto& [stage, ms] : totals_)
            state_.counters[stage] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
    }

  private:
    benchmark::State& state_;
    std::map<std::string, double> totals_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void BM_PellomarStages(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    InputFile& in = input_file(side);
    if (!in.ok()) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const std::string out = in.path() + ".out";
    // Every iteration replaces an output of the same size, as a run with
    // -Overwrite does; replacing frees the old file's cached pages, which a
    // first write to a new name would not, and the mean would then depend on
    // how many iterations the case runs.
    std::error_code copied;
    std::filesystem::copy_file(in.path(), out, std::filesystem::copy_options::overwrite_existing, copied);
    par_set_threads(static_cast<int>(state.range(1)));
    {
        StageClock clock(state);
        for (auto _ : state) {
            clock.restart();
            DataSet data;
            mat_i4_t& phase = data.phase;
            if (dat_read(pf_narrow_name(in.path().c_str()), &data.ident, &data.attrs, &data.inten, &phase) !=
                0)
                state.SkipWithError("read failed");
            clock.mark("read_ms");
            wn_window_t valid{};
            mat_i4_valid_window(&phase, nullptr, &valid);
            clock.mark("valid_ms");
            zn_fit_t fit;
            if (zn_fit(&phase, &valid, -1, -1, 1, 37, &fit, nullptr, nullptr) != 0)
                state.SkipWithError("fit failed");
            clock.mark("fit_ms");
            // The removal record of the correction: coma from the fitted tilt.
            const double scale = 0.45 * side / std::sqrt(static_cast<double>(fit.radius2));
            zn_coefs_t removal{};
            removal.nterms = 16;
            removal.center_x = static_cast<std::int16_t>((side - 1) / 2);
            removal.center_y = static_cast<std::int16_t>(side - (side - 1) / 2 - 1);
            removal.radius2 = static_cast<std::int32_t>(0.45 * side * 0.45 * side + 0.5);
            removal.coef[6] = fit.coef[0][1] * scale * 0.02;
            removal.coef[7] = fit.coef[0][2] * scale * -0.015;
            if (zn_synth_remove(&phase, &removal, CORRECTION_LO, CORRECTION_HI) != 0)
                state.SkipWithError("removal failed");
            clock.mark("remove_ms");
            mat_i4_crop_valid_in_place(&phase);
            clock.mark("crop_ms");
            if (dat_write(pf_narrow_name(out.c_str()), &data.ident, &data.attrs, &data.inten, &phase) != 0)
                state.SkipWithError("write failed");
            clock.mark("write_ms");
        }
    }
    par_set_threads(0);
    std::remove(out.c_str());
}
BENCHMARK(BM_PellomarStages)
    ->ArgNames({"side", "threads"})
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Args({4096, 1})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
