// A Heidenhain counter on a serial line: every STX (0x02) asks for the
// value, which comes back as a text line ended by CR LF, from a script
// (for example "+  1.5" or "-0012.5"). Other bytes are ignored. Every STX
// is logged; faults replace answers (silence, garbage, a reply cut short),
// and trailing bytes can follow one.
#pragma once

#include <string>
#include <vector>

#include "sim/readout_script.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_heid {
  public:
    sim_heid();
    void attach(sim_serial_line& line);

    // The value texts, without their line end.
    sim_reply_script& values() { return values_; }
    // The next `calls` queries get the fault.
    void fault(sim_serial_device::Fault kind, int calls = 1, std::size_t bytes = 0);

    // Every request received.
    std::vector<std::string> log() const { return device_.log(); }

  private:
    sim_serial_device device_;
    sim_reply_script values_{"+0000.0000"};
};
