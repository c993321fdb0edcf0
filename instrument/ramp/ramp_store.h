// The ramp writers' way to a finished file: through the library's one writer
// of users' files, with its stages in the ramp files' error codes.
#pragma once

#include <cstdio>
#include <functional>

#include "base/errors.h"

// Writes a file through fill, which gets an empty stream open for binary
// writing and returns 0 or its error. An existing file keeps its content
// unless the whole write succeeds. Returns fill's error, ERR_CANT_WRITE_FILE
// when the output cannot be written or closed, create_error when the file
// cannot be made or put in place.
err_code_t rr_store_file(const char* path, err_code_t create_error,
                         const std::function<err_code_t(std::FILE*)>& fill);
