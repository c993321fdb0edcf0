// The wave monitor's reply reader after the first byte, over any source of
// reply bytes, so that the port and the fuzz target read replies alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/errors.h"

struct arr_u1_t;

// Reads up to n further reply bytes into `into`; gives how many arrived
// before the line fell silent.
using wm_byte_source_t = std::function<std::size_t(std::uint8_t* into, std::size_t n)>;

// The largest reply that a count announced by the monitor may ask for.
constexpr std::int64_t WM_MAX_REPLY_BYTES = 1 << 20;

// The reply of the kind whose first byte has arrived, into the buffer. On a
// failure the explanation says what went wrong (empty when the code alone
// does) and the buffer is left for the caller to release.
err_code_t wm_parse_reply(std::uint8_t first, const wm_byte_source_t& next, arr_u1_t* buffer, int respLen,
                          int elemSize, int kind, std::string* explanation);
