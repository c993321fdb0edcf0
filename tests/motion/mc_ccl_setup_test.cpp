// The motion layer reaching CAN closed-loop axes on the amplifier nodes: the
// set-up brings a loop up (a healthy loop is switched on, a DMI node that
// stays in error leaves the set-up going with the loop off, an amplifier
// that stays in fault ends it), and a Sarno wait asks the amplifier whether
// a stopped axis is done.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/mc_info.h"
#include "motion/mc_moves.h"
#include "motion/mc_setup.h"
#include "platform/clock.h"
#include "sim/can_closed_loop_nodes.h"
#include "sim/motion_script.h"
#include "tests/can/can_node_fixture.h"
#include "tests/motion/mc_rig.h"

namespace {

class CclSetup : public pm_test::CanNodeTest {
  protected:
    void SetUp() override
    {
        CanNodeTest::SetUp();
        ASSERT_EQ(sb_set_text(&sysinfo[0].calFilePath, "motion-test.cal"), 0);
        sysinfo[0].motionCtrlInfo = &m;
        sim_mc_install();
    }
    void TearDown() override
    {
        if (dev_is_initialised())
            dev_close_cntrl();
        sysinfo[0].motionCtrlInfo = nullptr;
    }

    pm_test::TempDir dir;
    mc_info_t m{};
};

TEST_F(CclSetup, BringUpOfAClosedLoopAxis)
{
    // The set-up registers the controller with the multiplexer.
    ASSERT_EQ(dev_init_cntrl(0), 0);
    const std::string path = dir.write("stage.cfg", "CONFIG default 0 0\n"
                                                    "AXIS 0\nNAME X\nGOT_AXIS 1\nCAN_CLOSED_LOOP 1\n"
                                                    "AXIS 2\nNAME Z\nGOT_AXIS 1\n");
    struct Case {
        const char* what;
        std::function<void(sim_can_closed_loop&)> spoil;
        err_code_t err;
        bool loop;
        int amp_resets;
    };
    const Case cases[] = {
        {"healthy", [](auto&) {}, 0, true, 0},
        {"amplifier fault cleared", [](auto& n) { n.amplifier(SIM_CAN_AMP_X)->fault(sim_amp_fault::both); },
         0, true, 1},
        // The DMI node stays in error: the set-up goes on, with the loop off
        // and the amplifier never looked at.
        {"dmi error that stays", [](auto& n) { n.dmi().fault(false); }, 0, false, 0},
        {"amplifier fault that stays",
         [](auto& n) { n.amplifier(SIM_CAN_AMP_X)->fault(sim_amp_fault::statusword, 0); },
         ERR_MC_CAN_CLOSED_LOOP_AMP_INIT, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_can_closed_loop nodes(bus, {SIM_CAN_AMP_X, SIM_CAN_AMP_Z});
        c.spoil(nodes);
        print.clear();
        EXPECT_EQ(mc_init(&sysinfo[0], path.c_str(), "COM1", true, false), c.err) << print.text();
        EXPECT_EQ(nodes.amplifier(SIM_CAN_AMP_Z)->closed_loop(), c.loop);
        EXPECT_EQ(nodes.amplifier(SIM_CAN_AMP_X)->resets(), c.amp_resets);
        const bool dmi_failed =
            print.text().find("mc_ccl_init failed: ERR_MC_CAN_CLOSED_LOOP_DMI_INIT\n") != std::string::npos;
        EXPECT_EQ(dmi_failed, std::strcmp(c.what, "dmi error that stays") == 0);
        if (c.err == 0)
            mc_close_controller(&sysinfo[0], &m);
    }
}

TEST_F(CclSetup, SarnoWaitAsksTheAmplifier)
{
    struct Case {
        const char* what;
        std::function<void(sim_can_amplifier&)> spoil;
        err_code_t err;
        std::uint8_t home_ok;
        std::int64_t min_ms, max_ms;
    };
    const Case cases[] = {
        {"target reached", [](auto&) {}, 0, 1, 0, 100},
        {"fault", [](auto& a) { a.fault(sim_amp_fault::statusword); }, ERR_MC_CAN_AMPLIFIER_FAULT, 0, 0, 100},
        {"settled within the window", [](auto& a) { a.set_target_reached(false); }, 0, 1, 5000, 6100},
        {"following error too large",
         [](auto& a) {
             a.set_target_reached(false);
             a.set_following_error(25);
         },
         ERR_MC_CAN_CLOSED_LOOP_TIMEOUT, 1, 5000, 6100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pm_test::McRig rig({{'X'}, {'Y'}, {'Z'}}, MC_KIND_SARNO);
        rig.set_external_closed_loop(2, true, false);
        rig.axis(2).can_closed_loop = 1;
        rig.axis(2).home_ok = 1;
        rig.axis(2).moved = 1;
        rig.rec()->settle_ms = 5;
        sim_can_amplifier z(bus, SIM_CAN_AMP_Z);
        c.spoil(z);
        const std::int64_t start = pf_monotonic_usec() / 1000;
        EXPECT_EQ(mc_wait_z(rig.rec()), c.err);
        const std::int64_t took = pf_monotonic_usec() / 1000 - start;
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        EXPECT_EQ(rig.axis(2).home_ok, c.home_ok);
        EXPECT_TRUE(z.closed_loop() || c.min_ms == 0);
    }
}

} // namespace
