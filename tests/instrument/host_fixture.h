// What a host application gives the library before the first calibration
// read: its configuration, ramp and lock folders in a temporary directory,
// the stand-in resolver for the vendor libraries, and the acquisition
// library's stand-in with one camera of one 640 x 480 mode at 30 Hz.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/entry_table.h"
#include "platform/process_lock.h"
#include "sim/stand_in_client.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace pm_test {

class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(vd.failure(), "");
        for (const char* folder : {"cfg", "locks", "ramps"})
            std::filesystem::create_directory(dir.path() / folder);
        u_entry_set_resolver(sim_stand_in_resolver);
        pf_process_lock_set_directory(dir.file("locks").c_str());
        ASSERT_TRUE(vd.add_device(0, {1}));
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"DATA RATE", "30"},
                                         {"MAX USER WIDTH", "640"},
                                         {"MAX USER HEIGHT", "480"}})
            ASSERT_TRUE(set_camera(key, value));
    }
    void TearDown() override
    {
        pf_process_lock_set_directory(nullptr);
        u_entry_resolver_reset();
    }
    // A query answer of the camera's one mode.
    bool set_camera(const std::string& key, const std::string& value)
    {
        return vd.set("device.0.input.0.mode.0.param." + key, value);
    }

    VirtualClock clock;
    TempDir dir;
    ScopedEnv config{"HV_CONFIG_DIR", dir.file("cfg")};
    ScopedEnv ramps{"HV_RAMPS_DIR", dir.file("ramps")};
    ScopedEnv root{"SystemRoot", dir.path().string()};
    PrintCapture print;
    sim_vd_acq_client vd;
};

} // namespace pm_test
