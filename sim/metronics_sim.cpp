#include "sim/metronics_sim.h"

sim_metronics::sim_metronics() : device_(sim_serial_device::line_framing("\n"), "")
{
    device_.on("KEY", [this](std::string_view) { return display_.next_line("\r\n"); });
}

void sim_metronics::attach(sim_serial_line& line) { device_.attach(line); }

void sim_metronics::fault(sim_serial_device::Fault kind, int calls, std::size_t bytes)
{
    device_.fault("KEY", kind, calls, bytes);
}
