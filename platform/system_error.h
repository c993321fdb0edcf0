// The host's own texts for its error numbers.
#pragma once

#include <string>

// The host's message for an error number (errno on POSIX, a system error
// code on Windows); false when the host has no text for it.
bool pf_system_error_text(int code, std::string& text);
