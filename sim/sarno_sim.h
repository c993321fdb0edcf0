// A Sarno motion controller on the far side of a serial line. It checks the
// checksum of every command line, answers ACK (or NAK for a bad checksum or
// on demand) and then the query's reply line, and keeps a model of six
// axes: status and error words, homed flags, positions and modes. Lines of
// its own (position reports, function keys, emergency stop, reset) can be
// put before or after the acknowledgement of the next command. Every line
// received is logged as it arrived.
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

    // Every line received, byte for byte.
    std::vector<std::string> frames() const;

  private:
    std::string answer(const std::string& frame);
    std::string reply(const std::string& code, const std::vector<long>& args);
    std::string drain(std::deque<std::string>& queue);

    sim_serial_line& line_;
    sim_serial_device device_;
    mutable std::mutex lock_;
    std::array<Axis, 6> axes_{};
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
    std::vector<std::string> frames_;
};
