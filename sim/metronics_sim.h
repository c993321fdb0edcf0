// A Metronics digital read-out on a serial line: "KEY 1" ended by LF asks
// for the display, which comes back as a text line ended by CR LF (for
// example "-0.5000 in" or "12.5 mm").
#pragma once

#include "sim/text_readout_sim.h"

class sim_metronics : public sim_text_readout {
  public:
    sim_metronics();
};
