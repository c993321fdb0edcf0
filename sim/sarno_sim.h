// A Sarno motion controller on the far side of a serial line. It checks the
// checksum of every command line, answers ACK (or NAK for a bad checksum or
// on demand) and then the query's reply line, and keeps a model of six
// axes: status and error words, homed flags, positions and modes, moves
// that take a number of status queries and stop at a limit, joysticks,
// find-home and the Z stage's home. Lines of its own (position reports,
// function keys, emergency stop, reset) can be put before or after the
// acknowledgement of the next command, or sent at once. Every line received
// is logged as it arrived, the newest within the simulators' bound.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_sarno_controller {
  public:
    struct Axis {
        std::uint16_t status = 0;
        std::uint16_t error = 0;
        std::uint16_t homed = 0;
        std::uint16_t config = 0;
        std::uint16_t mode = 1;
        std::int32_t counts = 0;
        // A move shows status 1 for this many status queries, then stops:
        // at `limit` with status 3 and error 18 when its target lies
        // beyond, else at its target with status 2 and error 0.
        int move_polls = 0;
        std::int32_t limit = 0x7FFFFFFF;
        // Find-home answers once the library has waited for the answer this
        // many times (each wait a read that times out; in-memory lines
        // only), reporting success when home_found.
        int home_rounds = 0;
        bool home_found = true;
        // JE and JD leave the status alone.
        bool stuck = false;
    };

    explicit sim_sarno_controller(sim_serial_line& line);
    // Stops answering before the model goes.
    ~sim_sarno_controller();
    sim_sarno_controller(const sim_sarno_controller&) = delete;
    sim_sarno_controller& operator=(const sim_sarno_controller&) = delete;

    // A text with its checksum character and a line feed.
    static std::string line(const std::string& text);

    void set_axis(int axis, const Axis& a);
    Axis axis(int axis) const;
    void set_controller_word(std::uint16_t word);
    void set_revision(std::uint16_t major, std::uint16_t minor);
    void set_config(const std::string& name, std::uint16_t major, std::uint16_t minor);
    // The axis that ZH homes, and the error word of its answer.
    void set_z_axis(int axis);
    void set_z_home_error(std::uint16_t error);
    // Sends a line of the controller's own now ("RF 2", "EP"), and one with
    // the axes' positions.
    void send_line(const std::string& text);
    void report_positions();
    // The next `count` commands are refused with NAK.
    void nak(int count);
    // The next `count` commands get no answer at all.
    void silence(int count);
    // A line of the controller's own ("EP", "RP 1 2 3 4 5 6", ...) sent
    // before the acknowledgement of the next command, or between that
    // acknowledgement and its reply.
    void before_ack(const std::string& text);
    void before_reply(const std::string& text);
    // The reply to the next query of the code, sent as given (no checksum
    // added), for broken replies.
    void raw_reply(const std::string& code, const std::string& bytes);

    // The lines received, byte for byte, those that fail the checksum
    // included: the newest within sim_log_bound_bytes, from the one numbered
    // `since` on, and the number of the next in `end` (as
    // sim_serial_device::log).
    std::vector<std::string> frames(std::size_t since = 0, std::size_t* end = nullptr) const;
    // Empties that log; the axes and what is set up for the next commands
    // (NAKs, silences, lines before an acknowledgement or a reply, raw
    // replies) stay.
    void clear_frames();

  private:
    std::string answer(const std::string& frame);
    std::string reply(const std::string& code, const std::vector<long>& args);
    std::string drain(std::deque<std::string>& queue);
    void move(std::size_t axis, long target);
    void end_move(std::size_t axis);
    std::string found_home(std::size_t axis);
    void library_waits();

    sim_serial_line& line_;
    sim_serial_device device_;
    mutable std::mutex lock_;
    std::array<Axis, 6> axes_{};
    // Status queries left before a move ends, and how it ends.
    struct Stop {
        std::uint16_t status;
        std::uint16_t error;
    };
    std::array<int, 6> moving_{};
    std::array<Stop, 6> stop_{};
    int z_axis_ = 2;
    std::uint16_t z_home_error_ = 0;
    // The axis whose find-home answer is held back, the library's waits for
    // it so far and the time of the last one.
    int homing_ = -1;
    int waits_ = 0;
    long long last_wait_ = -1;
    std::uint16_t controller_word_ = 0;
    std::uint16_t fw_major_ = 2;
    std::uint16_t fw_minor_ = 3;
    std::string cfg_name_ = "SIM";
    std::uint16_t cfg_major_ = 1;
    std::uint16_t cfg_minor_ = 0;
    int naks_ = 0;
    int silent_ = 0;
    std::deque<std::string> before_ack_;
    std::deque<std::string> before_reply_;
    std::vector<std::pair<std::string, std::string>> raw_;
};
