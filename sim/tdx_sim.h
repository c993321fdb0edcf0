// A TDX interferometer on a serial line: commands end with LF; "R? 1,M"
// answers the count and "R? 1,G" the status word, each as a decimal line
// ended by LF, from scripts; "*CLS", "*RST" and the overflow clear
// "WR 1,A,#H8" answer nothing. Every command is logged as it arrived;
// faults of the serial-device base replace answers (silence, garbage, a
// reply cut short), and trailing bytes can follow one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/readout_script.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_tdx {
  public:
    sim_tdx();
    // Answers on the line's responder from now on.
    void attach(sim_serial_line& line);

    // Answer texts for the count and the status queries.
    sim_reply_script& counts() { return counts_; }
    sim_reply_script& status() { return status_; }
    // The next `calls` queries of the kind ("R?", "*CLS", ...; "*": any)
    // get the fault.
    void fault(const std::string& command, sim_serial_device::Fault kind, int calls = 1,
               std::size_t bytes = 0);

    // Every command received, its LF included, in order: the newest within
    // the bound, from the one numbered `since` on, and the number of the
    // next in `end` (as sim_serial_device::log).
    std::vector<std::string> log(std::size_t since = 0, std::size_t* end = nullptr) const
    {
        return device_.log(since, end);
    }

  private:
    sim_serial_device device_;
    sim_reply_script counts_{"0"};
    sim_reply_script status_{"0"};
};
