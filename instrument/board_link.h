// The serial link of an instrument board (YQKL, KLV, KEZ, WGA) as a host
// application holds it: the record's instrLink, SIO_CLOSED when not open.
// The switch-on (inst_on) opens it, and inst_off gives it back on most
// boards, but not always: YQKL's off sequence leaves it open, and so do a
// failed YQKL or WGA switch-on and a KEZ switch-off that fails at the
// shutter. The record's reset (sb_init_sysinfo) keeps the handle as it is.
// So after inst_off, or a failed inst_on, a link still open (instrLink not
// SIO_CLOSED) is the host's to close with ur_closeKX; otherwise the port
// stays held until the process ends.
#pragma once

#include "base/errors.h"
#include "base/serial.h"

struct sysinfo_t;

// Opens the port that instrComm names into instrLink at the board's
// settings and registers it with the device multiplexer; ERR_KX_COMM when
// any step fails, and the port is then not open. A link still open must be
// closed first.
err_code_t ur_initKX(sysinfo_t* si);
// Takes the link off the device multiplexer and closes its port; *link is
// SIO_CLOSED afterwards. ERR_INVALID_PARAM for a link that is not open; a
// multiplexer that cannot let it go returns its error and keeps it open.
err_code_t ur_closeKX(sio_handle_t* link);
