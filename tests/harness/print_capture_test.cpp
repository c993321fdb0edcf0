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

    // On the virtual clock the bound is virtual time, which here another
    // thread moves on while no one prints.
    pm_test::VirtualClock clock;
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        while (!stop)
            pf_sleep_ms(100);
    });
    EXPECT_FALSE(capture.wait_for("ready", 5000));
    stop = true;
    mover.join();
}

} // namespace
