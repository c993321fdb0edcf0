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

const std::vector<std::string> var_calls = {"PmacGetVariableLong", "PmacGetVariableDouble",
                                            "PmacSetVariableLong", "PmacSetVariableDouble"};

// X (motor 1), Y (motor 2), Z (motor 3) at 1000 counts an inch; axis 3 is
// active without a motor.
class PmacDriver : public PmacRecordTest {
  protected:
    // Axes 4 to 7 are left inactive, and mode and counts start unknown. The record is opened only
    // after all axes are set.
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
        // Tests point these tables at objects local to a test body, which are gone by tear-down.
        // Clearing them keeps the close from seeing those pointers.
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
    // Returns -999 when the board holds no such variable.
    double read(char letter, std::uint16_t number) { return pmac.var(0, letter, number).value_or(-999); }
    std::vector<std::string> writes() { return pmac.log_of(pmac_writes); }
    // Later checks then see only the calls that follow.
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
    // Motor n's velocity and acceleration are I(100n + 16) and I(100n + 17). Velocity scales
    // inversely with the divisor: divisor 4 on Y writes 250, where divisor 2 on X and Z writes
    // 500. Axis 3 has no motor, so it is skipped and keeps velocity 0.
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
        {mc_set_accel_pmac, 0, 0, ERR_PARAM_OUT_OF_RANGE,
         "mc_set_accel_pmac() failed - ERR_PARAM_OUT_OF_RANGE\n"},
        {mc_set_accel_pmac, 0, 0x8000, ERR_PARAM_OUT_OF_RANGE, nullptr},
        {mc_set_velocity_pmac, 0, 0x4000, ERR_PARAM_OUT_OF_RANGE, nullptr},
        {mc_set_velocity_pmac, 9, 1, ERR_MC_INVALID_AXIS,
         "mc_set_velocity_pmac() failed - ERR_MC_INVALID_AXIS\n"},
        {mc_set_accel_pmac, 3, 1, ERR_MC_AXIS_INACTIVE, nullptr},
        {mc_set_mode_pmac, 0, 2, ERR_PARAM_OUT_OF_RANGE, nullptr},
    };
    // Each refusal leaves the board untouched. Acceleration 0 and 0x8000, velocity 0x4000 and mode
    // 2 are out of range, axis 9 is no axis, and axis 3 with motor 0 counts as inactive. Only the
    // first and fourth printed lines are checked.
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
    // Axis 4 is inactive but already in mode 1, and the call returns 0 without writing. Axis 5,
    // inactive and not preset, is refused.
    rec.m.axis[4].mode = 1; // inactive, already absolute
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 4, 1), 0);
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 0, 1), 0);
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 0, 1), 0);
    EXPECT_EQ(mc_set_mode_pmac(&rec.m, 5, 1), ERR_MC_AXIS_INACTIVE);
    // Only axis 0's change from unknown to 1 reaches the board, as P152 (100 × motor 1 + 52).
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
        {sixty.c_str(), std::string(29, 'a') + " " + std::string(10, 'b'),
         std::string(10, ' ') + std::string(19, 'c')},
        // Blanks around a long line are dropped before the split; no blank at all: no split, cut at 40.
        {"   ab cdefghijklmnopqrstuvwxyzabcdefghijklmnop   ", std::string(19, ' ') + "ab",
         std::string(0, ' ') + "cdefghijklmnopqrstuvwxyzabcdefghijklmnop"},
        {"\nsecond", "", std::string(17, ' ') + "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        char* shown = mc_pmac_format_display(c.text);
        ASSERT_NE(shown, nullptr);
        std::string want =
            (c.line1 + std::string(40, ' ')).substr(0, 40) + (c.line2 + std::string(40, ' ')).substr(0, 40);
        EXPECT_EQ(std::string(shown), want);
        gl_FreeHook(shown);
    }
    // An 80-character text with no blank comes back unchanged; a 200-character one is cut to its
    // first 80.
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

    // Axis 0 is absolute with the doubling table: 1.5 becomes 3.0, so 3000 counts go to P150, then
    // 1 to P163, and the cache holds 3000. Axis 1, in mode 0, adds to its cache: 0.25 becomes 0.5,
    // which is 500 counts, and 500 + 500 = 1000. The move of 0 then leaves the cache alone. Axis 2
    // has no table, so −0.002 inch is −2 counts; its cache stays unknown but it is marked moved.
    EXPECT_EQ(mc_move_pmac(&rec.m, 0, 1.5f), 0);
    EXPECT_EQ(mc_move_pmac(&rec.m, 1, 0.25f), 0);
    EXPECT_EQ(mc_move_pmac(&rec.m, 1, 0.0f), 0);
    EXPECT_EQ(mc_move_pmac(&rec.m, 2, -0.002f), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "PmacSetVariableDouble(0,P,150,3000) = 1",
                            "PmacSetVariableLong(0,P,163,1) = 1",
                            "PmacSetVariableDouble(0,P,250,500) = 1",
                            "PmacSetVariableLong(0,P,263,1) = 1",
                            "PmacSetVariableDouble(0,P,250,0) = 1",
                            "PmacSetVariableLong(0,P,263,1) = 1",
                            "PmacSetVariableDouble(0,P,350,-2) = 1",
                            "PmacSetVariableLong(0,P,363,1) = 1",
                        }));
    EXPECT_EQ(rec.m.axis[0].counts, 3000);
    EXPECT_EQ(rec.m.axis[1].counts, 1000);
    EXPECT_EQ(rec.m.axis[2].counts, MC_COUNTS_UNKNOWN) << "unknown counts stay unknown";
    EXPECT_EQ(rec.m.axis[2].moved, 1);

    restart_log();
    // 11 lies outside the table's 0..10 range, and axis 8 is no axis.
    EXPECT_EQ(mc_move_pmac(&rec.m, 0, 11.0f), ERR_MC_RANGE);
    EXPECT_EQ(mc_move_pmac(&rec.m, 8, 1.0f), ERR_MC_INVALID_AXIS);
    rec.m.axis[2].joy_on = 1;
    print.clear();
    // An axis under joystick control refuses moves.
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
    // Trace: P159 reads 0 and is read again, still 0. P259 gives 8. P359 is absent, so its default
    // 255 stands. Axis 3 without a motor and the inactive axes 4 to 7 report 4. The controller
    // word P27 is read last.
    EXPECT_EQ(mc_get_status_pmac(&rec.m, MC_ALL_AXES, status), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(status, status + 8),
              (std::vector<std::uint16_t>{0, 8, 255, 4, 4, 4, 4, 4}));
    EXPECT_EQ(pmac.log_of({"PmacGetVariableLong"}),
              (std::vector<std::string>{
                  "PmacGetVariableLong(0,P,159,255) = 0", "PmacGetVariableLong(0,P,159,0) = 0",
                  "PmacGetVariableLong(0,P,259,255) = 8", "PmacGetVariableLong(0,P,359,255) = 255",
                  "PmacGetVariableLong(0,P,27,255) = 21"}));
    std::uint16_t one = 0;
    // Asked alone, inactive axis 5 reports 254, not the 4 of the all-axes call.
    EXPECT_EQ(mc_get_status_pmac(&rec.m, 5, &one), 0);
    EXPECT_EQ(one, 254);
    EXPECT_EQ(mc_get_error_pmac(&rec.m, MC_CONTROLLER, &one), 0);
    EXPECT_EQ(one, 21);
    print.clear();
    EXPECT_EQ(mc_get_status_pmac(&rec.m, 10, &one), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(print.text(), "mc_get_status_pmac failed: ERR_MC_INVALID_AXIS\n");

    std::int32_t pos[8] = {};
    // P167 holds the no-position marker and P367 a value beyond 32 bits, so both give
    // MC_COUNTS_UNKNOWN. P267's 1234.9 is cut to 1234 even though Y is not homed.
    EXPECT_EQ(mc_get_ipos_pmac(&rec.m, MC_ALL_AXES, pos), 0);
    EXPECT_EQ(std::vector<std::int32_t>(pos, pos + 4),
              (std::vector<std::int32_t>{MC_COUNTS_UNKNOWN, 1234, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN}));
    print.clear();
    // Asked alone, unhomed Y fails and still writes the unknown marker.
    EXPECT_EQ(mc_get_ipos_pmac(&rec.m, 1, pos), ERR_MC_NO_HOME);
    EXPECT_EQ(print.text(), "mc_get_ipos_pmac() failed: ERR_MC_NO_HOME\n");
    EXPECT_EQ(pos[0], MC_COUNTS_UNKNOWN);
    EXPECT_EQ(mc_get_ipos_pmac(&rec.m, 6, pos), ERR_MC_AXIS_INACTIVE);
}

