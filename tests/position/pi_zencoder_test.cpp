// The Z encoder on the scripted motion driver: its homing at start, the
// counts turned into millimetres, a missing controller or axis, and a driver
// that answers without a count.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_zencoder.h"
#include "sim/motion_script.h"
#include "tests/support/support.h"

namespace {

// These are the scripted driver's call slots for homing and for reading the position; sim_mc_count
// and sim_mc_fail_call take them.
constexpr int find_home_slot = 20;
constexpr int get_ipos_slot = 16;

// SetUp marks every named axis as not found, installs the scripted motion driver and selects it as
// "COM1". The encoder exists only once add_encoder sets A_axis.
class ZEncoder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        si.posInstrType = POSINSTR_ZENCODER;
        for (std::uint16_t* named : {&m.x_axis, &m.y_axis, &m.z_axis, &m.r_axis, &m.p_axis, &m.t_axis,
                                     &m.A_axis, &m.a_axis, &m.B_axis, &m.b_axis})
            *named = MC_AXIS_NOT_FOUND;
        sim_mc_install();
        ASSERT_EQ(mc_select_driver(nullptr, &m, "COM1"), 0);
    }
    void TearDown() override
    {
        mc_reset_driver(nullptr, &m);
        sb_init_sysinfo(&si);
    }
    // The encoder at axis 3: 1000 counts per inch.
    void add_encoder(std::int16_t home_type = 0)
    {
        mc_axis_t& a = m.axis[3];
        a.label = 'A';
        a.active = 1;
        // 100 steps × 1 microstep per 10 pitch gives 1000 counts per inch, so 1000 counts read as
        // 25.4 mm and -250 as -6.35 mm.
        a.steps = 100;
        a.pitch = 10;
        a.microsteps = 1;
        a.home_type = home_type;
        // The encoder is found through A_axis: MissingControllerOrAxis, which leaves it unset,
        // gets ERR_MC_NO_ACTIVE_ZENCODER.
        m.A_axis = 3;
        si.motionCtrlInfo = &m;
    }

    mc_info_t m{};
    sysinfo_t si{};
    pm_test::PrintCapture print;
};

TEST_F(ZEncoder, CountsReadAsMillimetres)
{
    add_encoder();
    sim_mc_set_counts(3, 1000);
    ASSERT_EQ(pi_dmiCtrl::readPosZEncoder(&si), 0) << print.text();
    EXPECT_DOUBLE_EQ(si.posInstrPosition, 25.4);
    sim_mc_set_counts(3, -250);
    ASSERT_EQ(pi_dmiCtrl::readPosZEncoder(&si), 0);
    EXPECT_DOUBLE_EQ(si.posInstrPosition, -6.35);
    // Reading never homes the axis.
    EXPECT_EQ(sim_mc_count(find_home_slot), 0);
    EXPECT_EQ(print.text(), "");
}

TEST_F(ZEncoder, MissingControllerOrAxis)
{
    struct Case {
        bool controller;
        err_code_t result;
        const char* what;
    };
    for (const Case& c : {Case{false, ERR_MC_NOT_AVAIL, "No active motion controller"},
                          Case{true, ERR_MC_NO_ACTIVE_ZENCODER, "No Z axis"}}) {
        SCOPED_TRACE(c.what);
        print.clear();
        si.motionCtrlInfo = c.controller ? &m : nullptr;
        EXPECT_EQ(pi_dmiCtrl::initZEncoder(&si), c.result);
        EXPECT_EQ(pi_dmiCtrl::readPosZEncoder(&si), c.result);
        EXPECT_EQ(print.text(), std::string("pi_dmiCtrl::initZEncoder - ") + c.what + "\n" +
                                    "pi_dmiCtrl::readPosZEncoder - " + c.what + "\n");
    }
    // When the controller or the axis is missing, neither the start nor the read asks the driver
    // for a position.
    EXPECT_EQ(sim_mc_count(get_ipos_slot), 0);
}

// A reading that the driver leaves without a count, or that the axis cannot
// convert, is no position.
TEST_F(ZEncoder, NoValueIsAnError)
{
    add_encoder();
    si.posInstrPosition = 7;
    // An unknown count and an axis with 0 steps both fail with ERR_MC_GET_POS. A driver failure is
    // passed on unchanged, and posInstrPosition keeps its 7 through all three failures.
    sim_mc_set_counts(3, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(pi_dmiCtrl::readPosZEncoder(&si), ERR_MC_GET_POS);
    m.axis[3].steps = 0;
    sim_mc_set_counts(3, 1000);
    EXPECT_EQ(pi_dmiCtrl::readPosZEncoder(&si), ERR_MC_GET_POS);
    m.axis[3].steps = 100;
    sim_mc_fail_call(get_ipos_slot, 1, ERR_MC_RECV_TIMEOUT);
    EXPECT_EQ(pi_dmiCtrl::readPosZEncoder(&si), ERR_MC_RECV_TIMEOUT);
    EXPECT_EQ(si.posInstrPosition, 7.0);
    EXPECT_EQ(print.text(), "pi_dmiCtrl::readPosZEncoder - Error calling mc_get_ipos: ERR_MC_GET_POS\n"
                            "pi_dmiCtrl::readPosZEncoder - Error calling mc_get_ipos: ERR_MC_GET_POS\n"
                            "pi_dmiCtrl::readPosZEncoder - Error calling mc_get_ipos: ERR_MC_RECV_TIMEOUT\n");
}

TEST_F(ZEncoder, HomesAtStartWhenItsHomeTypeAsks)
{
    // Home type 5 makes the start home the axis. A homing failure is reported as
    // ERR_POS_INSTR_INIT, with the driver's own code printed.
    add_encoder(5);
    EXPECT_EQ(pi_dmiCtrl::initZEncoder(&si), 0);
    EXPECT_EQ(sim_mc_count(find_home_slot), 1);
    sim_mc_fail_call(find_home_slot, 1, ERR_MC_RECV_TIMEOUT);
    EXPECT_EQ(pi_dmiCtrl::initZEncoder(&si), ERR_POS_INSTR_INIT);
    EXPECT_EQ(print.text(), "pi_dmiCtrl::initZEncoder - Error calling mc_find_home: ERR_MC_RECV_TIMEOUT\n");
    m.axis[3].home_type = 4;
    EXPECT_EQ(pi_dmiCtrl::initZEncoder(&si), 0);
    EXPECT_EQ(sim_mc_count(find_home_slot), 2);
}

TEST_F(ZEncoder, ThroughTheDispatcherFromZero)
{
    add_encoder();
    sim_mc_set_counts(3, 1000);
    double inches = 0;
    // The first dispatcher read starts the encoder and reports 0.0. The next read is relative to
    // it: 1500 - 1000 = 500 counts, which at 1000 counts per inch is 0.5 in this unit.
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 14, &inches), 0) << print.text();
    EXPECT_EQ(inches, 0.0);
    sim_mc_set_counts(3, 1500);
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 14, &inches), 0);
    EXPECT_NEAR(inches, 0.5, 1e-9);

    si.motionCtrlInfo = nullptr;
    print.clear();
    // Without a controller the reader's error passes through the dispatcher, which adds its own
    // line.
    EXPECT_EQ(pi_dmiCtrl_readPos(&si, 14, &inches), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(print.text(), "pi_dmiCtrl::readPosZEncoder - No active motion controller\n"
                            "pi_dmiCtrl_readPos: ERR_MC_NOT_AVAIL\n");
}

} // namespace
