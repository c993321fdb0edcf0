// A Heidenhain counter on a serial line: every STX (0x02) asks for the
// value, which comes back as a text line ended by CR LF (for example
// "+  1.5" or "-0012.5"). Other bytes are ignored.
#pragma once

#include "sim/text_readout_sim.h"

class sim_heid : public sim_text_readout {
  public:
    sim_heid();
};
