/*
 * Simulates a serial wave monitor for tests. The framing cuts incoming bytes into CR-terminated
 * commands named by their first three characters, and the constructor registers one handler per
 * known command with the generic device. Every handler funnels into answer, which reads and
 * changes the shared state under lock_, the same mutex the setters take from the test's thread.
 * Replies are little-endian 32-bit words followed by ACK.
 */
#include "sim/wave_monitor_sim.h"

#include <algorithm>

namespace {

constexpr char monitor_ack = 0x06;
constexpr char monitor_nak = 0x15;

// Appends w least significant byte first, so 0x8000 becomes the bytes 00 80 00 00.
void put_word(std::string& out, std::uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((w >> (8 * i)) & 0xFF);
}

} // namespace

sim_serial_device::Framing sim_wave_monitor::framing()
{
    sim_serial_device::Framing f;
    // Returns 0 while no CR has arrived yet, so the device waits for more bytes; otherwise it
    // returns the frame length with the CR, which is 5 for "LO=1\r".
    f.frame_length = [](std::string_view pending) -> std::size_t {
        std::size_t end = pending.find('\r');
        return end == std::string_view::npos ? 0 : end + 1;
    };
    f.command = [](std::string_view frame) {
        return std::string(frame.substr(0, std::min<std::size_t>(3, frame.size())));
    };
    return f;
}

sim_wave_monitor::sim_wave_monitor(sim_serial_line& line)
    : line_(line), device_(framing(), std::string(1, monitor_nak))
{
    for (const char* command : {"LO?", "LO=", "MS?", "CL=", "SS=", "CC?", "RR="})
        device_.on(command, [this, c = std::string(command)](std::string_view frame) {
            return answer(c, std::string(frame));
        });
    // Puts one all-zero status in the queue from the start, so "MS?" always has a front element to
    // read.
    statuses_.push_back(Status{});
    // Attaching comes last, so no request reaches answer before the handlers and the first status
    // exist.
    device_.attach(line);
}

// The destructor body runs before the members are destroyed, so the line stops calling answer
// while its state still exists.
sim_wave_monitor::~sim_wave_monitor() { line_.stop(); }

void sim_wave_monitor::set_status(const Status& words)
{
    std::lock_guard<std::mutex> hold(lock_);
    statuses_.assign(1, words);
}

void sim_wave_monitor::queue_status(const Status& words)
{
    std::lock_guard<std::mutex> hold(lock_);
    statuses_.push_back(words);
}

void sim_wave_monitor::set_calibration(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    calibration_ = bytes;
}

void sim_wave_monitor::set_laser(bool on)
{
    std::lock_guard<std::mutex> hold(lock_);
    laser_on_ = laser_target_ = on;
}

void sim_wave_monitor::laser_follows_after(int polls)
{
    std::lock_guard<std::mutex> hold(lock_);
    follow_after_ = polls;
}

void sim_wave_monitor::set_ramp_reply(std::int32_t first, std::int32_t second)
{
    std::lock_guard<std::mutex> hold(lock_);
    ramp_reply_[0] = first;
    ramp_reply_[1] = second;
}

void sim_wave_monitor::fault(const std::string& command, sim_serial_device::Fault kind, int calls,
                             std::size_t bytes)
{
    device_.fault(command, kind, calls, bytes);
}

std::vector<std::string> sim_wave_monitor::frames() const { return device_.log(); }

int sim_wave_monitor::count(const std::string& command) const
{
    auto all = frames();
    return static_cast<int>(std::count_if(
        all.begin(), all.end(), [&](const std::string& f) { return f.compare(0, 3, command) == 0; }));
}

std::string sim_wave_monitor::last_setting(const std::string& command) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto found = settings_.find(command);
    return found == settings_.end() ? std::string() : found->second;
}

std::string sim_wave_monitor::answer(const std::string& command, const std::string& frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    if (command.back() == '=') {
        // Drops the three-character name and the trailing CR, so "CL=123000\r" gives "123000".
        std::string arguments = frame.substr(3, frame.size() - 4);
        settings_[command] = arguments;
        if (command == "LO=") {
            laser_target_ = arguments == "1";
            // Each LO= restarts the count from whatever laser_follows_after last set.
            polls_left_ = follow_after_;
        }
        if (command != "RR=")
            return std::string(1, monitor_ack);
        put_word(out, static_cast<std::uint32_t>(ramp_reply_[0]));
        put_word(out, static_cast<std::uint32_t>(ramp_reply_[1]));
    } else if (command == "LO?") {
        // With follow_after_ at 2, the polls see 2 and then 1 and keep the old state; the third
        // poll sees 0 and switches. A value of -1 fails the first test, so the state never
        // changes. Counting stops once the laser matches the target.
        if (laser_on_ != laser_target_ && polls_left_ >= 0 && polls_left_-- == 0)
            laser_on_ = laser_target_;
        put_word(out, laser_on_ ? 0x8000u : 0u);
    } else if (command == "MS?") {
        for (std::uint32_t w : statuses_.front())
            put_word(out, w);
        // Only a status that has a successor is dropped, so the last one answers every later
        // request.
        if (statuses_.size() > 1)
            statuses_.erase(statuses_.begin());
    } else if (command == "CC?") {
        out = calibration_;
    }
    return out + monitor_ack;
}
