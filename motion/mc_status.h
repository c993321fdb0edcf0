// Axis status texts, the status table written to a stream and the dump of
// the axis records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/errors.h"
#include "motion/mc_info.h"

// Axis error words that the drivers act on.
enum mc_err : std::uint16_t {
    MC_ERR_NO_ERROR = 0,
    MC_ERR_LIMIT_SIGNAL = 18,
};

// The text of an axis status; status 5 (invalid move) is told by the axis error.
const char* mc_status_str(std::uint16_t status, int error);
// One line per active axis: label, status, short status text and error.
err_code_t mc_show_status(mc_info_t* rec, std::FILE* out);
// Prints every axis record through the print hook.
void mc_dump_axes(mc_info_t* rec);
