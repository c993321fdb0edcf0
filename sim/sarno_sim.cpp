/*
 * Answers the serial commands of the simulated Sarno controller and keeps its six-axis model. Each
 * received line reaches answer, which under lock_ applies silences, the checksum test and forced
 * NAKs, updates axes for mode, move, jog and stop commands, and appends ACK and the reply built by
 * reply. The setters take the same lock; lines the model sends of its own are built under it and
 * sent after release. A find-home with home_rounds is answered later by library_waits, which the
 * line calls when the library finds no input.
 */
#include "sim/sarno_sim.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/clock.h"

namespace {

// Byte sum, low six bits, with 0x40 set, so always 0x40..0x7F: "RS" sums to 165, 165 & 0x3F is 37,
// and 37 | 0x40 is 'e'.
char checksum(const std::string& text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    return static_cast<char>((sum & 0x3F) | 0x40);
}

// The ASCII ACK and NAK control bytes, each followed by a letter and a line feed.
const std::string ack_line = std::string(1, '\x06') + "F\n";
const std::string nak_line = std::string(1, '\x15') + "U\n";

// Every frame is one command for this device; the answer decides.
sim_serial_device::Framing framing()
{
    sim_serial_device::Framing f = sim_serial_device::line_framing("\n");
    f.command = [](std::string_view) { return std::string("line"); };
    return f;
}

} // namespace

sim_sarno_controller::sim_sarno_controller(sim_serial_line& line) : line_(line), device_(framing(), nak_line)
{
    // on_starving ties held-back find-home answers to the library's reads that find no input.
    device_.on("line", [this](std::string_view frame) { return answer(std::string(frame)); });
    device_.attach(line_);
    line_.on_starving([this] { library_waits(); });
}

sim_sarno_controller::~sim_sarno_controller() { line_.stop(); }

std::string sim_sarno_controller::line(const std::string& text) { return text + checksum(text) + "\n"; }

void sim_sarno_controller::set_axis(int axis, const Axis& a)
{
    std::lock_guard<std::mutex> hold(lock_);
    // at throws std::out_of_range for an axis outside 0..5.
    axes_.at(static_cast<std::size_t>(axis)) = a;
}

sim_sarno_controller::Axis sim_sarno_controller::axis(int axis) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return axes_.at(static_cast<std::size_t>(axis));
}

void sim_sarno_controller::set_controller_word(std::uint16_t word)
{
    std::lock_guard<std::mutex> hold(lock_);
    controller_word_ = word;
}

void sim_sarno_controller::set_revision(std::uint16_t major, std::uint16_t minor)
{
    std::lock_guard<std::mutex> hold(lock_);
    fw_major_ = major;
    fw_minor_ = minor;
}

void sim_sarno_controller::set_config(const std::string& name, std::uint16_t major, std::uint16_t minor)
{
    std::lock_guard<std::mutex> hold(lock_);
    cfg_name_ = name;
    cfg_major_ = major;
    cfg_minor_ = minor;
}

void sim_sarno_controller::set_z_axis(int axis)
{
    std::lock_guard<std::mutex> hold(lock_);
    z_axis_ = axis;
}

void sim_sarno_controller::set_z_home_error(std::uint16_t error)
{
    std::lock_guard<std::mutex> hold(lock_);
    z_home_error_ = error;
}

void sim_sarno_controller::send_line(const std::string& text) { line_.send_queued(line(text)); }

void sim_sarno_controller::report_positions()
{
    std::ostringstream text;
    text << "RP";
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Positions are copied under the lock and sent after it is released.
        for (const Axis& a : axes_)
            text << ' ' << a.counts;
    }
    send_line(text.str());
}

void sim_sarno_controller::nak(int count)
{
    std::lock_guard<std::mutex> hold(lock_);
    naks_ = count;
}

void sim_sarno_controller::silence(int count)
{
    std::lock_guard<std::mutex> hold(lock_);
    silent_ = count;
}

