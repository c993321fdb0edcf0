// The motion set-up bringing up a CAN closed-loop axis: a healthy loop is
// switched on, a DMI node that stays in error leaves the set-up going with
// the loop off, an amplifier that stays in fault ends it.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/mc_info.h"
#include "motion/mc_setup.h"
#include "sim/can_closed_loop_nodes.h"
#include "sim/motion_script.h"
#include "tests/can/can_node_fixture.h"

namespace {

class CclSetup : public pm_test::CanNodeTest {
  protected:
    void SetUp() override
    {
        CanNodeTest::SetUp();
        ASSERT_EQ(sb_set_text(&sysinfo[0].calFilePath, "motion-test.cal"), 0);
        sysinfo[0].motionCtrlInfo = &m;
        sim_mc_install();
        // The set-up registers the controller with the multiplexer.
        ASSERT_EQ(dev_init_cntrl(0), 0);
    }
    void TearDown() override
    {
        dev_close_cntrl();
        sysinfo[0].motionCtrlInfo = nullptr;
    }

    pm_test::TempDir dir;
    mc_info_t m{};
};

TEST_F(CclSetup, BringUpOfAClosedLoopAxis)
{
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

} // namespace
