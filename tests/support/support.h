// Fixtures shared by the tests: a temporary directory, a capture of the print
// hook, counting allocation hooks, a count of the idle hook's calls and the
// virtual clock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace pm_test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The path of a name inside the directory, as a string.
    std::string file(const std::string& name) const;
    // Writes bytes to a file inside the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::string& path);
// A string of the given byte values, for lines that carry control bytes.
std::string bytes(std::initializer_list<int> list);
// The C runtime's descriptor behind a stream.
int stream_descriptor(std::FILE* stream);

// Routes gl_PrintHook into a string while the object lives. Other threads
// may print meanwhile.
class PrintCapture {
  public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;
    // What was printed so far, as a copy.
    std::string text() const;
    // Waits until what was printed holds the piece; false when it does not
    // within the time-out, counted on the library's clock.
    bool wait_for(const std::string& piece, long long timeout_ms) const;
    void clear();
};

// Installs counting allocation hooks while the object lives. With a budget,
// every allocation after the first `budget` ones fails.
class CountingAllocator {
  public:
    CountingAllocator();
    ~CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
    void fail_after(long budget);
    long allocations() const;
    long frees() const;
    long live_blocks() const;
};

// Runs the library on the virtual clock while the object lives. In the
// automatic mode time jumps to the next deadline once every thread of the
// test and of the library is blocked; in the manual mode only advance_ms
// moves it, after await_waiters has seen the threads reach their waits.
class VirtualClock {
  public:
    explicit VirtualClock(long long start_wall_usec = 1700000000LL * 1000000,
                          pf_virtual_clock_mode_t mode = PF_VIRTUAL_CLOCK_AUTO);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
    void advance_ms(long long ms);
    // Blocks until count waits are blocked; fails the test when they never are.
    void await_waiters(int count);
};

// Counts the host idle hook's calls while the object lives, from zero.
class IdleCount {
  public:
    IdleCount();
    ~IdleCount();
    IdleCount(const IdleCount&) = delete;
    IdleCount& operator=(const IdleCount&) = delete;
    int calls() const;
    void clear();

  private:
    void (*saved_)();
};

// A name in the system's wide form: the byte-order mark 0xFEFF, then the
// path as little-endian UTF-16 units, then a 0 unit.
std::string wide_name(const std::string& utf8_path);

// Works in another directory for the life of the object.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(saved_); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::filesystem::path saved_;
};

// A heap block holding exactly the C string text and its terminator, so that
// a read past the terminator is one past the block.
std::unique_ptr<char[]> heap_string(const char* text);

} // namespace pm_test

// Skips the running test, with the reason, on a host where the serial line cannot be made.
#define PM_SKIP_WITHOUT_LINE(line)                                                                           \
    do {                                                                                                     \
        if (!(line).unsupported().empty())                                                                   \
            GTEST_SKIP() << (line).unsupported();                                                            \
    } while (0)
