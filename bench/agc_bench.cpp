// The gain control's per-frame work and its loop. BM_AgcBrightLevel is the
// histogram and bright level of one 1024 x 1024 16-bit frame (it runs on
// every frame the loop takes). BM_AgcLoop runs the thread for a second
// against a frame source that copies such a frame on target, with the
// bridge stand-in as the ND wheel, and reports the frames it took per
// second; on target each frame is followed by the loop's 100 ms pause.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/sysinfo.h"
#include "data/frame_block.h"
#include "instrument/can/can_dll.h"
#include "instrument/instr_seams.h"
#include "instrument/light/agc.h"
#include "platform/library.h"
#include "sim/can_bus_client.h"

namespace {

constexpr int side = 1024;

// Noise below half scale with a bright patch of 200 pixels at `bright`.
std::vector<std::uint16_t> test_frame(int bits, std::uint16_t bright)
{
    std::vector<std::uint16_t> pixels(std::size_t{side} * side);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(0, (1 << bits) / 2);
    for (std::uint16_t& p : pixels)
        p = static_cast<std::uint16_t>(noise(random));
    for (int i = 0; i < 200; ++i)
        pixels[static_cast<std::size_t>(i) * 997] = bright;
    return pixels;
}

void BM_AgcBrightLevel(benchmark::State& state)
{
    const int bits = static_cast<int>(state.range(0));
    const std::vector<std::uint16_t> pixels = test_frame(bits, static_cast<std::uint16_t>((1 << bits) - 10));
    std::vector<std::uint32_t> histogram(std::size_t{1} << bits);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            can_agc_bright_level(pixels.data(), side, side, side, 2, bits, histogram.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 2);
}
BENCHMARK(BM_AgcBrightLevel)->Arg(12)->Arg(16)->Unit(benchmark::kMicrosecond);

std::vector<std::uint16_t> source_frame;
std::atomic<long> takes{0};

err_code_t copy_source_frame(sysinfo_t*, fblk_t* block)
{
    ++takes;
    for (int y = 0; y < side; ++y)
        std::memcpy(static_cast<std::uint16_t*>(block->blocks[0]) + std::int64_t{y} * block->stored.width,
                    source_frame.data() + std::int64_t{y} * side, side * sizeof(std::uint16_t));
    return 0;
}

void BM_AgcLoop(benchmark::State& state)
{
    pf_library_set_test_directory(PM_STAND_IN_DIR);
    {
        sim_can_bus bus;
        if (!bus.failure().empty()) {
            state.SkipWithError(bus.failure().c_str());
            pf_library_set_test_directory(nullptr);
            return;
        }
        bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E");
        bus.set("node.64.present", "1");
        bus.set_value<std::uint16_t>(64, 0x2028, 0, 0x8000);
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        CAN_Connect(can_ip_value(ip));

        can_info_t info{};
        sysinfo_t si{};
        si.instrBdType = INSTR_BD_CAN;
        si.systemType = SYS_TYPE_KLVCAN;
        si.canInfo = &info;
        si.expectFocusNdw = 1;
        si.nodePresent[SYS_NODE_FOCUS_NDW] = 1;
        si.acqInfo.liveOn = 1;
        si.acqInfo.liveSize = {side, side};
        si.acqInfo.liveSubsample = 1;
        si.acqInfo.modeBytesPerPixel[0] = 2;
        si.acqInfo.modeBits[0] = 12;
        si.llc[0].target = 150;
        // The 100 brightest pixels at the target: (L + 1) / 4096 = 151 / 256.
        source_frame = test_frame(12, 2415);
        gl_InstrSeams.fg_copy_fb = copy_source_frame;
        can_agc_init();
        double seconds = 0;
        long frames = 0;
        for (auto _ : state) {
            takes = 0;
            const auto start = std::chrono::steady_clock::now();
            can_agc_start_thread(&si);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            can_agc_stop_thread();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            frames += takes.load();
        }
        can_agc_done();
        gl_InstrSeams.fg_copy_fb = nullptr;
        state.counters["frames_per_s"] = seconds > 0 ? frames / seconds : 0;
    }
    pf_library_set_test_directory(nullptr);
}
BENCHMARK(BM_AgcLoop)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
