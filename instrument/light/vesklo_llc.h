// The Vesklo system's external light-level units on a serial line: kind 1
// (KRV55) and kind 2 (KRV55_B), their short ASCII dialogues and the start-up
// and level setting that the Pardo board's operations call.
//
// The dialogues leave the message to veskInitLLC and veskSetLLC, as the
// serial layer's send and read do to their callers.
#pragma once

#include "base/errors.h"

struct sysinfo_t;

err_code_t veskInitLLC(sysinfo_t* si);
// An err_code_t, or the Pardo register layer's status 256 while that layer
// is not initialised (and then nothing is sent).
err_code_t veskSetLLC(sysinfo_t* si, int level);

err_code_t llc_kind1_open(sysinfo_t* si);
err_code_t llc_kind1_close(sysinfo_t* si);
err_code_t llc_kind1_handshake(sysinfo_t* si);
err_code_t llc_kind1_write(sysinfo_t* si, const char* command);
err_code_t llc_kind1_read_reply(sysinfo_t* si, const char* command, int* value);

err_code_t llc_kind2_open(sysinfo_t* si);
err_code_t llc_kind2_close(sysinfo_t* si);
err_code_t llc_kind2_handshake(sysinfo_t* si);
err_code_t llc_kind2_write(sysinfo_t* si, const char* command);
err_code_t llc_kind2_read_reply(sysinfo_t* si, const char* command, int* value);
