#include "base/sleep.h"

#include "base/hooks.h"
#include "platform/clock.h"
#include "tests/support/support.h"

namespace {

int idle_calls = 0;
void count_idle() { ++idle_calls; }

} // namespace

TEST(Sleep, SleepsThenCallsTheIdleHook)
{
    pm_test::VirtualClock clock(1000000);
    host_hooks_t saved = gl_HostHooks;
    gl_HostHooks.idle = count_idle;
    u_sleep(200);
    EXPECT_EQ(pf_wall_time_usec(), 1000000 + 200000);
    EXPECT_EQ(idle_calls, 1);
    ntSleepSeconds(3);
    EXPECT_EQ(pf_wall_time_usec(), 1000000 + 3200000);
    EXPECT_EQ(idle_calls, 1);
    gl_HostHooks = saved;
}
