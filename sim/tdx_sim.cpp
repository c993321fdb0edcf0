/*
 * Puts the TDX simulation on an LF-framed serial device. An "R?" frame answers from the status
 * script when it contains ",G" and from the count script otherwise. "*CLS", "*RST" and "WR" frames
 * get an empty answer.
 */
#include "sim/tdx_sim.h"

sim_tdx::sim_tdx() : device_(sim_serial_device::line_framing("\n"), "")
{
    device_.on("R?", [this](std::string_view frame) {
        return (frame.find(",G") != std::string_view::npos ? status_ : counts_).next_line("\n");
    });
    for (const char* silent : {"*CLS", "*RST", "WR"})
        device_.on(silent, [](std::string_view) { return std::string(); });
}

void sim_tdx::attach(sim_serial_line& line) { device_.attach(line); }

void sim_tdx::fault(const std::string& command, sim_serial_device::Fault kind, int calls, std::size_t bytes)
{
    device_.fault(command, kind, calls, bytes);
}
