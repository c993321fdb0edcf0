// A serial device simulated on the far side of a line: a pseudo-terminal
// where the host has them (it runs the host's own serial code), otherwise a
// line inside the process (sim/memory_line.h). The library opens
// port_name() like any serial port; the test plays the device, either
// directly (send, receive) or through a responder that runs on the device's
// own thread and answers what arrives, or a talker that keeps sending.
//
// On an in-memory line the responder waits on the library's clock, and
// its thread takes part in the automatic virtual clock: time moves on only
// while the device, too, is waiting for input, so a read that its answer
// ends is never ended by its time-out instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial_peer.h"
#include "platform/threads.h"
#include "sim/bounded_log.h"

class sim_memory_line;

enum class sim_line_kind { pseudo_terminal, in_memory };

class sim_serial_line {
  public:
    // Called on the device thread with every byte received and not yet
    // consumed; returns how many of them it consumed. It may call send().
    using Responder = std::function<std::size_t(sim_serial_line& device, std::string_view pending)>;

    // A pseudo-terminal where the host can make one, else an in-memory line.
    sim_serial_line();
    // The kind asked for; a pseudo-terminal that the host cannot make is
    // unsupported().
    explicit sim_serial_line(sim_line_kind kind);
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
    // In-memory lines: sends the next chunk whenever a read of the library
    // finds no input and is about to wait, `count` times (count < 0: for
    // ever), calling each() after every send on the library's thread. So a
    // device that keeps talking needs no clock at all.
    void chatter(std::string chunk, int count, std::function<void()> each = {});
    // In-memory lines: calls feed on the library's thread whenever a read
    // of the library finds no input and is about to wait (empty: no more);
    // feed may send(). Other lines never call it.
    void on_starving(std::function<void()> feed);
    // Sends bytes and returns once the library's side has them all waiting
    // in its input (the library does not read meanwhile); false when they
    // are not there within a few seconds, which only a fault explains.
    bool send_queued(std::string_view bytes);
    void stop();

    // The bytes that the responder thread received, the newest
    // sim_log_bound_bytes of them (sim/bounded_log.h).
    std::string received() const;
    // Empties that log; the responder or talker goes on as it was.
    void clear_received();
    // Sends made by the talker (or the chatter) so far.
    int talk_sends() const { return talk_sends_; }
    bool in_memory() const { return memory_ != nullptr; }

  private:
    void open_in_memory();
    void respond_loop();
    // Up to n bytes from the library's side, waiting for the first until
    // woken (timeout_ms < 0) or for timeout_ms; -1 when the line fails.
    long far_read(char* buffer, std::size_t n, int timeout_ms, bool on_clock);
    static unsigned respond_entry(void* self);

    pf_serial_peer_t peer_ = 0;
    std::shared_ptr<sim_memory_line> memory_;
    std::string port_name_;
    std::string unsupported_;
    Responder responder_fn_;
    std::thread responder_;
    pf_thread_t clock_responder_ = 0;
    std::thread talker_;
    std::atomic<bool> stopping_{false};
    std::mutex stop_lock_;
    std::condition_variable stop_wake_;
    std::atomic<int> talk_sends_{0};
    mutable std::mutex log_lock_;
    sim_bounded_bytes log_;
};
