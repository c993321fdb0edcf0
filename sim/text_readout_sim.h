// A read-out on a serial line that answers one request with its display as
// a text line ended by CR LF, from a script. Every request is logged as it
// arrived; faults of the serial-device base replace answers (silence,
// garbage, a reply cut short), and trailing bytes can follow one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/readout_script.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_text_readout {
  public:
    // Frames carrying the command are requests; standing is the display
    // until a script says otherwise.
    sim_text_readout(sim_serial_device::Framing framing, std::string command, std::string standing);
    // Answers on the line's responder from now on.
    void attach(sim_serial_line& line);

    // The display texts, without their line end.
    sim_reply_script& display() { return display_; }
    // The next `calls` requests get the fault.
    void fault(sim_serial_device::Fault kind, int calls = 1, std::size_t bytes = 0);

    // Every request received, in order: the newest within the bound, from
    // the one numbered `since` on, and the number of the next in `end` (as
    // sim_serial_device::log).
    std::vector<std::string> log(std::size_t since = 0, std::size_t* end = nullptr) const
    {
        return device_.log(since, end);
    }

  private:
    sim_serial_device device_;
    std::string command_;
    sim_reply_script display_;
};