void sim_sarno_controller::before_ack(const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    before_ack_.push_back(line(text));
}

void sim_sarno_controller::before_reply(const std::string& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    before_reply_.push_back(line(text));
}

void sim_sarno_controller::raw_reply(const std::string& code, const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    raw_.emplace_back(code, bytes);
}

// Every line is one command of the device's, which logs it before it is
// answered.
std::vector<std::string> sim_sarno_controller::frames(std::size_t since, std::size_t* end) const
{
    return device_.log(since, end);
}

void sim_sarno_controller::clear_frames() { device_.clear_log(); }

std::string sim_sarno_controller::drain(std::deque<std::string>& queue)
{
    std::string out;
    for (const std::string& l : queue)
        out += l;
    queue.clear();
    return out;
}

void sim_sarno_controller::move(std::size_t axis, long target)
{
    Axis& a = axes_[axis];
    // Mode 1 takes the target as absolute counts, other modes as a distance: counts 100, mode 0,
    // target 50 gives 150. Only the upper limit is checked; the result is held at or above
    // INT32_MIN before narrowing.
    long long to = a.mode == 1 ? target : static_cast<long long>(a.counts) + target;
    Stop stop{2, 0};
    if (to > a.limit) {
        to = a.limit;
        stop = {3, 18};
    }
    a.counts = static_cast<std::int32_t>(std::max<long long>(to, INT32_MIN));
    stop_[axis] = stop;
    // RS queries left before the stop; move_polls 0 sets the stop status at once.
    moving_[axis] = a.move_polls;
    if (a.move_polls > 0)
        a.status = 1;
    else
        end_move(axis);
}

void sim_sarno_controller::end_move(std::size_t axis)
{
    axes_[axis].status = stop_[axis].status;
    axes_[axis].error = stop_[axis].error;
}

std::string sim_sarno_controller::found_home(std::size_t axis)
{
    Axis& a = axes_[axis];
    // On success the axis is homed at 0; either way the answer reports 0 or 1.
    if (a.home_found) {
        a.homed = 1;
        a.counts = 0;
    }
    std::ostringstream text;
    text << "FH " << axis << ' ' << (a.home_found ? 1 : 0) << ' ';
    return line(text.str());
}

// A find-home answer held back goes out when the library has waited for it
// often enough. Waits at one instant are one wait: the library may find no
// input more than once before its time-out.
void sim_sarno_controller::library_waits()
{
    std::string out;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Waits count only while a find-home answer is held back.
        if (homing_ < 0)
            return;
        long long now = pf_monotonic_usec();
        if (now == last_wait_)
            return;
        last_wait_ = now;
        // With home_rounds 2 the first two waits return and the third sends the answer.
        if (++waits_ <= axes_[static_cast<std::size_t>(homing_)].home_rounds)
            return;
        out = found_home(static_cast<std::size_t>(homing_));
        homing_ = -1;
    }
    // Sent after lock_ is released.
    line_.send(out);
}