TEST_F(PmacDriver, LabelIsShownInQuotesUnlessTheKillSwitchIsOn)
{
    std::string label = "A\"B;\x01";
    // The quote and the control character become blanks, giving "A B; ". It is centred with 17
    // blanks before and 18 after, over a blank second line, and sent in one DISPLAY command.
    EXPECT_EQ(mc_fkey_label_pmac(&rec.m, label.c_str()), 0);
    std::vector<std::string> sent = pmac.log_of({"PmacGetResponseA"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("DISPLAY \"" + std::string(17, ' ') + "A B; " + std::string(18 + 40, ' ') + "\""),
              std::string::npos)
        << sent[0];
    restart_log();
    // With 21 in P27 the call returns 0 but sends nothing.
    var('P', 27, "21");
    EXPECT_EQ(mc_fkey_label_pmac(&rec.m, "hidden"), 0);
    EXPECT_EQ(pmac.log_of({"PmacGetResponseA"}), std::vector<std::string>{});
}

TEST_F(PmacDriver, ConfigurationNameIsCutToItsBuffer)
{
    // P3 to P6 each pack four characters, low byte first: ABCD, BBCD, CBCD, DBCD. The name is cut
    // to fit MC_CFG_NAME_SIZE bytes with its terminator, and the byte after that is not written.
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

TEST_F(PmacDriver, EventCharactersAreDecodedByFirmware)
{
    const struct {
        std::uint16_t fw_major;
        std::string chars;
        int event;
        std::int32_t state;
    } cases[] = {
        {3, std::string("\x0e", 1), 2, MC_STATE_OK},
        {3, std::string("\x02", 1), 0, MC_STATE_OK},
        {1, std::string("\x02\x0e", 2), 2, MC_STATE_OK},
        {3, std::string("\x05\x04", 2), 4, MC_STATE_ESTOP},
        {3, std::string("\x01\x03\x09", 3), 3, MC_STATE_RESET},
    };
    // P996 supplies the argument of event 2; every other case expects 0.
    var('P', 996, "6");
    // On firmware 3, 0x0E gives event 2 and a lone 0x02 gives none. 0x05 followed by 0x04 gives
    // event 4 and MC_STATE_ESTOP, and 0x01 0x03 0x09 gives event 3 and MC_STATE_RESET. On firmware
    // 1, 0x02 0x0E still gives event 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chars.size());
        rec.m.fw_major = c.fw_major;
        rec.m.fw_minor = 9;
        rec.m.state = MC_STATE_OK;
        ASSERT_TRUE(pmac.push_chars(0, c.chars));
        int event = -1, argument = -1;
        EXPECT_EQ(mc_get_event_pmac(&rec.m, &event, &argument), 0);
        EXPECT_EQ(event, c.event);
        EXPECT_EQ(argument, c.event == 2 ? 6 : 0);
        EXPECT_EQ(rec.m.state, c.state);
    }
    var('P', 996, "7");
    ASSERT_TRUE(pmac.push_chars(0, "\x0e"));
    int event = 0, argument = 0;
    // With P996 at 7, the same 0x0E fails with ERR_MC_RECV_FAILED.
    EXPECT_EQ(mc_get_event_pmac(&rec.m, &event, &argument), ERR_MC_RECV_FAILED);
}

TEST_F(PmacDriver, PositionReportsCarryPositionsOnlyThreeSecondsAfterSwitchingOn)
{
    var('P', 167, "2500");
    var('P', 267, "-2147483648.0");
    // Switching on sets P976 to 1 and starts the three-second wait on the virtual clock.
    EXPECT_EQ(mc_enable_pos_report_pmac(&rec.m), 0);
    EXPECT_EQ(rec.m.pos_report_state, 1);
    EXPECT_EQ(read('P', 976), 1);
    rec.m.axis[0].pos_rep = 7.0f;
    int event = 0, argument = 0;
    // At 2.9 s the event arrives, but pos_rep keeps the 7 set above.
    clock.advance_ms(2900);
    ASSERT_TRUE(pmac.push_chars(0, "\x01"));
    EXPECT_EQ(mc_get_event_pmac(&rec.m, &event, &argument), 0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(rec.m.axis[0].pos_rep, 7.0f);
    clock.advance_ms(200);
    ASSERT_TRUE(pmac.push_chars(0, "\x01"));
    EXPECT_EQ(mc_get_event_pmac(&rec.m, &event, &argument), 0);
    EXPECT_EQ(event, 1);
    // At 3.1 s positions are taken: P167's 2500 counts at 1000 an inch give 2.5. The marker and
    // the axis without a motor give FLT_MAX.
    EXPECT_FLOAT_EQ(rec.m.axis[0].pos_rep, 2.5f);
    EXPECT_EQ(rec.m.axis[1].pos_rep, FLT_MAX);
    EXPECT_EQ(rec.m.axis[3].pos_rep, FLT_MAX);

    EXPECT_EQ(mc_disable_pos_report_pmac(&rec.m), 0);
    EXPECT_EQ(rec.m.pos_report_state, 0);
    rec.m.fw_major = 0;
    rec.m.fw_minor = 4;
    EXPECT_EQ(mc_enable_pos_report_pmac(&rec.m), ERR_NOT_IMPLEMENTED);
}

TEST_F(PmacDriver, OldFirmwareDropsARepeatedEventWithinHalfASecond)
{
    rec.m.fw_major = 1;
    rec.m.fw_minor = 5;
    var('P', 995, "2");
    var('P', 996, "3");
    std::vector<int> seen;
    // The clock stands at 0, 400, 600 and 700 ms. Event 2 is reported at 0 and dropped at 400. At
    // 600 it is reported, since 600 ms have passed since the last report; the drop at 400 does not
    // restart the half second. At 700 it is dropped again.
    for (int step_ms : {0, 400, 200, 100}) {
        clock.advance_ms(step_ms);
        int event = -1, argument = -1;
        EXPECT_EQ(mc_get_event_pmac(&rec.m, &event, &argument), 0);
        seen.push_back(event);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 0, 2, 0}));
    var('P', 995, "5");
    EXPECT_EQ(mc_flush_events_pmac(&rec.m), 0);
    EXPECT_EQ(rec.m.state, MC_STATE_ESTOP);
}

