// Throughput of the CAN event path: the bridge stand-in's callback thread
// fetches PDOs into the raw queue while this thread drains and decodes them
// into instrument events. A producer offers PDOs as fast as the library
// takes them. The counters give PDOs per second, and how many were lost or
// came out of order (both must stay 0).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/entry_table.h"
#include "config/sysinfo.h"
#include "instrument/can/can_dll.h"
#include "instrument/can/can_events.h"
#include "platform/events.h"
#include "platform/library.h"
#include "sim/can_bus_client.h"

namespace {

sysinfo_t klv_can_system()
{
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = SYS_TYPE_KLVCAN;
    return si;
}

// Drains while `produce` offers `pdos` numbered wand PDOs on a thread of its
// own; `settle` runs once it has finished, before the last drain. Sets the
// counters.
template <class Produce, class Settle>
void drain_numbered(benchmark::State& state, sysinfo_t* si, std::uint32_t pdos, Produce produce,
                    Settle settle)
{
    std::uint64_t total = 0, lost = 0, reordered = 0;
    // The drain sleeps until records arrive, as the multiplexer's worker does.
    pf_event_t arrived = 0;
    pf_event_create(&arrived, false, false, nullptr);
    can_set_arrival_event(arrived);
    for (auto _ : state) {
        std::atomic<bool> offered{false};
        std::thread producer([&] {
            produce();
            offered = true;
        });
        std::uint32_t next = 0;
        std::uint64_t received = 0;
        auto collect = [&] {
            if (!can_process_events(si))
                pf_wait_one(arrived, 1);
            can_event_t event;
            while (can_take_event(&event)) {
                std::uint32_t n = 0;
                std::memcpy(&n, event.pdo.data + 1, sizeof n);
                reordered += n != next;
                next = n + 1;
                ++received;
            }
        };
        while (!offered.load())
            collect();
        producer.join();
        settle();
        collect();
        lost += pdos - received;
        total += received;
    }
    can_set_arrival_event(0);
    pf_event_close(arrived);
    state.counters["pdos_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["reordered"] = static_cast<double>(reordered);
}

void BM_CanPdoToEvents(benchmark::State& state)
{
    pf_library_set_test_directory(PM_STAND_IN_DIR);
    sim_can_bus bus;
    if (!bus.failure().empty()) {
        state.SkipWithError(bus.failure().c_str());
        return;
    }
    bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E");
    // The library buffers what arrives while its callback fetches, as a
    // host library with memory to spare would.
    bus.set("bridge.pdo_buffer", "65536");
    const std::uint8_t ip[4] = {10, 1, 2, 3};
    CAN_Connect(can_ip_value(ip));
    sysinfo_t si = klv_can_system();
    can_register_events(&si, 1);
    const auto pdos = static_cast<std::uint32_t>(state.range(0));
    drain_numbered(
        state, &si, pdos,
        [&] {
            std::vector<std::uint8_t> data(8, 0);
            data[0] = 1;
            for (std::uint32_t n = 0; n < pdos; ++n) {
                std::memcpy(data.data() + 1, &n, sizeof n);
                // A full library buffer refuses the PDO; offer it again
                // once the callback has fetched what the buffer held.
                while (!bus.inject_pdo(0x1C8, data))
                    bus.wait_delivered();
            }
        },
        [&] { bus.wait_delivered(); });
    can_register_events(&si, 0);
    pf_library_set_test_directory(nullptr);
}
BENCHMARK(BM_CanPdoToEvents)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same path without the stand-in's cost per call (it logs every
// CAN_GetPDO): a producer thread plays the library's callback thread and
// CAN_GetPDO hands out numbered PDOs from memory.
std::atomic<std::uint32_t> fetched{0};

int numbered_pdo(can_pdo_t* pdo)
{
    *pdo = can_pdo_t{};
    pdo->cobId = 0x1C8;
    pdo->data[0] = 1;
    std::uint32_t n = fetched.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(pdo->data + 1, &n, sizeof n);
    return CAN_DLL_OK;
}

void BM_CanCallbackToEvents(benchmark::State& state)
{
    // The library is bound as usual; only the fetch is replaced.
    pf_library_set_test_directory(PM_STAND_IN_DIR);
    if (can_dll_bind() != 0) {
        state.SkipWithError("the bridge stand-in could not be bound");
        return;
    }
    u_entry_replace(can_dll_table(), "CAN_GetPDO", u_entry_address(numbered_pdo));
    sysinfo_t si = klv_can_system();
    const auto pdos = static_cast<std::uint32_t>(state.range(0));
    constexpr int batch = 16;
    drain_numbered(
        state, &si, pdos,
        [&] {
            fetched = 0;
            for (std::uint32_t n = 0; n < pdos; n += batch)
                ReceivePdoHandler(batch, 0);
        },
        [] {});
    u_entry_restore(can_dll_table());
    can_dll_release();
    pf_library_set_test_directory(nullptr);
}
BENCHMARK(BM_CanCallbackToEvents)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
