// Sarno homing on the simulated controller: find-home and its rounds on the
// virtual clock, the Z stage's sequence by part-number class with its
// single-precision target, the list of axes, and the joystick and
// position-report stacks back where they were on every path.
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "motion/drivers/sarno_ops.h"
#include "motion/mc_units.h"
#include "platform/clock.h"
#include "tests/motion/sarno_fixture.h"

namespace {

using pm_test::frame;
using Strings = std::vector<std::string>;

// Shared state of the abort hook, reset before each case. An abort_after of -1 never aborts.
// Otherwise the hook reports an abort once it has been asked more than abort_after times: with 2,
// asks one and two return 0 and ask three returns 1.
int abort_after = -1;
int abort_asked = 0;
// The int argument is ignored, and every call counts as an ask whatever the caller passes.
int abort_on_count(int)
{
    ++abort_asked;
    return abort_after >= 0 && abort_asked > abort_after ? 1 : 0;
}

class SarnoHoming : public pm_test::SarnoTest {
  protected:
    void SetUp() override
    {
        SarnoTest::SetUp();
        // Copied before the hook is replaced so that TearDown can put the host hooks back, and
        // abort_on_count does not outlive this fixture.
        saved_ = gl_HostHooks;
        abort_after = -1;
        abort_asked = 0;
        gl_HostHooks.abort_check = abort_on_count;
        // Axis 2 is the Z stage that mc_z_home_sarno drives in the tests below.
        m.z_axis = 2;
        // Gives every axis 400 steps × pitch 10 × 1 microstep = 4000 counts per unit, so 8000
        // counts is 2 units. FLT_MAX is the limit that the Z table sets against a configured
        // travel of 10.
        for (int i = 0; i < 6; ++i) {
            m.axis[i].home_type = 1;
            m.axis[i].steps = 400;
            m.axis[i].pitch = 10.0f;
            m.axis[i].microsteps = 1;
            m.axis[i].home_limit_pos = FLT_MAX;
        }
    }
    void TearDown() override
    {
        gl_HostHooks = saved_;
        SarnoTest::TearDown();
    }
    // The monotonic clock runs on the fixture's VirtualClock, so the bounds of whole seconds below
    // cost no real time.
    long long now_ms() const { return pf_monotonic_usec() / 1000; }
    // -1 is the empty index that SarnoLink::open sets, so each push of the joystick or report
    // state on the path was popped again.
    void expect_stacks_balanced()
    {
        EXPECT_EQ(m.joystick_stack_index, -1);
        EXPECT_EQ(m.pos_report_stack_index, -1);
    }
    // The frames since the last look that begin with the code.
    Strings sent_of(const std::string& code)
    {
        // sent() moves the seen mark past every frame, so frames that don't match are consumed
        // too, and a second call sees none of them.
        Strings out;
        for (const std::string& f : sent())
            if (f.compare(0, code.size(), code) == 0)
                out.push_back(f);
        return out;
    }

