// A Metronics digital read-out on a serial line: "KEY 1" ended by LF asks
// for the display, which comes back as a text line ended by CR LF, from a
// script (for example "-0.5000 in" or "12.5 mm"). Every command is logged
// as it arrived; faults replace answers (silence, garbage, a reply cut
// short), and trailing bytes can follow one.
#pragma once

#include <string>
#include <vector>

#include "sim/readout_script.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_metronics {
  public:
    sim_metronics();
    void attach(sim_serial_line& line);

    // The display texts, without their line end.
    sim_reply_script& display() { return display_; }
    // The next `calls` queries get the fault.
    void fault(sim_serial_device::Fault kind, int calls = 1, std::size_t bytes = 0);

    // Every command received, its LF included.
    std::vector<std::string> log() const { return device_.log(); }

  private:
    sim_serial_device device_;
    sim_reply_script display_{"0.0000 mm"};
};
