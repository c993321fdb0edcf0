// The USDED2 encoder display (position-instrument type 7), reached through
// the encoder library "SEIDrv32.DLL". The display's bus address is the last
// character of posInstrDevice, a digit; posInstrHandle stays -1 for this
// type. The library, once loaded, stays loaded.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// The system's file name of the encoder library.
inline constexpr const char* USDED2_LIBRARY = "SEIDrv32.DLL";

bool usded2_lib_loaded();
// Loads the library and binds its nine entries; a library without one of
// them is released again.
err_code_t usded2_load_lib(sysinfo_t* si);
err_code_t usded2_unload_lib();

// Initialises the bus (loading the library first when needed); reset 1
// resets an initialised bus before.
err_code_t pi_usded2_open(sysinfo_t* si, std::uint8_t reset);
err_code_t pi_usded2_reset(sysinfo_t* si);
// Sets the display's origin to its present position.
err_code_t pi_usded2_zero(sysinfo_t* si);
// The display's position as it shows it; HUGE_VAL unless read.
err_code_t pi_usded2_pos(sysinfo_t* si, double* value);
void pi_usded2_close(sysinfo_t* si);
