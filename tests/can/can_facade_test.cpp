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
#include "tests/can/can_instrument_fixture.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

class CanFacade : public pm_test::CanInstrumentTest {
  protected:
    void SetUp() override
    {
        pm_test::CanInstrumentTest::SetUp();
        make(SYS_TYPE_KLVCAN);
    }
    void TearDown() override
    {
        inst_off(&si);
        pm_test::CanInstrumentTest::TearDown();
    }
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