// The board commands sent, control characters as \xNN.
std::vector<std::string> commands_of(const std::vector<std::string>& log)
{
    // Takes the text between the last comma and the following ')' of each log line, which is the
    // command argument.
    std::vector<std::string> out;
    for (const std::string& line : log) {
        std::size_t last = line.rfind(',');
        out.push_back(line.substr(last + 1, line.find(')', last) - last - 1));
    }
    return out;
}

// How many times the log read a variable ("P,22").
std::size_t reads_of(const std::vector<std::string>& log, const std::string& variable)
{
    std::size_t n = 0;
    // Counts lines that name board 0 and the variable, reads and writes alike.
    for (const std::string& line : log)
        n += line.find("(0," + variable + ",") != std::string::npos ? 1 : 0;
    return n;
}

TEST_F(PmacDriver, StopSendsTheCommandOfItsCoordinateSystemOrStopsAll)
{
    var('P', 162, "2");
    var('P', 262, "0");
    // P162 = 2 puts motor 1 in coordinate system 2, so X gets "&2 A". Y's P262 = 0 falls back to
    // the stop-all 0x01, as does stopping every axis at once.
    EXPECT_EQ(mc_stop_pmac(&rec.m, 0), 0);
    EXPECT_EQ(mc_stop_pmac(&rec.m, 1), 0);
    EXPECT_EQ(mc_stop_pmac(&rec.m, MC_ALL_AXES), 0);
    EXPECT_EQ(commands_of(pmac.log_of({"PmacGetResponseA"})),
              (std::vector<std::string>{"&2 A", "\\x01", "\\x01"}));
    // Without homing in progress only the stop action runs.
    EXPECT_EQ(reads_of(pmac.log_of({"PmacSetVariableLong"}), "P,950"), 3u);
    EXPECT_EQ(read('P', 950), 6);
    EXPECT_EQ(mc_stop_pmac(&rec.m, 9), ERR_MC_INVALID_AXIS);
}

