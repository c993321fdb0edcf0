/*
 * Exercises the Sarno motion-controller driver against a simulated controller on a serial line. It
 * covers the checksum and command-code tables, the exact frames each driver call writes, and how
 * replies land in the record m and the caller's arrays. It also covers argument checks that write
 * nothing, NAK resends and status retries, and the controller's own lines (RP, RF, EP, EL) met
 * around replies. Broken or endless lines, joystick and position-report switching, moves, and
 * opening and closing the port are exercised too. Most cases run on the Sarno fixture: sim scripts
 * the controller, sent() hands back and empties the frames written since its last call, and
 * print.text() holds the driver's log, so each case drains sent() to keep its frames apart.
 */
#include <cfloat>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sleep.h"
#include "config/sysinfo.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/sarno_link.h"
#include "motion/drivers/sarno_ops.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"
#include "sim/sarno_sim.h"
#include "sim/serial_line.h"
#include "tests/motion/sarno_fixture.h"
#include "tests/support/support.h"

namespace {

using pm_test::frame;
using Sarno = pm_test::SarnoTest;

// The checksum adds the bytes, keeps the low six bits and sets 0x40, so it always lies between
// 0x40 and 0x7F. For "ST 6 ": 0x53+0x54+0x20+0x36+0x20 = 0x11D, low six bits 0x1D, with 0x40 gives
// 0x5D, ']'. Empty text sums to zero and gives '@'.
TEST(SarnoLink, ChecksumAndCommandNames)
{
    struct Case {
        std::string text;
        char sum;
    };
    const Case sums[] = {
        {"ST 6 ", ']'},
        {"\x06", 'F'},
        {"\x15", 'U'},
        {"", '@'},
        // The sum wraps at 256 before the low six bits are taken.
        {"\xff\xff", static_cast<char>(0x7E)},
        {"RR ", static_cast<char>((('R' + 'R' + ' ') & 0x3F) | 0x40)},
    };
    for (const Case& c : sums)
        EXPECT_EQ(mc_sarno_checksum(c.text.data(), c.text.size()), c.sum) << c.text;

    // A set drops duplicates, so its size matching MC_SARNO_N_CMDS shows every code in the table
    // is distinct, the blank slot 0 included.
    std::set<std::string> codes;
    for (const auto& code : mc_sarno_cmd_codes)
        codes.insert(code);
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(MC_SARNO_N_CMDS));
    EXPECT_STREQ(mc_sarno_cmd_codes[0], "  ");

    // Only the first two characters pick the command, so "MV 1 200" names the move; text shorter
    // than two characters, an unknown pair and the blank slot 0 all give MC_INVALID_CMD.
    const std::pair<const char*, const char*> names[] = {
        {"MV 1 200", "MC_MOVE_AXIS_CMD"},
        {"AA", "MC_AXIS_ACCEL_CMD"},
        {"AP 6 1 ", "MC_SET_AXIS_POSREP_CMD"},
        {"RC", "MC_GET_CONFIG_CMD"},
        {"AS", "MC_AXIS_SS_RATE_CMD"},
        {"AR", "MC_AXIS_RATE_CMD"},
        {"  ", "MC_INVALID_CMD"},
        {"QQ", "MC_INVALID_CMD"},
        {"M", "MC_INVALID_CMD"},
        {"", "MC_INVALID_CMD"},
    };
    for (const auto& [text, name] : names)
        EXPECT_STREQ(mc_sarno_cmd_name(text), name) << text;
    // The indices the driver sends by name their codes.
    EXPECT_STREQ(mc_sarno_cmd_codes[MC_GET_AXIS_CONFIG_CMD], "GC");
    EXPECT_STREQ(mc_sarno_cmd_codes[MC_SET_AXIS_POSREP_CMD], "AP");
    EXPECT_STREQ(mc_sarno_cmd_codes[MC_Z_AXIS_HOME_CMD], "ZH");
    EXPECT_STREQ(mc_sarno_cmd_codes[MC_STOP_AXIS_CMD], "ST");
}

