// Readers of the next token of a line, with range checks and a ready-made
// message for the user. The three share one tokenizer position per thread:
// a null text goes on with the previous one. Null delimiters mean blank and
// tab. A message buffer holds U_PARSE_MSG_SIZE bytes.
#pragma once

#include <cstddef>

constexpr std::size_t U_PARSE_MSG_SIZE = 256;

// The next token as a base-10 int in [min, max] (INT_MIN or INT_MAX leave
// that side open). On failure value is INT_MAX and message says why.
bool u_parse_int(char* text, const char* delims, const char* label, int min, int max, char* message,
                 int* value);
// The same for a double; -HUGE_VAL or HUGE_VAL leave a side open, and a
// failure leaves HUGE_VAL.
bool u_parse_double(char* text, const char* delims, const char* label, double min, double max, char* message,
                    double* value);
// The next token, of at most n characters (n >= 2), copied into dest
// (n + 1 bytes).
bool u_parse_string(char* text, const char* delims, const char* label, int n, char* message, char* dest);
