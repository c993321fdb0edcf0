// Set-up of a system whose motion controller is a PMAC board, end to end on
// the board stand-in: the calibration file naming it, open, configuration,
// homing, a move, a position, close.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/mc_moves.h"
#include "motion/mc_ops.h"
#include "motion/mc_setup.h"
#include "motion/mc_units.h"
#include "sim/pmac_client.h"
#include "tests/motion/motion_fixture.h"

namespace {

// What comes before the first AXIS line is a preamble.
const char* const pmac_config =
    "CONFIG preamble 9 9\n"
    "AXIS 0\nNAME X\nGOT_AXIS 1\nMOTOR_NUM 1\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "STEPS_PER_REV 400\n"
    "CONFIG stage 1 0\n"
    "AXIS 2\nNAME Z\nGOT_AXIS 1\nMOTOR_NUM 3\nHOME_TYPE 5\nPITCH_GEARRATIO 20 REVS_PER_IN\n"
    "STEPS_PER_REV 400\n";

// Four characters of a configuration name, the first in the lowest byte.
std::string name_part(const char* four)
{
    long v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(four[i]);
    return std::to_string(v);
}

class PmacSetup : public pm_test::MotionSetupFixture {
  protected:
    void SetUp() override
    {
        MotionSetupFixture::SetUp();
        ASSERT_EQ(pmac.failure(), "");
        const char name[17] = "stage\0\0\0\0\0\0\0\0\0\0\0";
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(pmac.set_var(1, 'P', static_cast<std::uint16_t>(3 + i), name_part(name + 4 * i)));
        ASSERT_TRUE(pmac.set_var(1, 'P', 7, "1"));
        ASSERT_TRUE(pmac.set_var(1, 'P', 8, "0"));
        ASSERT_TRUE(pmac.set_scenario("board.1.home_polls", "4"));
        const std::string path = config(pmac_config);
        ASSERT_EQ(pm_test::read_motion_cal(dir, path, "PMAC1"), 0) << print.text();
        ASSERT_STREQ(si->motionCtrlFile, path.c_str());
        ASSERT_STREQ(si->motionCtrlKind, "PMAC1");
    }
    void TearDown() override
    {
        MotionSetupFixture::TearDown();
        // What the calibration file gave the record goes back to the defaults.
        sb_init_sysinfo(si);
    }
    // Reads of X's status word P159 since the log's mark.
    std::size_t reads_of_status() const
    {
        std::size_t n = 0;
        for (const std::string& line : pmac.log_of({"PmacGetVariableLong"}))
            n += line.rfind("PmacGetVariableLong(1,P,159,", 0) == 0 ? 1 : 0;
        return n;
    }

    sim_pmac_client pmac;
    pm_test::VirtualClock clock;
};

TEST_F(PmacSetup, SetsUpHomesMovesReadsAndCloses)
{
    ASSERT_EQ(mc_setup(si, false), 0) << print.text();
    mc_info_t* m = si->motionCtrlInfo;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MC_KIND_PMAC);
    EXPECT_TRUE(pmac.board_open(1));
    EXPECT_EQ(pmac.var(1, 'M', 345), 1.0) << "Z is homed at start";
    EXPECT_EQ(m->axis[2].home, 1);

    EXPECT_EQ(m->axis[0].joy_on, 1) << "set-up hands the axes to the joystick";

    EXPECT_EQ(mc_ops.mc_find_home(m, 0), 0);
    EXPECT_EQ(m->axis[0].home, 1);
    // The board finishes the move by itself, so the wait ends.
    pmac.mark_log();
    EXPECT_EQ(mc_move_axis_abs(m, 0, 0, 0.5, true), 0) << print.text();
    EXPECT_EQ(pmac.var(1, 'P', 150), 2000.0);
    EXPECT_EQ(pmac.var(1, 'P', 163), 1.0);
    EXPECT_EQ(pmac.var(1, 'P', 159), 2.0) << "stopped";
    EXPECT_EQ(reads_of_status(), 3u) << "moving twice, then stopped";
    // Where X went, as the board reports it.
    m->axis[0].counts = MC_COUNTS_UNKNOWN;
    float x = 0;
    EXPECT_EQ(mc_get_pos(m, 0, &x), 0);
    EXPECT_FLOAT_EQ(x, 0.5f);

    EXPECT_EQ(mc_close_controller(si, m), 0);
    EXPECT_FALSE(pmac.board_open(1));
}

TEST_F(PmacSetup, AMotorWhoseStatusATestSetsKeepsIt)
{
    ASSERT_EQ(mc_setup(si, false), 0) << print.text();
    mc_info_t* m = si->motionCtrlInfo;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mc_ops.mc_find_home(m, 0), 0);
    // Not moving, with an error: the move does not change it, and the wait
    // reports it.
    ASSERT_TRUE(pmac.set_var(1, 'P', 159, "3"));
    ASSERT_TRUE(pmac.set_var(1, 'P', 167, "100"));
    EXPECT_EQ(mc_move_axis_abs(m, 0, 0, 0.5, true), ERR_MC_MISC);
    EXPECT_EQ(pmac.var(1, 'P', 159), 3.0);
    EXPECT_EQ(pmac.var(1, 'P', 167), 100.0);
    EXPECT_EQ(mc_close_controller(si, m), 0);
}

} // namespace
