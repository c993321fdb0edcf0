// What the encoder library stand-in ("SEIDrv32.DLL") answers, and the items
// of its generic control interface (sim/stand_in_control.h); sim_sei_client
// (sim/sei_client.h) sets them with typed calls. Plain C types only: the two
// sides are built as separate modules.
//
// The library is a bus of encoder displays, each at a bus address. Every
// entry answers SIM_SEI_OK on success, otherwise one of the codes below;
// IsInitialized answers 1 or 0. InitializeSEI(address, flags) brings the bus
// up when a display answers at the address, and CloseSEI takes it down; on a
// bus that is not up, an entry for a display answers SIM_SEI_NOT_INITIALISED.
// ED2GetPosition1 gives what the display shows, ED2SetOrigin makes it show 0.
//
// - scenario items, as text: "position.<address>" (a whole number; a display
//   at that address showing the value, a float; at first one display at
//   address 1 showing 0), "initialised" (0 or 1: what IsInitialized answers
//   until the next InitializeSEI or CloseSEI, 0 at first);
// - faults, for the six entries that the USDED2 driver calls (InitializeSEI,
//   IsInitialized, CloseSEI, ResetSEI, ED2SetOrigin, ED2GetPosition1):
//   SIM_FAULT_ABORT_CODE answers its value, SIM_FAULT_TIMEOUT and
//   SIM_FAULT_NAK answer SIM_SEI_TIMEOUT and SIM_SEI_NAK; a faulted
//   IsInitialized answers 0, a faulted InitializeSEI leaves the bus down;
// - the call log, one line per call: "InitializeSEI(1,44) = 0",
//   "ED2GetPosition1(1) = 0" (the address; the position read is not logged).
#pragma once

#include <cstdint>

enum : std::int32_t {
    SIM_SEI_OK = 0,
    SIM_SEI_NOT_INITIALISED = 1,
    // No display answers at the address.
    SIM_SEI_NO_DISPLAY = 2,
    SIM_SEI_TIMEOUT = 3,
    SIM_SEI_NAK = 4,
    // A null result pointer.
    SIM_SEI_BAD_ARGUMENT = 5,
};
