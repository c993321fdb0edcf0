// A serial instrument board for the board tests: the simulated board on a
// pseudo-terminal, a per-system record whose link is open on it, and a
// count of the library's sleeps.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "platform/clock.h"
#include "sim/instrument_board_sim.h"
#include "sim/serial_line.h"
#include "tests/support/support.h"

namespace pm_test {

// Bytes written as hex pairs, "02 29 29", for messages and expectations.
std::string hex(const std::string& bytes);
// A request frame [LEN][code][args][CHK] with the sum worked out here.
std::string request(std::uint8_t code, const std::vector<std::uint8_t>& args);
// The command codes of request frames in decimal, "42 32 34", in their order.
std::string codes(const std::vector<std::string>& frames);

// The four records as a fresh process has them, before and after each case.
void reset_records();

class BoardOnLine : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes sysinfo[0] a board of this kind with its link open on a new
    // line, the simulated board answering; the print capture starts empty.
    void open(int instrBdType);
    // The same with nothing on the line's far side: the test plays the board.
    void open_bare(int instrBdType);
    // Waits until the board has dealt with n frames since open().
    void wait_handled(int n);
    // The frames the board received since the last call.
    std::vector<std::string> sent();

    std::unique_ptr<sim_serial_line> line;
    std::unique_ptr<sim_instrument_board> board;
    sysinfo_t* si = &sysinfo[0];
    std::string port;
    std::optional<VirtualClock> clock;
    PrintCapture print;

  private:
    std::size_t seen_ = 0;
};

// Counts the library's sleeps (its idle hook runs once after each) while it
// lives.
class SleepCount {
  public:
    SleepCount();
    ~SleepCount();
    SleepCount(const SleepCount&) = delete;
    SleepCount& operator=(const SleepCount&) = delete;
    int count() const;
};

} // namespace pm_test
