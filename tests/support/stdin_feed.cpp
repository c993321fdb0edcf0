#include "tests/support/stdin_feed.h"

#include "platform/files.h"

namespace pm_test {

StdinFeed::StdinFeed(const std::string& bytes)
{
    std::string path = dir_.write("stdin.txt", bytes);
    if (!pf_redirect_stdin(path.c_str()))
        ADD_FAILURE() << "cannot feed the standard input from " << path;
}

// The feed file must be closed before the directory goes, and stdin must
// stay a valid stream for whatever runs after the test.
StdinFeed::~StdinFeed() { pf_redirect_stdin(nullptr); }

} // namespace pm_test
