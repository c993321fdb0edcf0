// The motor-driver node type against the bridge stand-in: the generic
// accessors' objects and bytes, each wrapper node's presence message and
// error, ND-wheel homing and level writes, ring/spot moves, align-view mode
// and the diffuser-disk velocity.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "instrument/can/can_dmd.h"
#include "instrument/can/can_events.h"
#include "instrument/light/agc.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "tests/can/agc_frames.h"
#include "tests/can/can_node_fixture.h"

namespace {

using Strings = std::vector<std::string>;
using pm_test::float_bytes;

// Marks the bus nodes 66, 68 and 70 as answering and sets four of the system's node-present flags.
// Node 64 is left to the fixture's own setup. The tests below clear single flags to check the
// absence path.
class CanDmd : public pm_test::CanNodeTest {
  protected:
    void SetUp() override
    {
        pm_test::CanNodeTest::SetUp();
        for (const char* node : {"66", "68", "70"})
            ASSERT_TRUE(bus.set((std::string("node.") + node + ".present").c_str(), "1"));
        for (int i : {SYS_NODE_ZOOM_DD, SYS_NODE_RS_DD, SYS_NODE_FOCUS_NDW, SYS_NODE_AUX_MOTOR})
            si.nodePresent[i] = 1;
    }
};

TEST_F(CanDmd, GenericAccessorsSendTheObjectAndBytes)
{
    // Sets node 68's current limit to 400 so that the last case's read of 0x2036 returns a value
    // before the current write goes out.
    ASSERT_TRUE(bus.set_value<std::uint16_t>(68, 0x2036, 0, 400));
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        err_code_t err;
        Strings sent;
        std::string message;
    };
    // Each case lists the exact frames expected. An invalid parameter sends nothing. The accepted
    // target velocity runs from 10 to 10000 inclusive, so 9.9 and 10000.5 both fail. Inverting a
    // level writes its bitwise complement little-endian: 0x1234 becomes 0xEDCB, sent as "cb ed". A
    // current of -400 is 0xFE70, sent as "70 fe".
    const Case cases[] = {
        {"motor 1 control",
         [&] { return can_write_dmd_motor1_control(&si, 68, 1); },
         0,
         {"W 68 2000:0 [01]"},
         ""},
        {"mode 4", [&] { return can_write_dmd_motor1_mode(&si, 70, 4); }, 0, {"W 70 2002:0 [04]"}, ""},
        {"mode 5",
         [&] { return can_write_dmd_motor1_mode(&si, 70, 5); },
         ERR_INVALID_PARAM,
         {},
         "can_write_dmd_motor1_mode: invalid mode=5\n"},
        {"velocity 10",
         [&] { return can_write_dmd_motor1_targetVel(&si, 70, 10.0f); },
         0,
         {"W 70 2004:0 [" + float_bytes(10.0f) + "]"},
         ""},
        {"velocity 10000",
         [&] { return can_write_dmd_motor1_targetVel(&si, 70, 10000.0f); },
         0,
         {"W 70 2004:0 [" + float_bytes(10000.0f) + "]"},
         ""},
        {"velocity 9.9",
         [&] { return can_write_dmd_motor1_targetVel(&si, 70, 9.9f); },
         ERR_INVALID_PARAM,
         {},
         ""},
        {"velocity 10000.5",
         [&] { return can_write_dmd_motor1_targetVel(&si, 70, 10000.5f); },
         ERR_INVALID_PARAM,
         {},
         ""},
        {"motor 2 control",
         [&] { return can_write_dmd_motor2_control(&si, 64, 3); },
         0,
         {"W 64 2020:0 [03]"},
         ""},
        {"level",
         [&] { return can_write_dmd_motor2_llcLevel(&si, 64, 0x1234, 0); },
         0,
         {"W 64 2028:0 [34 12]"},
         ""},
        {"level inverted",
         [&] { return can_write_dmd_motor2_llcLevel(&si, 64, 0x1234, 1); },
         0,
         {"W 64 2028:0 [cb ed]"},
         ""},
        {"keypress", [&] { return can_write_dmd_keypress_mode(&si, 68, 2); }, 0, {"W 68 2044:8 [02]"}, ""},
        {"current reads the limit first",
         [&] { return can_write_dmd_motor2_current(&si, 68, -400); },
         0,
         {"R 68 2036:0 (2)", "W 68 2034:0 [70 fe]"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calling sent() drains the record, so each case sees only its own frames.
        sent();
        print.clear();
        EXPECT_EQ(c.call(), c.err);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(print.text(), c.message);
    }

    // The read side also complements on request: the stored 0x00FF comes back as 0xFF00.
    ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, 0x00FF));
    std::uint16_t level = 0;
    EXPECT_EQ(can_read_dmd_motor2_llcLevel(&si, 64, &level, 1), 0);
    EXPECT_EQ(level, 0xFF00);