// Each case runs one driver call against a willing simulator and compares every frame it wrote.
// MC_ALL_AXES goes on the wire as axis 6. A function-key label shorter than four characters is
// padded on the left with spaces ("AB" becomes "  AB"), while "FOCUS" goes as it is.
TEST_F(Sarno, EverySlotSendsItsLine)
{
    std::uint16_t u16[8];
    std::int16_t i16;
    std::int32_t i32[8];
    char name[MC_CFG_NAME_SIZE];
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"accel", [&] { return mc_set_accel_sarno(&m, 2, 100); }, {frame("AA 2 100 ")}},
        {"accel all", [&] { return mc_set_accel_sarno(&m, MC_ALL_AXES, 0x7FFF); }, {frame("AA 6 32767 ")}},
        {"velocity all", [&] { return mc_set_velocity_sarno(&m, MC_ALL_AXES, 5); }, {frame("AR 6 5 ")}},
        {"ss velocity", [&] { return mc_set_ss_vel_sarno(&m, MC_ALL_AXES, 5000); }, {frame("AS 6 5000 ")}},
        {"mode", [&] { return mc_set_mode_sarno(&m, MC_ALL_AXES, 0); }, {frame("MM 6 0 ")}},
        {"fkeys on", [&] { return mc_enable_fkey_sarno(&m); }, {frame("FE ")}},
        {"fkeys off", [&] { return mc_disable_fkey_sarno(&m); }, {frame("FD ")}},
        {"stop", [&] { return mc_stop_sarno(&m, 3); }, {frame("ST 3 ")}},
        {"stop all", [&] { return mc_stop_sarno(&m, MC_ALL_AXES); }, {frame("ST 6 ")}},
        {"status", [&] { return mc_get_status_sarno(&m, MC_CONTROLLER, u16); }, {frame("RS ")}},
        {"error", [&] { return mc_get_error_sarno(&m, 1, u16); }, {frame("RE ")}},
        {"positions", [&] { return mc_get_ipos_sarno(&m, MC_ALL_AXES, i32); }, {frame("RP ")}},
        {"revision", [&] { return mc_get_revision_sarno(&m, &u16[0], &u16[1]); }, {frame("RR ")}},
        {"label", [&] { return mc_fkey_label_sarno(&m, "AB"); }, {frame("FK   AB ")}},
        {"long label", [&] { return mc_fkey_label_sarno(&m, "FOCUS"); }, {frame("FK FOCUS ")}},
        {"config", [&] { return mc_get_config_sarno(&m, name, &u16[0], &u16[1]); }, {frame("RC ")}},
        {"axis config", [&] { return mc_get_axis_config_sarno(&m, 4, &i16); }, {frame("GC 4 ")}},
        {"home state", [&] { return mc_home_state_sarno(&m, 5, u16); }, {frame("HS 5 ")}},
        {"report all", [&] { return mc_axis_pos_report_sarno(&m, MC_ALL_AXES, true); }, {frame("AP 6 1 ")}},
        {"report one", [&] { return mc_axis_pos_report_sarno(&m, 1, false); }, {frame("AP 1 0 ")}},
        // Firmware 2.3 reads the status back after switching the joystick on.
        {"joystick", [&] { return mc_enable_joy_sarno(&m, MC_ALL_AXES); }, {frame("JE 6 "), frame("RS ")}},
    };
    // Status 6 marks an axis as under joystick control, which the joystick case's read-back after
    // JE has to see.
    sim_sarno_controller::Axis joy;
    joy.status = 6;
    for (int i = 0; i < 6; ++i)
        sim.set_axis(i, joy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The driver's log is printed on failure, as the call reports its error text there.
        EXPECT_EQ(c.call(), 0) << print.text();
        EXPECT_EQ(sent(), c.frames);
    }
}

