// A wave monitor on the far side of a serial line: it answers the monitor's
// ASCII commands (two letters, '?' or '=' and arguments, then CR) with ACK,
// NAK or its data and ACK, keeps the state that the commands act on (laser,
// status words, calibration, the last settings and ramp request), and logs
// every command exactly as it arrived.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_wave_monitor {
  public:
    using Status = std::array<std::uint32_t, 9>;

    // Answers on the line from now on.
    explicit sim_wave_monitor(sim_serial_line& line);
    // Stops answering: the line's responder ends before the state it uses.
    ~sim_wave_monitor();
    sim_wave_monitor(const sim_wave_monitor&) = delete;
    sim_wave_monitor& operator=(const sim_wave_monitor&) = delete;

    // The words of the "MS?" replies: each queued reply answers one request,
    // the last one every request after it.
    void set_status(const Status& words);
    void queue_status(const Status& words);
    // The data bytes of the "CC?" reply (4 or 40).
    void set_calibration(const std::string& bytes);
    // The laser word's bit 15. After "LO=" the laser reaches the state asked
    // for once `polls` further "LO?" requests have seen the old one; -1
    // never reaches it.
    void set_laser(bool on);
    void laser_follows_after(int polls);
    // The two words of the "RR=" reply.
    void set_ramp_reply(std::int32_t first, std::int32_t second);
    // A fault in place of the next `calls` replies to a command ("LO?",
    // "LO=", ...; "*" for any): nak, no_reply (silence), short_reply (the
    // first `bytes` bytes), garbage (`bytes` bytes of noise, so a wrong
    // acknowledgement with 1).
    void fault(const std::string& command, sim_serial_device::Fault kind, int calls = 1,
               std::size_t bytes = 0);

    // A command ends at CR; its name is its two letters and the '?' or '='.
    static sim_serial_device::Framing framing();

    // Every command received, CR included, in order.
    std::vector<std::string> frames() const;
    // How many of them were this command.
    int count(const std::string& command) const;
    // The arguments of the last setting of a command ("CL=" → "123000").
    std::string last_setting(const std::string& command) const;

  private:
    std::string answer(const std::string& command, const std::string& frame);

    sim_serial_line& line_;
    sim_serial_device device_;
    mutable std::mutex lock_;
    std::vector<Status> statuses_;
    std::string calibration_ = std::string(4, '\0');
    bool laser_on_ = false;
    bool laser_target_ = false;
    int follow_after_ = 0;
    int polls_left_ = 0;
    std::int32_t ramp_reply_[2] = {};
    std::map<std::string, std::string> settings_;
};
