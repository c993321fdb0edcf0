/*
 * Builds the text read-out with LF-ended commands, the "KEY" command, and "0.0000 mm" as its
 * display.
 */
#include "sim/metronics_sim.h"

sim_metronics::sim_metronics() : sim_text_readout(sim_serial_device::line_framing("\n"), "KEY", "0.0000 mm")
{
}
