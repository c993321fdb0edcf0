// A handle of the system that is closed when its owner goes.
#pragma once

#include <windows.h>

class pf_owned_handle {
  public:
    pf_owned_handle() = default;
    explicit pf_owned_handle(HANDLE handle) : handle_(handle) {}
    pf_owned_handle(const pf_owned_handle&) = delete;
    pf_owned_handle& operator=(const pf_owned_handle&) = delete;
    ~pf_owned_handle() { close(); }

    HANDLE get() const { return handle_; }
    void reset(HANDLE handle)
    {
        close();
        handle_ = handle;
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Closes it now; false when the system reports a failure. The handle is
    // given up either way.
    bool close()
    {
        if (!valid())
            return true;
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
