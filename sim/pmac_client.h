// The test's side of the PMAC communication library stand-in
// ("PComm32.dll"): the generic control (scenario, faults, hidden entries,
// call log) and the boards' own (sim/pmac_control.h).
//
// While the client lives, bindings bind through the stand-in resolver, so
// that hidden entries are missing for them, and the library signals hooked
// events through the event service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/entry_table.h"
#include "sim/pmac_control.h"
#include "sim/stand_in_client.h"

class sim_pmac_client : public sim_stand_in_client {
  public:
    sim_pmac_client();
    ~sim_pmac_client();

    // Empty when both control interfaces were found.
    const std::string& failure() const;

    // A scenario variable of a board ("P", 953 = "1").
    bool set_var(std::int32_t board, char letter, std::uint16_t number, const std::string& value);
    bool push_chars(std::int32_t board, const std::string& chars);
    std::uint64_t chars_pending(std::int32_t board) const;
    bool set_response(const std::string& command, const std::string& reply);
    bool fire_interrupt(std::int32_t board);
    std::intptr_t hooked_event(std::int32_t board) const;
    std::optional<double> var(std::int32_t board, char letter, std::uint16_t number) const;
    bool board_open(std::int32_t board) const;

    // The log lines of the listed entries only, in order, since the last mark.
    std::vector<std::string> log_of(const std::vector<std::string>& entries) const;
    // Later log_of calls show only the calls made from now on.
    void mark_log();

    // Back to the library just loaded.
    void reset();

  private:
    const sim_pmac_control_t* pmac_ = nullptr;
    std::string failure_;
    std::uint64_t log_mark_ = 0;
    sim_stand_in_resolving resolving_;
};
