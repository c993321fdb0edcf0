// Event latency and the cost of a wait on several events.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/events.h"
#include "platform/threads.h"

namespace {

struct PingPong {
    pf_event_t ping = 0;
    pf_event_t pong = 0;
    pf_event_t stop = 0;
};

unsigned answer(void* argument)
{
    auto* p = static_cast<PingPong*>(argument);
    pf_waitable_t both[] = {p->ping, p->stop};
    while (pf_wait_any(both, 2, PF_WAIT_FOREVER) == 0)
        pf_event_set(p->pong);
    return 0;
}

// Each round trip is two hand-overs through an auto-reset event: this thread
// sets one that the other waits for, and waits for the one it sets back.
// The counters give the round trip and half of it, the set-to-wake latency.
void BM_AutoResetSetToWake(benchmark::State& state)
{
    constexpr int round_trips = 100000;
    PingPong p;
    pf_event_create(&p.ping, false, false, nullptr);
    pf_event_create(&p.pong, false, false, nullptr);
    pf_event_create(&p.stop, true, false, nullptr);
    pf_thread_t other = 0;
    pf_thread_start(&other, answer, &p, 0, "events bench", 1000);
    std::vector<double> trips(round_trips);
    for (auto _ : state) {
        for (double& t : trips) {
            auto start = std::chrono::steady_clock::now();
            pf_event_set(p.ping);
            pf_wait_one(p.pong, PF_WAIT_FOREVER);
            t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        }
    }
    pf_event_set(p.stop);
    pf_thread_join(other, PF_WAIT_FOREVER);
    pf_thread_close(other);
    for (auto e : {p.ping, p.pong, p.stop})
        pf_event_close(e);
    std::sort(trips.begin(), trips.end());
    double median = trips[round_trips / 2];
    double p99 = trips[round_trips * 99 / 100];
    state.counters["trip_median_us"] = median;
    state.counters["trip_p99_us"] = p99;
    state.counters["wake_median_us"] = median / 2;
    state.counters["wake_p99_us"] = p99 / 2;
}
BENCHMARK(BM_AutoResetSetToWake)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ten events, the last one signalled: the wait looks at all ten.
void BM_WaitAnyOfTenOneSignalled(benchmark::State& state)
{
    std::vector<pf_waitable_t> events(10);
    for (auto& e : events)
        pf_event_create(&e, true, false, nullptr);
    pf_event_set(events[9]);
    for (auto _ : state)
        benchmark::DoNotOptimize(pf_wait_any(events.data(), 10, PF_WAIT_FOREVER));
    for (auto e : events)
        pf_event_close(e);
}
BENCHMARK(BM_WaitAnyOfTenOneSignalled);

} // namespace
