// The PMAC driver's settings, moves, status, events, joystick, stop, homing
// and clamp slots over the simulated board and its motion program.
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"
#include "platform/clock.h"
#include "tests/motion/pmac_fixture.h"

namespace {

const std::vector<std::string> var_calls = {"PmacGetVariableLong", "PmacGetVariableDouble", "PmacSetVariableLong",
                                            "PmacSetVariableDouble"};

// X (motor 1), Y (motor 2), Z (motor 3) at 1000 counts an inch; axis 3 is
// active without a motor.
class PmacDriver : public PmacRecordTest {
  protected:
    void SetUp() override
    {
        PmacRecordTest::SetUp();
        mc_fill_ops_pmac(&mc_ops);
        const char labels[] = "XYZW";
        for (int i = 0; i < 4; ++i) {
            mc_axis_t& a = rec.m.axis[i];
            a.label = labels[i];
            a.active = 1;
            a.steps = 1000;
            a.pitch = 1;
            a.microsteps = 1;
            a.divisor = 2;
            a.motor_num = static_cast<std::int16_t>(i < 3 ? i + 1 : 0);
            a.home = 1;
            a.mode = MC_MODE_UNKNOWN;
            a.counts = MC_COUNTS_UNKNOWN;
        }
        rec.m.x_axis = 0;
        rec.m.y_axis = 1;
        rec.m.z_axis = 2;
        rec.m.r_axis = rec.m.p_axis = rec.m.t_axis = MC_AXIS_NOT_FOUND;
        open(rec, "PMAC0");
    }

    void TearDown() override
    {
        for (mc_axis_t& a : rec.m.axis)
            a.cmd_lut = a.report_lut = nullptr;
        mc_close_comm_pmac(rec.si.get(), &rec.m);
    }

    void set(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(pmac.set_scenario(key.c_str(), value.c_str())) << key;
    }
    void var(char letter, std::uint16_t number, const std::string& value)
    {
        ASSERT_TRUE(pmac.set_var(0, letter, number, value));
    }
    double read(char letter, std::uint16_t number) { return pmac.var(0, letter, number).value_or(-999); }
    std::vector<std::string> writes() { return pmac.log_of(pmac_writes); }
    void restart_log()
    {
        pmac.mark_log();
        print.clear();
    }

    pm_test::VirtualClock clock;
};

TEST_F(PmacDriver, AccelAndVelocityAreScaledByTheDivisorAndKeptInTheRecord)
{
    rec.m.axis[1].divisor = 4;
    EXPECT_EQ(mc_set_accel_pmac(&rec.m, 0, 10), 0);
    EXPECT_EQ(mc_set_velocity_pmac(&rec.m, MC_ALL_AXES, 4096), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "PmacSetVariableDouble(0,I,117,48.85) = 1",
                            "PmacSetVariableDouble(0,I,116,500) = 1",
                            "PmacSetVariableDouble(0,I,216,250) = 1",
                            "PmacSetVariableDouble(0,I,316,500) = 1",
                        }));
    EXPECT_EQ(rec.m.axis[0].accel, 10);
    EXPECT_EQ(rec.m.axis[2].velocity, 4096);
    EXPECT_EQ(rec.m.axis[3].velocity, 0) << "an axis without a motor is skipped";

    restart_log();
    const struct {
        err_code_t (*op)(mc_info_t*, std::uint16_t, std::uint16_t);
        std::uint16_t axis, value;
        err_code_t err;
        const char* line;
    } refused[] = {
        {mc_set_accel_pmac, 0, 0, ERR_PARAM_OUT_OF_RANGE, "mc_set_accel_pmac() failed - ERR_PARAM_OUT_OF_RANGE\n"},
        {mc_set_accel_pmac, 0, 0x8000, ERR_PARAM_OUT_OF_RANGE, nullptr},
        {mc_set_velocity_pmac, 0, 0x4000, ERR_PARAM_OUT_OF_RANGE, nullptr},
        {mc_set_velocity_pmac, 9, 1, ERR_MC_INVALID_AXIS, "mc_set_velocity_pmac() failed - ERR_MC_INVALID_AXIS\n"},
        {mc_set_accel_pmac, 3, 1, ERR_MC_AXIS_INACTIVE, nullptr},
        {mc_set_mode_pmac, 0, 2, ERR_PARAM_OUT_OF_RANGE, nullptr},
    };
    for (const auto& c : refused) {
        print.clear();
        EXPECT_EQ(c.op(&rec.m, c.axis, c.value), c.err) << c.axis << " " << c.value;
        if (c.line != nullptr) {
            EXPECT_EQ(print.text(), c.line);
        }
    }
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(PmacDriver, ModeIsSentOnlyWhenItChanges)
{
    rec.m.axis[4].mode = 1; // inactive, already absolute
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 4, 1), 0);
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 0, 1), 0);
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 0, 1), 0);
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 5, 1), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(writes(), std::vector<std::string>{"PmacSetVariableLong(0,P,152,1) = 1"});
    EXPECT_EQ(rec.m.axis[0].mode, 1);
}

