// The system calibration file: reading it into one of the four per-system
// records, and writing a record back.
#pragma once

#include "base/errors.h"
#include "base/hooks.h"

// Reads into sysinfo[index]: the file named by text (null or empty: the
// per-machine file of the record's calUnit), one statement when text starts
// with '+', or only a reset for "+DEFAULTS".
err_code_t sb_readCal(int index, const char* text);
// count 1 and index 0 when the per-machine file of unit 1 is found, else 0
// and -1; the result is the lookup's.
err_code_t sb_find_systems(int* count, int* index);

// Writes sysinfo[index] to the file named target (null or empty: the
// per-machine file in the configuration directory). The target is replaced
// only when the whole file was written.
err_code_t sb_writeCal(int index, const char* target);
// One message of the current write through the print hook.
void sb_write_error(const char* format, ...) U_PRINTF_FORMAT(1, 2);
