// The sleep-mode thread on the virtual clock: the countdown, its restart by
// an SDO transfer, the ticks, sleeping and waking, and ending from each state.
#include <cstdint>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_events.h"
#include "instrument/can/sleep_mode.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/threads.h"
#include "tests/support/support.h"

namespace {

// Drains every queued CAN event and counts them, failing on any that is not a sleep tick with
// COB-ID 0; the queue is left empty, so each call counts only the ticks since the previous call.
int take_ticks()
{
    int ticks = 0;
    can_event_t event{};
    while (can_take_event(&event)) {
        EXPECT_EQ(event.code, CAN_EVT_SLEEP_TICK);
        EXPECT_EQ(event.pdo.cobId, 0);
        ++ticks;
    }
    return ticks;
}

// A zeroed record on a CAN board with system type 23, which the enabled table below lists as
// having sleep mode whenever the timeout in seconds is above zero.
sysinfo_t sleeping_system(std::uint16_t timeout_s)
{
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = 23;
    si.sleepTimeout = timeout_s;
    return si;
}

// Virtual milliseconds since the start of the case.
class SleepMode : public testing::Test {
  protected:
    // Sleeps on the clock until the given millisecond after origin_, and going back in time fails
    // the case; from 1500, at(3499) sleeps 1999 ms.
    void at(std::int64_t ms)
    {
        std::int64_t now = (pf_monotonic_usec() - origin_) / 1000;
        ASSERT_GE(ms, now);
        pf_sleep_ms(static_cast<unsigned>(ms - now));
    }
    // Stops any thread a case left running, so the next case starts without one.
    void TearDown() override { sleep_mode_stop(); }

    // Members start in declaration order, so the clock exists before origin_ takes its first
    // reading.
    pm_test::VirtualClock clock_;
    std::int64_t origin_ = pf_monotonic_usec();
    // A two-second timeout, so the first tick falls between 1999 and 2001 ms.
    sysinfo_t si_ = sleeping_system(2);
};

TEST(SleepModeEnabled, CanSystemsWithSleepModeAndATimeOut)
{
    struct Case {
        std::int32_t board;
        std::int32_t type;
        std::uint16_t timeout;
        bool enabled;
    } cases[] = {
        {INSTR_BD_CAN, 23, 2, true},  {INSTR_BD_CAN, 25, 2, true},  {INSTR_BD_CAN, 30, 2, true},
        {INSTR_BD_CAN, 32, 2, true},  {INSTR_BD_CAN, 24, 2, false}, {INSTR_BD_CAN, 23, 0, false},
        {INSTR_BD_KLV, 23, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << " " << c.type << " " << c.timeout);
        sysinfo_t si = sleeping_system(c.timeout);
        si.instrBdType = c.board;
        si.systemType = c.type;
        EXPECT_EQ(sleep_mode_enabled(&si), c.enabled);
    }
}

// After the first tick at 2000 ms, ticks follow at 3000, 4000 and 5000, so three are queued by
// 5001.
TEST_F(SleepMode, FirstTickAfterTheTimeOutThenOneASecond)
{
    sleep_mode_start(&si_);
    at(1999);
    EXPECT_EQ(take_ticks(), 0);
    at(2001);
    EXPECT_EQ(take_ticks(), 1);
    at(2999);
    EXPECT_EQ(take_ticks(), 0);
    at(5001);
    EXPECT_EQ(take_ticks(), 3);
}

// The reset at 1500 ms restarts the full two seconds, which moves the first tick to 3500 ms.
TEST_F(SleepMode, AnSdoTransferRestartsTheCountdown)
{
    sleep_mode_start(&si_);
    ASSERT_NE(can_sleep_reset_event(), 0);
    at(1500);
    pf_event_set(can_sleep_reset_event());
    at(3499);
    EXPECT_EQ(take_ticks(), 0);
    at(3501);
    EXPECT_EQ(take_ticks(), 1);
}

// Sleeping with no thread reports false; a wakeup at 10000 ms starts a fresh two-second countdown,
// so the next tick falls at 12000.
TEST_F(SleepMode, SleepStopsTheTicksAndWakeupCountsDownAgain)
{
    EXPECT_FALSE(sleep_mode_sleep());
    sleep_mode_start(&si_);
    at(2001);
    EXPECT_EQ(take_ticks(), 1);
    EXPECT_TRUE(sleep_mode_sleep());
    at(10000);
    EXPECT_EQ(take_ticks(), 0);
    EXPECT_TRUE(sleep_mode_wakeup());
    at(11999);
    EXPECT_EQ(take_ticks(), 0);
    at(12001);
    EXPECT_EQ(take_ticks(), 1);
}

// Stopping at 1000 ms is before the first tick and at 2500 ms after it, once while asleep; in each
// state the thread must be gone, the reset event cleared, and five more seconds must bring no
// tick.
TEST_F(SleepMode, StopEndsTheThreadFromEveryState)
{
    struct Case {
        const char* state;
        std::int64_t stop_at;
        bool asleep;
    } cases[] = {{"counting", 1000, false}, {"ticking", 2500, false}, {"asleep", 2500, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // Each case measures its times from its own start.
        origin_ = pf_monotonic_usec();
        sleep_mode_start(&si_);
        at(c.stop_at);
        if (c.asleep)
            sleep_mode_sleep();
        EXPECT_TRUE(sleep_mode_stop());
        EXPECT_TRUE(pf_threads_running().empty());
        EXPECT_EQ(can_sleep_reset_event(), 0);
        // Drops ticks queued before the stop, so only later ones are counted.
        take_ticks();
        at(c.stop_at + 5000);
        EXPECT_EQ(take_ticks(), 0);
    }
}

// A second start reuses the running thread; stop and wakeup report false once there is none.
TEST_F(SleepMode, OneThreadForTwoStartsAndStopWithoutOne)
{
    EXPECT_FALSE(sleep_mode_stop());
    sleep_mode_start(&si_);
    sleep_mode_start(&si_);
    EXPECT_EQ(pf_threads_running().size(), 1u);
    EXPECT_TRUE(sleep_mode_stop());
    EXPECT_FALSE(sleep_mode_stop());
    EXPECT_FALSE(sleep_mode_wakeup());
}

} // namespace
