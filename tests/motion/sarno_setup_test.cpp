// A system whose calibration file names a Sarno controller's port, end to
// end on the simulated controller: the calibration read, set-up, homing of
// every axis (Z by its stage's own sequence), a move, a position read and
// the close.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/mc_homing.h"
#include "motion/mc_moves.h"
#include "motion/mc_ops.h"
#include "motion/mc_setup.h"
#include "motion/mc_units.h"
#include "sim/sarno_sim.h"
#include "sim/serial_line.h"
#include "tests/motion/motion_fixture.h"

namespace {

// What comes before the first AXIS line is a preamble.
const char* const sarno_stage_config =
    "AXIS 0\nCONFIG stage 1 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE "
    "1\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "STEPS_PER_REV 400\nTRAVEL 0 -2 2\n"
    "AXIS 2\nNAME Z\nGOT_AXIS 1\nHOME_TYPE 5\nPITCH_GEARRATIO 20 REVS_PER_IN\n"
    "STEPS_PER_REV 400\nTRAVEL 0 -1 1\n";

// A serial number of Z-stage class a.
constexpr unsigned class_a_serial = 51234;

class SarnoSetup : public pm_test::MotionSetupFixture {
  protected:
    void SetUp() override
    {
        MotionSetupFixture::SetUp();
        sim.set_config("stage", 1, 0);
        sim_sarno_controller::Axis x;
        x.move_polls = 2;
        x.home_rounds = 2;
        sim.set_axis(0, x);
        sim_sarno_controller::Axis z;
        z.move_polls = 3;
        z.limit = 40000;
        sim.set_axis(2, z);
        sim.set_z_axis(2);
        config_path = config(sarno_stage_config);
    }
    void TearDown() override
    {
        MotionSetupFixture::TearDown();
        line.stop();
        sb_init_sysinfo(si);
    }

    pm_test::VirtualClock clock;
    sim_serial_line line{sim_line_kind::in_memory};
    sim_sarno_controller sim{line};
    std::string config_path;
};

TEST_F(SarnoSetup, ReadsTheCalibrationSetsUpHomesMovesReadsAndCloses)
{
    // The port's name has blanks: the statement quotes it.
    const std::string port = "\"" + line.port_name() + "\"";
    ASSERT_EQ(pm_test::read_motion_cal(dir, config_path, port.c_str(),
                                       "RellonKL 26 13 " + std::to_string(class_a_serial)),
              0)
        << print.text();
    ASSERT_STREQ(si->motionCtrlKind, line.port_name().c_str());
    ASSERT_EQ(si->serialNumber, static_cast<int>(class_a_serial));
    ASSERT_EQ(mc_setup(si, false), 0) << print.text();
    mc_info_t* m = si->motionCtrlInfo;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MC_KIND_SARNO);
    EXPECT_EQ(m->fw_major, 2);
    EXPECT_EQ(m->fw_minor, 3);
    EXPECT_EQ(m->x_axis, 0);
    EXPECT_EQ(m->z_axis, 2);
    EXPECT_EQ(m->joystick_state, '?') << "set-up hands the axes to the joysticks";
    EXPECT_EQ(m->axis[2].home, 0) << "this system's Z is homed by its own sequence later";

    sim.clear_frames();
    ASSERT_EQ(mc_home_all(m, static_cast<int>(class_a_serial)), 0) << print.text();
    const std::vector<std::string> homing = sim.frames();
    auto count = [&](const std::string& f) { return std::count(homing.begin(), homing.end(), f); };
    // Z at 8000 counts per inch: 56.584576 mm of class-a travel is 17821 counts below the middle.
    EXPECT_EQ(count(sim_sarno_controller::line("MV 2 16777215")), 1);
    EXPECT_EQ(count(sim_sarno_controller::line("ZH 8370786")), 1);
    EXPECT_EQ(count(sim_sarno_controller::line("FH 0 ")), 1);
    EXPECT_EQ(count(sim_sarno_controller::line("FH 2 ")), 0);
    EXPECT_EQ(m->axis[0].home, 1);
    EXPECT_EQ(m->axis[2].home, 1);
    EXPECT_EQ(sim.axis(2).homed, 1);
    EXPECT_EQ(m->joystick_state, '?');
    EXPECT_EQ(m->joystick_stack_index, -1);
    EXPECT_EQ(m->pos_report_stack_index, -1);

    ASSERT_EQ(mc_move_axis_abs(m, 0, 0, 0.5, true), 0) << print.text();
    // 0.5 in at 10 revolutions of 400 steps per inch.
    EXPECT_EQ(sim.axis(0).counts, 2000);
    m->axis[0].counts = MC_COUNTS_UNKNOWN;
    float x = 0;
    ASSERT_EQ(mc_get_pos(m, 0, &x), 0) << print.text();
    EXPECT_FLOAT_EQ(x, 0.5f);

    EXPECT_EQ(mc_close_controller(si, m), 0);
    EXPECT_EQ(m->handle, -1);
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_NONE);
}

} // namespace
