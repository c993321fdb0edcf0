#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "platform/clock.h"
#include "tests/support/support.h"

namespace {

TEST(PrintCapture, ReadsAndWaitsWhileAnotherThreadPrints)
{
    pm_test::PrintCapture capture;
    std::atomic<bool> stop{false};
    std::thread printer([&] {
        for (int i = 0; i < 200; ++i)
            gl_PrintHook("line %d\n", i);
        gl_PrintHook("ready\n");
        while (!stop)
            gl_PrintHook(".");
    });
    // Copies taken while the other thread appends are whole prefixes of it.
    std::string earlier;
    for (int i = 0; i < 50; ++i) {
        std::string now = capture.text();
        EXPECT_EQ(now.compare(0, earlier.size(), earlier), 0);
        earlier = std::move(now);
    }
    EXPECT_TRUE(capture.wait_for("line 199\nready\n", 60000));
    stop = true;
    printer.join();
    EXPECT_EQ(capture.text().find("line 0\nline 1\n"), 0u);
}

TEST(PrintCapture, WaitEndsAtItsTimeOutOnTheLibraryClock)
{
    pm_test::PrintCapture capture;
    gl_PrintHook("something else");
    EXPECT_FALSE(capture.wait_for("ready", 0));

    // On the virtual clock the bound is virtual time: with no other thread
    // to wait for, time moves straight to it.
    pm_test::VirtualClock clock;
    const std::int64_t start = pf_monotonic_usec();
    EXPECT_FALSE(capture.wait_for("ready", 5000));
    EXPECT_EQ(pf_monotonic_usec() - start, 5000 * 1000);
}

} // namespace
