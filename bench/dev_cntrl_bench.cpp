// Latency of the device event multiplexer: from the moment a device becomes
// ready (bytes arrive on a serial line; a PDO is queued by the CAN callback)
// to dev_data_read returning its type. The device becomes ready at a random
// moment of a waiting read, as it would in use; the counters give the median
// and the 99th percentile in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/multiplexed_line.h"
#include "config/sysinfo.h"
#include "instrument/can/can_events.h"
#include "instrument/dev_cntrl.h"

namespace {

using steady = std::chrono::steady_clock;

// make_ready runs on a helper thread after a random pause, while this thread
// waits in dev_data_read; consume takes the input away again.
template <class MakeReady, class Consume>
void measure(benchmark::State& state, int type, MakeReady make_ready, Consume consume)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_us(0, 60000);
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        std::atomic<steady::rep> ready_at{0};
        int pause = pause_us(random);
        std::thread helper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            ready_at = steady::now().time_since_epoch().count();
            make_ready();
        });
        dev_info_t info{};
        int got = dev_data_read(type, &info, 1);
        steady::rep returned = steady::now().time_since_epoch().count();
        helper.join();
        if (got != type) {
            state.SkipWithError("the read answered another type");
            return;
        }
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(steady::duration(returned - ready_at.load())).count());
        consume();
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double q) { return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}

void BM_SerialBytesToRead(benchmark::State& state)
{
    MultiplexedLine board;
    if (!board.failure().empty()) {
        state.SkipWithError(board.failure().c_str());
        return;
    }
    measure(
        state, DEV_TYPE_INSTR_BOARD, [&] { board.line().send("R"); }, [&] { board.consume(); });
}
BENCHMARK(BM_SerialBytesToRead)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanPdoToRead(benchmark::State& state)
{
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = SYS_TYPE_KLVCAN;
    if (dev_init_cntrl(1) != 0 || dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, &si) != 0) {
        state.SkipWithError("the CAN device could not be registered");
        return;
    }
    // A wand key on the system's wand node.
    const std::uint8_t key[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    measure(
        state, DEV_TYPE_CAN, [&] { can_pdo_passthrough_callback(0x1C8, 0, key); },
        [] {
            can_event_t event{};
            while (can_take_event(&event)) {
            }
        });
    dev_close_cntrl();
}
BENCHMARK(BM_CanPdoToRead)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
