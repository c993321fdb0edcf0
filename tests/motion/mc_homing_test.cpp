/*
 * Tests the homing, zero-setting, status-text and Z closed-loop calls of the motion layer against
 * an McRig, which logs each driver call it receives as one text line, so most expectations compare
 * that log. The smart-Z fixture installs a position-instrument reader in gl_McSeams during SetUp,
 * and mc_seams_reset removes it again to show the not-available path. The zero tests check that
 * the joystick state is pushed and popped in balance on both success and failure. The last test
 * runs on a CAN node fixture and checks the frames written when no controller record is passed.
 */
#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/mc_homing.h"
#include "motion/mc_seams.h"
#include "motion/mc_status.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"
#include "tests/can/can_node_fixture.h"
#include "tests/motion/mc_rig.h"
#include "tests/support/support.h"

namespace {

using pm_test::McRig;
using pm_test::stage_axes;
using log_t = std::vector<std::string>;

// Each homing entry point hands its own fixed axis list to a single home_multiple call. The list
// order is what the log shows, and the trailing arg is the second argument of mc_home_all: 7 here,
// and 0 for the other two calls.
TEST(McHoming, ListsHandedToTheDriver)
{
    McRig rig(stage_axes());
    ASSERT_EQ(mc_home_stage_axes(rig.rec()), 0);
    ASSERT_EQ(mc_home_roll_pitch(rig.rec()), 0);
    ASSERT_EQ(mc_home_all(rig.rec(), 7), 0);
    EXPECT_EQ(rig.log(), (log_t{"home_multiple 0 1 3 65535 65535 arg 0", "home_multiple 4 5 arg 0",
                                "home_multiple 2 0 1 3 65535 65535 5 4 arg 7"}));
}

TEST(McHoming, AllHomed)
{
    McRig rig(stage_axes());
    EXPECT_TRUE(mc_all_homed(rig.rec()));
    // With all six stage axes homed, each axis is asked once, which gives six home_state lines.
    EXPECT_EQ(rig.log().size(), 6u);

    rig.clear_log();
    rig.set_homed(1, 0);
    EXPECT_FALSE(mc_all_homed(rig.rec()));
    // Polling stops at the first axis that is not homed, so only axes 0 and 1 are queried.
    EXPECT_EQ(rig.log(), (log_t{"home_state 0", "home_state 1"}));

    rig.set_homed(1, 1);
    // The sixth home_state call fails with ERR_MC_NAK. A query error counts as not homed, even
    // though every flag is set.
    rig.fail("home_state", ERR_MC_NAK, 6);
    EXPECT_FALSE(mc_all_homed(rig.rec()));

    McRig empty(std::vector<pm_test::McAxisSpec>{});
    // An empty axis list and a null record both give false rather than a vacuous true.
    EXPECT_FALSE(mc_all_homed(empty.rec()));
    EXPECT_FALSE(mc_all_homed(nullptr));
}

TEST(McHoming, ZHomeType)
{
    McRig rig(stage_axes());
    rig.axis(2).home_type = 5;
    // For serial 51234, a configured type 5 is reported as 1. Any other serial gets the configured
    // value back.
    EXPECT_EQ(mc_z_home_type(rig.rec(), 51234), 1); // class a: homed by the driver's own Z sequence
    EXPECT_EQ(mc_z_home_type(rig.rec(), 40000), 5);
    rig.axis(2).home_type = 3;
    // With type 3 the same serial gets 3, so only type 5 is overridden.
    EXPECT_EQ(mc_z_home_type(rig.rec(), 51234), 3);
    rig.axis(2).active = 0;
    // An inactive Z reports 0 whatever its configured type.
    EXPECT_EQ(mc_z_home_type(rig.rec(), 51234), 0);
}

// The seam is a captureless lambda, so the reading it returns and the count of its calls live in
// statics that each test sets and checks.
struct PosInstr {
    static double pos;
    static int calls;
};
double PosInstr::pos = 0;
int PosInstr::calls = 0;

class McSmartZ : public ::testing::Test {
  protected:
    std::unique_ptr<sysinfo_t> si = std::make_unique<sysinfo_t>();
    McRig rig{stage_axes()};
    // Every wait polls on this clock, so settle delays take no real time.
    pm_test::VirtualClock clock;
    void SetUp() override
    {
        // This serial is not the one that mc_z_home_type treats specially, so the configured Z
        // home type stands.
        si->serialNumber = 40000;
        PosInstr::calls = 0;
        // Only unit 14 gets the instrument reading; any other unit gets -1. The call count lets a
        // test see whether the instrument was consulted at all.
        gl_McSeams.pi_read_pos = [](sysinfo_t*, int unit, double* pos) {
            ++PosInstr::calls;
            *pos = unit == 14 ? PosInstr::pos : -1.0;
            return 0;
        };
    }
};

TEST_F(McSmartZ, MethodBySystemType)
{
    struct Case {
        sys_type_t type;
        std::uint8_t z_homed;
        log_t log;
    };
    // Three system types home Z through z_home with the serial number, while the other two use
    // find_home on axis 2 unless Z is already homed.
    const Case cases[] = {
        {SYS_TYPE_KLV, 1, {"z_home 40000"}},
        {SYS_TYPE_TH52P, 0, {"z_home 40000"}},
        {SYS_TYPE_RELLONYQKLUWO, 1, {"z_home 40000"}},
        {SYS_TYPE_VESKLO, 1, {"find_home 2"}},
        {SYS_TYPE_TAVIK, 0, {"find_home 2"}},
        // Homed already: only the focus zero, at the present position.
        {SYS_TYPE_TAVIK, 1, {"get_ipos 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " homed " + std::to_string(c.z_homed));
        // A fresh rig per case keeps one case's log and homed flag out of the next.
        McRig fresh(stage_axes());
        fresh.axis(2).home = c.z_homed;
        si->systemType = c.type;
        ASSERT_EQ(mc_smart_z_home(si.get(), fresh.rec()), 0);
        EXPECT_EQ(fresh.log(), c.log);
    }
    pm_test::PrintCapture print;
    // A null sysinfo is rejected with ERR_INVALID_PARAM and a message.
    EXPECT_EQ(mc_smart_z_home(nullptr, rig.rec()), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "mc_smart_z_home: System info parameter is NULL\n");
}

// With position instrument type 1, the radius scale enabled and Z home type 5, the focus zero is
// the negative of the instrument reading: 0.125 becomes -0.125.
TEST_F(McSmartZ, FocusZeroFromThePositionInstrument)
{
    si->systemType = SYS_TYPE_KLV;
    si->posInstrType = 1;
    si->encodedRadiusScale.enabled = 1;
    rig.axis(2).home_type = 5;
    PosInstr::pos = 0.125;
    ASSERT_EQ(mc_smart_z_home(si.get(), rig.rec()), 0);
    EXPECT_EQ(PosInstr::calls, 1);
    EXPECT_FLOAT_EQ(mc_get_focus_zero(rig.rec()), -0.125f);
    EXPECT_TRUE(mc_focus_zero_is_set(rig.rec()));

    // A class-a stage homes by its own sequence: no instrument zero.
    si->serialNumber = 51234;
    ASSERT_EQ(mc_smart_z_home(si.get(), rig.rec()), 0);
    // The count stays at 1, so the class-a path never reads the instrument.
    EXPECT_EQ(PosInstr::calls, 1);

    // Without the position instrument piece the homing says so.
    si->serialNumber = 40000;
    // Clearing the seams leaves pi_read_pos unset, which turns the same call into
    // ERR_MC_NOT_AVAIL.
    mc_seams_reset();
    pm_test::PrintCapture print;
    EXPECT_EQ(mc_smart_z_home(si.get(), rig.rec()), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(print.text(), "mc_smart_z_home failed: ERR_MC_NOT_AVAIL\n");
}

TEST(McZeros, FocusZeroMakesThePositionZero)
{
    pm_test::VirtualClock clock;
    McRig rig(stage_axes());
    // '?' stands for joysticks on, the state an operator leaves, which the zero call must restore.
    rig.rec()->joystick_state = '?';
    rig.axis(2).counts = 8000;
    rig.set_counts(2, 8000);
    rig.axis(2).user_zero = 3;
    // The focus zero is taken from the present Z counts, so the Z position reads back as zero
    // afterwards.
    ASSERT_EQ(mc_set_focus_zero(rig.rec()), 0);
    float z = FLT_MAX;
    ASSERT_EQ(mc_get_z_pos(rig.rec(), &z), 0);
    EXPECT_NEAR(z, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(mc_get_focus_zero(rig.rec()), 0.2f);
    // Joysticks back on, so the read asks the controller.
    EXPECT_EQ(rig.log(), (log_t{"disable_joy 8", "enable_joy 8", "get_ipos 2"}));
    // An index of -1 means every push of the joystick state was matched by a pop.
    EXPECT_EQ(rig.rec()->joystick_stack_index, -1);

    // A failed read keeps the zero there was, and the joysticks come back.
    rig.clear_log();
    // Unknown counts force a controller read, and that read is then made to time out.
    rig.axis(2).counts = MC_COUNTS_UNKNOWN;
    rig.fail("get_ipos", ERR_MC_RECV_TIMEOUT);
    EXPECT_EQ(mc_set_focus_zero(rig.rec()), ERR_MC_RECV_TIMEOUT);
    EXPECT_FLOAT_EQ(mc_get_focus_zero(rig.rec()), 0.2f);
    // After the failed read the joysticks are still re-enabled, and the old zero of 0.2 is kept.
    EXPECT_EQ(rig.log(), (log_t{"disable_joy 8", "get_ipos 2", "enable_joy 8"}));
    EXPECT_EQ(rig.rec()->joystick_stack_index, -1);
    EXPECT_EQ(rig.rec()->joystick_state, '?');
}

TEST(McZeros, UserZeroChecks)
{
    McRig rig(stage_axes());
    rig.axis(0).home = 0;
    // The checks reject, in turn, an unhomed axis, an axis with no home type, inactive axis 7 and
    // out-of-range index 8.
    EXPECT_EQ(mc_set_user_zero(rig.rec(), 0, 1), ERR_MC_AXIS_NOT_HOMED);
    EXPECT_FALSE(mc_user_zero_is_set(rig.rec(), 0));
    rig.axis(1).home_type = 0;
    EXPECT_EQ(mc_set_user_zero(rig.rec(), 1, 1), ERR_MC_NO_HOME);
    EXPECT_EQ(mc_set_user_zero(rig.rec(), 7, 1), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mc_set_user_zero(rig.rec(), 8, 1), ERR_MC_INVALID_AXIS);
    rig.axis(0).user_zero = 2;
    rig.axis(0).user_zero_set = 1;
    // Clearing a user zero needs no home; it unsets the flag and returns the value to 0.
    EXPECT_EQ(mc_clear_user_zero(rig.rec(), 0), 0); // no home needed
    EXPECT_FALSE(mc_user_zero_is_set(rig.rec(), 0));
    EXPECT_EQ(mc_get_user_zero(rig.rec(), 0), 0.0f);
    EXPECT_EQ(mc_clear_user_zero(rig.rec(), 7), ERR_MC_AXIS_INACTIVE);

    pm_test::PrintCapture print;
    rig.axis(2).home_type = 0;
    EXPECT_EQ(mc_set_focus_zero(rig.rec()), ERR_MC_NO_HOME);
    rig.axis(2).home_type = 1;
    rig.axis(2).home = 0;
    EXPECT_EQ(mc_set_focus_zero(rig.rec()), ERR_MC_AXIS_NOT_HOMED);
    // Both focus-zero refusals print their own line and make no driver call.
    EXPECT_EQ(print.text(),
              "mc_set_focus_zero: Z axis does not have a home\nmc_set_focus_zero: Z has not found home\n");
    EXPECT_TRUE(rig.log().empty());
}

TEST(McZeros, TiltZeros)
{
    pm_test::VirtualClock clock;
    McRig rig(stage_axes());
    rig.axis(4).counts = 10;
    rig.axis(5).counts = -20;
    // The tilt zeros are the present counts of axis 4 (roll) and axis 5 (pitch): 10 and -20.
    ASSERT_EQ(mc_set_tilt_zero(rig.rec()), 0);
    EXPECT_FLOAT_EQ(mc_get_roll_zero(rig.rec()), 10.0f);
    EXPECT_FLOAT_EQ(mc_get_pitch_zero(rig.rec()), -20.0f);
    EXPECT_TRUE(mc_pitch_zero_is_set(rig.rec()));
    ASSERT_EQ(mc_unset_tilt_zero(rig.rec()), 0);
    EXPECT_FALSE(mc_roll_zero_is_set(rig.rec()));
    // mc_set_tilt_zero_to takes pitch first: 1.5 goes to pitch and -2.5 to roll.
    ASSERT_EQ(mc_set_tilt_zero_to(rig.rec(), 1.5f, -2.5f), 0);
    EXPECT_FLOAT_EQ(mc_get_pitch_zero(rig.rec()), 1.5f);
    EXPECT_FLOAT_EQ(mc_get_roll_zero(rig.rec()), -2.5f);

    struct Case {
        const char* name;
        void (*setup)(McRig&);
        err_code_t tilt;
        std::string tilt_text;
        err_code_t tilt_to;
        std::string tilt_to_text;
    };
    // The two setters report differently. A missing home method is ERR_MC_SET_ZERO from
    // mc_set_tilt_zero but ERR_MC_NO_HOME from the _to form, and only the _to form explains an
    // unhomed axis.
    const Case cases[] = {
        {"no home method", [](McRig& r) { r.axis(5).home_type = 0; }, ERR_MC_SET_ZERO,
         "mc_set_tilt_zero: Pitch axis does not have a home\nmc_set_tilt_zero failed: ERR_MC_SET_ZERO\n",
         ERR_MC_NO_HOME, "mc_set_tilt_zero_to: The Roll and/or Pitch axis does not have a home\n"},
        {"not homed", [](McRig& r) { r.axis(4).home = 0; }, ERR_MC_AXIS_NOT_HOMED,
         "mc_set_tilt_zero failed: ERR_MC_AXIS_NOT_HOMED\n", ERR_MC_AXIS_NOT_HOMED,
         "mc_set_tilt_zero_to: The Roll and/or Pitch axis has not been homed\n"},
        {"missing", [](McRig& r) { r.rec()->r_axis = r.rec()->p_axis = MC_AXIS_NOT_FOUND; },
         ERR_MC_INVALID_AXIS, "mc_set_tilt_zero failed: ERR_MC_INVALID_AXIS\n", ERR_MC_INVALID_AXIS,
         "mc_set_tilt_zero_to: The Roll and/or Pitch axis does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig fresh(stage_axes());
        c.setup(fresh);
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_set_tilt_zero(fresh.rec()), c.tilt);
        EXPECT_EQ(print.text(), c.tilt_text);
        print.clear();
        EXPECT_EQ(mc_set_tilt_zero_to(fresh.rec(), 1, 1), c.tilt_to);
        EXPECT_EQ(print.text(), c.tilt_to_text);
        // Every refused case makes no driver call and leaves the pitch zero unset.
        EXPECT_TRUE(fresh.log().empty());
        EXPECT_FALSE(mc_pitch_zero_is_set(fresh.rec()));
    }
}

TEST(McStatus, StatusTexts)
{
    struct Case {
        std::uint16_t status;
        int error;
        const char* text;
    };
    // Status 5 takes its detail from the error code, and an unmatched code gives "no error ?". 255
    // has its own text, and 0 and 8 fall outside the known range.
    const Case cases[] = {
        {1, 0, "Axis is moving"},
        {2, 0, "Axis is not moving"},
        {3, 0, "Axis not moving error"},
        {4, 0, "Axis unavailable"},
        {5, 12, "Invalid axis move: axis busy"},
        {5, 17, "Invalid axis move: no home"},
        {5, 22, "Invalid axis move: joystick enabled"},
        {5, 23, "Invalid axis move: move too large"},
        {5, 18, "Invalid axis move: no error ?"},
        {6, 0, "Axis under joystick control"},
        {7, 0, "Kill switch"},
        {255, 0, "unknown status value"},
        {0, 0, "bad status value"},
        {8, 0, "bad status value"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(mc_status_str(c.status, c.error), c.text) << c.status << " " << c.error;
}

TEST(McStatus, ShowStatusAndDump)
{
    McRig rig(std::vector<pm_test::McAxisSpec>{{'X'}, {'Y'}, {'Z'}});
    rig.axis(1).active = 0;
    // The rig plays back these statuses and reports error 12 for axis 2. Only X and Z are printed,
    // because Y is inactive.
    rig.play_statuses({{9, 2, 5, 2, 2, 2, 2, 2}});
    rig.set_error(2, 12);
    pm_test::TempDir dir;
    std::string path = dir.file("status.txt");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(mc_show_status(rig.rec(), out), 0);
    std::fclose(out);
    // Status 9 prints as Unknown. Status 5 adds the err value read through get_error.
    EXPECT_EQ(pm_test::read_file(path), "Axis X   9 Unknown         \nAxis Z   5 Invalid Move    err=12\n");

    rig.fail("get_error", ERR_MC_NAK);
    pm_test::PrintCapture print;
    // A failing get_error aborts the report and returns its error.
    EXPECT_EQ(mc_show_status(rig.rec(), stdout), ERR_MC_NAK);
    EXPECT_EQ(print.text(), "mc_show_status failed: ERR_MC_NAK\n");

    print.clear();
    mc_dump_axes(rig.rec());
    std::string text = print.text();
    // Position 0 means the dump opens with axis 0's block in this fixed field layout.
    EXPECT_EQ(text.substr(0, 200).find("axis 0\n     label: X\n     steps: 200\nmicrosteps: 10\n"
                                       "     pitch: 20.000000\n  limit sw: no\n home type: 1\n"
                                       "       min: 0.000000\n       max: 0.000000\n      zero: 0.000000\n"
                                       " user zero: 0.000000\n"),
              0u);
    // An inactive axis gets a single "not active" line in place of its fields.
    EXPECT_NE(
        text.find("      mode: rel\n      home: yes\n     moved: no\n   pos rep: 0.000000\n    joy on: no\n"
                  "axis 1\n not active\naxis 2\n"),
        std::string::npos);
}

TEST(McZLoop, WithAndWithoutAController)
{
    McRig rig(stage_axes());
    ASSERT_EQ(mc_set_z_external_closed_loop_enabled(rig.rec(), true), 0);
    // With a controller record, the switch goes to Z's axis index as set_ecl.
    EXPECT_EQ(rig.log(), (log_t{"set_ecl 2 on"}));
    rig.rec()->z_axis = MC_AXIS_NOT_FOUND;
    pm_test::PrintCapture print;
    EXPECT_EQ(mc_set_z_external_closed_loop_enabled(rig.rec(), true), ERR_MC_INVALID_AXIS);
    // A missing Z axis is refused with ERR_MC_INVALID_AXIS and a message.
    EXPECT_EQ(print.text(), "mcinfo->z_axis == MC_AXIS_NOT_FOUND\n");
}

class McZLoopCan : public pm_test::CanNodeTest {};

TEST_F(McZLoopCan, WithoutAControllerTheAmplifierNodeIsWritten)
{
    // The CAN path needs node 20 to be present on the bus.
    ASSERT_TRUE(bus.set("node.20.present", "1"));
    ASSERT_EQ(mc_set_z_external_closed_loop_enabled(nullptr, true), 0);
    ASSERT_EQ(mc_set_z_external_closed_loop_enabled(nullptr, false), 0);
    // With no record, each call writes object 21D6 sub 0 of node 20 as it stands: [02 00] for on
    // and [00 00] for off.
    EXPECT_EQ(sent(), (std::vector<std::string>{"W 20 21D6:0 [02 00]", "W 20 21D6:0 [00 00]"}));
}

} // namespace
