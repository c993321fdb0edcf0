/*
 * Checks the time helpers against a virtual clock that the tests set and advance in microseconds.
 * Time of day and seconds are cut to milliseconds, and the timer measures from its start. The
 * performance counter gives laps, absolute readings and differences that round half away from
 * zero. Hours-minutes-seconds text is checked for ordinary, large and infinite inputs.
 */
#include "base/clock.h"

#include <cmath>
#include <string>

#include "base/time_text.h"
#include "platform/clock.h"
#include "tests/support/support.h"

TEST(Clock, TimeOfDayHasMillisecondResolution)
{
    // 1700000000123456 microseconds is 1700000000 s and 123456 µs; the 456 are dropped, which
    // gives 123000 µs and 1700000000.123 s.
    pm_test::VirtualClock clock(1700000000123456LL);
    std::int64_t seconds = 0;
    int microseconds = 0;
    u_get_time_of_day(&seconds, &microseconds);
    EXPECT_EQ(seconds, 1700000000);
    EXPECT_EQ(microseconds, 123000);
    EXPECT_DOUBLE_EQ(u_time_seconds(), 1700000000.123);
}

TEST(Clock, TimerMeasuresFromItsStart)
{
    pm_test::VirtualClock clock(1700000000000000LL);
    // Starting returns the current time in seconds, and elapsed counts from that start: 2.5 s,
    // then 3.0 s in total.
    EXPECT_DOUBLE_EQ(u_timer_start(), 1700000000.0);
    clock.advance_ms(2500);
    EXPECT_DOUBLE_EQ(u_timer_elapsed(), 2.5);
    clock.advance_ms(500);
    EXPECT_DOUBLE_EQ(u_timer_elapsed(), 3.0);
}

TEST(PerfCounter, LapsAndReadings)
{
    pm_test::VirtualClock clock(5000000);
    // The virtual counter ticks in microseconds and costs nothing to read.
    u_perf_init();
    EXPECT_EQ(u_perf_lap_usec(), 0);
    pf_virtual_clock_advance(1500);
    EXPECT_EQ(u_perf_lap_usec(), 1500);
    pf_virtual_clock_advance(20);
    EXPECT_EQ(u_perf_lap_usec(), 20);
    // Readings are absolute rather than laps: the 5000000 start plus 1500 and 20 gives 5001520.
    EXPECT_EQ(u_perf_usec(), 5001520);
    EXPECT_EQ(u_perf_counter(), 5001520);
    // A lap longer than an int can hold stays at the largest int.
    pf_virtual_clock_advance(3000000000LL);
    EXPECT_EQ(u_perf_lap_usec(), 2147483647);
    EXPECT_EQ(u_perf_zero(), 0);
}

TEST(PerfCounter, DifferencesRoundHalfAwayFromZero)
{
    u_perf_init();
    std::int64_t frequency = pf_perf_frequency();
    // The real counter frequency is used here, and half_tick_count is exactly 2.5 µs only when the
    // division is exact; otherwise the rounding checks below would test some other value.
    ASSERT_EQ(frequency % 400000, 0) << "2.5 microseconds must be a whole number of ticks";
    std::int64_t half_tick_count = frequency / 400000; // 2.5 microseconds
    // 2.5 rounds up to 3 and -2.5 down to -3, and one frequency's worth of ticks is 1000000 µs
    // whatever the starting count, here 100.
    EXPECT_EQ(u_perf_diff_usec(0, half_tick_count), 3);
    EXPECT_EQ(u_perf_diff_usec(half_tick_count, 0), -3);
    EXPECT_EQ(u_perf_diff_usec(100, 100 + frequency), 1000000);
    EXPECT_EQ(u_perf_diff_usec(0, frequency / 1000000 * 2 + frequency / 4000000), 2); // 2.25
}

TEST(TimeText, HoursMinutesSeconds)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3725, "01:02:05"},    {0, "00:00:00"},        {86399, "23:59:59"},
        {360000, "100:00:00"}, {HUGE_VAL, "        "},
    };
    // 360000 s is 100 hours, so the hours field grows past two digits; HUGE_VAL gives eight
    // spaces, the width of 00:00:00.
    for (const auto& c : cases) {
        char buffer[32];
        EXPECT_STREQ(u_format_hms(buffer, c.seconds), c.text) << c.seconds;
    }
}
