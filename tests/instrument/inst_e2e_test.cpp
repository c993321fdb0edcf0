// Whole runs per board kind: the calibration file written for the test is
// read by the acquisition start on the stand-in, then the instrument is
// switched on, checked and switched off through the facade, twice.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "base/entry_table.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/inst_facade.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/process_lock.h"
#include "sim/instrument_sim.h"
#include "sim/stand_in_client.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/instrument/board_fixture.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

err_code_t no_setup(sysinfo_t*, int, int, int) { return 0; }
err_code_t no_update(sysinfo_t*, int) { return 0; }

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(vd.failure(), "");
        std::filesystem::create_directory(dir.path() / "cfg");
        std::filesystem::create_directory(dir.path() / "locks");
        std::filesystem::create_directory(dir.path() / "ramps");
        u_entry_set_resolver(sim_stand_in_resolver);
        pf_process_lock_set_directory(dir.file("locks").c_str());
        acq_set_fg_layer(no_setup, no_update);
        ASSERT_TRUE(vd.add_device(0, {1}));
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"DATA RATE", "30"},
                                         {"MAX USER WIDTH", "640"},
                                         {"MAX USER HEIGHT", "480"}})
            ASSERT_TRUE(vd.set(std::string("device.0.input.0.mode.0.param.") + key, value));
    }
    void TearDown() override
    {
        acq_mgrclose(&sysinfo[0]);
        vd_ld_done();
        sb_init_sysinfo(&sysinfo[0]);
        pm_test::reset_records();
        pf_process_lock_set_directory(nullptr);
        u_entry_resolver_reset();
    }

    pm_test::VirtualClock clock;
    pm_test::TempDir dir;
    pm_test::ScopedEnv config{"HV_CONFIG_DIR", dir.file("cfg")};
    pm_test::ScopedEnv ramps{"HV_RAMPS_DIR", dir.file("ramps")};
    pm_test::ScopedEnv root{"SystemRoot", dir.path().string()};
    pm_test::PrintCapture print;
    sim_vd_acq_client vd;
};

TEST_F(EndToEnd, EachBoardKindComesOnChecksAndGoesOffTwice)
{
    struct Case {
        sim_family family;
        std::string cal; // the board's port follows as "InstrComm <port>"
        bool link_after_off;
    };
    const std::string common = "Camera Type TM6710\nLight HeNe 0.6328\n";
    const Case cases[] = {
        {sim_family::yq, "RellonKL 26 13 4711\nVersion CameraLink 0 YQKL\nLLC Range 0 4095\n" + common, true},
        {sim_family::klv,
         "KLV 26 13 4711\nVersion CameraLink 0 KLV\nLLC Range 0 159\nLLC Target 64\nPztPwr 250\n" + common,
         false},
        {sim_family::kez, "KEZ 26 13 4711\nVersion CameraLink 0 KEZ\nLLC Range 0 255\n" + common, false},
        {sim_family::pardo,
         "Pardo 26 13 4711\nVersion CameraLink 0 Pardo\nLLC Range 0 255\nInvertData 3\n" + common, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cal);
        sim_instrument inst(c.family);
        if (!inst.unsupported().empty())
            GTEST_SKIP() << inst.unsupported();
        std::string cal = c.cal;
        if (inst.board() != nullptr) {
            sysinfo_t probe{};
            sys_start_record(&probe);
            ASSERT_EQ(inst.configure(&probe), 0);
            cal += std::string("InstrComm \"") + probe.instrComm + "\"\n";
            sb_init_sysinfo(&probe);
        }
        const std::string path = dir.write("sys.cal", cal);
        print.clear();
        ASSERT_EQ(acq_mgrinit(1, path.c_str(), 0), 0) << print.text();
        sysinfo_t* si = &sysinfo[0];
        EXPECT_EQ(si->instrBdType, inst.board_kind());
        EXPECT_EQ(si->serialNumber, sim_instrument::serial);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            print.clear();
            ASSERT_EQ(inst_on(si, 0), 0) << print.text();
            EXPECT_EQ(si->instrOn, 1);
            EXPECT_NE(print.text().find("Instrument on at "), std::string::npos) << print.text();
            EXPECT_TRUE(si->instrLink != SIO_CLOSED && si->instrLink != 0);
            EXPECT_EQ(inst_ps_test(si, 0, 0, 0), 0) << print.text();
            EXPECT_EQ(inst_off(si), 0) << print.text();
            EXPECT_EQ(si->instrOn, 0);
            EXPECT_NE(print.text().find("Instrument off at "), std::string::npos) << print.text();
            EXPECT_EQ(si->instrLink != SIO_CLOSED && si->instrLink != 0, c.link_after_off);
        }
        acq_mgrclose(si);
        vd_ld_done();
        if (si->instrLink != SIO_CLOSED && si->instrLink != 0 && inst.board() != nullptr)
            sio_close(&si->instrLink);
        rr_free_ramp_info(si);
        sb_init_sysinfo(si);
        pm_test::reset_records();
    }
}

} // namespace
