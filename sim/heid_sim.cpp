#include "sim/heid_sim.h"

namespace {

constexpr char stx = 0x02;

// Every byte is a frame of its own; only STX is a request.
sim_serial_device::Framing stx_framing()
{
    sim_serial_device::Framing f;
    f.frame_length = [](std::string_view pending) -> std::size_t { return pending.empty() ? 0 : 1; };
    f.command = [](std::string_view frame) { return std::string(frame); };
    return f;
}

} // namespace

sim_heid::sim_heid() : device_(stx_framing(), "")
{
    device_.on(std::string(1, stx), [this](std::string_view) { return values_.next_line("\r\n"); });
}

void sim_heid::attach(sim_serial_line& line) { device_.attach(line); }

void sim_heid::fault(sim_serial_device::Fault kind, int calls, std::size_t bytes)
{
    device_.fault(std::string(1, stx), kind, calls, bytes);
}
