// A ready-made CAN instrument on the bridge stand-in and the record its
// calibration file gives, with no ramp files, on the virtual clock; what a
// switch-on took is released after each test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "config/bpix_file.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/dev_cntrl.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/ramp/ramp_table.h"
#include "sim/can_instrument.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace pm_test {

class CanInstrumentTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.failure(), "");
        sys_start_record(&si);
    }
    // Derived fixtures switch the instrument off first, their own way.
    void TearDown() override
    {
        release();
        dev_close_cntrl();
    }

    // A healthy instrument of the type, and the record its calibration file gives.
    void make(int type)
    {
        release();
        bus.reset();
        instrument.reset();
        instrument = std::make_unique<sim_can_instrument>(bus, type);
        ASSERT_TRUE(instrument->fill_record(&si));
        // The acquisition is set up before the instrument is switched on.
        si.acqInfo.acqInitDone = 1;
    }
    void release()
    {
        if (si.wmLink != SIO_CLOSED)
            wm_comm_close(&si.wmLink);
        sb_free_sysinfo(&si);
        sys_start_record(&si);
    }

    // No ramp files: the instrument comes up without a ramp table.
    TempDir ramps;
    ScopedEnv ramps_dir{"HV_RAMPS_DIR", ramps.path().string()};
    VirtualClock clock;
    sim_can_bus bus;
    PrintCapture print;
    std::unique_ptr<sim_can_instrument> instrument;
    sysinfo_t si{};
};

} // namespace pm_test
