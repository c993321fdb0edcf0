// The temperature controller's answer after its first byte, over any
// source of bytes, so that the port and the fuzz target read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/errors.h"

struct temp_port_t {
    // The next byte under the port's own time-out; false when none came.
    std::function<bool(std::uint8_t* byte)> read;
    // Sends a message whole; false when it did not go out.
    std::function<bool(const char* bytes, std::size_t n)> send;
};

// The answer of the kind into the reply (at least TEMP_STR_MAX_LEN bytes),
// each failure printed as the reader's own.
err_code_t temp_parse_reply(std::uint8_t first, const temp_port_t& port, char* reply, int respType);

// The block check character: the exclusive OR of the bytes.
std::uint8_t temp_bcc(const char* bytes, std::size_t n);
