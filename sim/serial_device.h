// The base of a serial-device simulator: the device's framing, a table of
// commands with their replies, faults that replace a reply, and a log of
// the frames received. It plays the device on a line's responder
// (sim_serial_line::respond), so a protocol's simulator is its framing and its
// command table.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/serial_line.h"

class sim_serial_device {
  public:
    // The length of the first complete frame of what has arrived (0: none
    // complete yet), and the command that a frame carries.
    struct Framing {
        std::function<std::size_t(std::string_view pending)> frame_length;
        std::function<std::string(std::string_view frame)> command;
    };
    // Frames that end with the terminator; the command is the text before
    // the first blank (or the terminator).
    static Framing line_framing(std::string terminator);

    // The reply to a frame; empty sends nothing.
    using Handler = std::function<std::string(std::string_view frame)>;

    enum class Fault { no_reply, nak, short_reply, garbage };

    sim_serial_device(Framing framing, std::string nak);

    void on(const std::string& command, Handler handler);
    // The next `calls` frames of the command (-1: all later ones; "*": any
    // command) get the fault in place of their reply. short_reply sends the
    // first `bytes` bytes of the reply, garbage `bytes` bytes of noise.
    void fault(const std::string& command, Fault kind, int calls = 1, std::size_t bytes = 0);
    // Answers on the device's responder thread from now on.
    void attach(sim_serial_line& device);

    // The complete frames received, in order: the newest of them within
    // sim_log_bound_bytes (sim/bounded_log.h), from the one numbered `since`
    // on. Frames are numbered from 0 for good, through trims and clears, and
    // `end` is set to the number of the next: a cursor that finds exactly the
    // frames received after this read that are still kept.
    std::vector<std::string> log(std::size_t since = 0, std::size_t* end = nullptr) const;
    // Empties that log; commands and faults stay.
    void clear_log();

  private:
    std::size_t respond(sim_serial_line& device, std::string_view pending);
    std::string reply(const std::string& frame);

    struct Pending {
        std::string command;
        Fault kind;
        int calls;
        std::size_t bytes;
    };

    Framing framing_;
    std::string nak_;
    mutable std::mutex lock_;
    std::map<std::string, Handler> commands_;
    std::vector<Pending> faults_;
    sim_bounded_lines<std::string> log_;
};
