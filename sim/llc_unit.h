// A Vesklo light-level unit on a serial line, of either kind: 1 (KRV55)
// or 2 (KRV55_B). It answers "S<level>" (with LF, kind 1, or CR, kind 2),
// "F" and "H", and kind 2's wake-up CR, as the units do: the echo of the
// command, for kind 2 an empty line, a value line, and for kind 1 a
// trailer line, every line ended by CR LF. Faults per command replace or
// spoil a reply; the log holds every command received.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_llc_unit {
  public:
    enum class Fault {
        silence,      // no reply at all
        bad_echo,     // the echo's last character differs
        foreign_echo, // the echo begins with another letter
        no_colon,     // the value line has no ':'
        no_trailer,   // kind 1: the trailer line never comes
        long_line,    // the value line is 200 characters long
        lf_only,      // every line ends with LF alone
        junk_after,   // stray bytes follow the reply
    };

    explicit sim_llc_unit(int kind);

    // Answers on the line's responder from now on.
    void attach(sim_serial_line& line);

    // The level last set, and the value a query answers with.
    int level() const;
    void set_level(int level);
    // Kind 2's value line for "H" ("Done" by default); kind 1 answers "Pos:0".
    void set_h_reply(std::string line);
    // The next `calls` commands that begin with the letter (-1: every later
    // one; '*': any command) get the fault.
    void fault(char command, Fault kind, int calls = 1);

    // Every command received, with its line end, in order.
    std::vector<std::string> log() const;

  private:
    std::string reply(std::string_view frame);
    bool take_fault(char command, Fault* kind);

    struct Pending {
        char command;
        Fault kind;
        int calls;
    };

    int kind_;
    sim_serial_device device_;
    mutable std::mutex lock_;
    int level_ = 0;
    std::string h_reply_ = "Done";
    std::vector<Pending> faults_;
};
