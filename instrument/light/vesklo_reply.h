// The reply readers of the light-level units, over any source of reply
// bytes, so that the serial dialogue and the fuzz target read alike.
#pragma once

#include <functional>

#include "base/errors.h"

// Gives the next reply byte; false when none arrived in time.
using vesk_byte_source_t = std::function<bool(char* byte)>;

// Line buffers of the two kinds: a longer line is a bad reply.
constexpr int VESK_KIND1_LINE = 16;
constexpr int VESK_KIND2_LINE = 100;

// 0 or ERR_LLC_INSTR_COMM; the value is set only from a good value line.
err_code_t vesk_kind1_parse(const char* command, const vesk_byte_source_t& next, int* value);
err_code_t vesk_kind2_parse(const char* command, const vesk_byte_source_t& next, int* value);
