// The one place where the ramp writers put a finished file in place.
#pragma once

#include <cstdio>
#include <functional>

#include "base/errors.h"

// Writes a file through fill, which gets a stream open for binary writing and
// returns 0 or its error. A regular file is replaced only once fill succeeded
// and the stream was closed; until then it keeps its old content. Returns
// create_error when the file cannot be made, ERR_CANT_WRITE_FILE when the
// finished stream cannot be closed or put in place, else fill's result.
err_code_t rr_store_file(const char* path, err_code_t create_error,
                         const std::function<err_code_t(std::FILE*)>& fill);
