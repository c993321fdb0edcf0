#include "sim/heid_sim.h"

namespace {

// Every byte is a frame of its own; only STX is a request.
sim_serial_device::Framing byte_framing()
{
    sim_serial_device::Framing f;
    f.frame_length = [](std::string_view pending) -> std::size_t { return pending.empty() ? 0 : 1; };
    f.command = [](std::string_view frame) { return std::string(frame); };
    return f;
}

} // namespace

sim_heid::sim_heid() : sim_text_readout(byte_framing(), "\x02", "+0000.0000") {}
