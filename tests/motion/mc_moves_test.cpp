/*
 * Tests the move, wait, range and velocity calls against an McRig that logs each driver call. A
 * move first saves the joystick and position-report states, sends set_mode, then sends its moves
 * between delay 1 and delay 0. When it waits, it polls the status and then restores the saved
 * states. The fixture restores the operator states before each scenario, and expect_states_back
 * checks that both state stacks are empty and both values are back. join builds the expected logs
 * from the shared fragments, and the virtual clock makes the settle times exactly measurable.
 */
#include <cfloat>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "motion/mc_moves.h"
#include "motion/mc_seams.h"
#include "platform/clock.h"
#include "tests/motion/mc_rig.h"
#include "tests/support/support.h"

namespace {

using pm_test::McRig;
using log_t = std::vector<std::string>;

// The full stage, X with travel limits of its own.
std::vector<pm_test::McAxisSpec> bounded_stage_axes()
{
    // The range [0,10] quoted by the point-check messages comes from this X spec. The other axes
    // keep the rig's defaults.
    return {{'X', 200, 20, 10, 1, 0, 10}, {'Y'}, {'Z'}, {'T', 360, 1, 1}, {'R', 360, 1, 1}, {'P', 360, 1, 1}};
}

// Every wait polls on the virtual clock, so settle delays take no real time.
class McMoves : public ::testing::Test {
  protected:
    pm_test::VirtualClock clock;
    McRig rig{bounded_stage_axes()};
    void SetUp() override
    {
        operator_states();
        // A settle of 5 ms makes each extra status round cost exactly 5000 virtual microseconds.
        rig.rec()->settle_ms = 5;
    }
    // Joysticks on and position reports on, as an operator leaves them.
    void operator_states()
    {
        rig.rec()->joystick_state = '?';
        rig.rec()->pos_report_state = 1;
        rig.clear_log();
    }
    void expect_states_back()
    {
        EXPECT_EQ(rig.rec()->joystick_stack_index, -1);
        EXPECT_EQ(rig.rec()->pos_report_stack_index, -1);
        EXPECT_EQ(rig.rec()->joystick_state, '?');
        EXPECT_EQ(rig.rec()->pos_report_state, 1);
    }
};

// The shared fragments are: saved states, restored states, and one status round as the rig logs
// it.
const log_t saved = {"disable_joy 8", "disable_pos_report"};
const log_t restored = {"enable_pos_report", "enable_joy 8"};
const log_t poll = {"get_status 9", "get_status 8"};

// Concatenates the fragments in order into one expected log.
log_t join(std::initializer_list<log_t> parts)
{
    log_t out;
    for (const log_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(McMoves, BacklashOvershootsAndComesBack)
{
    // A backlash of 25.4 shows up as an overshoot to 1.001, then a poll and a return move to 1.
    // The poll happens even though no wait was asked for.
    rig.axis(0).backlash = 25.4f;
    ASSERT_EQ(mc_move_axis_abs(rig.rec(), 0, 0, 1.0, false), 0);
    EXPECT_EQ(rig.log(),
              join({saved, {"set_mode 0 1", "delay 1", "move 0 1.001", "delay 0"}, poll, {"move 0 1"}}));

    operator_states();
    rig.axis(0).backlash = 0;
    // Axis 0 is already in mode 1 from the first move, so no set_mode is sent, and without
    // backlash there is no return move.
    ASSERT_EQ(mc_move_axis_abs(rig.rec(), 0, 0, 1.0, false), 0);
    EXPECT_EQ(rig.log(), join({saved, {"delay 1", "move 0 1", "delay 0"}}));
}

TEST_F(McMoves, WaitSavesAndRestoresTheStates)
{
    rig.axis(2).zero = 0.5f;
    rig.axis(2).user_zero = 0.25f;
    // The commanded Z adds both zeros to the target: 1.0 + 0.5 + 0.25 = 1.75.
    ASSERT_EQ(mc_move_z_abs(rig.rec(), 1.0, true), 0);
    EXPECT_EQ(rig.log(),
              join({saved, {"set_mode 2 1", "delay 1", "move 2 1.75", "delay 0"}, poll, restored}));
    expect_states_back();
}

TEST_F(McMoves, PointChecksAndTheirMessages)
{
    struct Case {
        const char* name;
        float target;
        void (*setup)(McRig&);
        err_code_t err;
        const char* message;
    };
    // The cases show that 10.0000005 passes the upper limit of 10 but 10.00001 fails. The range
    // check is skipped when max is 0 or the home type is 5.
    const Case cases[] = {
        {"within tolerance", 10.0000005f, [](McRig&) {}, 0, ""},
        {"beyond", 10.00001f, [](McRig&) {}, ERR_MC_RANGE,
         "mc_points: axis 0 (X) coord=10 out of range [0,10]\n"},
        {"below", -0.1f, [](McRig&) {}, ERR_MC_RANGE,
         "mc_points: axis 0 (X) coord=-0.1 out of range [0,10]\n"},
        {"no range", 50, [](McRig& r) { r.axis(0).max = 0; }, 0, ""},
        {"home type 5", 50, [](McRig& r) { r.axis(0).home_type = 5; }, 0, ""},
        {"no home", 1, [](McRig& r) { r.axis(0).home = 0; }, ERR_MC_NO_HOME,
         "mc_points: no home on axis 0 (X)\n"},
        {"joystick", 1, [](McRig& r) { r.axis(0).joy_on = 1; }, ERR_MC_MISC,
         "mc_points: joystick is ON on axis 0 (X)\n"},
        {"inactive", 1, [](McRig& r) { r.axis(0).active = 0; }, ERR_MC_AXIS_INACTIVE,
         "mc_points: axis 0 (X) is inactive\n"},
        // A relative axis takes the target as a distance: no home, zero or range.
        {"relative", 50,
         [](McRig& r) {
             r.axis(0).home = 0;
             r.axis(0).mode = 0;
             r.axis(0).zero = 3;
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig fresh(bounded_stage_axes());
        if (c.setup != nullptr)
            c.setup(fresh);
        // Every case but the relative one forces absolute mode 1 on X.
        if (std::string(c.name) != "relative")
            fresh.axis(0).mode = 1;
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_point(fresh.rec(), 0, c.target), c.err);
        if (c.err == 0) {
            EXPECT_EQ(print.text(), "");
            // A successful point makes three driver calls.
            EXPECT_EQ(fresh.log().size(), 3u);
        } else {
            // Each refusal prints its own message, then the error name from mc_points and from
            // mc_point.
            EXPECT_EQ(print.text(), std::string(c.message) + "mc_points: " + err_name(c.err) +
                                        "\nmc_point() failed - " + err_name(c.err) + "\n");
            EXPECT_TRUE(fresh.log().empty());
        }
    }
    // FLT_MAX passes mc_in_range, while 11 lies beyond X's limit of 10.
    EXPECT_TRUE(mc_in_range(rig.rec(), 0, FLT_MAX));
    EXPECT_FALSE(mc_in_range(rig.rec(), 0, 11));
    EXPECT_EQ(mc_point(rig.rec(), 8, 1), ERR_MC_INVALID_AXIS);
}

TEST_F(McMoves, FailuresAfterTheHoldCancelAndStatesBalance)
{
    struct Case {
        const char* op;
        int nth;
        bool cancelled;
    };
    // Only a failure after the hold has started sends cancel_delayed: the first move or the second
    // delay. Failing the first delay, set_mode or get_status does not. In every case the states
    // come back balanced.
    const Case cases[] = {{"move", 1, true},
                          {"delay", 2, true},
                          {"delay", 1, false},
                          {"set_mode", 1, false},
                          {"get_status", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.nth));
        McRig fresh(bounded_stage_axes());
        fresh.rec()->joystick_state = '?';
        fresh.rec()->pos_report_state = 1;
        fresh.fail(c.op, ERR_MC_NAK, c.nth);
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_move_xy_abs(fresh.rec(), 1.0, 2.0, true), ERR_MC_NAK);
        log_t log = fresh.log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "cancel_delayed"), c.cancelled ? 1 : 0);
        EXPECT_EQ(fresh.rec()->joystick_stack_index, -1);
        EXPECT_EQ(fresh.rec()->pos_report_stack_index, -1);
        EXPECT_EQ(fresh.rec()->joystick_state, '?');
        EXPECT_NE(print.text().find("mc_move_xy_abs failed: ERR_MC_NAK\n"), std::string::npos);
    }
}