TEST_F(PmacDriver, StopWhileHomingFinishesTheHomingBookkeeping)
{
    rec.m.axis[0].limit_sw = 1;
    rec.m.axis[1].limit_sw = 1;
    var('P', 30, "11");
    var('P', 21, "3");
    var('P', 22, "0");
    var('P', 31, std::to_string(0x801));
    var('I', 125, std::to_string(0x7FFFFFF));
    var('I', 225, std::to_string(0x7FFFFFF));
    var('P', 162, "1");
    // One axis: its motor is done, but motor 2 is still homing.
    EXPECT_EQ(mc_stop_pmac(&rec.m, 0), 0);
    // Only motor 1's I125 is rewritten and only its bit joins P22. P30 stays 11 while motor 2 is
    // still homing.
    EXPECT_EQ(read('I', 125), 0xFDFFFF);
    EXPECT_EQ(read('I', 225), 0x7FFFFFF);
    EXPECT_EQ(read('P', 22), 1);
    EXPECT_EQ(read('P', 30), 11);
    // All axes: every homed motor is done; the program is told.
    EXPECT_EQ(mc_stop_pmac(&rec.m, MC_ALL_AXES), 0);
    // Now I225 is rewritten too, P22 holds both motors' bits (3), and P30 and P31 fall to 0.
    EXPECT_EQ(read('I', 225), 0xFDFFFF);
    EXPECT_EQ(read('P', 22), 3);
    EXPECT_EQ(read('P', 30), 0);
    EXPECT_EQ(read('P', 31), 0) << "the busy word reads 0 once the program is done";
    std::vector<std::string> actions;
    for (const std::string& line : pmac.log_of({"PmacSetVariableLong"}))
        if (line.find("(0,P,950,") != std::string::npos)
            actions.push_back(line);
    EXPECT_EQ(actions, (std::vector<std::string>{"PmacSetVariableLong(0,P,950,6) = 1",
                                                 "PmacSetVariableLong(0,P,950,5) = 1",
                                                 "PmacSetVariableLong(0,P,950,6) = 1"}));
}

