/*
 * Wraps a serial device that uses the caller's framing and has no default answer. Frames carrying
 * command_ get the next display script line, ended by CR LF, and every fault targets that command.
 */
#include "sim/text_readout_sim.h"

sim_text_readout::sim_text_readout(sim_serial_device::Framing framing, std::string command,
                                   std::string standing)
    : device_(std::move(framing), ""), command_(std::move(command)), display_(std::move(standing))
{
    device_.on(command_, [this](std::string_view) { return display_.next_line("\r\n"); });
}

void sim_text_readout::attach(sim_serial_line& line) { device_.attach(line); }

void sim_text_readout::fault(sim_serial_device::Fault kind, int calls, std::size_t bytes)
{
    device_.fault(command_, kind, calls, bytes);
}
