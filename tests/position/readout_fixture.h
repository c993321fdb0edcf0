// A position-instrument record whose port is an in-memory line with the
// three serial read-outs ready to answer on it, the library on the
// automatic virtual clock: answers come before any time-out can end a read,
// and a silent device costs exactly the waits the driver makes.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "platform/clock.h"
#include "position/pi_serial_port.h"
#include "sim/heid_sim.h"
#include "sim/metronics_sim.h"
#include "sim/serial_line.h"
#include "sim/tdx_sim.h"
#include "tests/support/support.h"

namespace pm_test {

class ReadoutLine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, port.c_str()), 0);
    }
    void TearDown() override
    {
        line.stop();
        pi_serial_close(&si);
        sb_init_sysinfo(&si);
    }
    // The record names the type and the simulator of that type answers.
    void use(std::int32_t type)
    {
        si.posInstrType = type;
        if (type == POSINSTR_TDX)
            tdx.attach(line);
        else if (type == POSINSTR_HEID)
            heid.attach(line);
        else if (type == POSINSTR_METRONICS)
            metronics.attach(line);
    }
    static std::int64_t now_ms() { return pf_monotonic_usec() / 1000; }

    VirtualClock clock;
    sim_tdx tdx;
    sim_heid heid;
    sim_metronics metronics;
    sim_serial_line line{sim_line_kind::in_memory};
    std::string port = line.port_name();
    sysinfo_t si{};
    PrintCapture print;
};

} // namespace pm_test
