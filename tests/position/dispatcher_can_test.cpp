// The CAN position instruments started and read through the dispatcher on
// the bridge stand-in's nodes: the start presets the position to zero, and
// later readings come back signed where the instrument counts along the
// beam.
#include <cstdint>

#include <gtest/gtest.h>

#include "position/pi_dmi_ctrl.h"
#include "sim/can_position_nodes.h"
#include "tests/position/position_fixture.h"

namespace {

constexpr int millimetres = 19;

class DispatcherCan : public pm_test::CanPositionTest {
  protected:
    // Starts through the first reading, then reads once more after the
    // node has moved.
    template <class Move> double start_and_read(Move move)
    {
        double mm = -1;
        EXPECT_EQ(pi_dmiCtrl_readPos(&si, millimetres, &mm), 0) << print.text();
        EXPECT_EQ(mm, 0.0);
        EXPECT_EQ(si.posInstrHandle, 1);
        move();
        EXPECT_EQ(pi_dmiCtrl_readPos(&si, millimetres, &mm), 0) << print.text();
        return mm;
    }

    sim_tdx77_node tdx77{bus};
    sim_stepnet_node stepnet{bus, 12};
};

TEST_F(DispatcherCan, Tdx77)
{
    configure(POSINSTR_TDX77, "11");
    si.posInstrWavelength = 24;
    tdx77.set_status(sim_tdx77_node::status_ok);
    double mm = start_and_read([this] { tdx77.set_position(1, 512000); });
    EXPECT_NEAR(mm, -1.265984, 1e-12);
}

TEST_F(DispatcherCan, RenishawStepnet)
{
    configure(POSINSTR_RENISHAW_STEPNET, "12");
    si.posInstrWavelength = 25;
    double mm = start_and_read([this] { stepnet.set_position(64000); });
    EXPECT_NEAR(mm, 1.265984, 1e-12);
}

TEST_F(DispatcherCan, StepnetWithItsScale)
{
    configure(POSINSTR_STEPNET, "12", "0.001");
    double mm = start_and_read([this] { stepnet.set_position(-2500); });
    EXPECT_NEAR(mm, -2.5, 1e-12);

    // A start that fails is tried again by the next reading.
    si.posInstrInitialised = 0;
    si.posInstrHandle = -1;
    configure(POSINSTR_STEPNET, "0");
    print.clear();
    EXPECT_EQ(pi_dmiCtrl_readPos(&si, millimetres, &mm), ERR_INVALID_PARAM);
    EXPECT_EQ(si.posInstrInitialised, 0);
}

} // namespace
