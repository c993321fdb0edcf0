// Caps the size of the files that the test process may write, so that a write
// fails part-way on any host and under any user (root included).
#pragma once

namespace pm_test {

class FileSizeLimit {
  public:
    // Writes that would take a file beyond `bytes` fail (instead of raising a signal).
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False where the host offers no such limit; the test should then skip.
    bool active() const { return active_; }

  private:
    bool active_ = false;
};

} // namespace pm_test
