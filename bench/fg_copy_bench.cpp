// Frame copies from the stand-in camera into frame blocks: one copy of a
// 1024 x 1024 16-bit frame (the library writes straight into the block, so
// its rate is the copy's), a plain memcpy of the same size for comparison,
// and grab-then-copy with two threads copying at once, as the application
// and the gain control do; "corrupted" counts frames that were not one
// whole camera frame and must stay 0.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "acquisition/acq_mgr.h"
#include "acquisition/frame_grabber.h"
#include "config/sysinfo.h"
#include "data/frame_block.h"
#include "platform/library.h"
#include "sim/stand_in_client.h"
#include "sim/vd_acq_stand_in.h"

namespace {

constexpr int SIDE = 1024;
constexpr std::int64_t FRAME_BYTES = std::int64_t{SIDE} * SIDE * 2;

// Libraries load from beside the test programs while it lives.
struct StandInDirectory {
    StandInDirectory()
    {
        pf_library_set_test_directory(PM_STAND_IN_DIR);
        u_entry_set_resolver(sim_stand_in_resolver);
    }
    ~StandInDirectory()
    {
        u_entry_resolver_reset();
        pf_library_set_test_directory(nullptr);
    }
};

// The stand-in camera open in a 16-bit 1024 x 1024 mode, and a record that
// says so; false when the stand-in cannot be reached.
class CameraOpen {
  public:
    CameraOpen()
    {
        ok_ = vd_.failure().empty() && vd_.add_device(0, {1}) &&
              vd_.set("device.0.input.0.mode.0.param.MAX USER WIDTH", SIDE) &&
              vd_.set("device.0.input.0.mode.0.param.MAX USER HEIGHT", SIDE) &&
              vd_.set("device.0.input.0.mode.0.param.DATA RESOLUTION", 16) &&
              vd_.set("frame.pattern", "ramp") && acq_mgropen(nullptr) == 0 &&
              vd_entry<vd_select_fn>(VD_SET_CURRENT_ACQ_DEVICE)(10) != 0 &&
              vd_entry<vd_select_fn>(VD_SET_CURRENT_INPUT_DEVICE)(11) != 0 &&
              vd_entry<vd_select_fn>(VD_SET_CURRENT_INPUT_MODE)(1) != 0;
        si_.acqInfo.acqPrimaryModeCount = 1;
        si_.acqInfo.acqPrimaryModeIds[0] = 1;
        si_.acqInfo.modeBytesPerPixel[0] = 2;
        si_.acqInfo.modeBits[0] = 16;
        ok_ = ok_ && pl_device_open(&si_) == 0;
    }
    ~CameraOpen() { acq_mgrclose(nullptr); }
    CameraOpen(const CameraOpen&) = delete;
    CameraOpen& operator=(const CameraOpen&) = delete;

    bool ok() const { return ok_; }
    sysinfo_t* si() { return &si_; }

  private:
    StandInDirectory directory_;
    sim_vd_acq_client vd_;
    sysinfo_t si_{};
    bool ok_ = false;
};

bool whole_frame(const fblk_t& block)
{
    const auto* p = static_cast<const std::uint16_t*>(block.matrix);
    for (std::int64_t i = 1; i < std::int64_t{SIDE} * SIDE; ++i)
        if (p[i] != static_cast<std::uint16_t>(p[0] + i))
            return false;
    return true;
}

struct FrameBlock {
    FrameBlock()
    {
        fblk_init(&block);
        wn_window_t w{0, 0, SIDE, SIDE};
        fblk_alloc(&block, &w, 1, 2, 16);
    }
    ~FrameBlock() { fblk_free(&block); }
    fblk_t block;
};

void BM_CopyFb(benchmark::State& state)
{
    CameraOpen camera;
    if (!camera.ok()) {
        state.SkipWithError("the stand-in camera did not open");
        return;
    }
    FrameBlock frame;
    for (auto _ : state)
        if (pl_copy_fb(camera.si(), &frame.block) != 0) {
            state.SkipWithError("copy failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * FRAME_BYTES);
    state.counters["corrupted"] = whole_frame(frame.block) ? 0 : 1;
}
BENCHMARK(BM_CopyFb)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<unsigned char> from(FRAME_BYTES, 1);
    std::vector<unsigned char> to(FRAME_BYTES);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * FRAME_BYTES);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void BM_GrabThenCopyTwoThreads(benchmark::State& state)
{
    CameraOpen camera;
    if (!camera.ok()) {
        state.SkipWithError("the stand-in camera did not open");
        return;
    }
    const int per_thread = static_cast<int>(state.range(0));
    std::atomic<std::int64_t> copied{0};
    std::atomic<std::int64_t> corrupted{0};
    auto copier = [&] {
        FrameBlock frame;
        for (int n = 0; n < per_thread; ++n) {
            if (pl_copy_fb(camera.si(), &frame.block) != 0 || !whole_frame(frame.block))
                ++corrupted;
            else
                ++copied;
        }
    };
    for (auto _ : state) {
        if (pl_grab_frames(camera.si(), 2 * per_thread, 0) != 0) {
            state.SkipWithError("grab failed");
            return;
        }
        std::thread gain_control(copier);
        copier();
        gain_control.join();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(copied), benchmark::Counter::kIsRate);
    state.counters["corrupted"] = static_cast<double>(corrupted);
}
BENCHMARK(BM_GrabThenCopyTwoThreads)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
