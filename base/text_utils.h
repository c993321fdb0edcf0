// Byte-order reversal, loose keyword comparison and system error texts.
#pragma once

// Reverses the n bytes of the value in place; n is 2, 4 or 8. Any other n
// is a programming fault: it is printed and the process aborts.
void u_swap_bytes(void* value, int n);
// Removes, in place, the white space that is not between double quotes.
// Returns the number of characters removed.
int u_strip_unquoted_blanks(char* text);
// -1, 0 or 1 as strcmp on unsigned bytes, after both texts lose their
// unquoted white space and are upper-cased; a ':' in a counts as a blank.
int strxcmp(const char* a, const char* b);
// The host's text for a system error number in a buffer of 512 bytes, cut
// at its first line end; "System error code 0x%8.8X" when the host has none.
char* u_system_error_text(int code, char* buffer);
// The same text and a line end through the print hook.
void u_print_system_error(int code);