TEST_F(PmacDriver, JoystickOnAndOffSetTheMotorsAndTheRecord)
{
    rec.m.axis[0].counts = 10;
    // Motor 1's P151 gets 2 on enable and 0 on disable. Enabling also sets joy_on, forgets the
    // counts and sets bit 0 of joystick_state.
    EXPECT_EQ(mc_enable_joy_pmac(&rec.m, 0), 0);
    EXPECT_EQ(read('P', 151), 2);
    EXPECT_EQ(rec.m.axis[0].joy_on, 1);
    EXPECT_EQ(rec.m.axis[0].counts, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(rec.m.joystick_state, 1);
    // Already on: only the state byte.
    restart_log();
    rec.m.joystick_state = 0;
    // An axis that is already on sends nothing, but joystick_state is set back to 1.
    EXPECT_EQ(mc_enable_joy_pmac(&rec.m, 0), 0);
    EXPECT_EQ(rec.m.joystick_state, 1);
    EXPECT_EQ(writes(), std::vector<std::string>{});

    EXPECT_EQ(mc_disable_joy_pmac(&rec.m, MC_ALL_AXES), 0);
    EXPECT_EQ(read('P', 151), 0);
    EXPECT_EQ(rec.m.axis[0].joy_on, 0);
    EXPECT_EQ(rec.m.joystick_state, 0);
    std::vector<std::string> shown = pmac.log_of({"PmacGetResponseA"});
    ASSERT_FALSE(shown.empty());
    // Disabling all axes ends with a display showing HOST CONTROL.
    EXPECT_NE(shown.back().find("HOST CONTROL"), std::string::npos);

    // The controller refuses: its error word is left non-zero.
    set("board.0.action_error.9", "1");
    print.clear();
    // A non-zero error word for action 9 refuses the enable, and Y's joy_on stays 0.
    EXPECT_EQ(mc_enable_joy_pmac(&rec.m, 1), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(print.text(), "mc_enable_joy() failed - ERR_MC_JOYSTICK_ENABLE\n");
    EXPECT_EQ(rec.m.axis[1].joy_on, 0);
    // An axis without a motor has no motor bit: nothing is sent.
    restart_log();
    EXPECT_EQ(mc_enable_joy_pmac(&rec.m, 3), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(PmacDriver, JoystickQueueExecutesOnceAndKeepsTheRecordInStep)
{
    // Queuing writes nothing: axis 0 on, axis 2 off, and axis 3 ignored. Axis 2 is then marked on
    // so the execute can be seen to clear it.
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 0, MC_JOY_QUEUE_ON), 0);
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 2, MC_JOY_QUEUE_OFF), 0);
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 3, MC_JOY_QUEUE_ON), 0) << "no motor, no change";
    rec.m.axis[2].joy_on = 1;
    EXPECT_EQ(writes(), std::vector<std::string>{});
    // The controller word (21: the kill switch) is neither cleared nor read
    // by an execute: the masks and the action are all it writes.
    var('P', 27, "21");
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 0, MC_JOY_QUEUE_EXECUTE), 0);
    // The two masks P71 and P72 go first, then the handshake's flag words and action 9.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "PmacSetVariableLong(0,P,71,1) = 1", "PmacSetVariableLong(0,P,72,5) = 1",
                            "PmacSetVariableLong(0,P,952,1) = 1", "PmacSetVariableLong(0,P,951,1) = 1",
                            "PmacSetVariableLong(0,P,950,9) = 1"}));
    EXPECT_EQ(read('P', 27), 21);
    EXPECT_EQ(rec.m.axis[0].joy_on, 1);
    EXPECT_EQ(rec.m.axis[0].counts, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(rec.m.axis[2].joy_on, 0);
    EXPECT_EQ(rec.m.joystick_state, 1);
    // Empty again: a second execute sends nothing.
    restart_log();
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 0, MC_JOY_QUEUE_EXECUTE), 0);
    EXPECT_EQ(writes(), std::vector<std::string>{});
    // Operation 4 is out of range, and axis 8 is no axis.
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 0, 4), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 8, MC_JOY_QUEUE_ON), ERR_MC_INVALID_AXIS);
}