TEST_F(McMoves, PairMoves)
{
    // Both modes are set before the hold, and both moves go out inside it.
    ASSERT_EQ(mc_move_xy_abs(rig.rec(), 1.0, 2.0, false), 0);
    EXPECT_EQ(rig.log(),
              join({saved, {"set_mode 0 1", "set_mode 1 1", "delay 1", "move 0 1", "move 1 2", "delay 0"}}));

    rig.clear_log();
    pm_test::PrintCapture print;
    // FLT_MAX for both, or 1e39 for Y, is refused as an invalid pair before any driver call.
    EXPECT_EQ(mc_move_xy_abs(rig.rec(), FLT_MAX, 1e39, false), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_move_rp_abs(rig.rec(), FLT_MAX, FLT_MAX, false), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(print.text(), "mc_move_xy_abs: X and Y position values are invalid\n"
                            "mc_move_xy_abs failed: ERR_PARAM_OUT_OF_RANGE\n"
                            "mc_move_rp_abs: Roll and Pitch position values are invalid\n"
                            "mc_move_rp_abs failed: ERR_PARAM_OUT_OF_RANGE\n");
    EXPECT_TRUE(rig.log().empty());

    // Roll and pitch skip the range, home and backlash handling.
    operator_states();
    // Axis 4's zero of 1 turns target 2 into 3. Axis 5's backlash and missing home are ignored,
    // and each axis gets its own status round when waiting.
    rig.axis(4).zero = 1;
    rig.axis(5).backlash = 100;
    rig.axis(5).home = 0;
    ASSERT_EQ(mc_move_rp_abs(rig.rec(), 2.0, 3.0, true), 0);
    EXPECT_EQ(rig.log(), join({saved,
                               {"delay 1", "set_mode 4 1", "move 4 3", "set_mode 5 1", "move 5 3", "delay 0"},
                               poll,
                               poll,
                               restored}));
    expect_states_back();

    // One target alone needs only its own axis.
    McRig x_only(std::vector<pm_test::McAxisSpec>{{'X'}});
    // FLT_MAX for one target skips that axis, so X alone succeeds. A Y target on a rig without Y
    // fails.
    ASSERT_EQ(mc_move_xy_abs(x_only.rec(), 1.0, FLT_MAX, false), 0);
    EXPECT_EQ(mc_move_xy_abs(x_only.rec(), FLT_MAX, 1.0, false), ERR_MC_INVALID_AXIS);
}

TEST_F(McMoves, CountsTargets)
{
    // 40000 counts become 1 unit, which equals the product 200·20·10 of the X spec. With steps at
    // 0 the conversion is refused as ERR_MC_RANGE, and 1e12 counts exceeds the accepted range.
    ASSERT_EQ(mc_move_axis_abs(rig.rec(), 0, -1, 40000, false), 0);
    EXPECT_EQ(rig.log().at(4), "move 0 1");
    rig.axis(0).home = 0;
    EXPECT_EQ(mc_move_axis_abs(rig.rec(), 0, -1, 40000, false), ERR_MC_NO_HOME);
    rig.axis(0).home = 1;
    rig.axis(0).steps = 0;
    EXPECT_EQ(mc_move_axis_abs(rig.rec(), 0, -1, 40000, false), ERR_MC_RANGE);
    EXPECT_EQ(mc_move_axis_abs(rig.rec(), 0, -1, 1e12, false), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_move_axis_abs(rig.rec(), 7, 0, 1, false), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mc_move_axis_abs(rig.rec(), 9, 0, 1, false), ERR_MC_INVALID_AXIS);
}

TEST_F(McMoves, RelativeAdjustments)
{
    rig.axis(0).mode = 1;
    // A relative step switches X to mode 0 and moves 0.01 with no return move.
    ASSERT_EQ(mc_adjust_axis(rig.rec(), 0, 0.01, -0.002, false), 0);
    EXPECT_EQ(rig.log(), join({saved, {"set_mode 0 0", "move 0 0.01"}}));

    operator_states();
    ASSERT_EQ(mc_adjust_axis(rig.rec(), 0, -0.01, -0.002, true), 0);
    // A negative step goes 0.002 further, to -0.012, then comes back 0.002. The second call skips
    // set_mode because X is already relative.
    EXPECT_EQ(rig.log(), join({saved, {"move 0 -0.012"}, poll, {"move 0 0.002"}, poll, restored}));

    rig.clear_log();
    // A zero step and a zero focus adjustment make no driver calls.
    ASSERT_EQ(mc_adjust_axis(rig.rec(), 0, 0, 1, true), 0);
    ASSERT_EQ(mc_adjust_focus(rig.rec(), 0), 0);
    EXPECT_TRUE(rig.log().empty());

    operator_states();
    ASSERT_EQ(mc_adjust_focus(rig.rec(), 250), 0);
    // The focus argument of 250 becomes a Z move of 0.00025.
    EXPECT_EQ(rig.log(), join({saved, {"move 2 0.00025"}, poll, restored}));
    expect_states_back();

    operator_states();
    ASSERT_EQ(mc_adjust_tilt(rig.rec(), 0.5, -0.25, 0.1, 0.1, false), 0);
    // Roll overshoots by its 0.1 to 0.6, then returns -0.1 in a separate hold. Pitch's negative
    // step gets no return move.
    EXPECT_EQ(rig.log(), join({saved,
                               {"delay 1", "move 4 0.6", "move 5 -0.25", "delay 0"},
                               poll,
                               {"delay 1", "move 4 -0.1", "delay 0"}}));
}

TEST_F(McMoves, TiltFailureWhileHeldCancels)
{
    // The second move fails inside the hold, so cancel_delayed is logged just before the two
    // restore lines.
    rig.fail("move", ERR_MC_NAK, 2);
    EXPECT_EQ(mc_adjust_tilt(rig.rec(), 0.5, 0.5, 0, 0, true), ERR_MC_NAK);
    log_t log = rig.log();
    EXPECT_EQ(log.at(log.size() - 3), "cancel_delayed");
    expect_states_back();
}

TEST_F(McMoves, WaitResults)
{
    struct Case {
        const char* name;
        std::uint16_t status;
        std::uint16_t error;
        bool closed_loop_fault;
        err_code_t err;
        std::string printed;
    };
    // Each status and error pair maps to its own result. Only the busy case and the amplifier
    // fault print details, and a failed wait leaves the moved flag at 1.
    const Case cases[] = {
        {"limit", 3, 18, false, ERR_MC_AXIS_AT_LIMIT, ""},
        {"kill", 7, 21, false, ERR_MC_KILL_SWITCH, ""},
        {"z stop", 3, 19, false, ERR_MC_Z_AXIS_HIT_Z_STOP, ""},
        {"busy", 5, 12, false, ERR_MC_MISC,
         "mc_wait_for_stop: axis 0  err = 12\nstatus = Invalid axis move: axis busy\n"},
        {"amplifier", 3, 0, true, ERR_MC_CAN_AMPLIFIER_FAULT,
         "mc_wait_for_stop: axis 0  err = 0\nstatus = Axis not moving error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig fresh(bounded_stage_axes());
        fresh.axis(0).moved = 1;
        fresh.play_statuses({{1, 2, 2, 2, 2, 2, 2, 2}, {c.status, 2, 2, 2, 2, 2, 2, 2}});
        fresh.set_error(0, c.error);
        fresh.set_external_closed_loop(0, c.closed_loop_fault, c.closed_loop_fault);
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_wait_for_stop(fresh.rec(), 8), c.err);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_EQ(fresh.axis(0).moved, 1);
    }
    rig.axis(1).moved = 1;
    // A controller status of 21 gives a kill-switch result before any axis status is read.
    rig.set_controller_status(21);
    EXPECT_EQ(mc_wait_for_stop(rig.rec(), 1), ERR_MC_KILL_SWITCH);
    rig.set_controller_status(0);
    rig.play_statuses({{2, 1, 2, 2, 2, 2, 2, 2}, {2, 1, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2}});
    std::int64_t before = pf_monotonic_usec();
    ASSERT_EQ(mc_wait_for_stop(rig.rec(), 1), 0);
    // Two rounds still report moving before the stop, so the clock advances by two 5 ms settles.
    // The success clears the moved flag.
    EXPECT_EQ(pf_monotonic_usec() - before, 10000); // two settle delays
    EXPECT_EQ(rig.axis(1).moved, 0);

    pm_test::PrintCapture print;
    rig.axis(2).joy_on = 1;
    // The wait refuses an axis under joystick, an inactive axis and an invalid index, in that
    // order.
    EXPECT_EQ(mc_wait_for_stop(rig.rec(), 2), ERR_MC_MISC);
    EXPECT_EQ(mc_wait_for_stop(rig.rec(), 7), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mc_wait_for_stop(rig.rec(), 9), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(print.text(), "mc_wait_for_stop: joy on\nmc_wait_for_stop: axis inactive\n");
}

TEST_F(McMoves, AbortStopsEverything)
{
    auto saved_hook = gl_HostHooks.abort_check;
    // The hook is put back straight after the call so that no assertion failure can leave it
    // installed for later tests.
    gl_HostHooks.abort_check = [](int) { return 1; };
    rig.axis(0).moved = 1;
    rig.play_statuses({{1, 2, 2, 2, 2, 2, 2, 2}});
    std::int64_t before = pf_monotonic_usec();
    EXPECT_EQ(mc_wait_for_stop(rig.rec(), 8), ERR_HAVENROW_ABORTED);
    gl_HostHooks.abort_check = saved_hook;
    // After one status round the abort sends stop 8, returns ERR_HAVENROW_ABORTED and advances the
    // clock by 250000 us.
    EXPECT_EQ(rig.log(), join({poll, {"stop 8"}}));
    EXPECT_EQ(pf_monotonic_usec() - before, 250000);
}

// The seams are captureless lambdas, so the amplifier words and the record of calls sit in
// statics.
struct ClosedLoop {
    static int statusword;
    static int in_position;
    static std::vector<std::string> calls;
};
int ClosedLoop::statusword = 0;
int ClosedLoop::in_position = 0;
std::vector<std::string> ClosedLoop::calls;

TEST_F(McMoves, SarnoClosedLoopAxisAsksItsAmplifier)
{
    gl_McSeams.ccl_get_amplifier_status = [](mc_info_t*, std::uint16_t, int* word, int* status) {
        *word = ClosedLoop::statusword;
        *status = 0;
        return 0;
    };
    gl_McSeams.ccl_check_in_position = [](mc_info_t*, std::uint16_t, std::time_t*, std::uint8_t* in) {
        ClosedLoop::calls.push_back("in_position");
        *in = static_cast<std::uint8_t>(ClosedLoop::in_position);
        return 0;
    };
    gl_McSeams.ccl_set_home_ok = [](mc_info_t*, std::uint16_t, std::uint8_t flag) {
        ClosedLoop::calls.push_back("home_ok " + std::to_string(flag));
        return 0;
    };
    struct Case {
        int statusword;
        int in_position;
        err_code_t err;
        std::vector<std::string> calls;
    };
    // Bit 3 of the statusword gives an amplifier fault and clears home_ok. Bit 10 succeeds without
    // an in-position query, and neither bit leads to asking in_position.
    const Case cases[] = {{1 << 3, 0, ERR_MC_CAN_AMPLIFIER_FAULT, {"home_ok 0"}},
                          {1 << 10, 0, 0, {}},
                          {0, 1, 0, {"in_position"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusword);
        ClosedLoop::statusword = c.statusword;
        ClosedLoop::in_position = c.in_position;
        ClosedLoop::calls.clear();
        rig.select(MC_KIND_SARNO);
        rig.set_external_closed_loop(2, true, false);
        rig.axis(2).moved = 1;
        EXPECT_EQ(mc_wait_z(rig.rec()), c.err);
        EXPECT_EQ(ClosedLoop::calls, c.calls);
    }
    // Without the closed-loop piece the wait says so.
    gl_McSeams = mc_seams_t{};
    rig.axis(2).moved = 1;
    EXPECT_EQ(mc_wait_z(rig.rec()), ERR_MC_NOT_AVAIL);
}

TEST_F(McMoves, NamedWaits)
{
    pm_test::PrintCapture print;
    McRig none(std::vector<pm_test::McAxisSpec>{{'Z'}});
    EXPECT_EQ(mc_wait_xy(none.rec()), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_wait_rp(none.rec()), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_wait_t(none.rec()), ERR_MC_INVALID_AXIS);
    none.axis(0).active = 0;
    EXPECT_EQ(mc_wait_z(none.rec()), ERR_MC_AXIS_INACTIVE);
    // Only mc_wait_xy prints the line saying that its axes do not exist. The other waits print
    // just the failure line.
    EXPECT_EQ(print.text(), "mc_wait_xy: X or Y axes do not exist\nmc_wait_xy failed: ERR_MC_INVALID_AXIS\n"
                            "mc_wait_rp failed: ERR_MC_INVALID_AXIS\nmc_wait_t failed: ERR_MC_INVALID_AXIS\n"
                            "mc_wait_z failed: ERR_MC_AXIS_INACTIVE\n");
    print.clear();
    McRig x_only(std::vector<pm_test::McAxisSpec>{{'X'}, {'Y'}});
    x_only.axis(1).active = 0;
    // Pointing y_axis at the inactive axis makes wait_xy report it as inactive rather than
    // missing.
    x_only.rec()->y_axis = 1;
    EXPECT_EQ(mc_wait_xy(x_only.rec()), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(print.text(), "mc_wait_xy: Y axis is inactive\nmc_wait_xy failed: ERR_MC_AXIS_INACTIVE\n");
}

TEST_F(McMoves, LinearVelocity)
{
    float set = -1;
    ASSERT_EQ(mc_set_lin_velocity(rig.rec(), 0, 1.0f, &set), 0);
    // 1.0 is sent as the integer 2621. The value reported back, 0.99983, is slightly under the
    // request because of that whole number.
    EXPECT_EQ(rig.log(), (log_t{"set_velocity 0 2621"}));
    EXPECT_NEAR(set, 0.99983, 1e-5);

    rig.clear_log();
    pm_test::PrintCapture print;
    EXPECT_EQ(mc_set_lin_velocity(rig.rec(), 0, 30.0f, &set), ERR_PARAM_OUT_OF_RANGE);
    // On a refusal the reported velocity is set to 0. A null out pointer is accepted, and no
    // refused call reaches the driver.
    EXPECT_EQ(set, 0.0f);
    EXPECT_EQ(mc_set_lin_velocity(rig.rec(), 0, -1.0f, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_set_lin_velocity(rig.rec(), 8, 1.0f, nullptr), ERR_MC_INVALID_AXIS);
    EXPECT_TRUE(rig.log().empty());
    EXPECT_EQ(print.text(), "mc_set_lin_velocity() failed - ERR_PARAM_OUT_OF_RANGE\n"
                            "mc_set_lin_velocity() failed - ERR_PARAM_OUT_OF_RANGE\n"
                            "mc_set_lin_velocity() failed - ERR_MC_INVALID_AXIS\n");
}

} // namespace
