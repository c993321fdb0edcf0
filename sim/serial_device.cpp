/*
 * Plays a serial device on a line's responder thread. respond cuts the first complete frame from
 * the bytes pending, and reply logs that frame, finds the handler for its command and lets a
 * matching injected fault replace the answer, which then goes back down the line. Commands, faults
 * and the log share one mutex, so a test thread may call on, fault or log while the responder
 * runs.
 */
#include "sim/serial_device.h"

sim_serial_device::Framing sim_serial_device::line_framing(std::string terminator)
{
    Framing f;
    // Counts through the terminator: with "\r", pending "ID\r?" gives 3, and pending with no
    // terminator yet gives 0, so the line waits for more bytes.
    f.frame_length = [terminator](std::string_view pending) -> std::size_t {
        std::size_t end = pending.find(terminator);
        return end == std::string_view::npos ? 0 : end + terminator.size();
    };
    f.command = [terminator](std::string_view frame) {
        // find_first_of stops at any one character of the blank plus the terminator, so "ID 5\r"
        // gives "ID", and with "\r\n" a lone '\r' also ends the command.
        std::size_t end = frame.find_first_of(" " + terminator);
        return std::string(frame.substr(0, end));
    };
    return f;
}

sim_serial_device::sim_serial_device(Framing framing, std::string nak)
    : framing_(std::move(framing)), nak_(std::move(nak))
{
}

void sim_serial_device::on(const std::string& command, Handler handler)
{
    std::lock_guard<std::mutex> hold(lock_);
    commands_[command] = std::move(handler);
}

void sim_serial_device::fault(const std::string& command, Fault kind, int calls, std::size_t bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    faults_.push_back({command, kind, calls, bytes});
}

void sim_serial_device::attach(sim_serial_line& device)
{
    // The lambda keeps this, so the device must outlive the line's responder thread.
    device.respond([this](sim_serial_line& d, std::string_view pending) { return respond(d, pending); });
}

std::vector<std::string> sim_serial_device::log(std::size_t since, std::size_t* end) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return log_.from(since, end);
}

void sim_serial_device::clear_log()
{
    std::lock_guard<std::mutex> hold(lock_);
    log_.clear();
}

std::size_t sim_serial_device::respond(sim_serial_line& device, std::string_view pending)
{
    std::size_t n = framing_.frame_length(pending);
    // Zero leaves every byte pending for the next read, and a length beyond what has arrived is
    // treated the same way.
    if (n == 0 || n > pending.size())
        return 0;
    std::string out = reply(std::string(pending.substr(0, n)));
    if (!out.empty())
        device.send(out);
    return n;
}

std::string sim_serial_device::reply(const std::string& frame)
{
    std::string command = framing_.command(frame);
    std::lock_guard<std::mutex> hold(lock_);
    // Every frame is logged, faulted or not, before its answer is chosen.
    log_.push(frame);
    auto handler = commands_.find(command);
    // A command the device does not know is refused.
    std::string answer = handler == commands_.end() ? nak_ : handler->second(frame);
    // Faults are tried in the order they were added. The first one that still has calls and names
    // this command or "*" is spent and decides the reply; one worn down to 0 is skipped but kept.
    for (Pending& f : faults_) {
        if (f.calls == 0 || (f.command != "*" && f.command != command))
            continue;
        // A count of -1 never reaches 0, so that fault hits every later frame.
        if (f.calls > 0)
            --f.calls;
        switch (f.kind) {
        case Fault::no_reply:
            return "";
        case Fault::nak:
            return nak_;
        case Fault::short_reply:
            // Cuts the handler's answer (nak_ for an unknown command) to f.bytes; a byte count
            // past its length sends the answer whole.
            return answer.substr(0, f.bytes);
        case Fault::garbage: {
            std::string noise;
            for (std::size_t i = 0; i < f.bytes; ++i)
                noise += static_cast<char>(0x80 + (i * 37) % 0x7F);
            return noise;
        }
        }
    }
    return answer;
}