// Every axis gets its own status, error and count values, so each slot of the output arrays can be
// matched to its axis.
TEST_F(Sarno, RepliesAreParsedIntoTheRecordAndOutputs)
{
    for (int i = 0; i < 6; ++i) {
        sim_sarno_controller::Axis a;
        a.status = static_cast<std::uint16_t>(10 + i);
        a.error = static_cast<std::uint16_t>(20 + i);
        a.counts = -100 * i;
        a.homed = i == 2 ? 1 : 0;
        a.config = 0x1234;
        sim.set_axis(i, a);
    }
    sim.set_controller_word(77);
    sim.set_revision(2, 4);
    sim.set_config("NV6000", 3, 9);

    std::uint16_t out[8];
    // For MC_ALL_AXES the driver fills all eight slots: the six axes in order, then fillers past
    // them, 4 for status, 255 for error and MC_COUNTS_UNKNOWN for positions.
    ASSERT_EQ(mc_get_status_sarno(&m, MC_ALL_AXES, out), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(out, out + 8),
              (std::vector<std::uint16_t>{10, 11, 12, 13, 14, 15, 4, 4}));
    // MC_CONTROLLER reads the controller's own word instead of an axis; both the status and the
    // error query return it (77 here) in out[0].
    ASSERT_EQ(mc_get_status_sarno(&m, MC_CONTROLLER, out), 0);
    EXPECT_EQ(out[0], 77);
    ASSERT_EQ(mc_get_error_sarno(&m, MC_ALL_AXES, out), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(out, out + 8),
              (std::vector<std::uint16_t>{20, 21, 22, 23, 24, 25, 255, 255}));
    ASSERT_EQ(mc_get_error_sarno(&m, MC_CONTROLLER, out), 0);
    EXPECT_EQ(out[0], 77);

    std::int32_t pos[8];
    ASSERT_EQ(mc_get_ipos_sarno(&m, MC_ALL_AXES, pos), 0);
    EXPECT_EQ(
        std::vector<std::int32_t>(pos, pos + 8),
        (std::vector<std::int32_t>{0, -100, -200, -300, -400, -500, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN}));
    // A single axis's position comes back in pos[0], not at its index; axis 3 holds -100 × 3.
    ASSERT_EQ(mc_get_ipos_sarno(&m, 3, pos), 0);
    EXPECT_EQ(pos[0], -300);

    std::uint16_t major = 0, minor = 0;
    // The revision is kept in m.fw_major and m.fw_minor, which later decide joystick read-back and
    // position reports, and it is logged.
    ASSERT_EQ(mc_get_revision_sarno(&m, &major, &minor), 0);
    EXPECT_EQ(m.fw_major, 2);
    EXPECT_EQ(m.fw_minor, 4);
    EXPECT_NE(print.text().find("Motion Controller Firmware version: major = 2\tminor = 4\n"),
              std::string::npos);

    char name[MC_CFG_NAME_SIZE];
    ASSERT_EQ(mc_get_config_sarno(&m, name, &major, &minor), 0);
    EXPECT_STREQ(name, "NV6000");
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 9);

    std::int16_t word = 0;
    ASSERT_EQ(mc_get_axis_config_sarno(&m, 1, &word), 0);
    EXPECT_EQ(word, 0x1234);

    // The home query overwrites the record's flag both ways: axis 2 goes from 0 to 1, and axis 3,
    // unhomed in the simulator, from 1 to 0.
    m.axis[2].home = 0;
    m.axis[3].home = 1;
    ASSERT_EQ(mc_home_state_sarno(&m, 2, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(m.axis[2].home, 1);
    ASSERT_EQ(mc_home_state_sarno(&m, 3, out), 0);
    EXPECT_EQ(m.axis[3].home, 0);

    // Settings are kept in the axis records once acknowledged.
    ASSERT_EQ(mc_set_accel_sarno(&m, MC_ALL_AXES, 900), 0);
    ASSERT_EQ(mc_set_velocity_sarno(&m, 4, 300), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m.axis[i].accel, 900);
    EXPECT_EQ(m.axis[4].velocity, 300);
    // Only the axis named gets the velocity; axis 3 keeps its 0.
    EXPECT_EQ(m.axis[3].velocity, 0);
}

// Every case is refused, or answered from the record, before any frame is written. Limits shown:
// acceleration 1 to 0x7FFF, velocity below 0x4000, single-step velocity at most 5000, mode 0 or 1.
// Asking for the mode axis 0 already has returns 0 without a write.
TEST_F(Sarno, RefusedArgumentsSendNothing)
{
    std::uint16_t out[8] = {};
    std::int32_t pos[8];
    // Axis 1 inactive and axis 2 unhomed give the inactive and no-home refusals below.
    m.axis[1].active = 0;
    m.axis[2].home = 0;
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        err_code_t result;
    };
    // A label holding a line feed or carriage return would end the frame early and leave the rest,
    // such as "FE ", to be read as a further command, so either is refused. Axis 6 is refused with
    // MC_JOY_QUEUE_ON, yet with MC_JOY_QUEUE_EXECUTE the call returns 0 and still writes nothing.
    const Case cases[] = {
        {"accel 0", [&] { return mc_set_accel_sarno(&m, 0, 0); }, ERR_PARAM_OUT_OF_RANGE},
        {"accel too high", [&] { return mc_set_accel_sarno(&m, 0, 0x8000); }, ERR_PARAM_OUT_OF_RANGE},
        {"velocity too high", [&] { return mc_set_velocity_sarno(&m, 0, 0x4000); }, ERR_PARAM_OUT_OF_RANGE},
        {"ss too high", [&] { return mc_set_ss_vel_sarno(&m, 0, 5001); }, ERR_PARAM_OUT_OF_RANGE},
        {"mode 2", [&] { return mc_set_mode_sarno(&m, 0, 2); }, ERR_PARAM_OUT_OF_RANGE},
        {"same mode", [&] { return mc_set_mode_sarno(&m, 0, 1); }, 0},
        {"controller accel", [&] { return mc_set_accel_sarno(&m, 7, 10); }, ERR_MC_INVALID_AXIS},
        {"stop axis 9", [&] { return mc_stop_sarno(&m, MC_CONTROLLER); }, ERR_MC_INVALID_AXIS},
        {"status of inactive", [&] { return mc_get_status_sarno(&m, 1, out); }, 0},
        {"position of inactive", [&] { return mc_get_ipos_sarno(&m, 1, pos); }, ERR_MC_AXIS_INACTIVE},
        {"position without home", [&] { return mc_get_ipos_sarno(&m, 2, pos); }, ERR_MC_NO_HOME},
        {"home state axis 6", [&] { return mc_home_state_sarno(&m, 6, out); }, ERR_MC_INVALID_AXIS},
        {"home state inactive", [&] { return mc_home_state_sarno(&m, 1, out); }, ERR_MC_AXIS_INACTIVE},
        {"label with line feed", [&] { return mc_fkey_label_sarno(&m, "A\nFE "); }, ERR_INVALID_PARAM},
        {"label with return", [&] { return mc_fkey_label_sarno(&m, "A\r"); }, ERR_INVALID_PARAM},
        {"label too long", [&] { return mc_fkey_label_sarno(&m, std::string(200, 'x').c_str()); },
         ERR_INVALID_PARAM},
        {"queue above 5", [&] { return mc_queue_joystick_sarno(&m, 6, MC_JOY_QUEUE_ON); },
         ERR_MC_INVALID_AXIS},
        {"queue execute", [&] { return mc_queue_joystick_sarno(&m, 6, MC_JOY_QUEUE_EXECUTE); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(sent().empty());
    }
    // An inactive axis's status is not asked of the controller: the driver fills 254 and returns
    // 0.
    mc_get_status_sarno(&m, 1, out);
    EXPECT_EQ(out[0], 254);
    // Each refusal is logged under the call's name and the error's name.
    EXPECT_NE(print.text().find("mc_set_accel_sarno() failed - ERR_PARAM_OUT_OF_RANGE\n"), std::string::npos);
}

// sim.nak(n) makes the controller refuse the next n frames. With four refusals the fifth send is
// acknowledged, so five identical frames go out. With five, the driver gives up after the fifth
// with ERR_MC_RECV_FAILED and sends no sixth. The count does not carry over, as the last stop
// shows.
TEST_F(Sarno, NakIsResentFiveTimesInAll)
{
    sim.nak(4);
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
    EXPECT_EQ(sent(), std::vector<std::string>(5, frame("ST 0 ")));
    sim.nak(5);
    EXPECT_EQ(mc_stop_sarno(&m, 0), ERR_MC_RECV_FAILED);
    EXPECT_EQ(sent().size(), 5u);
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
}

// The state is lowered by hand after each step, so the next step's effect shows on its own.
TEST_F(Sarno, ControllerLinesAroundReplies)
{
    std::uint16_t out[8];
    std::int32_t pos[8];
    // An emergency stop before the acknowledgement: the command still
    // succeeds and the state is raised.
    sim.before_ack("EP");
    EXPECT_EQ(mc_stop_sarno(&m, MC_ALL_AXES), 0);
    EXPECT_EQ(m.state, MC_STATE_ESTOP);
    m.state = MC_STATE_OK;
    // Position reports and function keys while the status is awaited are
    // skipped; a reset met on the way is noted.
    sim.before_reply("RP 1 2 3 4 5 6");
    sim.before_reply("RF 2");
    sim.before_reply("EL");
    sim_sarno_controller::Axis a;
    a.status = 3;
    sim.set_axis(0, a);
    // The RS reply comes after the three queued lines, and the status 3 it carries still reaches
    // out[0].
    EXPECT_EQ(mc_get_status_sarno(&m, 0, out), 0);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(m.state, MC_STATE_RESET);
    m.state = MC_STATE_OK;
    // When the positions are asked, the first RP line is the answer.
    sim.before_reply("RP 7 8 9 10 11 12");
    EXPECT_EQ(mc_get_ipos_sarno(&m, MC_ALL_AXES, pos), 0);
    EXPECT_EQ(pos[0], 7);
    // sent() is not drained in this case, so the count covers the ST, RS and RP frames of all
    // three calls.
    EXPECT_EQ(sent().size(), 3u);
}

// Each malformed reply to RR fails the call after one send, with no resend, and the link answers
// the next stop at once. The line without its end is waited out, hence the time-out; the others
// fail as soon as they are read.
TEST_F(Sarno, BrokenLinesFailWithoutResend)
{
    std::uint16_t major, minor;
    struct Case {
        const char* what;
        std::string bytes;
        err_code_t result;
    };
    // Flipping one bit near the end spoils the checksum but keeps the line's shape.
    std::string bad_sum = frame("RR 2 3 ");
    bad_sum[bad_sum.size() - 2] ^= 1;
    const Case cases[] = {
        {"bad checksum", bad_sum, ERR_MC_RECV_FAILED},
        {"empty line", "\n", ERR_MC_RECV_FAILED},
        {"unknown code", frame("XY 1"), ERR_MC_RECV_FAILED},
        {"cut off in the line", "RR 2 ", ERR_MC_RECV_TIMEOUT},
        {"over-long line", frame("RR " + std::string(300, '1')), ERR_MC_RECV_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.raw_reply("RR", c.bytes);
        EXPECT_EQ(mc_get_revision_sarno(&m, &major, &minor), c.result);
        EXPECT_EQ(sent().size(), 1u);
        // The link is usable again at once.
        EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
        // Drains the stop's frame so the next case counts from zero.
        sent();
    }
    EXPECT_NE(print.text().find("mc_get_revision_sarno() failed - ERR_MC_RECV_TIMEOUT\n"), std::string::npos);

    // A name longer than the caller's buffer is refused, not cut.
    char name[MC_CFG_NAME_SIZE];
    // Filling the buffer with 'z' shows afterwards whether the driver wrote any of it.
    std::memset(name, 'z', sizeof name);
    // A name of exactly MC_CFG_NAME_SIZE characters leaves no room for the terminator.
    sim.set_config(std::string(MC_CFG_NAME_SIZE, 'N'), 1, 2);
    EXPECT_EQ(mc_get_config_sarno(&m, name, &major, &minor), ERR_MC_RECV_FAILED);
    EXPECT_EQ(name[0], 'z');
}

// Every byte after the first 'R' is '1', so no line end ever comes, and the source fails only
// after a million bytes. For a 32-byte buffer the reader fills 31 bytes and scans 256 more for an
// end, so next() is called 31 + 256 + 1 = 288 times. It then discards the pending input once,
// leaves the length at 31 and terminates the buffer. The second size shows that the bound moves
// with the buffer.
TEST(SarnoLink, ALineWithoutEndIsGivenUpPastTheFullBuffer)
{
    // A controller that never ends its line (the source runs dry only after
    // a megabyte, so that a reader without a bound fails instead of hanging).
    long taken = 0;
    int discards = 0;
    mc_sarno_byte_source_t source;
    source.next = [&](char* byte, std::int64_t) {
        *byte = taken == 0 ? 'R' : '1';
        return ++taken <= 1000000;
    };
    source.discard = [&] { ++discards; };
    for (std::size_t size : {std::size_t{32}, std::size_t{144}}) {
        SCOPED_TRACE(size);
        taken = 0;
        discards = 0;
        std::vector<char> line(size, 'z');
        int length = 0;
        char code[3] = "RR";
        std::int32_t state = MC_STATE_OK;
        EXPECT_EQ(mc_sarno_read_lines(source, line.data(), size, &length, MC_SARNO_READ_REPLY, code, &state),
                  ERR_MC_RECV_FAILED);
        // The buffer full, then 256 bytes more looked through for the end.
        EXPECT_EQ(taken, static_cast<long>(size - 1 + 256 + 1));
        EXPECT_EQ(discards, 1);
        EXPECT_EQ(length, static_cast<int>(size - 1));
        EXPECT_EQ(line[size - 1], '\0');
    }
}

// The same unending line, this time through the fixture's serial port instead of a hand-made
// source.
TEST_F(Sarno, ALineWithoutEndIsRefusedAndTheLinkWorksOn)
{
    // A megabyte without a line end, ten bytes whenever the library finds
    // its input empty.
    line.chatter("RR 1111111", 100000);
    char reply[32];
    int length = 0;
    char code[3] = "RR";
    // m.state is passed so that controller lines met during the read can raise it.
    EXPECT_EQ(mc_sarno_read_reply(&m, reply, sizeof reply, &length, MC_SARNO_READ_REPLY, code, &m.state),
              ERR_MC_RECV_FAILED);
    // What was left of the stream is gone: the next command is answered.
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
    // Exactly one frame shows the stop needed no resend.
    EXPECT_EQ(sent(), std::vector<std::string>{frame("ST 0 ")});
}

// The reply echoes axis 4 to a query about axis 3. The home-state call fails with ERR_MC_MISC and
// logs it, while the axis-config call reports the same mismatch as ERR_INVALID_PARAM.
TEST_F(Sarno, EchoMismatchFlushesAndFails)
{
    std::uint16_t out[1];
    std::int16_t word;
    sim.raw_reply("HS", frame("HS 4 1 "));
    EXPECT_EQ(mc_home_state_sarno(&m, 3, out), ERR_MC_MISC);
    EXPECT_NE(print.text().find("mc_home_state_sarno failed\n"), std::string::npos);
    sim.raw_reply("GC", frame("GC 4 1 "));
    EXPECT_EQ(mc_get_axis_config_sarno(&m, 3, &word), ERR_INVALID_PARAM);
}

// sim.silence(n) leaves the next n status requests unanswered. With four, the fifth try is
// answered and the call returns 0; with five, the call fails and out[0] gets 255. Each call logs
// one retry per try after its first, so 4 + 4 = 8 retry lines.
TEST_F(Sarno, StatusTriesFiveTimes)
{
    std::uint16_t out[1];
    sim.silence(4);
    EXPECT_EQ(mc_get_status_sarno(&m, 0, out), 0);
    sim.silence(5);
    EXPECT_EQ(mc_get_status_sarno(&m, 0, out), ERR_MC_CANT_GET_STATUS);
    EXPECT_EQ(out[0], 255);
    // The log is copied before print.clear() below, so the later checks on text still see the
    // silent calls' lines.
    std::string text = print.text();
    std::size_t retries = 0;
    for (std::size_t at = text.find("mc_get_status_sarno retry\n"); at != std::string::npos;
         at = text.find("mc_get_status_sarno retry\n", at + 1))
        ++retries;
    EXPECT_EQ(retries, 8u);
    // An unanswered reply after the acknowledgement is a read error.
    sim.raw_reply("RS", "RS 1");
    print.clear();
    EXPECT_EQ(mc_get_status_sarno(&m, 0, out), 0);
    EXPECT_NE(print.text().find("mc_get_status_sarno: recv error 291\n"), std::string::npos);
    EXPECT_NE(text.find("mc_get_status_sarno: send error 291\n"), std::string::npos);
    EXPECT_NE(text.find("mc_get_status_sarno failed: ERR_MC_CANT_GET_STATUS\n"), std::string::npos);
}

// With firmware minor 2, JE alone is sent. The record sets joy_on, marks the count
// MC_COUNTS_UNKNOWN and sets bit 2 of joystick_state for axis 2.
TEST_F(Sarno, JoystickFollowsTheFirmwareAndTheReportedStatus)
{
    m.fw_minor = 2;
    ASSERT_EQ(mc_enable_joy_sarno(&m, 2), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame("JE 2 ")});
    EXPECT_EQ(m.axis[2].joy_on, 1);
    EXPECT_EQ(m.axis[2].counts, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(m.joystick_state, 1u << 2);
    // Already on: only the state bit.
    m.joystick_state = 0;
    ASSERT_EQ(mc_enable_joy_sarno(&m, 2), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(m.joystick_state, 1u << 2);

    // From 2.3 on the axis must report joystick control.
    m.fw_minor = 3;
    // A stuck simulated axis never reports joystick control, so from firmware minor 3 the
    // read-back fails the enable and joy_on stays 0.
    sim_sarno_controller::Axis stuck;
    stuck.stuck = true;
    sim.set_axis(4, stuck);
    EXPECT_EQ(mc_enable_joy_sarno(&m, 4), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(m.axis[4].joy_on, 0);
    EXPECT_NE(print.text().find("mc_enable_joy() failed - ERR_MC_JOYSTICK_ENABLE\n"), std::string::npos);
    // An inactive axis has no status to show it, so none is asked for.
    m.axis[4].active = 0;
    // Drains the frames of the failed enable.
    sent();
    EXPECT_EQ(mc_enable_joy_sarno(&m, 4), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{frame("JE 4 ")});
    EXPECT_EQ(m.axis[4].joy_on, 1);
    // Restores axis 4 and sets axis 2's bit so the disable below has one to clear.
    m.axis[4].active = 1;
    m.axis[4].joy_on = 0;
    m.joystick_state = 1u << 2;

    // Off: the status read back must no longer show it.
    stuck.status = 6;
    sim.set_axis(2, stuck);
    EXPECT_EQ(mc_disable_joy_sarno(&m, 2), ERR_MC_JOYSTICK_ENABLE);
    sim.set_axis(2, {});
    sent();
    ASSERT_EQ(mc_disable_joy_sarno(&m, 2), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{frame("JD 2 "), frame("RS ")}));
    EXPECT_EQ(m.axis[2].joy_on, 0);
    EXPECT_EQ(m.joystick_state, 0);
}

// Counts are units × steps × microsteps × pitch: 1.5 × 200 × 10 × 1.0 = 3000, and -0.5 gives
// -1000. Axis 2 in mode 0 adds the move to the record's 100, giving -900, while the simulator's
// counter holds -1000. An unknown count stays unknown.
TEST_F(Sarno, MoveSendsCountsAndTracksThem)
{
    for (int axis : {1, 2}) {
        m.axis[axis].steps = 200;
        m.axis[axis].pitch = 1.0f;
        m.axis[axis].microsteps = 10;
    }
    ASSERT_EQ(mc_move_sarno(&m, 1, 1.5f), 0);
    m.axis[2].mode = 0;
    m.axis[2].counts = 100;
    ASSERT_EQ(mc_move_sarno(&m, 2, -0.5f), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{frame("MV 1 3000"), frame("MV 2 -1000")}));
    EXPECT_EQ(m.axis[1].counts, 3000);
    EXPECT_EQ(m.axis[1].moved, 1);
    EXPECT_EQ(m.axis[2].counts, -900);
    EXPECT_EQ(sim.axis(2).counts, -1000);
    m.axis[2].counts = MC_COUNTS_UNKNOWN;
    ASSERT_EQ(mc_move_sarno(&m, 2, 1.0f), 0);
    EXPECT_EQ(m.axis[2].counts, MC_COUNTS_UNKNOWN);
    sent();

    // Through a command table that doubles every target.
    arr_fpair_elem_t points[] = {{0.0f, 0.0f}, {10.0f, 20.0f}};
    arr_fpair_t lut{2, 2, points};
    m.axis[1].cmd_lut = &lut;
    m.axis[2].cmd_lut = &lut;
    m.axis[2].counts = 2000;
    // The table maps 0 to 0 and 10 to 20, so 1.5 becomes 3.0 and 6000 counts, and 1.0 becomes 2.0
    // and 4000. A target of 11.0 lies past the table's last point.
    ASSERT_EQ(mc_move_sarno(&m, 1, 1.5f), 0);
    ASSERT_EQ(mc_move_sarno(&m, 2, 1.0f), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{frame("MV 1 6000"), frame("MV 2 4000")}));
    EXPECT_EQ(mc_move_sarno(&m, 1, 11.0f), ERR_MC_RANGE);
    EXPECT_EQ(mc_move_sarno(&m, 2, 9.5f), ERR_MC_RANGE);
    m.axis[1].cmd_lut = m.axis[2].cmd_lut = nullptr;

    // With the joystick on, a move is refused and logged, and axis 6 is out of range; neither
    // writes a frame.
    m.axis[1].joy_on = 1;
    EXPECT_EQ(mc_move_sarno(&m, 1, 1.0f), ERR_MC_MISC);
    EXPECT_EQ(mc_move_sarno(&m, 6, 1.0f), ERR_MC_INVALID_AXIS);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(print.text().find("mc_move_sarno failed: joy_on\n"), std::string::npos);
}

// A record of another kind is refused by both open and close. Closing sets the handle to -1, and a
// second close still returns 0. A failed open leaves the handle at -1 and logs the path.
TEST_F(Sarno, OpenAndClose)
{
    sysinfo_t other{};
    mc_info_t wrong{};
    wrong.kind = MC_KIND_PMAC;
    wrong.handle = -1;
    other.motionCtrlInfo = &wrong;
    EXPECT_EQ(mc_open_comm_sarno(&other, line.port_name().c_str(), false, false), ERR_MC_WRONG_MC);
    EXPECT_EQ(mc_close_comm_sarno(&other, &wrong), ERR_MC_WRONG_MC);

    EXPECT_EQ(mc_close_comm_sarno(&si, &m), 0);
    EXPECT_EQ(m.handle, -1);
    EXPECT_EQ(mc_close_comm_sarno(&si, &m), 0);
    EXPECT_EQ(mc_open_comm_sarno(&si, "/nonexistent/sarno-port", false, false), ERR_MC_COMM);
    EXPECT_EQ(m.handle, -1);
    EXPECT_NE(print.text().find("mc_open_comm_sarno() error opening /nonexistent/sarno-port err="),
              std::string::npos);
    // Opening again works, and a second open replaces the first port.
    ASSERT_EQ(mc_open_comm_sarno(&si, line.port_name().c_str(), false, false), 0);
    EXPECT_EQ(mc_flush_comm_sarno(m.handle), 0);
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
}

// These calls answer from constants and write nothing to the port.
TEST_F(Sarno, FixedAnswers)
{
    bool b = true;
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_SARNO);
    EXPECT_EQ(mc_ops.mc_get_max_axes(), 6);
    EXPECT_EQ(mc_ops.mc_get_vect_motion(&m, &b), 0);
    EXPECT_FALSE(b);
    b = true;
    EXPECT_EQ(mc_ops.mc_is_stage_clamped(&m, 0, &b), 0);
    EXPECT_FALSE(b);
    EXPECT_EQ(mc_ops.mc_clamp_stage(&m, 0), 0);
    EXPECT_EQ(mc_ops.mc_set_align_view_indicator(&m, 1), 0);
    EXPECT_TRUE(sent().empty());
}

// With firmware 0.3 the enable is refused and logged; at 0.4 it is accepted. A second enable while
// reports are on writes nothing, so only PE and PD go out.
TEST_F(Sarno, PositionReportsNeedTheFirmwareAndAreSwitchedOnce)
{
    m.fw_major = 0;
    m.fw_minor = 3;
    EXPECT_EQ(mc_enable_pos_report_sarno(&m), ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(m.pos_report_state, 0);
    m.fw_minor = 4;
    ASSERT_EQ(mc_enable_pos_report_sarno(&m), 0);
    ASSERT_EQ(mc_enable_pos_report_sarno(&m), 0);
    EXPECT_EQ(m.pos_report_state, 1);
    ASSERT_EQ(mc_disable_pos_report_sarno(&m), 0);
    EXPECT_EQ(m.pos_report_state, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{frame("PE "), frame("PD ")}));
    EXPECT_NE(print.text().find("mc_enable_pos_report_sarno() failed - ERR_NOT_IMPLEMENTED\n"),
              std::string::npos);
}

// With 400 steps, 1 microstep and pitch 10, 4000 counts make one unit, so reports of 4000, 8000,
// -4000 and 2000 give 1.0, 2.0, -1.0 and 0.5. The events are 1 for a report, 2 for a function key
// with its number as argument, 5 for an emergency stop and 3 for a reset. Key 4 and an unknown
// code fail with event 0, with the key still left in the argument.
TEST_F(Sarno, EventLinesAreDecoded)
{
    for (int i = 0; i < 6; ++i) {
        m.axis[i].steps = 400;
        m.axis[i].pitch = 10.0f;
        m.axis[i].microsteps = 1;
    }
    struct Case {
        const char* line;
        err_code_t result;
        int event;
        int argument;
        std::int32_t state;
    };
    const Case cases[] = {
        {"RP 4000 8000 -4000 268435455 0 2000", 0, 1, 0, MC_STATE_OK},
        {"RF 2", 0, 2, 2, MC_STATE_OK},
        {"RF 4", ERR_MC_RECV_FAILED, 0, 4, MC_STATE_OK},
        {"EP", 0, 5, 0, MC_STATE_ESTOP},
        {"EL", 0, 3, 0, MC_STATE_RESET},
        {"XY 1", ERR_MC_RECV_FAILED, 0, 0, MC_STATE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        m.state = MC_STATE_OK;
        sim.send_line(c.line);
        int event = -1, argument = -1;
        EXPECT_EQ(mc_get_event_sarno(&m, &event, &argument), c.result);
        EXPECT_EQ(event, c.event);
        EXPECT_EQ(argument, c.argument);
        EXPECT_EQ(m.state, c.state);
    }
    // The fourth reported value and the two slots past the six axes read FLT_MAX.
    const float reported[8] = {1.0f, 2.0f, -1.0f, FLT_MAX, 0.0f, 0.5f, FLT_MAX, FLT_MAX};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m.axis[i].pos_rep, reported[i]) << i;
    EXPECT_NE(print.text().find("mc_get_event_sarno *mcState = MC_STATE_ESTOP\n"), std::string::npos);
    EXPECT_NE(print.text().find("mc_get_event_sarno *mcState = MC_STATE_RESET\n"), std::string::npos);

    // Positions reported within 3 s of switching reports on are dropped.
    m.state = MC_STATE_OK;
    // Enabling reports opens the window: the report after the first sleep falls inside it, is
    // consumed with event 0 and leaves pos_rep at 1.0. The report after the second sleep is taken.
    ASSERT_EQ(mc_enable_pos_report_sarno(&m), 0);
    u_sleep(2900);
    sim.send_line("RP 0 0 0 0 0 0");
    int event = -1, argument = -1;
    EXPECT_EQ(mc_get_event_sarno(&m, &event, &argument), 0);
    EXPECT_EQ(event, 0);
    EXPECT_EQ(m.axis[0].pos_rep, 1.0f);
    u_sleep(100);
    sim.send_line("RP 0 0 0 0 0 0");
    EXPECT_EQ(mc_get_event_sarno(&m, &event, &argument), 0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(m.axis[0].pos_rep, 0.0f);
    // Nothing to read.
    EXPECT_EQ(mc_get_event_sarno(&m, &event, &argument), ERR_MC_RECV_TIMEOUT);
}

// The flush reads RP, RF 4 and EL in turn: the bad key does not stop it, the reset raises the
// state, and axis 1's report converts through mc_counts_to_units. Nothing is left afterwards.
TEST_F(Sarno, FlushReadsEveryWaitingLine)
{
    sim.set_axis(1, {0, 0, 0, 0, 1, 5000});
    sim.report_positions();
    sim.send_line("RF 4");
    sim.send_line("EL");
    EXPECT_EQ(mc_flush_events_sarno(&m), 0);
    EXPECT_EQ(m.state, MC_STATE_RESET);
    EXPECT_EQ(m.axis[1].pos_rep, mc_counts_to_units(&m, 1, 5000));
    int event = -1, argument = -1;
    EXPECT_EQ(mc_get_event_sarno(&m, &event, &argument), ERR_MC_RECV_TIMEOUT);
    // A broken line ends the flush; what follows it stays.
    line.send("RP 1\n");
    sim.send_line("EP");
    EXPECT_EQ(mc_flush_events_sarno(&m), 0);
    EXPECT_EQ(mc_get_event_sarno(&m, &event, &argument), 0);
    EXPECT_EQ(event, 5);
}

} // namespace
