#include "tests/support/stdin_feed.h"

#include <cstdio>

namespace pm_test {

namespace {

#ifdef _WIN32
constexpr const char* null_device = "NUL";
#else
constexpr const char* null_device = "/dev/null";
#endif

} // namespace

StdinFeed::StdinFeed(const std::string& bytes)
{
    std::string path = dir_.write("stdin.txt", bytes);
    if (std::freopen(path.c_str(), "r", stdin) == nullptr)
        ADD_FAILURE() << "cannot feed the standard input from " << path;
}

// The feed file must be closed before the directory goes, and stdin must
// stay a valid stream for whatever runs after the test.
StdinFeed::~StdinFeed() { std::freopen(null_device, "r", stdin); }

} // namespace pm_test
