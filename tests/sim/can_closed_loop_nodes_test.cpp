// The closed-loop axis nodes' scripts as a driver meets them through the
// SDO access: fault resets on the rising edge of controlword bit 7, faults
// that need several resets or none clears, the DMI node's reset and home
// commands.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/can/can_nodes.h"
#include "sim/can_closed_loop_nodes.h"
#include "tests/can/can_node_fixture.h"

namespace {

// The fixture adds helpers that go through the driver's SDO calls: read16 and read32 read subindex
// 0 of an object at 2 or 4 bytes, and control writes the controlword at 0x6040. Each helper
// expects a result of 0.
class CanClosedLoopNodes : public pm_test::CanNodeTest {
  protected:
    std::uint16_t read16(std::uint8_t node, std::uint16_t index)
    {
        std::uint16_t v = 0;
        EXPECT_EQ(can_sdo_read2(node, index, 0, &v, 2, 0, ERR_CAN_SDO_CLM_ERROR, "test"), 0);
        return v;
    }
    std::uint32_t read32(std::uint8_t node, std::uint16_t index)
    {
        std::uint32_t v = 0;
        EXPECT_EQ(can_sdo_read2(node, index, 0, &v, 4, 0, ERR_CAN_SDO_CLM_ERROR, "test"), 0);
        return v;
    }
    void control(std::uint8_t node, std::uint16_t word)
    {
        EXPECT_EQ(can_sdo_write2(node, 0x6040, 0, &word, 2, 0, ERR_CAN_SDO_CLM_ERROR, "test"), 0);
    }
};

TEST_F(CanClosedLoopNodes, AmplifierFaultClearsAtTheScriptedReset)
{
    struct Case {
        sim_amp_fault bits;
        int resets_to_clear;
        std::uint16_t statusword;
        std::uint32_t status;
    };
    // Both faults are set in the statusword at 0x6041 and in the status at 0x1002. With
    // resets_to_clear at 0 the fault stays however many resets come, because cleared demands a
    // count above zero.
    const Case cases[] = {
        {sim_amp_fault::statusword, 1, SIM_CAN_AMP_STATUSWORD_FAULT, 0},
        {sim_amp_fault::status, 2, 0, SIM_CAN_AMP_STATUS_FAULT},
        {sim_amp_fault::both, 0, SIM_CAN_AMP_STATUSWORD_FAULT, SIM_CAN_AMP_STATUS_FAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resets_to_clear);
        sim_can_amplifier a(bus, SIM_CAN_AMP_P);
        a.fault(c.bits, c.resets_to_clear);
        EXPECT_EQ(read16(SIM_CAN_AMP_P, 0x6041), SIM_CAN_AMP_STATUSWORD_OK | c.statusword);
        EXPECT_EQ(read32(SIM_CAN_AMP_P, 0x1002), c.status);
        // Each round gives exactly one rising edge of bit 7, so resets() equals the round number.
        // For the second row, the fault still shows after round 1 and is gone from round 2 on.
        for (int reset = 1; reset <= 3; ++reset) {
            // Only the rising edge counts: bit 7 held high is no second reset.
            control(SIM_CAN_AMP_P, 0x008F);
            control(SIM_CAN_AMP_P, 0x008F);
            control(SIM_CAN_AMP_P, 0x000F);
            EXPECT_EQ(a.resets(), reset);
            const bool cleared = c.resets_to_clear > 0 && reset >= c.resets_to_clear;
            EXPECT_EQ(read16(SIM_CAN_AMP_P, 0x6041),
                      SIM_CAN_AMP_STATUSWORD_OK | (cleared ? 0 : c.statusword));
            EXPECT_EQ(read32(SIM_CAN_AMP_P, 0x1002), cleared ? 0 : c.status);
        }
        // All nine controlword writes are logged, the repeated 0x8F included, though only three of
        // them counted as resets.
        EXPECT_EQ(a.controlword_writes(),
                  (std::vector<std::uint16_t>{0x8F, 0x8F, 0x0F, 0x8F, 0x8F, 0x0F, 0x8F, 0x8F, 0x0F}));
        // After bus.reset(), the bridge is added and connected again so that the next row's
        // amplifier has a bus to be reached over.
        bus.reset();
        ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
    }
}

TEST_F(CanClosedLoopNodes, AmplifierSettlingValues)
{
    sim_can_amplifier a(bus, SIM_CAN_AMP_R);
    EXPECT_EQ(read32(SIM_CAN_AMP_R, 0x6067), 10u);
    // The scripted following errors come back in order, and the last one, -3, keeps coming back
    // once the script runs out.
    a.script_following_error({40, 12, -3});
    EXPECT_EQ(static_cast<std::int32_t>(read32(SIM_CAN_AMP_R, 0x60F4)), 40);
    EXPECT_EQ(static_cast<std::int32_t>(read32(SIM_CAN_AMP_R, 0x60F4)), 12);
    EXPECT_EQ(static_cast<std::int32_t>(read32(SIM_CAN_AMP_R, 0x60F4)), -3);
    EXPECT_EQ(static_cast<std::int32_t>(read32(SIM_CAN_AMP_R, 0x60F4)), -3);
    a.set_target_reached(false);
    // Clearing target-reached removes only that bit from the normal statusword.
    EXPECT_EQ(read16(SIM_CAN_AMP_R, 0x6041),
              SIM_CAN_AMP_STATUSWORD_OK & ~SIM_CAN_AMP_STATUSWORD_TARGET_REACHED);
    EXPECT_FALSE(a.closed_loop());
    const std::uint16_t on = SIM_CAN_AMP_LOOP_ON;
    // Writing SIM_CAN_AMP_LOOP_ON to object 0x21D6 switches the amplifier into closed loop.
    ASSERT_EQ(can_sdo_write2(SIM_CAN_AMP_R, 0x21D6, 0, &on, 2, 0, ERR_CAN_SDO_CLM_ERROR, "test"), 0);
    EXPECT_TRUE(a.closed_loop());
}

TEST_F(CanClosedLoopNodes, DmiResetAndHomeCommands)
{
    sim_can_dmi_node dmi(bus);
    std::uint32_t status = 0;
    ASSERT_EQ(can_dmi_read_all_status(&status), 0);
    EXPECT_EQ(status, SIM_CAN_DMI_STATUS_OK);

    dmi.fault();
    dmi.busy_after_reset(3);
    // This call empties the record of sent frames, so the size checked after the reset counts only
    // the reset's own frames.
    sent();
    EXPECT_EQ(can_dmi_reset(), 0);
    // With three busy reads set, the reset sends its command and reads four times before the node
    // reports it is ready.
    EXPECT_EQ(sent().size(), 5u); // the command and four ready reads
    EXPECT_EQ(dmi.status(), SIM_CAN_DMI_STATUS_OK);
    EXPECT_EQ(dmi.resets(), 1);

    dmi.fault(false);
    dmi.busy_after_reset(0);
    EXPECT_EQ(can_dmi_reset(), 0);
    // With fault(false) set and no busy reads, the reset still returns 0 but leaves
    // SIM_CAN_DMI_ERROR set beside SIM_CAN_DMI_STATUS_OK.
    EXPECT_EQ(dmi.status(), SIM_CAN_DMI_STATUS_OK | SIM_CAN_DMI_ERROR);

    std::uint8_t required = 0;
    dmi.require_home(false);
    // With require_home(false), the reset of home-required leaves the flag reading 1. With
    // require_home() it reads 0, and home_clears counts both commands.
    EXPECT_EQ(can_dmi_reset_home_required(), 0);
    EXPECT_EQ(can_dmi_read_home_required(&required), 0);
    EXPECT_EQ(required, 1);
    dmi.require_home();
    EXPECT_EQ(can_dmi_reset_home_required(), 0);
    EXPECT_EQ(can_dmi_read_home_required(&required), 0);
    EXPECT_EQ(required, 0);
    EXPECT_EQ(dmi.home_clears(), 2);
}

} // namespace