TEST_F(PmacDriver, HomingWaitsForTheMotorsAndGivesTheJoysticksBack)
{
    set("board.0.home_polls", "3");
    // Axis 12 adds nothing. P21 ends at 5, the bits of motors 1 and 3 (1 | 4), and M145 and M345
    // are set for those motors.
    const std::uint16_t axes[] = {0, 2, 12};
    rec.m.axis[0].home = 1;
    EXPECT_EQ(mc_home_multiple_axes_pmac(&rec.m, axes, 3, 0), 0);
    EXPECT_EQ(print.text(), "");
    EXPECT_EQ(read('P', 21), 5);
    EXPECT_EQ(read('M', 145), 1);
    EXPECT_EQ(read('M', 345), 1);
    EXPECT_EQ(rec.m.axis[0].home, 1);
    // With home_polls at 3, the done word P22 is read three times before the motors count as
    // homed.
    EXPECT_EQ(reads_of(pmac.log_of({"PmacGetVariableLong"}), "P,22"), 3u);
    // Off before, on again after: the motors end on the joystick.
    EXPECT_EQ(read('P', 72), 5);
    EXPECT_EQ(read('P', 71), 5);
    EXPECT_EQ(rec.m.axis[2].joy_on, 1);
}

TEST_F(PmacDriver, HomingTimesOutAfterOneHundredPollsOrTwoHundredFortyWithZ)
{
    set("board.0.home_polls", "1000000");
    const struct {
        std::uint16_t axis;
        std::size_t polls;
    } cases[] = {{0, 100}, {2, 240}};
    // home_polls never runs out here. X gives up after 100 reads of P22 and Z after 240. Each
    // sends one stop-all 0x01, clears the home flag and prints the failure.
    for (const auto& c : cases) {
        restart_log();
        EXPECT_EQ(mc_find_home_pmac(&rec.m, c.axis), ERR_MC_CANT_FIND_HOME);
        EXPECT_EQ(reads_of(pmac.log_of({"PmacGetVariableLong"}), "P,22"), c.polls);
        EXPECT_EQ(commands_of(pmac.log_of({"PmacGetResponseA"})), std::vector<std::string>{"\\x01"});
        EXPECT_EQ(rec.m.axis[c.axis].home, 0);
        EXPECT_NE(print.text().find("mc_find_home_pmac failed: ERR_MC_CANT_FIND_HOME\n"), std::string::npos);
    }
}

// An abort hook that always asks to stop.
int abort_now(int) { return 1; }

