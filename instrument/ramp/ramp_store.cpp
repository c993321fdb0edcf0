/*
 * Passes the ramp writer's fill to the shared file writer and maps the writer's result onto the
 * ramp error codes.
 */
#include "instrument/ramp/ramp_store.h"

#include "base/file_writer.h"

err_code_t rr_store_file(const char* path, err_code_t create_error,
                         const std::function<err_code_t(std::FILE*)>& fill)
{
    // A null or empty path returns create_error before the writer is called.
    if (path == nullptr || path[0] == '\0')
        return create_error;
    fw_result_t written = fw_write_file(path, "~rr", [&](std::FILE* stream) { return fill(stream); });
    return fw_result_code(written, create_error);
}
