/*
 * Simulates a light-level unit of kind 1 or another kind on a serial line, answering S (set
 * level), F, H and a lone CR. unit_framing cuts incoming bytes into frames, the device hands each
 * frame to reply(), and reply() takes any pending fault under lock_, echoes the command and
 * answers with the level or the H line. Tests set the level, the H reply and faults under the same
 * lock.
 */
#include "sim/llc_unit.h"

#include <cstdlib>

namespace {

// "S" commands end with the kind's line end; every other command is one
// byte (a letter, or kind 2's wake-up CR).
sim_serial_device::Framing unit_framing(char line_end)
{
    sim_serial_device::Framing f;
    // Returns 0 to wait for more bytes: "S42\n" on kind 1 has its '\n' at index 3, so its frame is
    // 4 bytes, while any other leading byte is a frame of one.
    f.frame_length = [line_end](std::string_view pending) -> std::size_t {
        if (pending.empty())
            return 0;
        if (pending[0] != 'S')
            return 1;
        std::size_t end = pending.find(line_end);
        return end == std::string_view::npos ? 0 : end + 1;
    };
    f.command = [](std::string_view frame) { return std::string(frame.substr(0, 1)); };
    return f;
}

} // namespace

sim_llc_unit::sim_llc_unit(int kind) : kind_(kind), device_(unit_framing(kind == 1 ? '\n' : '\r'), "?\r\n")
{
    for (const char* command : {"S", "F", "H", "\r"})
        device_.on(command, [this](std::string_view frame) { return reply(frame); });
}

void sim_llc_unit::attach(sim_serial_line& line) { device_.attach(line); }

int sim_llc_unit::level() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return level_;
}

void sim_llc_unit::set_level(int level)
{
    std::lock_guard<std::mutex> hold(lock_);
    level_ = level;
}

void sim_llc_unit::set_h_reply(std::string line)
{
    std::lock_guard<std::mutex> hold(lock_);
    h_reply_ = std::move(line);
}

void sim_llc_unit::fault(char command, Fault kind, int calls)
{
    std::lock_guard<std::mutex> hold(lock_);
    faults_.push_back({command, kind, calls});
}

std::vector<std::string> sim_llc_unit::log() const { return device_.log(); }

bool sim_llc_unit::take_fault(char command, Fault* kind)
{
    // Takes the first entry with calls left that names this command or '*'. A negative count is
    // never decremented, so it matches every time; spent entries stay in the list but are skipped.
    for (Pending& f : faults_) {
        if (f.calls == 0 || (f.command != '*' && f.command != command))
            continue;
        if (f.calls > 0)
            --f.calls;
        *kind = f.kind;
        return true;
    }
    return false;
}

std::string sim_llc_unit::reply(std::string_view frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Never empty, since the framing yields only frames of one byte or more.
    char command = frame[0];
    Fault fault{};
    bool faulty = take_fault(command, &fault);
    if (faulty && fault == Fault::silence)
        return "";
    // The wake-up is only listened to.
    if (command == '\r')
        return faulty && fault == Fault::junk_after ? "\x7F\r\n" : "";
    std::string echo(frame.substr(0, frame.find_first_of("\r\n")));
    // The level is set before any fault spoils the echo, so a bad echo still changes it; atoi
    // gives 0 when no number follows the S.
    if (command == 'S')
        level_ = std::atoi(echo.c_str() + 1);
    if (faulty && fault == Fault::bad_echo)
        echo.back() = echo.back() == '0' ? '1' : '0';
    if (faulty && fault == Fault::foreign_echo)
        echo[0] = command == 'X' ? 'Y' : 'X';

    std::string value;
    if (command == 'H')
        value = kind_ == 1 ? "Pos:0" : h_reply_;
    else
        value = (kind_ == 1 ? "Level:" : "Lvl:") + std::to_string(level_);
    if (faulty && fault == Fault::no_colon)
        value = (kind_ == 1 ? "Level " : "Lvl ") + std::to_string(level_);
    if (faulty && fault == Fault::long_line)
        value = "Level:" + std::string(194, '0');

    // Kind 1 answers "S42" with "S42\r\nLevel:42\r\nOK\r\n"; kind 2 adds an empty line after the
    // echo and no OK, as in "F\r\n\r\nLvl:42\r\n".
    std::vector<std::string> lines{echo};
    if (kind_ == 2)
        lines.push_back("");
    lines.push_back(value);
    if (kind_ == 1 && !(faulty && fault == Fault::no_trailer))
        lines.push_back("OK");
    std::string end = faulty && fault == Fault::lf_only ? "\n" : "\r\n";
    std::string out;
    for (const std::string& line : lines)
        out += line + end;
    if (faulty && fault == Fault::junk_after)
        out += "\x7F\x7F";
    return out;
}
