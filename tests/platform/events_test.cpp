/*
 * Tests the event, timer and wait calls: how each reset kind releases waiters, which index a
 * wait-any returns and what it consumes, timeouts on the real and virtual clocks, process-local
 * named events, and refusal of bad handles. Each test keeps its handles in an Events object, whose
 * destructor closes them all. A test that closes its handles itself clears Events::made first.
 * Threaded tests call pf_virtual_clock_await_waiters before setting an event, so that the set
 * reaches threads already blocked. They read shared results only after the LibThread objects are
 * destroyed.
 */
#include "platform/events.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

using pm_test::LibThread;

// Closes what a test made, so a failing assertion leaks nothing into the next.
struct Events {
    // Closes every handle in made, including ones a test pushed itself; a handle already closed
    // would only get a false return, as the Handles test shows.
    ~Events()
    {
        for (auto e : made)
            pf_event_close(e);
    }
    // Uses EXPECT rather than ASSERT because ASSERT cannot return a value; a failed create still
    // records and returns whatever handle it left.
    pf_event_t make(bool manual, bool signalled = false, const char* name = nullptr)
    {
        pf_event_t e = 0;
        EXPECT_TRUE(pf_event_create(&e, manual, signalled, name));
        made.push_back(e);
        return e;
    }
    std::vector<pf_event_t> made;
};

TEST(Events, ManualResetReleasesEveryWaiterAutoResetOne)
{
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Events ev;
        pf_event_t gate = ev.make(manual);
        // Manual reset, so a waiter's set stays visible to the main thread until it is reset.
        pf_event_t returned = ev.make(true);
        std::atomic<int> released{0};
        {
            std::vector<std::unique_ptr<LibThread>> waiters;
            for (int i = 0; i < 3; ++i) {
                waiters.push_back(std::make_unique<LibThread>([&] {
                    EXPECT_EQ(pf_wait_one(gate, PF_WAIT_FOREVER), 0);
                    ++released;
                    pf_event_set(returned);
                    return 0u;
                }));
            }
            // All three waiters must be blocked before the set, otherwise a late waiter would see
            // an already-signalled gate and skew the count.
            ASSERT_TRUE(pf_virtual_clock_await_waiters(3));
            pf_event_set(gate);
            ASSERT_EQ(pf_wait_one(returned, PF_WAIT_FOREVER), 0);
            if (manual) {
                // Destroying the threads first makes the count final before it is read.
                waiters.clear();
                EXPECT_EQ(released, 3);
                // It stays signalled for later waits too.
                EXPECT_EQ(pf_wait_one(gate, 0), 0);
            } else {
                // The signal went to one waiter; the other two are back in their waits.
                ASSERT_TRUE(pf_virtual_clock_await_waiters(2));
                EXPECT_EQ(released, 1);
                // The one released waiter consumed the auto-reset signal.
                EXPECT_EQ(pf_wait_one(gate, 0), PF_WAIT_TIMEOUT);
                // A set while the event is signalled already is lost, so
                // the other two are released one after the other.
                for (int more = 2; more <= 3; ++more) {
                    // Clears the previous release so this wait sees only the next one.
                    pf_event_reset(returned);
                    pf_event_set(gate);
                    ASSERT_EQ(pf_wait_one(returned, PF_WAIT_FOREVER), 0);
                    // With more = 2 one waiter is still blocked, with more = 3 none is.
                    ASSERT_TRUE(pf_virtual_clock_await_waiters(3 - more));
                    EXPECT_EQ(released, more);
                }
                waiters.clear();
                EXPECT_EQ(released, 3);
            }
        }
    }
}

