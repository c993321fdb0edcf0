// The CAN instrument through the instrument facade: on, check, off, twice,
// and a failed switch-on that leaves the switch-off nothing to do.
#include <memory>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/can/can_inst.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/ramp/ramp_table.h"
#include "sim/can_instrument.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

class CanFacade : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.failure(), "");
        sys_start_record(&si);
        instrument = std::make_unique<sim_can_instrument>(bus, SYS_TYPE_KLVCAN);
        ASSERT_TRUE(instrument->fill_record(&si));
        si.acqInfo.acqInitDone = 1;
    }
    void TearDown() override
    {
        inst_off(&si);
        if (si.wmLink != SIO_CLOSED)
            wm_comm_close(&si.wmLink);
        rr_free_ramp_info(&si);
        can_free_info(&si);
        sys_free_pifoc_info(&si);
        sb_free_text(&si.wmComm);
        sys_start_record(&si);
        dev_close_cntrl();
    }

    pm_test::TempDir ramps;
    pm_test::ScopedEnv ramps_dir{"HV_RAMPS_DIR", ramps.path().string()};
    pm_test::VirtualClock clock;
    sim_can_bus bus;
    pm_test::PrintCapture print;
    std::unique_ptr<sim_can_instrument> instrument;
    sysinfo_t si{};
};

TEST_F(CanFacade, ComesOnChecksAndGoesOffTwice)
{
    EXPECT_EQ(inst_off(&si), 0);
    EXPECT_EQ(bus.bridge().connected, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The switch-off freed the CAN description: the calibration file is
        // read again.
        if (round == 1) {
            ASSERT_TRUE(instrument->fill_record(&si));
        }
        ASSERT_EQ(inst_on(&si, 0), 0) << print.text();
        EXPECT_EQ(si.instrOn, 1);
        EXPECT_NE(bus.bridge().connected, 0);
        EXPECT_EQ(inst_ps_test(&si, 0, 0, 0), 0) << print.text();
        err_code_t err = -1;
        inst_get_av_mode(&si, &err);
        EXPECT_EQ(err, 0) << print.text();
        EXPECT_EQ(inst_off(&si), 0) << print.text();
        EXPECT_EQ(si.instrOn, 0);
        EXPECT_EQ(bus.bridge().connected, 0);
    }
}

TEST_F(CanFacade, FailedSwitchOnLeavesNothingForTheSwitchOff)
{
    instrument->set_supply_status(0);
    EXPECT_NE(inst_on(&si, 0), 0);
    EXPECT_EQ(si.instrOn, 0);
    ASSERT_NE(si.canInfo, nullptr);
    // The switch-off would free the CAN description; it is kept for the
    // next try.
    EXPECT_EQ(inst_off(&si), 0);
    EXPECT_NE(si.canInfo, nullptr);
}

} // namespace
