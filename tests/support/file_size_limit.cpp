#include "tests/support/file_size_limit.h"

#if defined(__unix__) || defined(__APPLE__)
#include <csignal>
#include <sys/resource.h>
#define PM_HAVE_RLIMIT_FSIZE 1
#endif

namespace pm_test {

#if PM_HAVE_RLIMIT_FSIZE

namespace {
void (*saved_handler)(int) = SIG_DFL;
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    saved_soft_ = limit.rlim_cur;
    saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!active_)
        std::signal(SIGXFSZ, saved_handler);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!active_)
        return;
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_soft_);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, saved_handler);
}

#else

FileSizeLimit::FileSizeLimit(long long) {}
FileSizeLimit::~FileSizeLimit() {}

#endif

} // namespace pm_test
