// File lookup, file tests, copies, echoing a text file and the size-limited log.
#pragma once

#include "base/errors.h"
#include "platform/text_encoding.h"

// Resolves a file name: a name fixed by the host's rules (absolute, or
// naming the current directory) only as given; any other in the current
// directory, then in the configuration directory. The found path stays valid
// until the next call. ERR_CANT_READ_FILE when there is no such regular file
// (or the name is null or empty), ERR_CANT_OPEN_FILE for a relative name
// without a configuration directory, ERR_NO_MEM.
err_code_t u_find_file(const char* name, char** found);
// Low byte 1 when the path (narrow or wide, see pf_name_t) names an existing
// regular file, else 0; the bits above carry the path's file-type bits (mask
// 0xF000). A wide name that is not well-formed names nothing.
int u_is_file(const pf_name_t& name);
// Copies a file over an existing destination. ERR_CANT_WRITE_FILE on failure.
err_code_t u_copy_file(const char* from, const char* to);
// Prints each line of a text file through the print hook, after prefix;
// stops at the end or at a line without a line end (or longer than 510).
void u_echo_file(const char* path, const char* prefix);
// Appends text to a log kept below limit bytes: a log that reached the
// limit first loses its oldest lines down to about keep bytes. limit 0
// never trims; a negative limit writes nothing. ERR_FILE_IO,
// ERR_CANT_CREATE_FILE or ERR_CANT_WRITE_FILE on failure.
err_code_t u_log_to_file(const char* path, const char* text, int limit, int keep);
