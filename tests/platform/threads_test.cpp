/*
 * Tests the thread library. pf_thread_start runs a function on a new thread with a stack size, an
 * owner name and a stop bound in milliseconds. pf_thread_join waits up to a bound and hands back
 * the function's result, and pf_thread_close gives the handle back. pf_threads_running lists
 * threads that have not yet ended, with their owner and bound. A Gate, an event the test sets,
 * holds a thread inside its body so that timed joins and closes can be tried while it runs.
 */
#include "platform/threads.h"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/events.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/support/support.h"

namespace {

struct Gate {
    // Gate owns one event, created by the constructor and closed by the destructor; thread bodies
    // wait on it until the test sets it.
    Gate() { pf_event_create(&event, true, false, nullptr); }
    ~Gate() { pf_event_close(event); }
    pf_event_t event = 0;
};

// Blocks until the gate is set, then returns 17 so a join can show that it hands back the body's
// result.
unsigned wait_for_gate(void* gate)
{
    pf_wait_one(static_cast<Gate*>(gate)->event, PF_WAIT_FOREVER);
    return 17;
}

TEST(Threads, TimedJoinLeavesARunningThreadJoinable)
{
    Gate gate;
    pf_thread_t t = 0;
    ASSERT_TRUE(pf_thread_start(&t, wait_for_gate, &gate, 0, "join test", 5000));
    EXPECT_NE(t, 0);
    // Bounds of 0 and 20 ms run out while the body waits, and the thread stays running and
    // joinable.
    EXPECT_EQ(pf_thread_join(t, 0), PF_WAIT_TIMEOUT);
    EXPECT_EQ(pf_thread_join(t, 20), PF_WAIT_TIMEOUT);
    EXPECT_FALSE(pf_thread_has_ended(t));
    auto running = pf_threads_running();
    // Only this one thread is running; its owner name and stop bound come from the start call.
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].owner, "join test");
    EXPECT_EQ(running[0].stop_bound_ms, 5000u);

    pf_event_set(gate.event);
    unsigned result = 0;
    // Once the gate is set the join succeeds and hands back 17, and the running list is empty
    // again.
    EXPECT_EQ(pf_thread_join(t, PF_WAIT_FOREVER, &result), 0);
    EXPECT_EQ(result, 17u);
    EXPECT_TRUE(pf_thread_has_ended(t));
    EXPECT_TRUE(pf_threads_running().empty());
    // Joined once, it can be asked again until the handle goes back.
    EXPECT_EQ(pf_thread_join(t, 0, &result), 0);
    EXPECT_TRUE(pf_thread_close(t));
    EXPECT_FALSE(pf_thread_close(t));
    // After close the handle is unknown: join fails, has_ended says false, and a second close
    // fails.
    EXPECT_EQ(pf_thread_join(t, 0), PF_WAIT_FAILED);
    EXPECT_FALSE(pf_thread_has_ended(t));
}

TEST(Threads, AJoinBoundOnTheVirtualClockPassesAtOnce)
{
    pm_test::VirtualClock clock;
    Gate gate;
    pf_thread_t t = 0;
    ASSERT_TRUE(pf_thread_start(&t, wait_for_gate, &gate, 0, "stop test", 5000));
    std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(pf_thread_join(t, 5000), PF_WAIT_TIMEOUT);
    // On the virtual clock a 5000 ms bound runs out at once and moves the monotonic clock by
    // exactly 5000000 µs.
    EXPECT_EQ(pf_monotonic_usec() - start, 5000000);
    pf_event_set(gate.event);
    EXPECT_EQ(pf_thread_join(t, 5000), 0);
    // Its end came before any time passed.
    EXPECT_EQ(pf_monotonic_usec() - start, 5000000);
    pf_thread_close(t);
}

TEST(Threads, ASmallRequestedStackIsEnough)
{
    // The motion controller's opener asks for 4095 bytes.
    std::atomic<bool> ran{false};
    {
        // LibThread joins in its destructor, so ran is read only after the body has finished.
        pm_test::LibThread t(
            [&] {
                char work[2048] = {};
                work[2047] = 1;
                // The 2048-byte array must fit in the 4095-byte stack that was asked for.
                ran = work[2047] == 1;
                return 0u;
            },
            4095);
    }
    EXPECT_TRUE(ran);
}

TEST(Threads, AClosedRunningThreadRunsToItsEnd)
{
    Gate gate;
    Gate done;
    pf_thread_t t = 0;
    // The body must be a captureless lambda to pass as a function pointer, so it reaches the done
    // gate through a static.
    static Gate* finished;
    finished = &done;
    ASSERT_TRUE(pf_thread_start(
        &t,
        [](void* g) -> unsigned {
            wait_for_gate(g);
            pf_event_set(finished->event);
            return 0;
        },
        &gate, 0, "detached", 0));
    // Closing the handle while the body waits does not stop it: after the gate opens it still sets
    // done.
    EXPECT_TRUE(pf_thread_close(t));
    pf_event_set(gate.event);
    EXPECT_EQ(pf_wait_one(done.event, PF_WAIT_FOREVER), 0);
}

TEST(Threads, StartRefusesWhatItCannotRun)
{
    pf_thread_t t = 5;
    // A null body is refused and the out handle is reset to 0; a null out handle is refused too.
    EXPECT_FALSE(pf_thread_start(&t, nullptr, nullptr, 0, "none", 0));
    EXPECT_EQ(t, 0);
    EXPECT_FALSE(pf_thread_start(nullptr, wait_for_gate, nullptr, 0, "none", 0));
    // 0, -1 and a handle never issued all fail to join, end or close.
    for (pf_thread_t h : {pf_thread_t{0}, pf_thread_t{-1}, pf_thread_t{0x3D02}}) {
        EXPECT_EQ(pf_thread_join(h, 0), PF_WAIT_FAILED);
        EXPECT_FALSE(pf_thread_has_ended(h));
        EXPECT_FALSE(pf_thread_close(h));
    }
}

} // namespace
