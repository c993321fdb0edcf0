// Small questions on the console: each prompt shows the current value
// through the caller's printf-style format (when not null), reads one line
// from the standard input and either takes a new value from it (true) or
// keeps the old one (false). An empty line or the end of input keeps it.
#pragma once

#include <cstdint>

bool prompt_double(const char* format, double* value);
// The format receives the value widened to double.
bool prompt_float(const char* format, float* value);
bool prompt_int(const char* format, int* value);
// Read as an int; the value becomes the low 16 bits of the answer.
bool prompt_short(const char* format, std::int16_t* value);
// Shown as 'y' or 'n' (a character argument). An answer beginning with
// y/Y or 1 means yes, n/N or 0 no; any other keeps the value.
bool prompt_yes_no(const char* format, bool* value);
// Shows the current text; keeps at most n - 1 characters of the answer.
bool prompt_string(const char* format, char* text, int n);
