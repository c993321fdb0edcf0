// A temperature controller on the far side of a serial line: it takes
// parameter writes (EOT, address, STX, mnemonic and value, ETX, BCC) with
// ACK, or NAK when the block check does not match, and answers polls (EOT,
// address, mnemonic, ENQ) with STX, mnemonic and value, ETX and BCC, or EOT
// for a parameter it does not have. Faults replace answers; every message
// is logged exactly as it arrived.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/serial_device.h"
#include "sim/serial_line.h"

class sim_temp_controller {
  public:
    enum class Fault {
        nak,            // NAK in place of the answer
        silence,        // no answer at all
        truncated,      // the first half of the answer
        bad_bcc,        // a poll answer whose block check is wrong
        wrong_mnemonic, // a poll answer for another parameter
        eot,            // EOT in place of the answer
    };

    // Answers on the line from now on.
    explicit sim_temp_controller(sim_serial_line& line);
    // Stops answering: the line's responder ends before the state it uses.
    ~sim_temp_controller();
    sim_temp_controller(const sim_temp_controller&) = delete;
    sim_temp_controller& operator=(const sim_temp_controller&) = delete;

    void set_parameter(const std::string& mnemonic, const std::string& value);
    // The value last written or set; empty when there is none.
    std::string parameter(const std::string& mnemonic) const;
    // The next `calls` answers to messages about the mnemonic ("*": any).
    void fault(const std::string& mnemonic, Fault kind, int calls = 1);

    // Every message received, in order, byte for byte.
    std::vector<std::string> frames() const;

    static std::string block(const std::string& text);
    // A message ends at ENQ (a poll) or one byte after ETX (a write); bytes
    // before an EOT belong to no message and go one by one.
    static sim_serial_device::Framing framing();

  private:
    std::string answer(const std::string& frame);
    bool take(const std::string& mnemonic, Fault kind);

    struct Pending {
        std::string mnemonic;
        Fault kind;
        int calls;
    };

    sim_serial_line& line_;
    sim_serial_device device_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> parameters_;
    std::vector<Pending> faults_;
};
