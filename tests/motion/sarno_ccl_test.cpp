// The Sarno driver's CAN closed-loop axes, with the controller on its line
// and the amplifiers and DMI node on the bridge stand-in: the amplifier
// check before a move and a Z home, the home state that the DMI can take
// back, and the external closed-loop slots.
#include <cfloat>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/drivers/sarno_ops.h"
#include "tests/motion/ccl_fixture.h"
#include "tests/motion/sarno_fixture.h"

namespace {

using pm_test::frame;
using Strings = std::vector<std::string>;

class SarnoCcl : public pm_test::CclTest {
  protected:
    void SetUp() override
    {
        CclTest::SetUp();
        link.open(&si, &mci);
        for (int i = 0; i < 6; ++i) {
            mci.axis[i].steps = 400;
            mci.axis[i].pitch = 10.0f;
            mci.axis[i].microsteps = 1;
            mci.axis[i].home_limit_pos = FLT_MAX;
        }
        sent();
    }
    void TearDown() override { link.close(); }

    pm_test::SarnoLink link;
};

TEST_F(SarnoCcl, AFaultedAmplifierStopsMoveAndZHomeBeforeTheLine)
{
    ASSERT_EQ(mc_move_sarno(&mci, 0, 1.0f), 0);
    EXPECT_EQ(link.sent(), Strings{frame("MV 0 4000")});
    EXPECT_FALSE(sent().empty()) << "the amplifier was read";
    // An axis without a closed loop asks no amplifier.
    ASSERT_EQ(mc_move_sarno(&mci, 5, 1.0f), 0);
    EXPECT_EQ(sent(), Strings{});
    link.sent();

    amp(SIM_CAN_AMP_X).fault(sim_amp_fault::statusword);
    EXPECT_EQ(mc_move_sarno(&mci, 0, 1.0f), ERR_MC_CAN_AMPLIFIER_FAULT);
    amp(SIM_CAN_AMP_Z).fault(sim_amp_fault::status);
    mci.axis[2].home_type = 5;
    EXPECT_EQ(mc_z_home_sarno(&mci, 51234), ERR_MC_CAN_AMPLIFIER_FAULT);
    EXPECT_EQ(link.sent(), Strings{});
    // Checked without a reset.
    EXPECT_TRUE(amp(SIM_CAN_AMP_X).controlword_writes().empty());
    EXPECT_TRUE(amp(SIM_CAN_AMP_Z).controlword_writes().empty());
    EXPECT_NE(print.text().find("mc_move_sarno() failed - ERR_MC_CAN_AMPLIFIER_FAULT\n"), std::string::npos);
}

TEST_F(SarnoCcl, HomeOfAClosedLoopAxisFollowsTheDmi)
{
    sim_sarno_controller::Axis homed;
    homed.homed = 1;
    link.sim.set_axis(1, homed);
    std::uint16_t out = 0;
    ASSERT_EQ(mc_home_state_sarno(&mci, 1, &out), 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(mci.axis[1].home, 1);
    nodes.dmi().require_home(false);
    ASSERT_EQ(mc_home_state_sarno(&mci, 1, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(mci.axis[1].home, 0);

    // A Z home clears the DMI's home request and marks the home good.
    nodes.dmi().require_home(true);
    sim_sarno_controller::Axis z;
    z.limit = 5000;
    link.sim.set_axis(2, z);
    mci.axis[2].home_type = 5;
    mci.axis[2].home_ok = 0;
    ASSERT_EQ(mc_z_home_sarno(&mci, 51234), 0) << print.text();
    EXPECT_EQ(mci.axis[2].home_ok, 1);
    EXPECT_EQ(nodes.dmi().home_clears(), 1);
}

TEST_F(SarnoCcl, ExternalClosedLoopSlots)
{
    bool b = true;
    EXPECT_EQ(mc_get_supports_external_closed_loop_sarno(&mci, 2, &b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(mc_get_supports_external_closed_loop_sarno(&mci, 5, &b), 0);
    EXPECT_FALSE(b);

    b = true;
    EXPECT_EQ(mc_get_external_closed_loop_enabled_sarno(&mci, 2, &b), 0);
    EXPECT_FALSE(b);
    ASSERT_EQ(mc_set_external_closed_loop_enabled_sarno(&mci, 2, true), 0);
    EXPECT_TRUE(amp(SIM_CAN_AMP_Z).closed_loop());
    EXPECT_EQ(mc_get_external_closed_loop_enabled_sarno(&mci, 2, &b), 0);
    EXPECT_TRUE(b);

    EXPECT_EQ(mc_get_external_closed_loop_amp_fault_sarno(&mci, 0, &b), 0);
    EXPECT_FALSE(b);
    amp(SIM_CAN_AMP_X).fault(sim_amp_fault::both);
    EXPECT_EQ(mc_get_external_closed_loop_amp_fault_sarno(&mci, 0, &b), 0);
    EXPECT_TRUE(b);
    sent();

    // An axis without the loop answers no and touches nothing.
    b = true;
    EXPECT_EQ(mc_get_external_closed_loop_enabled_sarno(&mci, 5, &b), 0);
    EXPECT_FALSE(b);
    EXPECT_EQ(mc_set_external_closed_loop_enabled_sarno(&mci, 5, true), 0);
    b = true;
    EXPECT_EQ(mc_get_external_closed_loop_amp_fault_sarno(&mci, 5, &b), 0);
    EXPECT_FALSE(b);
    EXPECT_EQ(sent(), Strings{});

    mci.axis[3].active = 0;
    EXPECT_EQ(mc_get_supports_external_closed_loop_sarno(&mci, 6, &b), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_set_external_closed_loop_enabled_sarno(&mci, 3, true), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(sent(), Strings{});
    EXPECT_EQ(link.sent(), Strings{});
}

} // namespace