TEST_F(PmacDriver, HomingEndsOnAbortKillSwitchOrAnInactiveAxis)
{
    set("board.0.home_polls", "5");
    auto saved = gl_HostHooks.abort_check;
    // Swapped in around this one call only, so later calls run without it.
    gl_HostHooks.abort_check = abort_now;
    EXPECT_EQ(mc_find_home_pmac(&rec.m, 0), ERR_HAVENROW_ABORTED);
    gl_HostHooks.abort_check = saved;
    EXPECT_EQ(commands_of(pmac.log_of({"PmacGetResponseA"})), std::vector<std::string>{"\\x01"});
    EXPECT_EQ(read('P', 71), 1) << "the joystick is given back";

    restart_log();
    set("board.0.action_error.14", "21");
    // Action 14 answering 21 stops the Z homing. Unlike after the abort, the joysticks are not
    // given back, and both the inner and the outer call print.
    EXPECT_EQ(mc_z_home_pmac(&rec.m, 0), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(read('P', 71), 0) << "the joysticks stay off";
    EXPECT_EQ(print.text(), "mc_home_multiple_axes_pmac() failed - ERR_MC_KILL_SWITCH\n"
                            "mc_z_home_pmac failed: ERR_MC_KILL_SWITCH\n");

    restart_log();
    const std::uint16_t axes[] = {0, 9, 4};
    // The list holds axis 9 and inactive axis 4, and the call fails before writing anything.
    EXPECT_EQ(mc_home_multiple_axes_pmac(&rec.m, axes, 3, 0), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(writes(), std::vector<std::string>{});
    // What was queued for X was cleared unexecuted.
    EXPECT_EQ(mc_queue_joystick_pmac(&rec.m, 0, MC_JOY_QUEUE_EXECUTE), 0);
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(PmacDriver, HomingOfAMotorThatIsNotHomeGoodAsksTheMotors)
{
    // The program says done but not home good; the motor itself says homed.
    set("board.0.home_bad", "1");
    // Three tries are printed with their bit masks, then the status of each axis. The call
    // succeeds on the motor's own report.
    EXPECT_EQ(mc_find_home_pmac(&rec.m, 0), 0);
    EXPECT_NE(print.text().find(
                  "mc_find_home_pmac after try #3: find_home_bits 0x00000001, home_ok_bits 0x00000001\n"),
              std::string::npos)
        << print.text();
    EXPECT_NE(print.text().find("\tAxis X status: "), std::string::npos);
}

TEST_F(PmacDriver, ClampNeedsFirmwareAndChecksTheParkState)
{
    var('P', 182, std::to_string(0x400));
    var('P', 282, std::to_string(0x400));
    // Clamping X sets P73 to 1. The clamp state then reads true, and false after the unclamp of
    // all axes.
    EXPECT_EQ(mc_clamp_stage_pmac(&rec.m, 0), 0);
    EXPECT_EQ(read('P', 73), 1);
    bool clamped = false;
    EXPECT_EQ(mc_is_stage_clamped_pmac(&rec.m, 0, &clamped), 0);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(mc_unclamp_stage_pmac(&rec.m, MC_ALL_AXES), 0);
    EXPECT_EQ(mc_is_stage_clamped_pmac(&rec.m, 0, &clamped), 0);
    EXPECT_FALSE(clamped);

    // The controller refuses the clamp (Y is clamped all the same), or X stays unclamped.
    set("board.0.action_error.24", "3");
    // Error 3 from action 24 refuses the clamp of Y.
    EXPECT_EQ(mc_clamp_stage_pmac(&rec.m, 1), ERR_MC_CLAMP_STAGE);
    set("board.0.action_error.24", "0");
    set("board.0.toggle", "zero"); // the program takes no request
    print.clear();
    // With the toggle answering zero, no request is taken, so X stays unclamped and is named in
    // the output.
    EXPECT_EQ(mc_clamp_stage_pmac(&rec.m, MC_ALL_AXES), ERR_MC_CLAMP_STAGE);
    EXPECT_EQ(print.text(), "Axis X failed to clamp\nmc_clamp_stage() failed - ERR_MC_CLAMP_STAGE\n");
    set("board.0.toggle", "toggle");

    rec.m.fw_major = 2;
    rec.m.fw_minor = 1;
    restart_log();
    // Firmware 2.1 is refused before any action is written, and auto focus is refused the same
    // way.
    EXPECT_EQ(mc_clamp_stage_pmac(&rec.m, 0), ERR_MC_WRONG_VERSION);
    EXPECT_EQ(reads_of(pmac.log_of({"PmacSetVariableLong"}), "P,950"), 0u);
    EXPECT_EQ(mc_enable_auto_focus_pmac(&rec.m), ERR_MC_WRONG_VERSION);
}
} // namespace
