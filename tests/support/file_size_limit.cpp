/*
 * Sets a process file-size cap on construction and lifts it, by passing -1, only when the cap took
 * effect.
 */
#include "tests/support/file_size_limit.h"

#include "platform/process.h"

namespace pm_test {

FileSizeLimit::FileSizeLimit(long long bytes) : active_(pf_limit_file_size(bytes)) {}

FileSizeLimit::~FileSizeLimit()
{
    if (active_)
        pf_limit_file_size(-1);
}

} // namespace pm_test
