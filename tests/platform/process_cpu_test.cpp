// The process's processor time, as the benchmarks read it.
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

// Work on this thread alone moves the processor time about as fast as the
// steady clock: a reading in the wrong unit (milliseconds, or the host's
// 100-ns ticks) is off by ten or more.
TEST(ProcessCpu, AdvancesInMicrosecondsWithTheWorkDone)
{
    using steady = std::chrono::steady_clock;
    const std::int64_t first = pf_process_cpu_usec();
    ASSERT_GE(first, 0);
    const auto start = steady::now();
    constexpr std::int64_t worked_usec = 50000;
    std::int64_t now = first;
    volatile std::uint64_t sink = 0;
    while (now - first < worked_usec && steady::now() - start < std::chrono::seconds(10)) {
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<std::uint64_t>(i);
        const std::int64_t next = pf_process_cpu_usec();
        ASSERT_GE(next, now) << "the time never goes back";
        now = next;
    }
    const auto real_usec =
        std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - start).count();
    ASSERT_GE(now - first, worked_usec) << "ten seconds of work gave only " << now - first << " us";
    // Other threads of the test program may add some, never ten times as much.
    EXPECT_LE(now - first, 2 * real_usec + 20000);
}

} // namespace
