// A ready-made simulated instrument behind sysinfo[0], configured as its
// calibration file would have it, on the virtual clock, with the print
// capture and a temporary directory; and what the tests read back: the
// board's commands by name, the time lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "sim/instrument_sim.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace pm_test {

class InstrumentTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // A new instrument of the family behind sysinfo[0], the acquisition
    // started and a ramps directory holding the ramps its simulator writes
    // (a PIFOC scanner's scan ramp); the print capture starts empty.
    void make(sim_family family, int system_type = 0);
    // The commands the board received since the last call, by name
    // ("POWER_CHK"), with the argument bytes after a blank when there are
    // any ("PZT_POWER 1").
    std::vector<std::string> commands();
    // What was printed, with every "... at <seconds> <ctime text>" time
    // line checked against the C library's text of its seconds and written
    // "... at T", and the temporary directory written "DIR".
    std::string printed();
    bool link_open() const;

    VirtualClock clock;
    TempDir dir;
    PrintCapture print;
    std::optional<ScopedEnv> ramps_dir;
    std::unique_ptr<sim_instrument> inst;
    sysinfo_t* si = &sysinfo[0];

  private:
    std::size_t seen_ = 0;
};

} // namespace pm_test