  private:
    host_hooks_t saved_{};
};

TEST_F(SarnoHoming, FindHomeWaitsItsRoundsAndStopsWhenItMust)
{
    struct Case {
        const char* what;
        int rounds;
        bool found;
        int abort_after;
        err_code_t result;
        // Virtual seconds taken, at least and below.
        long long min_s, max_s;
        bool stopped;
    };
    // A round costs 2.5 s. Two rounds give 5 s, inside [5, 6). "never answers" must take 250 to
    // 252 s, which is about 100 rounds before the driver stops the axis. With abort_after 2, the
    // third ask aborts, between 4 and 8 s.
    const Case cases[] = {
        {"at once", 0, true, -1, 0, 0, 1, false},
        // Each round is a read that times out after 2 s and a pause of 0.5 s.
        {"after two rounds", 2, true, -1, 0, 5, 6, false},
        {"not found", 1, false, -1, ERR_MC_CANT_FIND_HOME, 2, 4, false},
        {"never answers", 1000, true, -1, ERR_MC_CANT_FIND_HOME, 250, 252, true},
        {"aborted in the third round", 1000, true, 2, ERR_HAVENROW_ABORTED, 4, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_sarno_controller::Axis a;
        a.home_rounds = c.rounds;
        a.home_found = c.found;
        a.counts = 777;
        sim.set_axis(1, a);
        // Set to 1 before each call so that the check at the end shows a failure clearing it, not
        // a value left from the previous case.
        m.axis[1].home = 1;
        abort_after = c.abort_after;
        abort_asked = 0;
        // Drops the frames of the previous case so that frames.front() is this call's FH.
        sent();
        const long long start = now_ms();
        EXPECT_EQ(mc_find_home_sarno(&m, 1), c.result);
        const long long took = now_ms() - start;
        EXPECT_GE(took, c.min_s * 1000);
        EXPECT_LT(took, c.max_s * 1000);
        Strings frames = sent();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front(), frame("FH 1 "));
        // The stop goes out only where the driver stopped waiting for the controller: the
        // never-answering and aborted cases. A "not found" answer ends the homing without one.
        EXPECT_EQ(frames.back() == frame("ST 1 "), c.stopped);
        EXPECT_EQ(m.axis[1].home, c.result == 0 ? 1 : 0);
        EXPECT_EQ(sim.axis(1).homed, c.result == 0 ? 1 : 0);
    }
    // The print capture is not cleared between cases, so the aborted case's message is still there
    // after the loop.
    EXPECT_NE(print.text().find("mc_find_home_sarno() failed - ERR_HAVENROW_ABORTED\n"), std::string::npos);
}

TEST_F(SarnoHoming, FindHomeRefusalsEchoAndJoystick)
{
    // Axis 6 is past the six axes and axis 4 is made inactive. Both are refused before any frame
    // is written, as the empty sent() shows.
    m.axis[4].active = 0;
    EXPECT_EQ(mc_find_home_sarno(&m, 6), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_find_home_sarno(&m, 4), ERR_MC_AXIS_INACTIVE);
    EXPECT_TRUE(sent().empty());

    // An answer for another axis: the port is flushed and the call fails.
    sim.raw_reply("FH", frame("FH 3 1 "));
    EXPECT_EQ(mc_find_home_sarno(&m, 1), ERR_MC_MISC);
    EXPECT_NE(print.text().find("mc_find_home_sarno failed\n"), std::string::npos);

    // A joystick that is on goes off for the homing and on again after it,
    // also when the homing fails.
    for (bool found : {true, false}) {
        SCOPED_TRACE(found);
        sim_sarno_controller::Axis a;
        a.home_found = found;
        sim.set_axis(0, a);
        m.axis[0].joy_on = 1;
        m.joystick_state = 1;
        sent();
        EXPECT_EQ(mc_find_home_sarno(&m, 0), found ? 0 : ERR_MC_CANT_FIND_HOME);
        EXPECT_EQ(sent(),
                  (Strings{frame("JD 0 "), frame("RS "), frame("FH 0 "), frame("JE 0 "), frame("RS ")}));
        EXPECT_EQ(m.axis[0].joy_on, 1);
        EXPECT_EQ(m.joystick_state, 1);
    }
}

TEST_F(SarnoHoming, FindHomeOfAUserZeroAxisKeepsItsPlace)
{
    mc_axis_t& a = m.axis[3];
    // Home type 5 on axis 3, which is not m.z_axis, takes the plain find-home. The counts of 8000
    // are the place that mc_get_pos turns into `before`.
    a.home_type = 5;
    a.mode = 0;
    a.counts = 8000; // 2 units
    a.user_zero = 0.5f;
    a.user_zero_set = 1;
    float before = 0;
    ASSERT_EQ(mc_get_pos(&m, 3, &before), 0);
    ASSERT_EQ(mc_find_home_sarno(&m, 3), 0);
    EXPECT_EQ(a.home, 1);
    // The new user zero is the old one less the place in home coordinates.
    EXPECT_FLOAT_EQ(a.user_zero, -before);
    EXPECT_EQ(a.user_zero_set, 1);
}

TEST_F(SarnoHoming, ZHomeTargetByPartNumberClass)
{
    // 4000 counts per unit throughout; targets worked by hand from the
    // classes' travels (mm) and directions.
    struct Case {
        const char* what;
        unsigned part;
        std::int16_t home_type;
        float limit_pos;
        std::uint16_t fw_major;
        err_code_t result;
        std::string last; // the ZH line, or the plain find-home's
    };
    // 0x7FFFFF = 8388607 is the middle of the counts, and 16777215 is the full range that the
    // drive to the limit uses. Class a: 56.584576 mm / 25.4 × 4000 = 8910.96, kept as 8910, half
    // the setup test's 17821 at 8000 counts. With 10 configured: 10 / 25.4 × 4000 = 1574.8, kept
    // as 1574. An empty `last` marks a refusal with no frame sent.
    const Case cases[] = {
        {"class a", 51234, 5, FLT_MAX, 2, 0, frame("ZH " + std::to_string(0x7FFFFF - 8910))},
        {"class a, travel configured", 501000, 5, 10.0f, 2, 0,
         frame("ZH " + std::to_string(0x7FFFFF - 1574))},
        {"class b", 59500, 5, FLT_MAX, 2, 0, frame("ZH " + std::to_string(0x7FFFFF + 7874))},
        {"class c", 73500, 5, FLT_MAX, 2, 0, frame("ZH " + std::to_string(0x7FFFFF + 7874))},
        {"class d", 71000, 5, FLT_MAX, 2, 0, frame("ZH " + std::to_string(0x7FFFFF + 7874))},
        {"class e", 65500, 1, FLT_MAX, 2, 0, frame("ZH " + std::to_string(0x7FFFFF + 127993))},
        {"class f, any home type", 685000, 3, FLT_MAX, 2, 0, frame("ZH " + std::to_string(0x7FFFFF - 23622))},
        {"class a needs home type 5", 52999, 1, FLT_MAX, 2, ERR_MC_INVALID_CONFIG, ""},
        {"class e of home type 5", 651000, 5, FLT_MAX, 2, 0, frame("FH 2 ")},
        {"no class", 53000, 5, FLT_MAX, 2, 0, frame("FH 2 ")},
        {"firmware 1", 51234, 5, FLT_MAX, 1, 0, frame("FH 2 ")},
        {"travel past the count range", 51234, 5, 1e6f, 2, ERR_MC_INVALID_CONFIG, ""},
    };
    // Reset into the simulator for every case, so each case starts from the same Z with a limit of
    // 1000000.
    sim_sarno_controller::Axis z;
    z.move_polls = 2;
    z.limit = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.set_axis(2, z);
        m.axis[2].home_type = c.home_type;
        m.axis[2].home_limit_pos = c.limit_pos;
        m.axis[2].home = 0;
        m.axis[2].mode = 1;
        m.fw_major = c.fw_major;
        sent();
        EXPECT_EQ(mc_z_home_sarno(&m, c.part), c.result) << print.text();
        Strings frames = sent();
        if (c.last.empty()) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        // Keeps the frames whose first two letters match the expected one. It asserts exactly one
        // ZH, or exactly one FH where the driver falls back to the plain find-home: firmware 1, no
        // class, or class e with home type 5.
        Strings last;
        for (const std::string& f : frames)
            if (f.compare(0, 2, c.last, 0, 2) == 0)
                last.push_back(f);
        EXPECT_EQ(last, Strings{c.last});
        EXPECT_EQ(m.axis[2].home, 1);
        expect_stacks_balanced();
    }
}

