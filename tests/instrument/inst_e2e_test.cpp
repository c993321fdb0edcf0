// Whole runs per board kind, serial, Pardo and CAN: the calibration file
// written for the test is read by the acquisition start on the stand-in,
// then the instrument is switched on, checked and switched off through the
// facade; twice.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "base/directories.h"
#include "base/entry_table.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/process_lock.h"
#include "sim/can_instrument.h"
#include "sim/instrument_sim.h"
#include "sim/stand_in_client.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/ramp_fixture.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

err_code_t no_setup(sysinfo_t*, int, int, int) { return 0; }
err_code_t no_update(sysinfo_t*, int) { return 0; }

std::string quoted(const char* statement, const char* text)
{
    return std::string(statement) + " \"" + text + "\"\n";
}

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

    // The whole run, twice: the acquisition start reads the calibration file
    // each time, since a switch-off may give back what the read made (the
    // WGA and the CAN descriptions).
    struct Run {
        // The first switch-on's line and the later ones'.
        const char* on_text;
        const char* on_again;
        const char* off_text;
        std::function<bool()> linked;
        bool linked_after_off;
        std::function<void(const sysinfo_t*)> check_read;
    };
    void run_twice(const std::string& cal_path, const Run& run)
    {
        sysinfo_t* si = &sysinfo[0];
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            print.clear();
            ASSERT_EQ(acq_mgrinit(1, cal_path.c_str(), 0), 0) << print.text();
            run.check_read(si);
            ASSERT_EQ(inst_on(si, 0), 0) << print.text();
            EXPECT_EQ(si->instrOn, 1);
            EXPECT_NE(print.text().find(round == 0 ? run.on_text : run.on_again), std::string::npos)
                << print.text();
            EXPECT_TRUE(run.linked());
            EXPECT_EQ(inst_ps_test(si, 0, 0, 0), 0) << print.text();
            EXPECT_EQ(inst_off(si), 0) << print.text();
            EXPECT_EQ(si->instrOn, 0);
            EXPECT_NE(print.text().find(run.off_text), std::string::npos) << print.text();
            EXPECT_EQ(run.linked(), run.linked_after_off);
            acq_mgrclose(si);
            vd_ld_done();
            if (si->instrLink != SIO_CLOSED && si->instrLink != 0)
                sio_close(&si->instrLink);
        }
    }

    // What the reads and switch-ons left the record owning.
    static void release(sysinfo_t* si)
    {
        rr_free_ramp_info(si);
        sb_free_text(&si->wmComm);
        sys_free_pifoc_info(si);
        sb_init_sysinfo(si);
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
        std::string cal; // the ports and the family's files follow
        bool link_after_off;
        // A WGA board tells a later switch-on apart.
        const char* on_again = "Instrument on at ";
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
        {sim_family::rhw,
         "RHW 26 13 4711\nVersion CameraLink 0 KLV\nLLC Range 0 159\nLLC Target 64\nWmMonOPD 0.0123\n" +
             common,
         false},
        {sim_family::wga,
         "WGA 26 13 4711\nVersion CameraLink 0 WGA\nLLC Range 0 3685\nPIFOC " +
             std::to_string(sim_instrument::pifoc_serial) +
             " 1 0\nNomMag 1\n"
             "Camera SplitX 320 8\nInvertData 0\n" +
             common,
         false, "WGA Instrument reset "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cal);
        sim_instrument inst(c.family);
        if (!inst.unsupported().empty())
            GTEST_SKIP() << inst.unsupported();
        // The ports of the devices and the files of the family, as the
        // instrument's own set-up names them.
        std::string cal = c.cal;
        if (inst.board() != nullptr) {
            sysinfo_t probe{};
            sys_start_record(&probe);
            ASSERT_EQ(inst.configure(&probe, dir.path().string()), 0);
            cal += quoted("InstrComm", probe.instrComm);
            if (probe.wmComm != nullptr)
                cal += quoted("WmComm", probe.wmComm);
            if (probe.tempSensorPort != nullptr)
                cal += quoted("TempSensor Euro2216E", probe.tempSensorPort);
            // A PIFOC scanner comes with its scan ramp.
            if (probe.pifocInfo != nullptr) {
                pm_test::ramp_file_t scan;
                scan.pztID = sim_instrument::pifoc_serial;
                dir.write("ramps/scan.b" + std::to_string(sim_instrument::pifoc_serial), scan.image());
                u_forget_directories();
            }
            if (probe.wgaInfo != nullptr)
                cal += quoted("WGAMaterials", probe.wgaInfo->materialsFile) +
                       quoted("WGALog", probe.wgaInfo->logFile);
            release(&probe);
        }
        sysinfo_t* si = &sysinfo[0];
        ASSERT_NO_FATAL_FAILURE(
            run_twice(dir.write("sys.cal", cal),
                      {"Instrument on ", c.on_again, "Instrument off at ",
                       [si] { return si->instrLink != SIO_CLOSED && si->instrLink != 0; }, c.link_after_off,
                       [&inst](const sysinfo_t* read) {
                           EXPECT_EQ(read->instrBdType, inst.board_kind());
                           EXPECT_EQ(read->serialNumber, sim_instrument::serial);
                       }}));
        release(si);
        pm_test::reset_records();
    }
}