    // With instrBdType 0, both a write and a read are refused before any frame is sent.
    si.instrBdType = 0;
    sent();
    EXPECT_EQ(can_write_dmd_motor1_control(&si, 68, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(can_read_dmd_motor2_status(&si, 68, nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(CanDmd, LevelWriteRestartsTheSleepTimerOnlyWithoutGainControl)
{
    pf_event_t reset = 0;
    ASSERT_TRUE(pf_event_create(&reset, true, false, nullptr));
    // Hands the event to the level write, so the test can see whether that write signals it.
    can_set_sleep_reset_event(reset);
    pm_test::FrameSource frames;
    pm_test::set_agc_system(si);
    for (bool agc : {false, true}) {
        SCOPED_TRACE(agc);
        // Starting gain control and holding its thread in the first frame keeps it active for the
        // whole level write. In that state the write must leave the reset event unsignalled.
        if (agc) {
            // The thread waits in its first frame while the level goes out.
            frames.hold();
            ASSERT_EQ(can_agc_init(), 0);
            ASSERT_EQ(can_agc_start(&si, 1), 0);
            frames.await_takes(1);
        }
        pf_event_reset(reset);
        EXPECT_EQ(can_write_dmd_motor2_llcLevel(&si, 64, 5, 0), 0);
        // A zero from pf_wait_one means the event was signalled. That is expected only in the pass
        // where gain control is off.
        EXPECT_EQ(pf_wait_one(reset, 0) == 0, !agc);
    }
    // Releasing the frame source lets the gain-control thread finish, so can_agc_done can return
    // 0.
    frames.release();
    EXPECT_EQ(can_agc_done(), 0);
    can_set_sleep_reset_event(0);
    pf_event_close(reset);
}

TEST_F(CanDmd, WrappersCheckPresenceAndNameTheirError)
{
    struct Case {
        const char* name;
        int presence;
        std::uint8_t node;
        std::uint16_t index;
        std::function<err_code_t()> call;
        err_code_t err;
        const char* absent;
    };
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    const Case cases[] = {
        {"can_read_rs_status", SYS_NODE_RS_DD, 68, 0x2021, [&] { return can_read_rs_status(&si, &u8); },
         ERR_CAN_SDO_HAB_ERROR, "CAN Halo-Band and Diffuser Disk node is not available"},
        {"can_write_rs_keypress_mode", SYS_NODE_RS_DD, 68, 0x2044,
         [&] { return can_write_rs_keypress_mode(&si, 1); }, ERR_CAN_SDO_HAB_ERROR,
         "CAN Halo-Band and Diffuser Disk node is not available"},
        {"can_write_zoom_dd_mode", SYS_NODE_ZOOM_DD, 70, 0x2002,
         [&] { return can_write_zoom_dd_mode(&si, 1); }, ERR_CAN_SDO_ZOOM_ERROR,
         "CAN Zoom and Diffuser Disk node is not available"},
        {"can_read_ndw_llcLevel", SYS_NODE_FOCUS_NDW, 64, 0x2028,
         [&] { return can_read_ndw_llcLevel(&si, &u16, 0); }, ERR_CAN_SDO_NDW_ERROR,
         "CAN Focus and ND Wheel node is not available"},
        {"can_read_focus_keypress_mode", SYS_NODE_FOCUS_NDW, 64, 0x2044,
         [&] { return can_read_focus_keypress_mode(&si, &u8); }, ERR_CAN_SDO_FZM_ERROR,
         "CAN Focus and ND Wheel node is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Injects one fault on any subindex of the wrapper's object, for both reads and writes.
        // Each wrapper must turn it into its own node error. The two wrappers on node 64 map it to
        // different codes: NDW for the level and FZM for the keypress mode.
        ASSERT_TRUE(bus.inject_sdo_fault(c.node, c.index, SIM_CAN_ANY, SIM_CAN_READ_WRITE, 1, 0x08000020));
        EXPECT_EQ(c.call(), c.err);

        // With the presence flag cleared, the wrapper must stop before any frame and print its own
        // name followed by the absence text.
        si.nodePresent[c.presence] = 0;
        sent();
        print.clear();
        EXPECT_EQ(c.call(), ERR_CAN_NODE_NOT_AVAIL);
        EXPECT_EQ(sent(), Strings{});
        const std::string text = print.text();
        EXPECT_NE(text.find(std::string(" ") + c.name + ": " + c.absent + "\n"), std::string::npos) << text;
        // Restores the flag so that the next case starts with all nodes present.
        si.nodePresent[c.presence] = 1;
    }

    // The velocity is kept only once the node took it.
    si.zoomDdTargetVel = 1;
    // The fault hits only the first write of object 0x2004. The retry then succeeds and stores 50.
    ASSERT_TRUE(bus.inject_sdo_fault(70, 0x2004, 0, SIM_CAN_WRITE, 1, 0x08000020));
    EXPECT_EQ(can_write_zoom_dd_targetVel(&si, 50), ERR_CAN_SDO_ZOOM_ERROR);
    EXPECT_EQ(si.zoomDdTargetVel, 1);
    EXPECT_EQ(can_write_zoom_dd_targetVel(&si, 50), 0);
    EXPECT_EQ(si.zoomDdTargetVel, 50);

    si.nodePresent[SYS_NODE_FOCUS_NDW] = 0;
    print.clear();
    // Called with a null second argument, the availability check returns the error without
    // printing anything.
    EXPECT_EQ(can_ndw_check_avail(&si, nullptr), ERR_CAN_NODE_NOT_AVAIL);
    EXPECT_EQ(print.text(), "");
}

TEST_F(CanDmd, HomingWithStatusReads)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> statuses;
        int limit_ms;
        err_code_t err;
        std::size_t reads;
        std::int64_t ms;
        std::string message;
    };
    // Polls run every 100 ms, so the elapsed time is reads × 100. In "homed", the status goes
    // 0x08, 0x08, 0x02, 0x00 over four reads, taking 400 ms. A single scripted status is read
    // again on every poll, giving ten reads in the 1000 ms limit. A final status of 0x12 is
    // reported as llcHomeStatus=16. In the last case the node never leaves 0x00 and 0x02, so the
    // 500 ms limit expires after five reads.
    const Case cases[] = {
        {"homed", {0x08, 0x08, 0x02, 0x00}, 10000, 0, 4, 400, ""},
        {"search never ends",
         {0x08},
         1000,
         ERR_CAN_NDW_HOME_ERROR,
         10,
         1000,
         "can_home_ndw: timeout waiting for home search, time=1000 ms\n"},
        {"home failed",
         {0x08, 0x12},
         10000,
         ERR_CAN_NDW_HOME_ERROR,
         2,
         200,
         "can_home_ndw: llcHomeStatus=16\n"},
        {"never reaches the start",
         {0x00, 0x02},
         500,
         ERR_CAN_NDW_HOME_ERROR,
         5,
         500,
         "can_home_ndw: timeout waiting for move to initial position, time=500 ms\n"},
    };
    pm_test::IdleCount idle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(bus.script_reads<std::uint8_t>(64, 0x2021, 0, c.statuses));
        sent();
        print.clear();
        idle.clear();
        const std::int64_t start = pf_monotonic_usec();
        EXPECT_EQ(can_home_ndw(&si, true, c.limit_ms), c.err);
        // Every home starts by writing 3 to 0x2020. After that come only the status reads.
        Strings expected = {"W 64 2020:0 [03]"};
        expected.insert(expected.end(), c.reads, "R 64 2021:0 (1)");
        EXPECT_EQ(sent(), expected);
        EXPECT_EQ((pf_monotonic_usec() - start) / 1000, c.ms);
        // One call of the idle hook per 100 ms poll.
        EXPECT_EQ(idle.calls(), c.ms / 100);
        EXPECT_EQ(print.text(), c.message);
    }

    // From the decoder: no report arrives, so the search never ends, and the
    // node is not asked.
    EXPECT_EQ(can_home_ndw(&si, false, 300), ERR_CAN_NDW_HOME_ERROR);
    EXPECT_EQ(sent(), Strings{"W 64 2020:0 [03]"});

    si.nodePresent[SYS_NODE_FOCUS_NDW] = 0;
    // With the node absent, homing fails with the availability error.
    EXPECT_EQ(can_home_ndw(&si, true, 300), ERR_CAN_NODE_NOT_AVAIL);
}

// The node reports the end of its search only on the second poll, after the
// first drain has found the queue empty of its own reports.
sim_can_bus* reporting_bus = nullptr;
// Counts idle-hook calls made during one homing. The report is injected on the second call.
int polls_seen = 0;
void report_home_failed_on_second_poll()
{
    // The report is injected on the second poll, and the hook waits until it is delivered. This
    // places it in the queue after the first drain and before the next check.
    if (++polls_seen == 2) {
        reporting_bus->inject_pdo(0x2C0, {0x10});
        reporting_bus->wait_delivered();
    }
}

// From the decoder: a report of an earlier home still waiting when the
// command goes out is not the answer to it.
TEST_F(CanDmd, HomingFromReportsIgnoresAnEarlierReport)
{
    // System type 23 together with event registration lets node reports reach the homing code.
    si.systemType = 23;
    ASSERT_EQ(can_register_events(&si, 1), 0);
    // A report with status 0 is already queued before the home command. Homing must fail with
    // status 16 from the later report rather than succeed on this earlier one.
    ASSERT_TRUE(bus.inject_pdo(0x2C0, {0x00}));
    ASSERT_TRUE(bus.wait_delivered());
    reporting_bus = &bus;
    polls_seen = 0;
    void (*saved)() = gl_HostHooks.idle;
    gl_HostHooks.idle = report_home_failed_on_second_poll;
    print.clear();
    EXPECT_EQ(can_home_ndw(&si, false, 1000), ERR_CAN_NDW_HOME_ERROR);
    // Restores the previous idle hook before any assertion can return early.
    gl_HostHooks.idle = saved;
    EXPECT_EQ(print.text(), "can_home_ndw: llcHomeStatus=16\n");
    EXPECT_EQ(polls_seen, 2);
    // Unregisters the events so that later tests get no reports.
    EXPECT_EQ(can_register_events(&si, 0), 0);
}

TEST_F(CanDmd, LevelWriteResetsTheStoppedEvent)
{
    // No event yet: the level is written all the same.
    EXPECT_EQ(can_write_ndw_llcLevel(&si, 0x0102, 0), 0);
    // The level is sent little-endian: 0x0102 becomes "02 01".
    EXPECT_EQ(sent(), Strings{"W 64 2028:0 [02 01]"});

    pf_event_t stopped = 0;
    ASSERT_TRUE(pf_event_create(&stopped, true, true, CAN_NDWHEEL_STOPPED_NAME));
    EXPECT_EQ(can_write_ndw_llcLevel(&si, 0x0102, 1), 0);
    // Inverted, 0x0102 is written as its complement 0xFEFD. After a successful write the stopped
    // event is left unsignalled.
    EXPECT_EQ(sent(), Strings{"W 64 2028:0 [fd fe]"});
    EXPECT_EQ(pf_wait_one(stopped, 0), PF_WAIT_TIMEOUT);

    // A failed write leaves no move to wait for.
    ASSERT_TRUE(bus.inject_sdo_fault(64, 0x2028, 0, SIM_CAN_WRITE, 1, 0x08000020));
    EXPECT_EQ(can_write_ndw_llcLevel(&si, 7, 0), ERR_CAN_SDO_NDW_ERROR);
    // After the failed write the event is found signalled, so a waiter does not block on a move
    // that never started.
    EXPECT_EQ(pf_wait_one(stopped, 0), 0);
    pf_event_close(stopped);
}

TEST_F(CanDmd, RingSpotMove)
{
    si.systemType = 23;
    si.ringSpot = 1;
    // The limit of 300 appears in the move as "2c 01", which is 0x012C.
    ASSERT_TRUE(bus.set_value<std::uint16_t>(68, 0x2036, 0, 300));
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2044, 8, 0x03));

    // Already there: only the position is read.
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2047, 0, 2));
    EXPECT_EQ(can_set_rs_position(&si, 1, true), 0);
    EXPECT_EQ(sent(), Strings{"R 68 2047:0 (1)"});

    // The node's keys are held off during the move and given back after.
    ASSERT_TRUE(bus.script_reads<std::uint8_t>(68, 0x2021, 0, {0x02, 0x00}));
    // The move first saves the keypress mode 0x03 and writes 0x01. It then reads the limit twice
    // and writes the move. It polls the status until it reads 0x00, and finally writes 0x03 back.
    EXPECT_EQ(can_set_rs_position(&si, 0, true), 0);
    EXPECT_EQ(sent(), (Strings{"R 68 2047:0 (1)", "R 68 2044:8 (1)", "W 68 2044:8 [01]", "R 68 2036:0 (2)",
                               "R 68 2036:0 (2)", "W 68 2034:0 [2c 01]", "R 68 2021:0 (1)", "R 68 2021:0 (1)",
                               "W 68 2044:8 [03]"}));

    // A mechanism that never stops: 500 polls of 250 ms.
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2044, 8, 0x00));
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2047, 0, 1));
    ASSERT_TRUE(bus.script_reads<std::uint8_t>(68, 0x2021, 0, {0x02}));
    pm_test::IdleCount idle;
    const std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(can_set_rs_position(&si, 1, true), ERR_RS_TIMEOUT);
    EXPECT_EQ((pf_monotonic_usec() - start) / 1000, 500 * 250);
    EXPECT_EQ(idle.calls(), 500);

    // A null info pointer and a position of 2 are both refused.
    EXPECT_EQ(can_set_rs_position(nullptr, 0, false), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(can_set_rs_position(&si, 2, false), ERR_INVALID_PARAM);

    std::uint8_t pos = 0;
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2047, 0, 1));
    // The reported position is the node value minus one for node values 1 and 2. Node value 3
    // gives 255.
    EXPECT_EQ(can_get_rs_position(&si, &pos), 0);
    EXPECT_EQ(pos, 0);
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2047, 0, 3));
    EXPECT_EQ(can_get_rs_position(&si, &pos), 0);
    EXPECT_EQ(pos, 255);
}

