/*
 * Checks that u_sleep takes milliseconds and calls the idle hook once, and that ntSleepSeconds
 * advances whole seconds without calling it.
 */
#include "base/sleep.h"

#include "platform/clock.h"
#include "tests/support/support.h"

TEST(Sleep, SleepsThenCallsTheIdleHook)
{
    pm_test::VirtualClock clock(1000000);
    pm_test::IdleCount idle;
    u_sleep(200);
    EXPECT_EQ(pf_wall_time_usec(), 1000000 + 200000);
    EXPECT_EQ(idle.calls(), 1);
    ntSleepSeconds(3);
    EXPECT_EQ(pf_wall_time_usec(), 1000000 + 3200000);
    EXPECT_EQ(idle.calls(), 1);
}
