/*
 * Exercises a scripted controller driver through the mc_ops table only, after sim_mc_install and a
 * selection by the name "PMAC0" on a zero-initialised record with every axis active. One test
 * follows the joystick bookkeeping the driver keeps in the record. The other scripts status,
 * error, counts and events beforehand, reads them back, and makes one numbered call fail on a
 * chosen occurrence.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "motion/mc_ops.h"
#include "sim/motion_script.h"

namespace {

class MotionScript : public testing::Test {
  protected:
    void SetUp() override
    {
        sim_mc_install();
        m.handle = -1;
        for (int i = 0; i < MC_N_AXES; ++i)
            m.axis[i].active = 1;
        ASSERT_EQ(mc_select_driver(nullptr, &m, "PMAC0"), 0);
    }
    mc_info_t m{};
};

TEST_F(MotionScript, KeepsTheJoystickBookkeepingOfADriver)
{
    m.axis[3].counts = 5;
    ASSERT_EQ(mc_ops.mc_enable_joy(&m, MC_ALL_AXES), 0);
    EXPECT_EQ(m.joystick_state, '?');
    EXPECT_EQ(m.axis[3].joy_on, 1);
    EXPECT_EQ(m.axis[3].counts, MC_COUNTS_UNKNOWN);
    ASSERT_EQ(mc_ops.mc_disable_joy(&m, 2), 0);
    EXPECT_EQ(m.joystick_state, 0xFB);
    ASSERT_EQ(mc_ops.mc_disable_joy(&m, MC_ALL_AXES), 0);
    ASSERT_EQ(mc_ops.mc_queue_joystick(&m, 1, MC_JOY_QUEUE_ON), 0);
    ASSERT_EQ(mc_ops.mc_queue_joystick(&m, 4, MC_JOY_QUEUE_ON), 0);
    EXPECT_EQ(m.axis[1].joy_on, 0); // queued only
    ASSERT_EQ(mc_ops.mc_queue_joystick(&m, 0, MC_JOY_QUEUE_EXECUTE), 0);
    // Queuing axes 1 and 4 and then executing sets bit 1 plus bit 4: 0x02 | 0x10 = 0x12. The
    // execute also empties the queue.
    EXPECT_EQ(m.joystick_state, 0x12);
    EXPECT_TRUE(sim_mc_state().joystick_queue.empty());
    EXPECT_EQ(mc_ops.mc_get_max_axes(), 8);
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_PMAC);
}

TEST_F(MotionScript, AnswersFromItsScriptsAndFailsTheNthCall)
{
    sim_mc_set_status(5, 1);
    sim_mc_set_error(MC_CONTROLLER, 21);
    sim_mc_set_counts(7, -40);
    std::uint16_t status[8] = {};
    ASSERT_EQ(mc_ops.mc_get_status(&m, MC_ALL_AXES, status), 0);
    EXPECT_EQ(status[5], 1);
    EXPECT_EQ(status[0], 2);
    std::uint16_t error = 0;
    ASSERT_EQ(mc_ops.mc_get_error(&m, MC_CONTROLLER, &error), 0);
    EXPECT_EQ(error, 21);
    std::int32_t counts = 0;
    ASSERT_EQ(mc_ops.mc_get_ipos(&m, 7, &counts), 0);
    EXPECT_EQ(counts, -40);
    EXPECT_EQ(mc_ops.mc_get_ipos(&m, MC_CONTROLLER, &counts), ERR_MC_INVALID_AXIS);

    // The second call counted under 11 fails with ERR_MC_RANGE. Each of the three moves below
    // advances that counter, so the first and third moves succeed and the count reads 3.
    sim_mc_fail_call(11, 2, ERR_MC_RANGE);
    EXPECT_EQ(mc_ops.mc_move(&m, 0, 1.5f), 0);
    EXPECT_EQ(mc_ops.mc_move(&m, 1, 2.5f), ERR_MC_RANGE);
    EXPECT_EQ(mc_ops.mc_move(&m, 1, 2.5f), 0);
    EXPECT_EQ(m.axis[0].moved, 1);
    EXPECT_EQ(sim_mc_count(11), 3);
    EXPECT_EQ(sim_mc_calls().back().value, 2.5);

    std::uint16_t axes[] = {0, MC_AXIS_NOT_FOUND, 6};
    ASSERT_EQ(mc_ops.mc_home_multiple_axes(&m, axes, 3, 1), 0);
    // The not-found marker reaches the recorded text unchanged, as 65535.
    EXPECT_EQ(sim_mc_calls().back().text, "0 65535 6");
    EXPECT_EQ(m.axis[6].home, 1);
    sim_mc_push_event(4, 9);
    int event = 0, argument = 0;
    ASSERT_EQ(mc_ops.mc_get_event(&m, &event, &argument), 0);
    EXPECT_EQ(event, 4);
    EXPECT_EQ(argument, 9);
    ASSERT_EQ(mc_ops.mc_get_event(&m, &event, &argument), 0);
    EXPECT_EQ(event, 0);
}

} // namespace
