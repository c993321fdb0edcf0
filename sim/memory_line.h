// A serial line inside the process: the library opens it by its name with
// pf_serial_open, as it would open a port, and a simulated device plays the
// far end. It serves where the host cannot make a pseudo-terminal, and for
// tests that need bytes to be there the moment they are sent. Lines are
// found through sim_serial_provider, which sim_serial_line installs as the
// platform's serial provider.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/events.h"
#include "platform/serial.h"

class sim_memory_line : public pf_serial_line {
  public:
    sim_memory_line();
    ~sim_memory_line() override;
    sim_memory_line(const sim_memory_line&) = delete;
    sim_memory_line& operator=(const sim_memory_line&) = delete;

    // The far end. Sends bytes to the library's side, where they are there
    // at once.
    void send(std::string_view bytes);
    // Takes up to n of the bytes that the library wrote, waiting up to
    // timeout_ms of real time for the first (-1: until woken). The count, 0
    // after the wait or a wake.
    std::size_t receive(char* buffer, std::size_t n, int timeout_ms);
    // The same wait on the library's clock, so that the virtual clock sees
    // a device thread that waits here as blocked.
    std::size_t receive_on_clock(char* buffer, std::size_t n);
    // Ends a wait of either receive (or the next one).
    void wake();
    // Called on the library's thread whenever one of its reads finds no
    // input and is about to wait; it may send().
    void on_starving(std::function<void()> feed);

    // pf_serial_line: the library's side.
    std::size_t take(void* buffer, std::size_t n) override;
    void give(const void* bytes, std::size_t n) override;
    std::size_t waiting() override;
    void discard_input() override;
    pf_event_t input_event() override { return to_library_event_; }
    void starving() override;

  private:
    std::size_t take_from_library(char* buffer, std::size_t n);

    std::mutex lock_;
    std::condition_variable from_library_wake_;
    std::string to_library_;
    std::string from_library_;
    bool woken_ = false;
    pf_event_t to_library_event_ = 0;
    // Signalled while the library's bytes wait, or on a wake.
    pf_event_t from_library_event_ = 0;
    std::function<void()> feed_;
};

// Registers a line under a name that no host port can have; returns the name.
std::string sim_serial_register(std::shared_ptr<sim_memory_line> line);
void sim_serial_unregister(const std::string& name);
// The line of a name, in the form of the platform's provider:
// pf_serial_set_provider(sim_serial_provider).
std::shared_ptr<pf_serial_line> sim_serial_provider(const char* name);
