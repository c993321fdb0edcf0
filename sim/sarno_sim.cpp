#include "sim/sarno_sim.h"

#include <cstdlib>
#include <sstream>

namespace {

char checksum(const std::string& text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    return static_cast<char>((sum & 0x3F) | 0x40);
}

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
    device_.on("line", [this](std::string_view frame) { return answer(std::string(frame)); });
    device_.attach(line_);
}

sim_sarno_controller::~sim_sarno_controller() { line_.stop(); }

std::string sim_sarno_controller::line(const std::string& text) { return text + checksum(text) + "\n"; }

void sim_sarno_controller::set_axis(int axis, const Axis& a)
{
    std::lock_guard<std::mutex> hold(lock_);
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

std::vector<std::string> sim_sarno_controller::frames() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}

std::string sim_sarno_controller::drain(std::deque<std::string>& queue)
{
    std::string out;
    for (const std::string& l : queue)
        out += l;
    queue.clear();
    return out;
}

std::string sim_sarno_controller::reply(const std::string& code, const std::vector<long>& args)
{
    for (auto it = raw_.begin(); it != raw_.end(); ++it)
        if (it->first == code) {
            std::string bytes = it->second;
            raw_.erase(it);
            return bytes;
        }
    std::ostringstream text;
    text << code;
    auto axis_at = [&](std::size_t i) -> Axis* {
        long a = i < args.size() ? args[i] : -1;
        return a >= 0 && a < 6 ? &axes_[static_cast<std::size_t>(a)] : nullptr;
    };
    if (code == "RS" || code == "RE") {
        for (const Axis& a : axes_)
            text << ' ' << (code == "RS" ? a.status : a.error);
        text << ' ' << controller_word_;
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
        return "";
    }
    return line(text.str());
}

std::string sim_sarno_controller::answer(const std::string& frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    frames_.push_back(frame);
    if (silent_ > 0) {
        --silent_;
        return "";
    }
    // The frame is text, checksum, line feed.
    if (frame.size() < 4 || frame[frame.size() - 2] != checksum(frame.substr(0, frame.size() - 2)))
        return nak_line;
    if (naks_ > 0) {
        --naks_;
        return nak_line;
    }
    const std::string text = frame.substr(0, frame.size() - 2);
    const std::string code = text.substr(0, 2);
    std::vector<long> args;
    std::istringstream in(text.substr(2));
    for (long v; in >> v;)
        args.push_back(v);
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
            a->counts = static_cast<std::int32_t>(a->mode == 1 ? args[1] : a->counts + args[1]);
    std::string out = drain(before_ack_) + ack_line;
    std::string r = reply(code, args);
    if (!r.empty())
        out += drain(before_reply_) + r;
    return out;
}
