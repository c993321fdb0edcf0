// A serial device simulated on the far side of a pseudo-terminal. The library
// opens port_name() like any serial port; the test plays the device, either
// directly (send, receive) or through a responder that runs on the device's
// own thread and answers what arrives, or a talker that keeps sending.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial_peer.h"

class sim_serial_line {
  public:
    // Called on the device thread with every byte received and not yet
    // consumed; returns how many of them it consumed. It may call send().
    using Responder = std::function<std::size_t(sim_serial_line& device, std::string_view pending)>;

    sim_serial_line();
    ~sim_serial_line();
    sim_serial_line(const sim_serial_line&) = delete;
    sim_serial_line& operator=(const sim_serial_line&) = delete;

    // The device name that the library opens.
    const std::string& port_name() const { return port_name_; }
    // Empty where the host can make such a device; otherwise why it cannot,
    // and the device is not there (tests skip with PM_SKIP_WITHOUT_LINE).
    const std::string& unsupported() const { return unsupported_; }

    // Sends bytes to the library's side.
    void send(std::string_view bytes);
    // Receives up to n bytes from the library's side, waiting at most
    // timeout_ms for them; returns what arrived. Not for use while a
    // responder runs.
    std::string receive(std::size_t n, int timeout_ms);

    // Starts the responder thread; stop() (or the destructor) ends it.
    void respond(Responder responder);
    // Starts a thread that sends chunk `count` times (count < 0: until stop()),
    // waiting gap_ms between sends and calling each() after every send.
    void talk(std::string chunk, int count, int gap_ms, std::function<void()> each = {});
    // Waits until a talker with a finite count has sent everything.
    void wait_talk_done();
    void stop();

    // Every byte that the responder thread received.
    std::string received() const;
    // Sends made by the talker so far.
    int talk_sends() const { return talk_sends_; }

  private:
    void respond_loop(Responder responder);

    pf_serial_peer_t peer_ = 0;
    std::string port_name_;
    std::string unsupported_;
    std::thread responder_;
    std::thread talker_;
    std::atomic<bool> stopping_{false};
    std::mutex stop_lock_;
    std::condition_variable stop_wake_;
    std::atomic<int> talk_sends_{0};
    mutable std::mutex log_lock_;
    std::string log_;
};
