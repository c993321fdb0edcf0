// The light level of the CAN instruments against the bridge stand-in: the
// LED node, the ND wheel with and without its node, the gain control that
// an ND-wheel level stops and an automatic mode starts, and the waits for
// the wheel.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/can/can_events.h"
#include "instrument/light/agc.h"
#include "instrument/light/llc.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "tests/can/agc_frames.h"
#include "tests/can/can_node_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class CanLlc : public pm_test::CanNodeTest {
  protected:
    void SetUp() override
    {
        pm_test::CanNodeTest::SetUp();
        pm_test::set_agc_system(si);
        si.llc[0].level = 7;
        ASSERT_EQ(can_agc_init(), 0);
    }
    void TearDown() override
    {
        frames.release();
        EXPECT_EQ(can_agc_done(), 0);
    }
    long long timed_wait(err_code_t expected)
    {
        const std::int64_t before = pf_monotonic_usec();
        EXPECT_EQ(ac_llc_wait(&si), expected);
        return (pf_monotonic_usec() - before) / 1000;
    }

    pm_test::FrameSource frames;
};

TEST_F(CanLlc, LevelGoesToTheLedOrTheWheel)
{
    struct Case {
        const char* what;
        int type;
        std::uint8_t expect_ndw;
        Strings sent;
        std::uint16_t read_back; // what a read gives after the write
    };
    const Case cases[] = {
        {"LED", 22, 0, {"W 61 2001:0 [cb ed]"}, 0x1234},
        {"ND wheel", 30, 1, {"W 64 2028:0 [cb ed]"}, 0x1234},
        {"ND wheel without its node", 30, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        si.systemType = c.type;
        si.expectFocusNdw = c.expect_ndw;
        si.llc[0].level = 7;
        sent();
        EXPECT_EQ(ac_llc_set_level(&si, 0x1234), 0);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(si.llc[0].level, 0x1234);
        EXPECT_EQ(si.llc[0].prevLevel, 7);
        std::uint16_t level = 1;
        EXPECT_EQ(ac_llc_read_level(&si, &level), 0);
        EXPECT_EQ(level, c.read_back);
        EXPECT_EQ(si.llc[0].level, c.read_back);
    }
    ASSERT_TRUE(bus.inject_sdo_fault(61, 0x2001, 0, SIM_CAN_WRITE, 1, 0x08000020));
    si.systemType = 22;
    EXPECT_EQ(ac_llc_set_level(&si, 5), ERR_CAN_SDO_LED_ERROR);
    EXPECT_EQ(si.llc[0].level, 0);
}

TEST_F(CanLlc, AnAutomaticModeRunsTheGainControlAndALevelStopsIt)
{
    // Frames on target: the gain control leaves the wheel where it is.
    frames.script({{0, 100, 150}});
    frames.hold();
    ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, static_cast<std::uint16_t>(~500)));
    EXPECT_EQ(ac_llc_mode(&si, 1), 0);
    EXPECT_EQ(can_agc_get_mode(), 1);
    EXPECT_EQ(si.llc[0].mode, 1);
    EXPECT_EQ(si.llc[0].level, 150);
    std::uint16_t level = 0;
    int mode = 0;
    frames.await_takes(1);
    EXPECT_EQ(ac_llc_get_level_and_mode(&si, &level, &mode), 0);
    EXPECT_EQ(level, 500);
    EXPECT_EQ(mode, 1);

    frames.release();
    sent();
    EXPECT_EQ(ac_llc_set_level(&si, 600), 0);
    EXPECT_FALSE(can_agc_is_running());
    EXPECT_EQ(can_agc_get_mode(), 0);
    const Strings transfers = sent();
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers.back(), "W 64 2028:0 [a7 fd]");
    // The gain control's last level was recorded before the new one.
    EXPECT_EQ(si.llc[0].prevLevel, 500);
    EXPECT_EQ(si.llc[0].level, 600);
    EXPECT_EQ(si.llc[0].mode, 0);

    EXPECT_EQ(ac_llc_mode(&si, 2), 0);
    EXPECT_EQ(can_agc_get_mode(), 2);
    EXPECT_EQ(ac_llc_mode(&si, 0), 0);
    EXPECT_FALSE(can_agc_is_running());
    EXPECT_EQ(si.llc[0].mode, 0);
}

TEST_F(CanLlc, WheelWaitEndsWithItsReportOrGivesUp)
{
    // Without the event the wheel is given a fixed time.
    EXPECT_EQ(timed_wait(0), 1300);

    pf_event_t stopped = 0;
    ASSERT_TRUE(pf_event_create(&stopped, true, true, CAN_NDWHEEL_STOPPED_NAME));
    ASSERT_EQ(can_register_events(&si, 1), 0);
    EXPECT_EQ(ac_llc_set_level(&si, 100), 0);
    EXPECT_EQ(timed_wait(ERR_HW_FAIL), 3000);

    // The wheel reports moving, then still, in answer to the level.
    ASSERT_TRUE(
        bus.on_transfer(64, 0x2028, 0, nullptr,
                        [&](std::uint8_t, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>&) {
                            bus.inject_pdo(0x2C0, {0x02});
                            bus.inject_pdo(0x2C0, {0x00});
                            bus.wait_delivered();
                            return std::uint32_t{0};
                        }));
    EXPECT_EQ(ac_llc_set_level_wait(&si, 100), 0);
    EXPECT_EQ(pf_wait_one(stopped, 0), 0);
    EXPECT_EQ(timed_wait(0), 0);
    pf_event_close(stopped);

    // Other CAN systems settle in a fixed time.
    si.systemType = 22;
    EXPECT_EQ(timed_wait(0), 250);
}

} // namespace