// The calibration file names the bridge by its MAC address; the acquisition
// start reads it afresh each round, since the switch-off gives back the CAN
// description it made.
TEST_F(EndToEnd, EachCanFamilyComesOnChecksAndGoesOffTwice)
{
    struct Case {
        int system_type;
        const char* name;
    };
    const Case cases[] = {{SYS_TYPE_TH41, "TH41"}, {SYS_TYPE_TH52P, "TH52P"}, {SYS_TYPE_KLVCAN, "KLVCAN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_can_bus bus;
        ASSERT_EQ(bus.failure(), "");
        sim_can_instrument inst(bus, c.system_type);
        std::string cal = std::string(c.name) +
                          " 26 13 4711\nVersion CameraLink 0 CAN\nMacAddress 00 0A 1B 2C 3D 4E\n"
                          "Camera Type Basler\nLight LED 0.53\nLLC Range 0 4095\nLLC Target 200\n";
        // The nodes, turret, zoom and scanner that the instrument has.
        sysinfo_t probe{};
        sys_start_record(&probe);
        ASSERT_TRUE(inst.fill_record(&probe));
        const std::pair<std::uint8_t, const char*> ignored[] = {
            {probe.expectPzt, "IgnorePZT\n"},
            {probe.expectLaps, "IgnoreLaps\n"},
            {probe.expectWand, "IgnoreWand\n"},
            {probe.expectZoom, "IgnoreZoom\n"},
            {probe.expectDualBrushMotor, "IgnoreDualBrushMotor\n"},
            {probe.expectFocusNdw, "IgnoreFocusNDW\n"}};
        for (const auto& [expected, statement] : ignored)
            if (expected == 0)
                cal += statement;
        if (probe.ringSpot != 0)
            cal += "RingSpot\n";
        if (probe.turret[0] != 0)
            cal += "Turret " + std::to_string(probe.turret[0]) + "\n";
        if (probe.zoom != 0)
            cal += "Zoom " + std::to_string(probe.zoom) + "\n";
        if (probe.pifocInfo != nullptr)
            cal += "PztID 12345\nPifocType " + std::to_string(probe.pifocInfo->pifocType) + "\n";
        release(&probe);
        sysinfo_t* si = &sysinfo[0];
        ASSERT_NO_FATAL_FAILURE(run_twice(
            dir.write("sys.cal", cal), {"Instrument ON\n", "Instrument ON\n", "Instrument OFF\n",
                                        [&bus] { return bus.bridge().connected != 0; }, false,
                                        [&c](const sysinfo_t* read) {
                                            EXPECT_EQ(read->instrBdType, INSTR_BD_CAN);
                                            EXPECT_EQ(read->systemType, c.system_type);
                                            ASSERT_NE(read->canInfo, nullptr);
                                            EXPECT_TRUE(std::equal(read->canInfo->mac, read->canInfo->mac + 6,
                                                                   sim_can_instrument::bridge_mac));
                                        }}));
        release(si);
        pm_test::reset_records();
        dev_close_cntrl();
    }
}

} // namespace
