// The owner of an open stream: closes it on every way out of a scope.
#pragma once

#include <cstdio>

class u_file_stream {
  public:
    explicit u_file_stream(std::FILE* f = nullptr) : f_(f) {}
    ~u_file_stream() { reset(); }
    u_file_stream(const u_file_stream&) = delete;
    u_file_stream& operator=(const u_file_stream&) = delete;

    std::FILE* get() const { return f_; }
    // Closes the stream held, if any, and holds f instead.
    void reset(std::FILE* f = nullptr)
    {
        if (f_ != nullptr)
            std::fclose(f_);
        f_ = f;
    }
    // Closes the stream now; false when its last writes could not be
    // completed. A stream closed by the owner's end is not checked.
    bool close()
    {
        std::FILE* f = f_;
        f_ = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }

  private:
    std::FILE* f_;
};
