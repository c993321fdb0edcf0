// How the Pellomar program reports a failure: its name on one line, then
// "ERROR: " and the text on the next, on the standard error stream.
#pragma once

#include "base/hooks.h" // U_PRINTF_FORMAT

// The program's name as it appears in its messages.
inline constexpr const char* PELLOMAR_NAME = "Pellomar";

// Prints the program name line, "ERROR: " and the formatted text (which brings
// its own line end). The format is always one of the program's own texts;
// names and cells from outside go in as arguments.
void tool_error(const char* format, ...) U_PRINTF_FORMAT(1, 2);