TEST(Events, ResetAndCreatedSignalledFollowTheKind)
{
    Events ev;
    pf_event_t manual = ev.make(true, true);
    pf_event_t automatic = ev.make(false, true);
    EXPECT_EQ(pf_wait_one(manual, 0), 0);
    EXPECT_EQ(pf_wait_one(manual, 0), 0);
    EXPECT_EQ(pf_wait_one(automatic, 0), 0);
    EXPECT_EQ(pf_wait_one(automatic, 0), PF_WAIT_TIMEOUT);
    EXPECT_TRUE(pf_event_reset(manual));
    EXPECT_EQ(pf_wait_one(manual, 0), PF_WAIT_TIMEOUT);
}

TEST(Events, WaitAnyGivesTheLowestSignalledAndConsumesOnlyIt)
{
    struct Case {
        std::vector<int> signalled;
        int expected;
    };
    // An empty list sets nothing, so the zero-timeout wait times out.
    const Case cases[] = {
        {{7}, 7}, {{0}, 0}, {{9}, 9}, {{3, 8}, 3}, {{9, 2, 5}, 2}, {{}, PF_WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Events ev;
        // Even indexes reset by themselves, odd ones stay signalled.
        std::vector<pf_waitable_t> all;
        for (int i = 0; i < 10; ++i)
            all.push_back(ev.make(i % 2 == 1));
        for (int i : c.signalled)
            pf_event_set(all[i]);
        EXPECT_EQ(pf_wait_any(all.data(), 10, 0), c.expected);
        for (int i : c.signalled) {
            // Only the returned index is consumed, and only if it is even (auto reset); for {9, 2,
            // 5} index 2 is consumed while 9 and 5 stay signalled.
            bool consumed = i == c.expected && i % 2 == 0;
            EXPECT_EQ(pf_wait_one(all[i], 0), consumed ? PF_WAIT_TIMEOUT : 0) << i;
        }
    }
}

TEST(Events, WaitAnyWakesForTheEventSetLater)
{
    Events ev;
    std::vector<pf_waitable_t> all = {ev.make(false), ev.make(false), ev.make(false)};
    // Sentinel that no wait result can take.
    int fired = -99;
    {
        LibThread waiter([&] {
            fired = pf_wait_any(all.data(), 3, PF_WAIT_FOREVER);
            return 0u;
        });
        ASSERT_TRUE(pf_virtual_clock_await_waiters(1));
        pf_event_set(all[2]);
    }
    EXPECT_EQ(fired, 2);
}

using Clock = std::chrono::steady_clock;

// Elapsed real milliseconds on the steady clock, used to check real waits took at least their
// timeout.
long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(Waits, TimeOutsOnTheRealClock)
{
    Events ev;
    pf_event_t never = ev.make(true);
    auto start = Clock::now();
    EXPECT_EQ(pf_wait_one(never, 0), PF_WAIT_TIMEOUT);
    // No virtual clock is active in this test, so the 30 ms really pass.
    EXPECT_EQ(pf_wait_one(never, 30), PF_WAIT_TIMEOUT);
    EXPECT_GE(ms_since(start), 30);

    pf_timer_t timer = 0;
    ASSERT_TRUE(pf_timer_create(&timer, true));
    start = Clock::now();
    ASSERT_TRUE(pf_timer_arm(timer, 20));
    pf_waitable_t both[] = {never, timer};
    // Index 1 is the timer, since the event is never set.
    EXPECT_EQ(pf_wait_any(both, 2, PF_WAIT_FOREVER), 1);
    EXPECT_GE(ms_since(start), 20);
    pf_timer_close(timer);

    start = Clock::now();
    pf_sleep_ms(15);
    EXPECT_GE(ms_since(start), 15);
}

TEST(Waits, LongTimeOutsOnTheVirtualClockTakeNoTime)
{
    pm_test::VirtualClock clock;
    Events ev;
    pf_event_t exit = ev.make(true);
    pf_event_t reset = ev.make(true);
    pf_timer_t timer = 0;
    ASSERT_TRUE(pf_timer_create(&timer, true));
    auto real_start = Clock::now();

    // Virtual microseconds; the 200000 ms timeout moves the clock by exactly 200000 × 1000.
    std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(pf_wait_one(exit, 200000), PF_WAIT_TIMEOUT);
    EXPECT_EQ(pf_monotonic_usec() - start, 200000LL * 1000);

    // A sleep-mode count-down of four hours: the timer ends the wait, at its time.
    start = pf_monotonic_usec();
    // 14400 s is 14,400,000 ms; the clock must then advance by 14,400,000,000 µs.
    ASSERT_TRUE(pf_timer_arm(timer, 14400LL * 1000));
    pf_waitable_t objects[] = {exit, reset, timer};
    EXPECT_EQ(pf_wait_any(objects, 3, PF_WAIT_FOREVER), 2);
    EXPECT_EQ(pf_monotonic_usec() - start, 14400LL * 1000000);
    // A manual-reset timer stays signalled; re-arming starts the count again.
    EXPECT_EQ(pf_wait_one(timer, 0), 0);
    ASSERT_TRUE(pf_timer_arm(timer, 1000));
    EXPECT_EQ(pf_wait_one(timer, 0), PF_WAIT_TIMEOUT);
    EXPECT_TRUE(pf_timer_cancel(timer));
    // After the cancel nothing in the set is signalled, so the 5000 ms wait times out.
    EXPECT_EQ(pf_wait_any(objects, 3, 5000), PF_WAIT_TIMEOUT);
    pf_timer_close(timer);

    // Over four hours of virtual time passed in well under ten real seconds.
    EXPECT_LT(ms_since(real_start), 10000);
}

TEST(Waits, ManualVirtualTimeEndsAWaitOnlyAtItsDeadline)
{
    // In manual mode time moves only through advance_ms.
    pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
    Events ev;
    pf_event_t never = ev.make(true);
    std::atomic<int> result{-99};
    LibThread waiter([&] {
        result = pf_wait_one(never, 200000);
        return 0u;
    });
    clock.await_waiters(1);
    // One millisecond short of the 200000 ms deadline.
    clock.advance_ms(199999);
    // Still waiting: the wait counts as blocked again and has no result.
    clock.await_waiters(1);
    EXPECT_EQ(result, -99);
    clock.advance_ms(1);
    // The final millisecond reaches the deadline, so the thread ends with a timeout.
    EXPECT_EQ(pf_thread_join(waiter.handle(), PF_WAIT_FOREVER), 0);
    EXPECT_EQ(result, PF_WAIT_TIMEOUT);
}

TEST(Waits, ThreadsSleepingTogetherMoveTheClockOnce)
{
    // Both threads sleep 100 ms at once, so the clock advances 100000 µs, not 200000.
    pm_test::VirtualClock clock(0);
    std::int64_t start = pf_monotonic_usec();
    {
        LibThread a([] {
            pf_sleep_ms(100);
            return 0u;
        });
        LibThread b([] {
            pf_sleep_ms(100);
            return 0u;
        });
    }
    EXPECT_EQ(pf_monotonic_usec() - start, 100000);
}

TEST(NamedEvents, ASecondHandleOpensTheSameEvent)
{
    Events ev;
    pf_event_t first = ev.make(true, false, "StartEvent");
    pf_event_t second = 0;
    ASSERT_TRUE(pf_event_open(&second, "StartEvent"));
    // A second, distinct handle to the same event.
    EXPECT_NE(second, first);
    pf_event_t third = 0;
    bool existed = false;
    ASSERT_TRUE(pf_event_create(&third, false, true, "StartEvent", &existed));
    EXPECT_TRUE(existed);

    EXPECT_TRUE(pf_event_set(second));
    EXPECT_EQ(pf_wait_one(first, 0), 0);
    // Still the manual-reset event it was made as.
    EXPECT_EQ(pf_wait_one(third, 0), 0);
    EXPECT_TRUE(pf_event_reset(third));
    EXPECT_EQ(pf_wait_one(second, 0), PF_WAIT_TIMEOUT);

    // The name goes with the last handle.
    pf_event_close(second);
    pf_event_close(third);
    pf_event_t again = 0;
    // first is still open, so the name still resolves.
    EXPECT_TRUE(pf_event_open(&again, "StartEvent"));
    pf_event_close(again);
    pf_event_close(first);
    // Every handle is closed already; clearing stops the destructor from closing them again.
    ev.made.clear();
    EXPECT_FALSE(pf_event_open(&again, "StartEvent"));
    // A failed open leaves the output handle at 0.
    EXPECT_EQ(again, 0);
    EXPECT_FALSE(pf_event_open(&again, "NeverMade"));
    EXPECT_FALSE(pf_event_open(&again, ""));
    // Names longer than PF_EVENT_NAME_MAX are refused.
    EXPECT_FALSE(pf_event_create(&again, true, false, std::string(PF_EVENT_NAME_MAX + 1, 'n').c_str()));
}

TEST(NamedEvents, RegistryResetForgetsTheNames)
{
    Events ev;
    ev.make(true, false, "VornCanEventMutex");
    // The handle made above stays in made and is closed at the end; only the name is forgotten.
    pf_event_registry_reset();
    pf_event_t e = 0;
    EXPECT_FALSE(pf_event_open(&e, "VornCanEventMutex"));
    bool existed = true;
    ASSERT_TRUE(pf_event_create(&e, true, false, "VornCanEventMutex", &existed));
    EXPECT_FALSE(existed);
    ev.made.push_back(e);
}

TEST(NamedEvents, AnotherProcessCannotSeeThem)
{
    Events ev;
    ev.make(true, true, "DoneEvent1");
    // The child's open-event mode exits 0 only if it cannot open the name and its own create
    // reports that the name did not exist.
    auto run = pm_test::run_program(pm_test::child_program(), {"open-event", "DoneEvent1"});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Handles, ThoseNotGivenOutAreRefused)
{
    pf_event_t closed = 0;
    ASSERT_TRUE(pf_event_create(&closed, true, false, nullptr));
    ASSERT_TRUE(pf_event_close(closed));
    pf_timer_t timer = 0;
    ASSERT_TRUE(pf_timer_create(&timer, false));
    Events ev;
    pf_event_t live = ev.make(true, true);

    // Zero, -1, 1, a closed handle and an offset from a live one: none of them is a handle that is
    // open now.
    for (std::intptr_t h : {std::intptr_t{0}, std::intptr_t{-1}, std::intptr_t{1}, closed, live + 4}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(pf_event_set(h));
        EXPECT_FALSE(pf_event_reset(h));
        EXPECT_FALSE(pf_event_close(h));
        EXPECT_FALSE(pf_timer_arm(h, 1));
        EXPECT_FALSE(pf_timer_cancel(h));
        EXPECT_FALSE(pf_timer_close(h));
        EXPECT_EQ(pf_wait_one(h, 0), PF_WAIT_FAILED);
        // One bad handle fails the whole wait, a signalled one beside it too.
        pf_waitable_t pair[] = {live, h};
        EXPECT_EQ(pf_wait_any(pair, 2, 0), PF_WAIT_FAILED);
    }
    // Each kind takes only its own handles.
    EXPECT_FALSE(pf_event_set(timer));
    EXPECT_FALSE(pf_timer_arm(live, 1));
    // Every slot holds the same live, signalled handle, so only the count decides the result:
    // PF_WAIT_MAX + 1 and 0 fail, PF_WAIT_MAX returns index 0.
    pf_waitable_t many[PF_WAIT_MAX + 1] = {};
    for (auto& m : many)
        m = live;
    EXPECT_EQ(pf_wait_any(many, PF_WAIT_MAX + 1, 0), PF_WAIT_FAILED);
    EXPECT_EQ(pf_wait_any(many, PF_WAIT_MAX, 0), 0);
    EXPECT_EQ(pf_wait_any(many, 0, 0), PF_WAIT_FAILED);
    pf_timer_close(timer);
}

} // namespace
