// A connected bridge stand-in carrying the amplifiers of five closed-loop
// axes and the DMI node, and a motion record whose axes 0 to 4 have the
// roles X, Y, Z, P and R and run CAN closed loops.
#pragma once

#include <cstdint>

#include "motion/mc_info.h"
#include "sim/can_closed_loop_nodes.h"
#include "tests/can/can_node_fixture.h"

namespace pm_test {

class CclTest : public CanNodeTest {
  protected:
    void SetUp() override
    {
        CanNodeTest::SetUp();
        mci.x_axis = 0;
        mci.y_axis = 1;
        mci.z_axis = 2;
        mci.p_axis = 3;
        mci.r_axis = 4;
        mci.t_axis = MC_AXIS_NOT_FOUND;
        for (std::uint16_t i = 0; i < 5; ++i) {
            mci.axis[i].can_closed_loop = 1;
            mci.axis[i].home_ok = 1;
        }
        sent();
    }

    sim_can_amplifier& amp(std::uint8_t node) { return *nodes.amplifier(node); }

    sim_can_closed_loop nodes{bus};
    mc_info_t mci{};
};

} // namespace pm_test
