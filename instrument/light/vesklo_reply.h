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
// The bytes a kind-1 line may span, from its first byte to the LF that ends
// it: the kept characters, what is dropped after the first CR or LF, and the
// LF. The unit's lines are 15 characters and CR LF at most; a line still
// without its LF past this is a bad reply, so a unit that never ends a
// line, or streams, cannot hold the reader.
constexpr int VESK_KIND1_LINE_BYTES = 2 * VESK_KIND1_LINE;

// 0 or ERR_LLC_INSTR_COMM; the value is set only from a good value line.
err_code_t vesk_kind1_parse(const char* command, const vesk_byte_source_t& next, int* value);
err_code_t vesk_kind2_parse(const char* command, const vesk_byte_source_t& next, int* value);
