// The Z encoder (position-instrument type 6): the motion controller's axis
// labelled 'A', read through the motion driver table. Its position is kept
// in millimetres.
#pragma once

#include "base/errors.h"

struct sysinfo_t;

namespace pi_dmiCtrl {

// Homes the encoder axis when its home type asks for it.
err_code_t initZEncoder(sysinfo_t* si);
// The axis position into posInstrPosition.
err_code_t readPosZEncoder(sysinfo_t* si);

} // namespace pi_dmiCtrl
