// How the node simulators of the sim library bring their node onto the
// simulated bus, so that the bridge's library finds it there.
#pragma once

#include <cstdint>
#include <string>

#include "sim/can_bus_client.h"

inline void sim_can_put_on_bus(sim_can_bus& bus, std::uint8_t node)
{
    bus.set(("node." + std::to_string(node) + ".present").c_str(), "1");
}