TEST_F(SarnoHoming, ZHomeSequenceAndEveryWayItFails)
{
    struct Case {
        const char* what;
        int move_polls;
        std::int32_t limit;
        std::string raw_error; // an RE reply in place of the model's
        std::uint16_t zh_error;
        int abort_after;
        err_code_t result;
        const char* printed;
        bool stopped;
    };
    // move_polls 1000 outlasts the driver's poll limit. A limit of 0x7FFFFFFF is never reached, so
    // the stage stops short of it. The RE reply reports an error other than the limit signal, and
    // zh_error 4 makes the ZH reply report an error.
    const Case cases[] = {
        {"homed", 3, 5000, "", 0, -1, 0, "", false},
        {"still moving after 120 polls", 1000, 5000, "", 0, -1, ERR_MC_CANT_FIND_Z_HOME,
         "mc_z_home_sarno: timeout\nmc_z_home_sarno failed: ERR_MC_CANT_FIND_Z_HOME\n", true},
        {"stopped short of the limit", 1, 0x7FFFFFFF, "", 0, -1, ERR_MC_CANT_FIND_Z_HOME,
         "mc_z_home_sarno failed: ERR_MC_CANT_FIND_Z_HOME\n", true},
        {"stopped by another error", 1, 5000, "RE 0 0 7 0 0 0 0", 0, -1, ERR_MC_CANT_FIND_Z_HOME,
         "mc_z_home_sarno: mcErr != MC_ERR_LIMIT_SIGNAL\n", true},
        {"home not set", 1, 5000, "", 4, -1, ERR_MC_CANT_FIND_Z_HOME,
         "mc_z_home_sarno: mcErr != MC_ERR_NO_ERROR\n", true},
        {"aborted", 1000, 5000, "", 0, 3, ERR_HAVENROW_ABORTED,
         "mc_z_home_sarno failed: ERR_HAVENROW_ABORTED\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_sarno_controller::Axis z;
        z.move_polls = c.move_polls;
        z.limit = c.limit;
        sim.set_axis(2, z);
        sim.set_z_home_error(c.zh_error);
        if (!c.raw_error.empty())
            sim.raw_reply("RE", frame(c.raw_error));
        abort_after = c.abort_after;
        abort_asked = 0;
        m.axis[2].home_type = 5;
        m.axis[2].home = 0;
        m.axis[2].mode = 1;
        // Set to values that differ from the defaults so the checks at the end show the driver put
        // them back, not left them at what it wrote.
        m.joystick_state = '?';
        m.pos_report_state = 1;
        print.clear();
        sent();
        const long long start = now_ms();
        EXPECT_EQ(mc_z_home_sarno(&m, 51234), c.result);
        EXPECT_NE(print.text().find(c.printed), std::string::npos) << print.text();
        Strings frames = sent();
        ASSERT_GE(frames.size(), 4u);
        // Joysticks and reports off, relative mode, then the drive to the limit.
        EXPECT_EQ(
            Strings(frames.begin(), frames.begin() + 5),
            (Strings{frame("JD 6 "), frame("RS "), frame("PD "), frame("MM 2 0 "), frame("MV 2 16777215")}));
        // The frame just before the three pop frames is the stop on every failing path and never
        // on the homed one.
        EXPECT_EQ(frames[frames.size() - 4] == frame("ST 2 "), c.stopped) << frames[frames.size() - 4];
        // The pops switch them on again.
        EXPECT_EQ(Strings(frames.end() - 3, frames.end()),
                  (Strings{frame("PE "), frame("JE 6 "), frame("RS ")}));
        EXPECT_EQ(m.axis[2].home, c.result == 0 ? 1 : 0);
        EXPECT_EQ(m.axis[2].moved, 0);
        EXPECT_EQ(m.axis[2].mode, 0) << "Z stays relative";
        EXPECT_EQ(m.joystick_state, '?');
        EXPECT_EQ(m.pos_report_state, 1);
        expect_stacks_balanced();
        // Only the pure timeout case is timed: 120 polls take at least 120 virtual seconds.
        if (c.move_polls == 1000 && c.abort_after < 0) {
            EXPECT_GE(now_ms() - start, 120 * 1000);
        }
    }
}

TEST_F(SarnoHoming, HomingAListSkipsWhatCannotBeHomedAndPutsTheStatesBack)
{
    sim_sarno_controller::Axis z;
    z.move_polls = 1;
    z.limit = 5000;
    sim.set_axis(2, z);
    m.axis[2].home_type = 5;
    m.axis[4].home_type = 0;
    m.axis[5].active = 0;
    for (int i = 0; i < 6; ++i)
        m.axis[i].home = 0;
    m.joystick_state = 0x3F;
    // Part 51234 sends Z (2) by its own ZH sequence, so only 0 and 1 get an FH. Axis 4 has home
    // type 0, 5 is inactive, and 7 and MC_AXIS_NOT_FOUND are past the axes. Axis 3 is not listed
    // and stays unhomed.
    const std::uint16_t axes[] = {2, 0, 4, 5, 7, MC_AXIS_NOT_FOUND, 1};
    ASSERT_EQ(mc_home_multiple_axes_sarno(&m, axes, 7, 51234), 0) << print.text();
    EXPECT_EQ(sent_of("FH"), (Strings{frame("FH 0 "), frame("FH 1 ")}));
    const std::uint8_t homed[6] = {1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m.axis[i].home, homed[i]) << i;
    EXPECT_EQ(m.joystick_state, 0x3F);
    expect_stacks_balanced();

    // A failure ends the walk; an abort ends it after the axis at hand.
    struct Case {
        const char* what;
        bool found;
        int abort_after;
        err_code_t result;
    };
    // On the list {0, 1}, a failure on axis 0 stops the walk before axis 1. abort_after 0 aborts
    // at the first ask, after axis 0 is found, so axis 1 still gets no FH.
    const Case cases[] = {
        {"failure", false, -1, ERR_MC_CANT_FIND_HOME},
        {"abort", true, 0, ERR_HAVENROW_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_sarno_controller::Axis a;
        a.home_found = c.found;
        sim.set_axis(0, a);
        abort_after = c.abort_after;
        abort_asked = 0;
        m.joystick_state = 0x3F;
        const std::uint16_t two[] = {0, 1};
        sent();
        EXPECT_EQ(mc_home_multiple_axes_sarno(&m, two, 2, 0), c.result);
        EXPECT_EQ(sent_of("FH"), Strings{frame("FH 0 ")});
        EXPECT_EQ(m.joystick_state, 0x3F);
        expect_stacks_balanced();
    }
}

} // namespace
