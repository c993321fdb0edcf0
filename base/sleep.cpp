/*
 * Delays: u_sleep sleeps, then runs the host's idle hook; ntSleepSeconds sleeps in pieces of at
 * most 1,000,000 seconds.
 */
#include "base/sleep.h"

#include "base/hooks.h"
#include "platform/clock.h"

void u_sleep(unsigned milliseconds)
{
    pf_sleep_ms(milliseconds);
    gl_HostHooks.idle();
}

void ntSleepSeconds(unsigned seconds)
{
    // In pieces, so that the milliseconds cannot overflow.
    constexpr unsigned piece = 1000000;
    while (seconds > 0) {
        unsigned s = seconds < piece ? seconds : piece;
        pf_sleep_ms(s * 1000);
        seconds -= s;
    }
}
