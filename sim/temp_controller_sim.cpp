/*
 * Simulates a temperature controller that uses EOT, STX, ETX and ENQ framing with an XOR block
 * check. framing() splits the incoming bytes into polls and writes. One catch-all handler passes
 * each frame to answer(), which holds lock_ while it reads the mnemonic, applies pending faults,
 * and then writes or reads the parameter map. set_parameter, parameter and fault share that map
 * and the fault list with answer() under the same lock. The destructor stops the line so that no
 * answer runs after the members are gone.
 */
#include "sim/temp_controller_sim.h"

namespace {

constexpr char eot = 0x04;
constexpr char stx = 0x02;
constexpr char etx = 0x03;
constexpr char enq = 0x05;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
// EOT and the four address characters.
constexpr std::size_t head = 5;

// XOR of every byte. For example, "A" followed by ETX gives 0x41 ^ 0x03 = 0x42.
char bcc_of(const std::string& bytes)
{
    char bcc = 0;
    for (char c : bytes)
        bcc ^= c;
    return bcc;
}

} // namespace

sim_serial_device::Framing sim_temp_controller::framing()
{
    sim_serial_device::Framing f;
    // Gives 0 while more bytes are needed, and otherwise the length of the frame at the front of
    // pending.
    f.frame_length = [](std::string_view pending) -> std::size_t {
        if (pending.empty())
            return 0;
        // A stray byte before any EOT becomes a one-byte frame, which answer() turns away.
        if (pending[0] != eot)
            return 1;
        // At least one byte past the address is needed to tell a write (STX) from a poll.
        if (pending.size() <= head)
            return 0;
        if (pending[head] == stx) {
            std::size_t end = pending.find(etx, head + 1);
            // The BCC follows ETX, so an ETX that is the last byte pending waits for one more
            // byte. Example: EOT, four address bytes, STX, "SP10", ETX, BCC puts ETX at 10, which
            // gives a length of 12.
            return end == std::string_view::npos || end + 1 >= pending.size() ? 0 : end + 2;
        }
        std::size_t end = pending.find(enq, head);
        return end == std::string_view::npos ? 0 : end + 1;
    };
    // One handler answers every message; it reads the mnemonic itself.
    f.command = [](std::string_view) { return std::string(); };
    return f;
}

std::string sim_temp_controller::block(const std::string& text)
{
    // The check covers the text and ETX but not STX; block("SP25") is STX, "SP25", ETX, BCC.
    std::string body = text + etx;
    return std::string(1, stx) + body + bcc_of(body);
}

sim_temp_controller::sim_temp_controller(sim_serial_line& line)
    : line_(line), device_(framing(), std::string(1, nak))
{
    // Registered under the empty command, which framing()'s command function gives for every
    // frame.
    device_.on("", [this](std::string_view frame) { return answer(std::string(frame)); });
    device_.attach(line);
}

sim_temp_controller::~sim_temp_controller() { line_.stop(); }

void sim_temp_controller::set_parameter(const std::string& mnemonic, const std::string& value)
{
    std::lock_guard<std::mutex> hold(lock_);
    parameters_[mnemonic] = value;
}

std::string sim_temp_controller::parameter(const std::string& mnemonic) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto found = parameters_.find(mnemonic);
    return found == parameters_.end() ? std::string() : found->second;
}

void sim_temp_controller::fault(const std::string& mnemonic, Fault kind, int calls)
{
    std::lock_guard<std::mutex> hold(lock_);
    faults_.push_back({mnemonic, kind, calls});
}

std::vector<std::string> sim_temp_controller::frames() const { return device_.log(); }

// Takes the first pending entry of that kind, for this mnemonic or "*", that still has calls left.
// A negative count never runs out; a positive one counts down and stops matching at 0. The caller
// holds lock_.
bool sim_temp_controller::take(const std::string& mnemonic, Fault kind)
{
    for (Pending& f : faults_) {
        if (f.calls != 0 && f.kind == kind && (f.mnemonic == "*" || f.mnemonic == mnemonic)) {
            if (f.calls > 0)
                --f.calls;
            return true;
        }
    }
    return false;
}

std::string sim_temp_controller::answer(const std::string& frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Frames too short to hold a mnemonic, or not starting with EOT, get no answer at all.
    if (frame.size() <= head || frame[0] != eot)
        return {};
    bool write = frame[head] == stx;
    std::size_t at = write ? head + 1 : head;
    // The two mnemonic bytes follow STX in a write and the address in a poll.
    std::string mnemonic = frame.substr(at, 2);
    // Silence, NAK and EOT faults are checked first, in that order. take() uses up a count only
    // for the kind that matches.
    if (take(mnemonic, Fault::silence))
        return {};
    if (take(mnemonic, Fault::nak))
        return std::string(1, nak);
    if (take(mnemonic, Fault::eot))
        return std::string(1, eot);
    std::string out;
    if (write) {
        // Runs from the mnemonic through ETX and leaves out the trailing BCC. For a 12-byte write,
        // substr(6, 5) gives "SP10" and ETX.
        std::string body = frame.substr(at, frame.size() - at - 1);
        if (bcc_of(body) != frame.back())
            return std::string(1, nak);
        // Strips the two mnemonic bytes and the ETX: "SP10" plus ETX stores "10".
        parameters_[mnemonic] = body.substr(2, body.size() - 3);
        out = std::string(1, ack);
    } else {
        auto found = parameters_.find(mnemonic);
        if (found == parameters_.end())
            return std::string(1, eot);
        // A wrong-mnemonic fault is used up only by a poll for a parameter that exists.
        std::string named = take(mnemonic, Fault::wrong_mnemonic) ? std::string("XX") : mnemonic;
        out = block(named + found->second);
        if (take(mnemonic, Fault::bad_bcc))
            out.back() = static_cast<char>(out.back() ^ 0x5A);
    }
    if (take(mnemonic, Fault::truncated))
        out.resize(out.size() / 2);
    return out;
}
