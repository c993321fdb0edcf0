// The TDX read-out's exchange as its driver speaks it: the device clear and
// reset, the status query and the reply lines.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/sysinfo.h"

// A reply holds at most this many bytes, its line feed included.
constexpr int TDX_REPLY_MAX = 96;

err_code_t tdx_clear_reset(sysinfo_t* si);
// Sends the status query and maps the word; an overflow is also cleared on
// the device.
err_code_t tdx_read_status(sysinfo_t* si, int* status);
// One reply line, as a number.
err_code_t tdx_read_reply(sysinfo_t* si, std::int32_t* value);
// The status code of a status word; the first matching row of the table
// wins.
int tdx_status_of_word(std::int32_t word);
// The number that a reply text starts with (atoi's reading, limited to the
// 32-bit range).
std::int32_t tdx_reply_value(const char* text);
