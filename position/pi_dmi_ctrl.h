// The position-instrument dispatcher: starts the instrument that the system
// record names, keeps its position and zero offset in the record and answers
// the position in a length unit. It is the only way in to the drivers.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "base/units.h"
#include "config/sysinfo.h"

// Starts the instrument; reset 1 asks the CAN and library drivers for a
// hardware reset. Instruments that start from zero take their first reading
// as the zero offset.
err_code_t pi_dmiCtrl_initDmi(sysinfo_t* si, std::uint8_t reset);
// The position in the unit (11-22, the length codes). The first call starts
// the instrument and answers its start position. A unit or wavelength code
// that the conversion does not know gives ERR_PARAM_OUT_OF_RANGE; *pos is
// HUGE_VAL after every failure.
err_code_t pi_dmiCtrl_readPos(sysinfo_t* si, int unit, double* pos);

namespace pi_dmiCtrl {

// One reading into posInstrPosition, less the zero offset.
err_code_t readPos(sysinfo_t* si);
// posInstrPosition in the unit; HUGE_VAL when no conversion applies.
double convertPos(const sysinfo_t* si, unit_code_t unit);

// The start and reading of each type.
err_code_t initTolvar(sysinfo_t* si);
err_code_t initTdx(sysinfo_t* si);
err_code_t initHeid(sysinfo_t* si);
err_code_t initHbdmi(sysinfo_t* si);
err_code_t initUsded2(sysinfo_t* si, std::uint8_t reset);
err_code_t initTdx77(sysinfo_t* si, std::uint8_t reset);
err_code_t initMetronics(sysinfo_t* si);
err_code_t initVdxTdx77(sysinfo_t* si, std::uint8_t reset);
err_code_t initRenishawStepnet(sysinfo_t* si, std::uint8_t reset);
err_code_t initStepnet(sysinfo_t* si, std::uint8_t reset);

// Raw counts accumulated into posInstrPosition.
err_code_t readPosTolvar(sysinfo_t* si);
err_code_t readPosTdx(sysinfo_t* si);
// Millimetres into posInstrPosition, signed by the wavelength code where the
// instrument is.
err_code_t readPosHeid(sysinfo_t* si);
err_code_t readPosHbdmi(sysinfo_t* si);
err_code_t readPosUsded2(sysinfo_t* si);
err_code_t readPosTdx77(sysinfo_t* si);
err_code_t readPosMetronics(sysinfo_t* si);
err_code_t readPosVdxTdx77(sysinfo_t* si);
err_code_t readRenishawStepnet(sysinfo_t* si);
err_code_t readStepnet(sysinfo_t* si);

} // namespace pi_dmiCtrl
