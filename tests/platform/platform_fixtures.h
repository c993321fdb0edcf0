// Helpers of the platform tests: a library thread that runs a lambda, and
// the helper program that plays another process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/events.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace pm_test {

// A thread started through pf_thread_start; joined, without a bound, when
// the object goes.
class LibThread {
  public:
    explicit LibThread(std::function<unsigned()> body, std::size_t stack_size = 0) : body_(std::move(body))
    {
        EXPECT_TRUE(pf_thread_start(&thread_, run, this, stack_size, "platform test", 0));
    }
    ~LibThread()
    {
        pf_thread_join(thread_, PF_WAIT_FOREVER);
        pf_thread_close(thread_);
    }
    LibThread(const LibThread&) = delete;
    LibThread& operator=(const LibThread&) = delete;
    pf_thread_t handle() const { return thread_; }

  private:
    static unsigned run(void* self) { return static_cast<LibThread*>(self)->body_(); }
    std::function<unsigned()> body_;
    pf_thread_t thread_ = 0;
};

// The helper program beside the test program.
inline std::string child_program()
{
    return (std::filesystem::path(pf_executable_path()).parent_path() / PM_CHILD_PROGRAM).string();
}

} // namespace pm_test