TEST_F(CanDmd, DiffuserDisksAndTheirVelocity)
{
    si.ringSpot = 1;
    ASSERT_TRUE(bus.set_value<std::uint8_t>(70, 0x2000, 0, 0x02));
    ASSERT_TRUE(bus.set_value<std::uint8_t>(68, 0x2000, 0, 0x03));
    sent();
    // Enabling reads each node's 0x2000 and writes it back with bit 0 set. Disabling clears that
    // bit: 0x02 becomes 0x03, and 0x03 becomes 0x02. Node 70 is handled before node 68 each time.
    EXPECT_EQ(can_set_dd_enable(&si, true), 0);
    EXPECT_EQ(can_set_dd_enable(&si, false), 0);
    EXPECT_EQ(sent(),
              (Strings{"R 70 2000:0 (1)", "W 70 2000:0 [03]", "R 68 2000:0 (1)", "W 68 2000:0 [03]",
                       "R 70 2000:0 (1)", "W 70 2000:0 [02]", "R 68 2000:0 (1)", "W 68 2000:0 [02]"}));

    struct Case {
        float disk_rate;
        double mode_rate;
        std::uint8_t mode_index;
        float vel;
    };
    // A non-negative disk rate is used directly. With a rate of -1, the expected velocities fit
    // the mode rate times diffDiskFraction, held between 20 and 64. For example, 60 × 0.85 = 51.
    // Then 17 × 0.85 = 14.45 rises to 20, and 100 × 0.85 = 85 falls to 64. A mode index of 2
    // yields 64 × 0.85.
    const Case cases[] = {
        {12, 60, 0, 12}, {-1, 60, 0, 51}, {-1, 17, 0, 20}, {-1, 100, 0, 64}, {-1, 60, 2, 64 * 0.85f},
    };
    si.diffDiskFraction = 0.85f;
    si.acqInfo.maxCameraSel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disk_rate << " " << c.mode_rate << " " << int{c.mode_index});
        si.diffDiskRate = c.disk_rate;
        si.acqInfo.measModeIndex = c.mode_index;
        si.acqInfo.modeRate[0] = c.mode_rate;
        EXPECT_FLOAT_EQ(can_get_zoom_dd_target_vel(&si), c.vel);
    }
    // With no system info the velocity is 64.
    EXPECT_EQ(can_get_zoom_dd_target_vel(nullptr), 64);
}