TEST(PmacDisplay, TextsAreLaidOutOnTwoCentredLines)
{
    const std::string eighty(80, '#');
    const std::string sixty = std::string(29, 'a') + " " + std::string(10, 'b') + " " + std::string(19, 'c');
    const struct {
        const char* text;
        std::string line1, line2;
    } cases[] = {
        {nullptr, "", ""},
        {"", "", ""},
        {"abcdefgh\n12345678", std::string(16, ' ') + "abcdefgh", std::string(16, ' ') + "12345678"},
        {"HOST", std::string(18, ' ') + "HOST", ""},
        // Split at the first blank from the middle (character 30).
        {sixty.c_str(), std::string(29, 'a') + " " + std::string(10, 'b'), std::string(10, ' ') + std::string(19, 'c')},
        // Blanks around a long line are dropped before the split; no blank at all: no split, cut at 40.
        {"   ab cdefghijklmnopqrstuvwxyzabcdefghijklmnop   ", std::string(19, ' ') + "ab",
         std::string(0, ' ') + "cdefghijklmnopqrstuvwxyzabcdefghijklmnop"},
        {"\nsecond", "", std::string(17, ' ') + "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        char* shown = mc_pmac_format_display(c.text);
        ASSERT_NE(shown, nullptr);
        std::string want = (c.line1 + std::string(40, ' ')).substr(0, 40) + (c.line2 + std::string(40, ' ')).substr(0, 40);
        EXPECT_EQ(std::string(shown), want);
        gl_FreeHook(shown);
    }
    char* same = mc_pmac_format_display(eighty.c_str());
    EXPECT_EQ(std::string(same), eighty);
    gl_FreeHook(same);
    // A first line without a place to split runs on into the second, up to column 80.
    std::string long_word(200, 'x');
    char* cut = mc_pmac_format_display(long_word.c_str());
    EXPECT_EQ(std::string(cut), std::string(80, 'x'));
    gl_FreeHook(cut);
}

// A table y = 2x over 0..10.
struct DoublingTable {
    arr_fpair_elem_t points[2] = {{0, 0}, {10, 20}};
    mc_lut_t t{2, 2, points};
};

TEST_F(PmacDriver, MovesGoThroughTheCommandTableAndKeepTheCountsCache)
{
    DoublingTable table;
    rec.m.axis[0].mode = 1;
    rec.m.axis[0].cmd_lut = &table.t;
    rec.m.axis[1].mode = 0;
    rec.m.axis[1].counts = 500;
    rec.m.axis[1].cmd_lut = &table.t;
    rec.m.axis[2].mode = 0;

    EXPECT_EQ(mc_move_pmac(&rec.m, 0, 1.5f), 0);
    EXPECT_EQ(mc_move_pmac(&rec.m, 1, 0.25f), 0);
    EXPECT_EQ(mc_move_pmac(&rec.m, 1, 0.0f), 0);
    EXPECT_EQ(mc_move_pmac(&rec.m, 2, -0.002f), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "PmacSetVariableDouble(0,P,150,3000) = 1", "PmacSetVariableLong(0,P,163,1) = 1",
                            "PmacSetVariableDouble(0,P,250,500) = 1", "PmacSetVariableLong(0,P,263,1) = 1",
                            "PmacSetVariableDouble(0,P,250,0) = 1", "PmacSetVariableLong(0,P,263,1) = 1",
                            "PmacSetVariableDouble(0,P,350,-2) = 1", "PmacSetVariableLong(0,P,363,1) = 1",
                        }));
    EXPECT_EQ(rec.m.axis[0].counts, 3000);
    EXPECT_EQ(rec.m.axis[1].counts, 1000);
    EXPECT_EQ(rec.m.axis[2].counts, MC_COUNTS_UNKNOWN) << "unknown counts stay unknown";
    EXPECT_EQ(rec.m.axis[2].moved, 1);

    restart_log();
    EXPECT_EQ(mc_move_pmac(&rec.m, 0, 11.0f), ERR_MC_RANGE);
    EXPECT_EQ(mc_move_pmac(&rec.m, 8, 1.0f), ERR_MC_INVALID_AXIS);
    rec.m.axis[2].joy_on = 1;
    print.clear();
    EXPECT_EQ(mc_move_pmac(&rec.m, 2, 1.0f), ERR_MC_MISC);
    EXPECT_EQ(print.text(), "mc_move_pmac failed: joy_on\n");
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(PmacDriver, StatusErrorAndPositionsUseTheirDefaultsAndMarkers)
{
    var('P', 159, "0"); // a status of 0 is asked again
    var('P', 259, "8");
    var('P', 27, "21");
    var('P', 167, "-2147483648.0");
    var('P', 267, "1234.9");
    var('P', 367, "1e12");
    rec.m.axis[1].home = 0;
    std::uint16_t status[8] = {};
    EXPECT_EQ(mc_get_status_pmac(&rec.m, MC_ALL_AXES, status), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(status, status + 8),
              (std::vector<std::uint16_t>{0, 8, 255, 4, 4, 4, 4, 4}));
    EXPECT_EQ(pmac.log_of({"PmacGetVariableLong"}),
              (std::vector<std::string>{"PmacGetVariableLong(0,P,159,255) = 0", "PmacGetVariableLong(0,P,159,0) = 0",
                                        "PmacGetVariableLong(0,P,259,255) = 8",
                                        "PmacGetVariableLong(0,P,359,255) = 255",
                                        "PmacGetVariableLong(0,P,27,255) = 21"}));
    std::uint16_t one = 0;
    EXPECT_EQ(mc_get_status_pmac(&rec.m, 5, &one), 0);
    EXPECT_EQ(one, 254);
    EXPECT_EQ(mc_get_error_pmac(&rec.m, MC_CONTROLLER, &one), 0);
    EXPECT_EQ(one, 21);
    print.clear();
    EXPECT_EQ(mc_get_status_pmac(&rec.m, 10, &one), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(print.text(), "mc_get_status_pmac failed: ERR_MC_INVALID_AXIS\n");

    std::int32_t pos[8] = {};
    EXPECT_EQ(mc_get_ipos_pmac(&rec.m, MC_ALL_AXES, pos), 0);
    EXPECT_EQ(std::vector<std::int32_t>(pos, pos + 4),
              (std::vector<std::int32_t>{MC_COUNTS_UNKNOWN, 1234, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN}));
    print.clear();
    EXPECT_EQ(mc_get_ipos_pmac(&rec.m, 1, pos), ERR_MC_NO_HOME);
    EXPECT_EQ(print.text(), "mc_get_ipos_pmac() failed: ERR_MC_NO_HOME\n");
    EXPECT_EQ(pos[0], MC_COUNTS_UNKNOWN);
    EXPECT_EQ(mc_get_ipos_pmac(&rec.m, 6, pos), ERR_MC_AXIS_INACTIVE);
}

TEST_F(PmacDriver, LabelIsShownInQuotesUnlessTheKillSwitchIsOn)
{
    std::string label = "A\"B;\x01";
    EXPECT_EQ(mc_fkey_label_pmac(&rec.m, label.c_str()), 0);
    std::vector<std::string> sent = pmac.log_of({"PmacGetResponseA"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("DISPLAY \"" + std::string(17, ' ') + "A B; " + std::string(18 + 40, ' ') + "\""),
              std::string::npos)
        << sent[0];
    restart_log();
    var('P', 27, "21");
    EXPECT_EQ(mc_fkey_label_pmac(&rec.m, "hidden"), 0);
    EXPECT_EQ(pmac.log_of({"PmacGetResponseA"}), std::vector<std::string>{});
}

TEST_F(PmacDriver, ConfigurationNameIsCutToItsBuffer)
{
    for (int i = 0; i < 4; ++i)
        var('P', static_cast<std::uint16_t>(3 + i), std::to_string(0x44434241 + i));
    var('P', 7, "4");
    var('P', 8, "7");
    char name[MC_CFG_NAME_SIZE + 4];
    std::memset(name, '#', sizeof name);
    std::uint16_t major = 0, minor = 0;
    EXPECT_EQ(mc_get_config_pmac(&rec.m, name, &major, &minor), 0);
    EXPECT_STREQ(name, "ABCDBBCDCBCDDBC");
    EXPECT_EQ(name[MC_CFG_NAME_SIZE], '#');
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 7);
}
} // namespace