std::string sim_sarno_controller::reply(const std::string& code, const std::vector<long>& args)
{
    // A raw reply replaces this code's normal answer once, earliest queued first.
    for (auto it = raw_.begin(); it != raw_.end(); ++it)
        if (it->first == code) {
            std::string bytes = it->second;
            raw_.erase(it);
            return bytes;
        }
    std::ostringstream text;
    text << code;
    auto axis_at = [&](std::size_t i) -> Axis* {
        // The axis named by argument i, or null when missing or outside 0..5.
        long a = i < args.size() ? args[i] : -1;
        return a >= 0 && a < 6 ? &axes_[static_cast<std::size_t>(a)] : nullptr;
    };
    if (code == "RS" || code == "RE") {
        for (const Axis& a : axes_)
            text << ' ' << (code == "RS" ? a.status : a.error);
        text << ' ' << controller_word_;
        // Counted down after the text is built: with move_polls 2, two RS answers show 1 and the
        // third the stop status. RE does not count down.
        for (std::size_t i = 0; i < axes_.size(); ++i)
            if (code == "RS" && moving_[i] > 0 && --moving_[i] == 0)
                end_move(i);
    } else if (code == "ZH") {
        text << ' ' << z_home_error_ << ' ';
        // A zero error word homes the Z axis at 0 when z_axis_ names one of the six.
        if (z_home_error_ == 0 && z_axis_ >= 0 && z_axis_ < 6) {
            axes_[static_cast<std::size_t>(z_axis_)].homed = 1;
            axes_[static_cast<std::size_t>(z_axis_)].counts = 0;
        }
    } else if (code == "FH") {
        Axis* a = axis_at(0);
        if (a == nullptr)
            return "";
        std::size_t i = static_cast<std::size_t>(args[0]);
        // home_rounds 0 answers at once; otherwise the answer is held and the wait count restarts.
        if (a->home_rounds == 0)
            return found_home(i);
        homing_ = static_cast<int>(i);
        waits_ = 0;
        last_wait_ = -1;
        return "";
    } else if (code == "RP") {
        for (const Axis& a : axes_)
            text << ' ' << a.counts;
    } else if (code == "RR") {
        text << ' ' << fw_major_ << ' ' << fw_minor_ << ' ';
    } else if (code == "RC") {
        text << ' ' << cfg_name_ << ' ' << cfg_major_ << ' ' << cfg_minor_ << ' ';
    } else if (code == "GC" || code == "HS") {
        Axis* a = axis_at(0);
        if (a == nullptr)
            return "";
        text << ' ' << args[0] << ' ' << (code == "GC" ? a->config : a->homed) << ' ';
    } else {
        // Other codes get the acknowledgement only.
        return "";
    }
    return line(text.str());
}

std::string sim_sarno_controller::answer(const std::string& frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Silences are spent before the checksum test, so a bad line uses one up too.
    if (silent_ > 0) {
        --silent_;
        return "";
    }
    // The frame is text, checksum, line feed.
    if (frame.size() < 4 || frame[frame.size() - 2] != checksum(frame.substr(0, frame.size() - 2)))
        return nak_line;
    // A bad checksum is refused without spending a forced NAK.
    if (naks_ > 0) {
        --naks_;
        return nak_line;
    }
    const std::string text = frame.substr(0, frame.size() - 2);
    const std::string code = text.substr(0, 2);
    std::vector<long> args;
    // Whitespace-separated integers after the two-letter code; reading stops at the first that is
    // not one.
    std::istringstream in(text.substr(2));
    for (long v; in >> v;)
        args.push_back(v);
    // 6 selects all six axes; other values outside 0..5 select none.
    auto axes_of = [&](long a) {
        std::vector<Axis*> out;
        for (std::size_t i = 0; i < axes_.size(); ++i)
            if (a == 6 || a == static_cast<long>(i))
                out.push_back(&axes_[i]);
        return out;
    };
    if (code == "MM" && args.size() >= 2)
        for (Axis* a : axes_of(args[0]))
            a->mode = static_cast<std::uint16_t>(args[1]);
    if (code == "MV" && args.size() >= 2)
        for (Axis* a : axes_of(args[0]))
            move(static_cast<std::size_t>(a - axes_.data()), args[1]);
    if ((code == "JE" || code == "JD") && !args.empty())
        for (Axis* a : axes_of(args[0]))
            if (!a->stuck)
                a->status = code == "JE" ? 6 : 2;
    // ST on the homing axis, or on 6, drops the held-back find-home answer.
    if (code == "ST" && !args.empty() && (args[0] == 6 || args[0] == homing_))
        homing_ = -1;
    std::string out = drain(before_ack_) + ack_line;
    std::string r = reply(code, args);
    // Lines queued before the reply stay queued when the command has no reply.
    if (!r.empty())
        out += drain(before_reply_) + r;
    return out;
}