TEST_F(CanDmd, AlignViewMode)
{
    struct Case {
        std::int32_t type;
        std::uint8_t aux_present;
        std::uint8_t primary;
        std::uint8_t aux_position;
        std::uint8_t mode;
    };
    // Type 23 gives mode 1 from the shown inputs, and type 33 gives mode 0. For type 26, aux
    // position 1 gives 1, 2 gives 0, and anything else gives 255. An absent aux node or type 11
    // also gives 255.
    const Case cases[] = {
        {23, 1, 0, 1, 1},   {33, 1, 1, 1, 0},   {26, 1, 1, 1, 1},   {26, 1, 1, 2, 0},
        {26, 1, 1, 3, 255}, {26, 0, 1, 1, 255}, {11, 1, 0, 1, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " aux position " << int{c.aux_position});
        si.systemType = c.type;
        si.nodePresent[SYS_NODE_AUX_MOTOR] = c.aux_present;
        si.acqInfo.primaryCamSel = c.primary;
        ASSERT_TRUE(bus.set_value<std::uint8_t>(66, 0x2047, 0, c.aux_position));
        // Starts at 7 so that every expected mode, including 0, proves a write.
        std::uint8_t mode = 7;
        EXPECT_EQ(can_get_av_mode(&si, &mode), 0);
        EXPECT_EQ(mode, c.mode);
    }

    si.systemType = 26;
    si.nodePresent[SYS_NODE_AUX_MOTOR] = 1;
    ASSERT_TRUE(bus.set_value<std::uint16_t>(66, 0x2036, 0, 800));
    ASSERT_TRUE(bus.script_reads<std::uint8_t>(66, 0x2021, 0, {0x02, 0x00}));
    sent();
    EXPECT_EQ(can_set_av_mode(&si, false), 0);
    // Node 66's limit of 800 is read first. The move then writes "0c fe", which is 0xFE0C or -500
    // as a signed 16-bit value. It polls the status until it reads 0x00.
    EXPECT_EQ(sent(),
              (Strings{"R 66 2036:0 (2)", "W 66 2034:0 [0c fe]", "R 66 2021:0 (1)", "R 66 2021:0 (1)"}));

    ASSERT_TRUE(bus.script_reads<std::uint8_t>(66, 0x2021, 0, {0x02}));
    pm_test::IdleCount idle;
    const std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(can_set_av_mode(&si, true), ERR_AV_TIMEOUT);
    // A status stuck at 0x02 runs the move to 21 polls of 250 ms, which is 5250 ms.
    EXPECT_EQ((pf_monotonic_usec() - start) / 1000, 21 * 250);
    EXPECT_EQ(idle.calls(), 21);

    ASSERT_TRUE(bus.inject_sdo_fault(66, 0x2034, 0, SIM_CAN_WRITE, 1, 0x08000020));
    // A failed move write maps to ERR_CAN_AUX_MOTOR_ERROR. A failed position read in
    // can_get_av_mode maps to the SDO variant instead.
    EXPECT_EQ(can_set_av_mode(&si, true), ERR_CAN_AUX_MOTOR_ERROR);
    ASSERT_TRUE(bus.inject_sdo_fault(66, 0x2047, 0, SIM_CAN_READ, 1, 0x08000020));
    std::uint8_t mode = 0;
    EXPECT_EQ(can_get_av_mode(&si, &mode), ERR_CAN_SDO_AUX_MOTOR_ERROR);
    si.systemType = 23;
    // With system type 23, setting the mode succeeds.
    EXPECT_EQ(can_set_av_mode(&si, true), 0);
}

} // namespace
