/*
 * Checks the joystick and position-report stacks. A push saves the current state in the next stack
 * slot and applies the new one; a pop sends the saved state back and drops the slot. Each test
 * builds a fresh McRig with six axes, whose log records every controller command in order, so the
 * expected logs pin down exactly which commands a push or pop sends. PrintCapture collects printed
 * diagnostics, which are compared word for word, and rig.fail makes a named command return an
 * error from its nth call.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/mc_stacks.h"
#include "tests/motion/mc_rig.h"
#include "tests/support/support.h"

namespace {

using pm_test::McRig;
using log_t = std::vector<std::string>;

// Six configured axes fill indices 0 to 5. Indices 6 and 7 stay inactive, which the eight-axis
// loops and flag arrays below rely on.
std::vector<pm_test::McAxisSpec> six_axes() { return {{'X'}, {'Y'}, {'Z'}, {'T'}, {'R'}, {'P'}}; }

TEST(McStacks, PushAndPopApplyOnlyTheChange)
{
    struct Case {
        const char* name;
        std::uint8_t current;
        char pushed;
        log_t push_log;
        log_t pop_log;
    };
    // A joystick state of '?' stands for every axis on; any other value is a bit mask with bit i
    // for axis i. In "bits" only axis 2 differs between 0x01 and 0x05, so the push queues axis 2
    // on and executes the queue, and the pop queues it off again. "all on to bits" switches off
    // only axes 1 to 5, since 6 and 7 are not configured.
    const Case cases[] = {
        {"all on to off", '?', 0, {"disable_joy 8"}, {"enable_joy 8"}},
        {"off to off", 0, 0, {}, {}},
        {"off to all on", 0, '?', {"enable_joy 8"}, {"disable_joy 8"}},
        {"bits", 0x01, 0x05, {"queue 2 on", "queue 8 execute"}, {"queue 2 off", "queue 8 execute"}},
        {"all on to bits",
         '?',
         0x01,
         {"queue 1 off", "queue 2 off", "queue 3 off", "queue 4 off", "queue 5 off", "queue 8 execute"},
         {"enable_joy 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig rig(six_axes());
        rig.rec()->joystick_state = c.current;
        // Per-axis joy_on is set to match joystick_state so the stack code starts from a
        // consistent view; with '?' all eight axes count as on.
        for (int i = 0; i < 8; ++i)
            rig.axis(i).joy_on = c.current == '?' || (c.current >> i & 1) != 0;
        ASSERT_EQ(mc_push_joystick(rig.rec(), c.pushed), 0);
        EXPECT_EQ(rig.log(), c.push_log);
        EXPECT_EQ(rig.rec()->joystick_stack_index, 0);
        // After one push the index is 0, and slot 0 holds the state from before the push.
        EXPECT_EQ(rig.rec()->joystick_stack[0], c.current);
        rig.clear_log();
        ASSERT_EQ(mc_pop_joystick(rig.rec()), 0);
        EXPECT_EQ(rig.log(), c.pop_log);
        // Popping the only entry brings the index back to -1, the empty stack.
        EXPECT_EQ(rig.rec()->joystick_stack_index, -1);
        EXPECT_EQ(rig.rec()->joystick_state, c.current);
    }
}

TEST(McStacks, StacksGrowByTenAndSayWhenTheyDo)
{
    McRig rig(six_axes());
    pm_test::PrintCapture print;
    // Ten pushes of each kind fit the initial capacity of 10 without any message.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(mc_push_joystick(rig.rec(), 0), 0);
        ASSERT_EQ(mc_push_pos_report(rig.rec(), false), 0);
    }
    EXPECT_EQ(print.text(), "");
    EXPECT_EQ(rig.rec()->joystick_stack_size, 10);
    // The eleventh push grows each stack by ten, to 20, and prints one line per stack. The index
    // of 10 shows that the push itself still went through.
    ASSERT_EQ(mc_push_joystick(rig.rec(), 0), 0);
    ASSERT_EQ(mc_push_pos_report(rig.rec(), false), 0);
    EXPECT_EQ(print.text(), "mc_push_joystick: stack size has increased to 20\n"
                            "mc_push_pos_report: stack size has increased to 20\n");
    EXPECT_EQ(rig.rec()->joystick_stack_size, 20);
    EXPECT_EQ(rig.rec()->joystick_stack_index, 10);
}

TEST(McStacks, BadIndexesAndEmptyPops)
{
    McRig rig(six_axes());
    pm_test::PrintCapture print;
    // Popping an empty stack (index -1) only prints a message and returns 0.
    EXPECT_EQ(mc_pop_joystick(rig.rec()), 0);
    EXPECT_EQ(mc_pop_pos_report(rig.rec()), 0);
    EXPECT_EQ(print.text(),
              "mc_pop_joystick: invalid stack index -1\nmc_pop_pos_report: invalid stack index -1\n");

    print.clear();
    // An index of 0 against a size of 0 is inconsistent, so both pops return ERR_INTERNAL_HV.
    rig.rec()->joystick_stack_index = 0;
    rig.rec()->pos_report_stack_index = 0;
    EXPECT_EQ(mc_pop_joystick(rig.rec()), ERR_INTERNAL_HV);
    EXPECT_EQ(mc_pop_pos_report(rig.rec()), ERR_INTERNAL_HV);
    EXPECT_EQ(print.text(), "mc_pop_joystick: stack index 0 >= stack size 0\n"
                            "mc_pop_pos_report: stack index 0 >= stack size 0\n");

    // Below -1: a joystick push only mends the index; a report push goes on.
    print.clear();
    rig.rec()->joystick_stack_index = -5;
    rig.rec()->pos_report_stack_index = -5;
    rig.rec()->pos_report_state = 1;
    EXPECT_EQ(mc_push_joystick(rig.rec(), '?'), 0);
    EXPECT_EQ(mc_push_pos_report(rig.rec(), false), 0);
    EXPECT_EQ(print.text(),
              "mc_push_joystick: invalid stack index -5\nmc_push_pos_report: invalid stack index -5\n");
    EXPECT_EQ(rig.log(), (log_t{"disable_pos_report"}));
    EXPECT_EQ(rig.rec()->joystick_stack_index, -1);
    // The joystick push sent no command. The report push stored its slot at index 0 and, with
    // state 1 and false pushed, sent one disable.
    EXPECT_EQ(rig.rec()->pos_report_stack_index, 0);
}

TEST(McStacks, FailedPushPushesNothing)
{
    struct Case {
        const char* name;
        std::uint8_t current;
        char pushed;
        const char* op;
        int nth;
        log_t log;
        std::string printed;
    };
    // In "queuing", axes 1 and 2 are to go on; the second queue call fails, so a clear is sent as
    // a further queue call, and its failure is printed too while the first error is returned.
    // "executing" fails at the execute step instead. In every case the index stays -1 and
    // joystick_state keeps its old value.
    const Case cases[] = {
        {"disable all",
         '?',
         0,
         "disable_joy",
         1,
         {"disable_joy 8"},
         "mc_push_joystick() failed - ERR_MC_NAK\n"},
        {"queuing",
         0,
         0x06,
         "queue",
         2,
         {"queue 1 on", "queue 2 on", "queue 8 clear"},
         "mc_push_joystick: error queuing joysticks, axis 2\nmc_push_joystick() failed - ERR_MC_NAK\n"
         "mc_push_joystick() failed clearing joystick queue - ERR_MC_NAK\n"},
        {"executing",
         0,
         0x02,
         "queue",
         2,
         {"queue 1 on", "queue 8 execute", "queue 8 clear"},
         "mc_push_joystick: error executing queue_joystick\nmc_push_joystick() failed - ERR_MC_NAK\n"
         "mc_push_joystick() failed clearing joystick queue - ERR_MC_NAK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig rig(six_axes());
        rig.rec()->joystick_state = c.current;
        rig.fail(c.op, ERR_MC_NAK, c.nth);
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_push_joystick(rig.rec(), c.pushed), ERR_MC_NAK);
        EXPECT_EQ(rig.log(), c.log);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_EQ(rig.rec()->joystick_stack_index, -1);
        EXPECT_EQ(rig.rec()->joystick_state, c.current);
    }
    McRig rig(six_axes());
    // A failed disable leaves the report stack empty as well.
    rig.fail("disable_pos_report", ERR_MC_NAK);
    EXPECT_EQ(mc_push_pos_report(rig.rec(), false), ERR_MC_NAK);
    EXPECT_EQ(rig.rec()->pos_report_stack_index, -1);
}

TEST(McStacks, PosReportPopAlwaysSendsTheSavedState)
{
    McRig rig(six_axes());
    rig.rec()->pos_report_state = 1;
    ASSERT_EQ(mc_push_pos_report(rig.rec(), true), 0);
    ASSERT_EQ(mc_push_pos_report(rig.rec(), false), 0);
    ASSERT_EQ(mc_pop_pos_report(rig.rec()), 0);
    ASSERT_EQ(mc_pop_pos_report(rig.rec()), 0);
    // Pushing true while already at state 1 still sends an enable. Each pop sends its saved state,
    // 1 both times, whether or not it matches the current one.
    EXPECT_EQ(rig.log(),
              (log_t{"enable_pos_report", "disable_pos_report", "enable_pos_report", "enable_pos_report"}));
    rig.clear_log();
    rig.fail("enable_pos_report", ERR_MC_NAK);
    rig.rec()->pos_report_state = 0;
    ASSERT_EQ(mc_push_pos_report(rig.rec(), false), 0);
    // Writing 1 into the slot makes the pop send an enable, which is set to fail, so the pop
    // returns that error.
    rig.rec()->pos_report_stack[0] = 1;
    EXPECT_EQ(mc_pop_pos_report(rig.rec()), ERR_MC_NAK);
}

TEST(McStacks, RestoreJoystickSwitchesOnlyFlaggedAxesOn)
{
    struct Case {
        const char* name;
        std::vector<char> flags;
        int kind; // a Sarno controller has six joystick axes, a PMAC one eight
        log_t log;
    };
    // All eight flags set give one enable for every axis. Otherwise each flagged axis is queued on
    // and the queue is executed even when nothing was queued, as in "beyond the joystick axes",
    // where flag 6 is ignored on the kind with six joystick axes.
    const Case cases[] = {
        {"all", {1, 1, 1, 1, 1, 1, 1, 1}, MC_KIND_SARNO, {"enable_joy 8"}},
        {"sarno", {1, 0, 1, 0, 0, 0, 0, 0}, MC_KIND_SARNO, {"queue 0 on", "queue 2 on", "queue 8 execute"}},
        {"beyond the joystick axes", {0, 0, 0, 0, 0, 0, 1, 0}, MC_KIND_SARNO, {"queue 8 execute"}},
        {"pmac", {0, 0, 0, 0, 0, 0, 1, 0}, MC_KIND_PMAC, {"queue 6 on", "queue 8 execute"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig rig(six_axes(), c.kind);
        ASSERT_EQ(mc_restore_joystick(rig.rec(), c.flags.data()), 0);
        EXPECT_EQ(rig.log(), c.log);
    }
    McRig rig(six_axes());
    // The second queue call, for axis 1, fails. The clear that follows fails too and is printed
    // after the main failure.
    rig.fail("queue", ERR_MC_NAK, 2);
    pm_test::PrintCapture print;
    const char flags[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(mc_restore_joystick(rig.rec(), flags), ERR_MC_NAK);
    EXPECT_EQ(rig.log(), (log_t{"queue 0 on", "queue 1 on", "queue 8 clear"}));
    EXPECT_EQ(print.text(), "mc_restore_joystick: error queuing joysticks, axis 1\n"
                            "mc_restore_joystick() failed - ERR_MC_NAK\n"
                            "mc_restore_joystick() failed clearing joystick queue - ERR_MC_NAK\n");
}

TEST(McStacks, JoystickFlagsAndNoneOn)
{
    McRig rig(six_axes());
    EXPECT_TRUE(mc_no_joystick_on(rig.rec()));
    rig.axis(7).joy_on = 1; // inactive axes do not count
    EXPECT_TRUE(mc_no_joystick_on(rig.rec()));
    rig.axis(2).joy_on = 1;
    EXPECT_FALSE(mc_no_joystick_on(rig.rec()));
    char flags[8];
    // The flags copy joy_on for all eight axes, including inactive axis 7, even though
    // mc_no_joystick_on ignored it.
    mc_get_joystick_flags(rig.rec(), flags);
    EXPECT_EQ(std::vector<char>(flags, flags + 8), (std::vector<char>{0, 0, 1, 0, 0, 0, 0, 1}));
}

} // namespace
