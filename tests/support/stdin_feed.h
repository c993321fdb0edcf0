// Feeds the standard input from a string while the object lives, so tests
// can answer console prompts.
#pragma once

#include <string>

#include "tests/support/support.h"

namespace pm_test {

class StdinFeed {
  public:
    explicit StdinFeed(const std::string& bytes);
    // Leaves the standard input on the null device, at its end.
    ~StdinFeed();
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

  private:
    TempDir dir_;
};

} // namespace pm_test
