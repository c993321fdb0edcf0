// The test's and host's side of the encoder library stand-in
// ("SEIDrv32.DLL"), which the USDED2 driver loads: the generic control
// (scenario, faults, hidden entries, call log) with typed setters for the
// bus's displays (sim/sei_control.h says what the library answers).
//
// While the client lives, bindings bind through the stand-in resolver, so
// that hidden entries are missing for them. Reset, or the client's end,
// brings back the library just loaded: one display at address 1 showing 0,
// the bus down, no fault, an empty log.
//
// A USDED2 instrument whose posInstrDevice ends in the digit d reads the
// display at address d: the driver's reading is the float that the display
// shows, widened to a double, which the dispatcher takes as millimetres, less
// what the display showed when the instrument was started.
#pragma once

#include <cstdint>

#include "base/entry_table.h"
#include "sim/sei_control.h"
#include "sim/stand_in_client.h"

class sim_sei_client : public sim_stand_in_client {
  public:
    sim_sei_client();
    ~sim_sei_client();

    // A display at the bus address (0 or more) showing `position` from now
    // on, until the next set or ED2SetOrigin; a new address adds a display.
    bool set_position(std::int32_t address, float position);
    // What IsInitialized answers until the next InitializeSEI or CloseSEI.
    bool set_initialised(bool initialised);

    // log(), of the base, gives the calls in order, one line each:
    // "InitializeSEI(1,44) = 0", "IsInitialized() = 1",
    // "ED2GetPosition1(1) = 0", "CloseSEI() = 0".

  private:
    sim_stand_in_resolving resolving_;
};
