// The acquisition start on the stand-in acquisition library: binding,
// reservation, enumeration into record 0, the mode set-up and the
// library's error codes.
#include "acquisition/acq_mgr.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_lock.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/support/env.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

// One call to the mode set-up callback, recorded so tests can check which input and mode id
// acq_mgrinit asked for and whether it opened them.
struct SetupCall {
    int input;
    int mode;
    int open;
};
// These are file-scope because record_setup and record_update are plain functions handed to
// acq_set_fg_layer. SetUp empties both before each test.
std::vector<SetupCall> setup_calls;
std::vector<int> update_calls;

err_code_t record_setup(sysinfo_t*, int input, int mode, int open)
{
    setup_calls.push_back({input, mode, open});
    return 0;
}
err_code_t record_update(sysinfo_t*, int live)
{
    update_calls.push_back(live);
    return 0;
}

class AcqManager : public ::testing::Test {
  protected:
    // Each test works in a fresh temporary tree: cfg is what HV_CONFIG_DIR names, and locks holds
    // the reservation lock. The three PULSAR variables are cleared here and again in TearDown, so
    // a test that checks whether acq_mgrinit sets them starts without them.
    AcqManager()
    {
        std::filesystem::create_directory(dir.path() / "cfg");
        std::filesystem::create_directory(dir.path() / "locks");
        pm_test::unset_env("PULSARRES");
        pm_test::unset_env("PULSARVCF");
        pm_test::unset_env("PULSARDCF");
    }
    void SetUp() override
    {
        ASSERT_EQ(vd.failure(), "");
        ASSERT_EQ(ld.failure(), "");
        u_entry_set_resolver(sim_stand_in_resolver);
        // Keeps the reservation lock inside the temporary tree. The child processes in the lock
        // tests are given the same directory.
        pf_process_lock_set_directory(dir.file("locks").c_str());
        sb_init_sysinfo(&sysinfo[0]);
        setup_calls.clear();
        update_calls.clear();
        acq_set_fg_layer(record_setup, record_update);
        // The calibration names an XC77 camera; tests for other cameras rewrite it before calling
        // acq_mgrinit.
        write_cal("Camera Type XC77\n");
        // Adds one device with a single input that has two modes; the modes' rates and sizes are
        // set just below.
        ASSERT_TRUE(vd.add_device(0, {2}));
        set_mode(0, 0, 0, {{"DATA RATE", "30"}, {"MAX USER WIDTH", "640"}, {"MAX USER HEIGHT", "480"}});
        set_mode(0, 0, 1, {{"DATA RATE", "60"}, {"MAX USER WIDTH", "640"}, {"MAX USER HEIGHT", "240"}});
    }
    void TearDown() override
    {
        // Closing first gives back any reservation and library binding a test left behind, before
        // the record is reset.
        acq_mgrclose(&sysinfo[0]);
        vd_ld_done();
        sb_init_sysinfo(&sysinfo[0]);
        pf_process_lock_set_directory(nullptr);
        u_entry_resolver_reset();
        for (const char* name : {"PULSARRES", "PULSARVCF", "PULSARDCF"})
            pm_test::unset_env(name);
    }

    void write_cal(const std::string& camera)
    {
        cal = dir.write("sys.cal", "Special 00 01 100\nVersion None 0 None\nLight HeNe\n" + camera);
    }
    void set_mode(int d, int i, int m, std::vector<std::pair<std::string, std::string>> params)
    {
        std::string prefix = "device." + std::to_string(d) + ".input." + std::to_string(i) + ".mode." +
                             std::to_string(m) + ".param.";
        for (const auto& [key, value] : params)
            ASSERT_TRUE(vd.set(prefix + key, value)) << key;
    }
    bool reservation_free()
    {
        // Takes the reservation lock without waiting and gives it back at once. The result is
        // false while acq_mgrinit holds it, even in this same process as the first test shows, and
        // while another process holds it.
        pf_process_lock_t lock = 0;
        if (pf_process_lock_acquire("VORNVDCAL", 0, &lock) != PF_LOCK_TAKEN)
            return false;
        pf_process_lock_release(lock);
        return true;
    }

    pm_test::TempDir dir;
    pm_test::ScopedEnv config{"HV_CONFIG_DIR", dir.file("cfg")};
    // The tests write VdAcq.ini into this directory, and the first test expects the INI contents
    // to be reported from here.
    pm_test::ScopedEnv root{"SystemRoot", dir.path().string()};
    pm_test::PrintCapture capture;
    sim_vd_acq_client vd;
    sim_stand_in_client ld{"lumicapt.dll"};
    std::string cal;
    // A shorthand for the acquisition part of record 0, which nearly every test checks.
    acq_info_t& a = sysinfo[0].acqInfo;
};

TEST_F(AcqManager, StartsReservesAndSetsTheDeviceUp)
{
    ASSERT_TRUE(vd.set("device.0.param.DISPLAY TYPE", "2"));
    // A fractional display width is cut down, so 1024.7 gives 1024.
    ASSERT_TRUE(vd.set("device.0.param.MAX DISPLAY WIDTH", "1024.7"));
    ASSERT_TRUE(vd.set("device.0.param.MAX DISPLAY HEIGHT", "768"));
    ASSERT_TRUE(vd.set("device.0.param.ONBOARD PROC", "3"));
    ASSERT_TRUE(vd.set("device.0.param.GRAB DATA BUFFERS", "4"));
    dir.write("VdAcq.ini", "[ACQDEVICE1]\nMODULE = lumicapt.dll\n");

    ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
    EXPECT_EQ(a.acqReady, 1);
    EXPECT_EQ(a.acqInitDone, 1);
    EXPECT_EQ(a.primaryCamSel, 1);
    EXPECT_EQ(a.acqDevCount, 1);
    EXPECT_EQ(a.acqCurDevice, 10);
    EXPECT_EQ(a.acqPrimaryInput, 11);
    EXPECT_EQ(a.acqPrimaryModeCount, 2);
    EXPECT_EQ(a.maxCameraSel, 1);
    EXPECT_EQ(a.acqGrabBuffers, 4);
    EXPECT_EQ(a.displayType, 2);
    EXPECT_EQ(a.displaySize.width, 1024);
    EXPECT_EQ(a.displaySize.height, 768);
    EXPECT_EQ(a.camResCache, -1);
    EXPECT_EQ(a.measSubsample, 1);
    // The module state is filled in too: onboard_proc comes from ONBOARD PROC, kx_sync_cache is
    // reset to -1, and the copy mutex is created.
    EXPECT_EQ(onboard_proc, 3);
    EXPECT_EQ(kx_sync_cache, -1);
    EXPECT_NE(pl_copy_fb_mutex, 0);

    // XC77 cameras measure and show live video in their second mode.
    ASSERT_EQ(setup_calls.size(), 2u);
    // Mode ids are one-based, so 2 is the second mode. Both calls use it because this camera
    // measures and shows live video in the same mode.
    EXPECT_EQ(setup_calls[0].input, 11);
    EXPECT_EQ(setup_calls[0].mode, 2);
    EXPECT_EQ(setup_calls[0].open, 1);
    EXPECT_EQ(setup_calls[1].mode, 2);
    EXPECT_EQ(update_calls, (std::vector<int>{0, 1}));

    std::string out = capture.text();
    for (const char* line :
         {"Loading library VdAcq.dll\n", "Initializing VdAcq.dll\n", "INI file = VdAcq.ini\n",
          "  [ACQDEVICE1]\n", "  MODULE = lumicapt.dll\n", "Num acquisition devices    = 1\n",
          "Num cameras                = 1\n", "Num primary camera modes   = 2\n",
          "Num secondary camera modes = 0\n", "Primary camera type        = XC77CE\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The INI file is echoed with its full path in the temporary directory, and no line says that
    // live display control is not enabled.
    EXPECT_NE(out.find("Contents of INI file " + dir.file("VdAcq.ini") + ":\n"), std::string::npos);
    EXPECT_EQ(out.find("not enabled"), std::string::npos);

    std::string value;
    for (const char* name : {"PULSARRES", "PULSARVCF", "PULSARDCF"}) {
        // Each variable is checked through both pf_get_env and getenv, so both views of the
        // environment must carry the config directory.
        ASSERT_TRUE(pf_get_env(name, value)) << name;
        EXPECT_EQ(value, dir.file("cfg"));
        // Libraries sharing the C runtime read the environment through getenv.
        const char* seen = std::getenv(name);
        ASSERT_NE(seen, nullptr) << name;
        EXPECT_EQ(std::string(seen), dir.file("cfg"));
    }
    // acq_mgrinit passes the config directory to the library exactly once and initialises the
    // library with the INI name.
    EXPECT_EQ(vd.calls("AcqDeviceSet"),
              std::vector<std::string>{"AcqDeviceSet(CFG FILE PATH," + dir.file("cfg") + ") = 1"});
    EXPECT_EQ(vd.calls("InitDeviceMgr"), std::vector<std::string>{"InitDeviceMgr(VdAcq.ini) = 1"});

    // Held until closed with the record.
    EXPECT_FALSE(reservation_free());
    // After the close, the lock is free, the copy mutex is gone and the library's resources have
    // been freed once.
    acq_mgrclose(&sysinfo[0]);
    EXPECT_TRUE(reservation_free());
    EXPECT_EQ(a.acqReady, 0);
    EXPECT_EQ(pl_copy_fb_mutex, 0);
    EXPECT_EQ(vd.calls("FreeDeviceResources").size(), 1u);
}

TEST_F(AcqManager, PulsarVariablesAreLeftAloneWhenTheFirstIsSet)
{
    // PULSARRES is set for this test only. With it set, acq_mgrinit neither overwrites it nor sets
    // the other two variables.
    pm_test::ScopedEnv res("PULSARRES", "mine");
    ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
    std::string value;
    ASSERT_TRUE(pf_get_env("PULSARRES", value));
    EXPECT_EQ(value, "mine");
    EXPECT_FALSE(pf_get_env("PULSARVCF", value));
    EXPECT_FALSE(pf_get_env("PULSARDCF", value));
}

// Runs the same test once per library entry, hiding a different entry each time.
class AcqMissingEntry : public AcqManager, public ::testing::WithParamInterface<int> {};

TEST_P(AcqMissingEntry, IsRefusedAndTheReservationIsFreeAgain)
{
    // GetParam is an index into the entry table; the instantiation below covers every index from 0
    // up to VD_ENTRY_COUNT.
    const char* entry = vd_acq_library.entries[GetParam()].name;
    ASSERT_TRUE(vd.hide_entry(entry));
    EXPECT_EQ(acq_mgropen("VdAcq.ini"), ERR_ACQ_INVALID_DLL);
    EXPECT_NE(capture.text().find("acq_mgropen: VdAcq.dll invalid or corrupted\n"), std::string::npos);
    EXPECT_FALSE(u_entry_is_bound(&vd_acq_library));

    // The open failure reaches acq_mgrinit as ERR_ACQ_INIT_DEV, and the reservation taken for the
    // attempt is given back.
    EXPECT_EQ(acq_mgrinit(1, cal.c_str(), 0), ERR_ACQ_INIT_DEV);
    EXPECT_TRUE(reservation_free());
    EXPECT_EQ(a.acqReady, 0);
    EXPECT_TRUE(vd.calls("InitDeviceMgr").empty());
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, AcqMissingEntry, ::testing::Range(0, static_cast<int>(VD_ENTRY_COUNT)),
                         [](const auto& info) {
                             // Names each instance after the hidden entry, so a failure shows
                             // which entry it was.
                             return std::string(vd_acq_library.entries[info.param].name);
                         });

TEST_F(AcqManager, ALibraryThatLacksAnEntryIsRefusedWithoutAnyHiding)
{
    u_entry_resolver_reset();
    vd_acq_library.library_name = "VdAcqPartial.dll";
    EXPECT_EQ(acq_mgropen("VdAcq.ini"), ERR_ACQ_INVALID_DLL);
    EXPECT_NE(capture.text().find("acq_mgropen: VdAcq.dll invalid or corrupted\n"), std::string::npos);
    EXPECT_FALSE(u_entry_is_bound(&vd_acq_library));
}

TEST_F(AcqManager, NoLibraryAtAll)
{
    vd_acq_library.library_name = "NoSuchAcquisition.dll";
    // A library that cannot be found gives ERR_ACQ_MISSING_DLL from the open, but acq_mgrinit
    // still reports ERR_ACQ_INIT_DEV.
    EXPECT_EQ(acq_mgropen("VdAcq.ini"), ERR_ACQ_MISSING_DLL);
    EXPECT_NE(capture.text().find("acq_mgropen: VdAcq.dll missing\n"), std::string::npos);
    EXPECT_EQ(acq_mgrinit(1, cal.c_str(), 0), ERR_ACQ_INIT_DEV);
    EXPECT_TRUE(reservation_free());
}

TEST_F(AcqManager, InitialisationThatTheLibraryRefuses)
{
    // InitDeviceMgr refuses, so the open reports ERR_ACQ_INIT_DEV, unbinds the library and calls
    // FreeDeviceResources once.
    ASSERT_TRUE(vd.inject("InitDeviceMgr", SIM_FAULT_NAK));
    EXPECT_EQ(acq_mgropen("VdAcq.ini"), ERR_ACQ_INIT_DEV);
    EXPECT_NE(capture.text().find(
                  "acq_mgropen: VdAcq.dll initialization failed - verify that VdAcq.ini is correct\n"),
              std::string::npos);
    EXPECT_FALSE(u_entry_is_bound(&vd_acq_library));
    EXPECT_EQ(vd.calls("FreeDeviceResources").size(), 1u);
}

TEST_F(AcqManager, LibraryErrorsMapToSharedCodes)
{
    struct Case {
        int error;
        const char* text;
        err_code_t code;
    };
    // The library's error numbers 1 to 26 each have a text and a shared code. Numbers 27 and -3
    // lie outside that range and give "Unknown" with ERR_UNKNOWN. By contrast, 19 also prints
    // "Unknown" but maps to ERR_ACQ_CMD.
    const Case cases[] = {
        {1, "Device Open\n", ERR_ACQ_DEVICE_OPEN},
        {2, "Control File\n", ERR_ACQ_CMD},
        {3, "Host Resource\n", ERR_ACQ_CMD},
        {4, "Input Device Open\n", ERR_ACQ_DEVICE_OPEN},
        {5, "Device Busy\n", ERR_ACQ_DEVICE_BUSY},
        {6, "Device Closed\n", ERR_ACQ_DEVICE_CLOSE},
        {7, "Device Not Ready\n", ERR_ACQ_CMD},
        {8, "Device Buffer\n", ERR_ACQ_CMD},
        {9, "Out Of Memory\n", ERR_ACQ_CMD},
        {10, "Invalid Device Mode Specified\n", ERR_ACQ_INVALID_MODE},
        {11, "Invalid Device Specified\n", ERR_ACQ_CMD},
        {12, "Invalid Parameter\n", ERR_ACQ_CMD},
        {13, "Missing Parameter\n", ERR_ACQ_CMD},
        {14, "System\n", ERR_ACQ_CMD},
        {15, "System Resource\n", ERR_ACQ_CMD},
        {16, "Timed Out Waiting for Frames\n", ERR_ACQ_TIMEOUT},
        {17, "Frame Buffer Overflow\n", ERR_LOST_FRAME},
        {18, "Data Corrupt\n", ERR_FRAME_DATA_CORRUPT},
        {19, "Unknown\n", ERR_ACQ_CMD},
        {20, "Device\n", ERR_ACQ_CMD},
        {21, "Missed Frame\n", ERR_LOST_FRAME},
        {22, "Device Initialize\n", ERR_ACQ_CMD},
        {23, "Configuration File Invalid\n", ERR_ACQ_CFGFILE_INVALID},
        {24, "Cannot Find File\n", ERR_CANT_OPEN_FILE},
        {25, "Field Drop\n", ERR_LOST_FRAME},
        {26, "Attempt to use unsupported functionality\n", ERR_ACQ_CMD},
        {27, "Unknown\n", ERR_UNKNOWN},
        {-3, "Unknown\n", ERR_UNKNOWN},
    };
    // The function returns 0 both before any binding and right after an open, when no error is
    // pending.
    EXPECT_EQ(acq_report_error(), 0); // nothing bound
    ASSERT_EQ(acq_mgropen(nullptr), 0);
    EXPECT_EQ(acq_report_error(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(vd.set("last_error", c.error));
        capture.clear();
        EXPECT_EQ(acq_report_error(), c.code);
        std::string out = capture.text();
        EXPECT_NE(out.find(" Acq Error: "), std::string::npos) << out;
        // 11 is the length of "Acq Error: ", so everything after it must match the text exactly.
        EXPECT_EQ(out.substr(out.find("Acq Error: ") + 11), c.text);
    }
}

TEST_F(AcqManager, InputsAreTakenInputIndexFirstAcrossDevices)
{
    // add_device takes one mode count per input. Here device 0 gets two inputs with two modes and
    // one mode, and device 1 gets one input with one mode.
    ASSERT_TRUE(vd.add_device(0, {2, 1}));
    ASSERT_TRUE(vd.add_device(1, {1}));
    set_mode(1, 0, 0, {{"DATA RATE", "25"}});
    ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
    EXPECT_EQ(a.acqDevCount, 2);
    EXPECT_EQ(a.acqDevIds[1], 20);
    EXPECT_EQ(a.acqInputCount, 3);
    // Inputs are taken in the order 11, 21, 12; the primary is the first of these and the
    // secondary the second.
    EXPECT_EQ(a.acqPrimaryInput, 11);
    // Input 0 of the second device comes before input 1 of the first.
    EXPECT_EQ(a.acqSecondaryInput, 21);
    EXPECT_EQ(a.acqInputIds[0][1], 12);
    EXPECT_EQ(a.acqSecondaryModeCount, 1);
    EXPECT_EQ(a.acqSecondaryModeId, 1);
    // The second device is selected to read the secondary camera's mode.
    std::vector<std::string> log = vd.log();
    // Finds where input 21 was selected in the library log and checks that device 20 was made
    // current just before it.
    auto at = std::find(log.begin(), log.end(), "SetCurrentInputDevice(21) = 1");
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at - 1), "SetCurrentAcqDevice(20) = 1");
    EXPECT_NE(capture.text().find("Num secondary camera modes = 1\n"), std::string::npos);
}

TEST_F(AcqManager, EnumerationBoundsAndRefusals)
{
    // A device that reports five inputs fills the three slots it has.
    ASSERT_TRUE(vd.add_device(0, {1, 1, 1, 1, 1}));
    ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
    EXPECT_EQ(a.acqInputCount, 3);
    // The ids run 11, 12, 13, so 13 fills the third slot.
    EXPECT_EQ(a.acqInputIds[0][2], 13);
    acq_mgrclose(&sysinfo[0]);

    struct Case {
        const char* key;
        const char* value;
        const char* message;
        err_code_t code;
    };
    // Every case starts from a device whose single input has seven modes, so any run that reaches
    // mode counting fails there. Each of the other keys breaks an earlier stage, in the order
    // devices, then inputs, then modes, and that stage's own message must appear. The second case
    // instead sets the mode count to 0.
    const Case cases[] = {
        {"device.0.input.0.modes.count", "7", "acq_getinputmodes: Number of input modes exceeds maximum\n",
         ERR_ACQ_INVALID_DEVICE},
        {"device.0.input.0.modes.count", "0", "acq_getinputmodes: No valid input modes\n",
         ERR_ACQ_INVALID_DEVICE},
        {"device.0.inputs.count", "0", "acq_getinputdev: no valid input devices\n", ERR_ACQ_INVALID_DEVICE},
        {"device.0.input.0.id", "0", "acq_getinputdev: cannot set selected input device\n",
         ERR_ACQ_INVALID_DEVICE},
        {"device.0.name", "(null)", "acq_getdevices: specified device does not exist\n", ERR_ACQ_INIT_DEV},
        {"devices.count", "0", "acq_getdevices: no acquisition devices\n", ERR_ACQ_INIT_DEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Clears everything set up so far, including SetUp's device, before each case.
        vd.reset();
        ASSERT_TRUE(vd.add_device(0, {7}));
        ASSERT_TRUE(vd.set(c.key, c.value));
        capture.clear();
        EXPECT_EQ(acq_mgrinit(1, cal.c_str(), 0), c.code);
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        // Every refusal gives back the reservation and unbinds the library.
        EXPECT_TRUE(reservation_free());
        EXPECT_FALSE(u_entry_is_bound(&vd_acq_library));
    }
}

TEST_F(AcqManager, PerModeValues)
{
    vd.reset();
    // Adds four modes on one input; mode 1 then loses its name.
    ASSERT_TRUE(vd.add_device(0, {4}));
    ASSERT_TRUE(vd.set("device.0.input.0.mode.1.name", "(null)"));
    // The "fail" values cannot be read as numbers; the expectations below show what takes their
    // place.
    set_mode(0, 0, 0,
             {{"DATA RATE", "60"},
              {"MAX USER WIDTH", "1280"},
              {"X DATA SCALE", "2"},
              {"MAX USER HEIGHT", "960"},
              {"Y DATA SCALE", "fail"},
              {"DATA RESOLUTION", "10"},
              {"MEAS INTEGRATION PERIOD", "fail"}});
    set_mode(0, 0, 2,
             {{"DATA RATE", "fail"},
              {"MAX USER WIDTH", "640.9"},
              {"X DATA SCALE", "0"},
              {"DATA RESOLUTION", "0"}});
    set_mode(0, 0, 3, {{"DATA RATE", "7"}, {"MEAS INTEGRATION PERIOD", "5.7"}, {"DATA RESOLUTION", "16"}});
    ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();

    // The mode without a name is left out of the ids and the tables alike.
    ASSERT_EQ(a.acqPrimaryModeCount, 3);
    EXPECT_EQ(a.acqPrimaryModeIds[0], 1);
    EXPECT_EQ(a.acqPrimaryModeIds[1], 3);
    EXPECT_EQ(a.acqPrimaryModeIds[2], 4);
    struct Expected {
        double rate;
        int width, height, bits, bytes, integ;
    };
    // Mode id 1: a width of 1280 divided by an X scale of 2 gives 640; the unreadable Y scale
    // leaves the height at 960; 10 bits need 2 bytes; the unreadable period leaves 1000 / 60 =
    // 16.67, cut to 16. Mode id 3: 640.9 is cut to 640 and not divided by a scale of 0, and a
    // resolution of 0 counts as 8 bits in 1 byte. Mode id 4: the period 5.7 gives 5, replacing any
    // value from the rate of 7.
    const Expected expected[] = {
        {60, 640, 960, 10, 2, 16},
        {0, 640, 0, 8, 1, 0}, // no rate: no integration period from it
        {7, 0, 0, 16, 2, 5},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.modeRate[i], expected[i].rate);
        EXPECT_EQ(a.modeSize[i].width, expected[i].width);
        EXPECT_EQ(a.modeSize[i].height, expected[i].height);
        EXPECT_EQ(a.modeBits[i], expected[i].bits);
        EXPECT_EQ(a.modeBytesPerPixel[i], expected[i].bytes);
        EXPECT_EQ(a.modeIntegMs[i], expected[i].integ);
    }
}

TEST(AcqModeIndexes, FollowTheCameraType)
{
    struct Case {
        int camera, system, modes, live, meas;
    };
    // Cameras given only one mode get index 0 for both. Camera 12 uses index 1 on system 7 but 0
    // on systems 24 and 25. Camera types 2 and 3 show live video in index 1 but measure in index
    // 0.
    const Case cases[] = {
        {1, 0, 2, 1, 1},  {6, 0, 3, 1, 1},  {29, 0, 2, 1, 1},  {2, 0, 2, 1, 0},
        {3, 0, 2, 1, 0},  {12, 7, 2, 1, 1}, {12, 24, 2, 0, 0}, {12, 25, 2, 0, 0},
        {15, 0, 2, 0, 0}, {3, 0, 1, 0, 0},  {1, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.camera) + " on " + std::to_string(c.system));
        // Starting at 9 makes any value the function leaves unwritten show up as a failure.
        std::uint8_t live = 9;
        std::uint8_t meas = 9;
        acq_mode_indexes(c.camera, c.system, c.modes, &live, &meas);
        EXPECT_EQ(live, c.live);
        EXPECT_EQ(meas, c.meas);
    }
}

TEST_F(AcqManager, ATypeThreeCameraMeasuresInItsFirstMode)
{
    write_cal("Camera Type CID2220\n");
    ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
    EXPECT_EQ(a.liveModeIndex, 1);
    EXPECT_EQ(a.measModeIndex, 0);
    ASSERT_EQ(setup_calls.size(), 2u);
    // Mode ids are the indexes plus one: the first set-up call uses the measuring mode, id 1, and
    // the second uses the live mode, id 2.
    EXPECT_EQ(setup_calls[0].mode, 1);
    EXPECT_EQ(setup_calls[1].mode, 2);
    EXPECT_NE(capture.text().find("Primary camera type        = CID2220\n"), std::string::npos);
}

TEST_F(AcqManager, AFailedModeSetUpClosesAgain)
{
    // A capture-less lambda replaces the set-up callback and fails on every call; acq_mgrinit
    // returns its code and closes again.
    acq_set_fg_layer([](sysinfo_t*, int, int, int) -> err_code_t { return ERR_ACQ_DEVICE_CLOSE; }, nullptr);
    EXPECT_EQ(acq_mgrinit(1, cal.c_str(), 0), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_EQ(a.acqReady, 0);
    EXPECT_TRUE(reservation_free());
    EXPECT_FALSE(u_entry_is_bound(&vd_acq_library));
}

TEST_F(AcqManager, AnotherProcessHoldingTheSystemKeepsASecondStartOut)
{
    // The child program is given the same lock directory and lock name that reservation_free uses.
    std::string command =
        "\"" + pm_test::child_program() + "\" hold-lock \"" + dir.file("locks") + "\" VORNVDCAL";
    pf_process_t child = 0;
    ASSERT_EQ(pf_start_program(command.c_str(), false, false, PF_SHOW_HIDDEN, &child), 0);
    // The child holds it once this process cannot take it at once.
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (reservation_free() && std::chrono::steady_clock::now() < limit)
        pf_sleep_ms(5);
    ASSERT_FALSE(reservation_free());
    {
        // With a VirtualClock in scope, acq_mgrinit's wait for the reservation passes at least
        // 500000 µs, half a second, before it gives up.
        pm_test::VirtualClock clock;
        std::int64_t start = pf_monotonic_usec();
        EXPECT_EQ(acq_mgrinit(1, cal.c_str(), 0), ERR_ACQ_INIT_DEV);
        EXPECT_GE(pf_monotonic_usec() - start, 500000);
    }
    EXPECT_NE(capture.text().find("acq_mgrinit: Acquisition system in use by another process\n"),
              std::string::npos);
    // acq_mgrinit is refused before it makes any library call.
    EXPECT_TRUE(vd.log().empty());
    // The holder goes on holding it.
    EXPECT_FALSE(reservation_free());
    // Ending the child frees its lock, as the last check shows.
    ASSERT_TRUE(pf_end_process(child));
    int status = 0;
    ASSERT_TRUE(pf_wait_process(child, &status));
    EXPECT_TRUE(reservation_free());
}

TEST_F(AcqManager, ASecondStartKeepsTheReservationThatTheCloseGivesBack)
{
    // What another process finds: 0 free, 3 held.
    auto seen_from_outside = [this] {
        return pm_test::run_program(pm_test::child_program(), {"try-lock", dir.file("locks"), "VORNVDCAL"})
            .status;
    };
    {
        pm_test::VirtualClock clock;
        ASSERT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
        // A second start from this process succeeds without reporting the system as in use, and
        // the reservation stays held until the single close.
        EXPECT_EQ(acq_mgrinit(1, cal.c_str(), 0), 0) << capture.text();
    }
    EXPECT_EQ(capture.text().find("in use by another process"), std::string::npos);
    EXPECT_EQ(a.acqReady, 1);
    EXPECT_EQ(seen_from_outside(), 3);
    acq_mgrclose(&sysinfo[0]);
    EXPECT_EQ(seen_from_outside(), 0);
}

TEST_F(AcqManager, LiveDisplayModuleFromTheIni)
{
    // Without an INI file the default module is taken.
    EXPECT_EQ(vd_ld_init(), 0);
    EXPECT_TRUE(u_entry_is_bound(&vd_ld_library));
    vd_ld_done();
    EXPECT_FALSE(u_entry_is_bound(&vd_ld_library));

    // Hiding one entry of the live-display library makes its init refuse the library; the second
    // call restores the entry.
    ASSERT_TRUE(ld.hide_entry("SetLDMinArea"));
    EXPECT_EQ(vd_ld_init(), ERR_ACQ_INVALID_DLL);
    ASSERT_TRUE(ld.hide_entry("SetLDMinArea", false));

    std::string abs = pf_path_join(dir.path().string(), "lumicapt.dll");
    for (std::string name : {std::string("Missing.dll"), abs, std::string("sub/lumicapt.dll"),
                             std::string("..\\lumicapt.dll")}) {
        SCOPED_TRACE(name);
        // Each INI names the module in lower case, quoted and padded with spaces, after a comment
        // line. Every one of these names is refused, including the absolute path to lumicapt.dll.
        dir.write("VdAcq.ini", "; frame grabber\n[acqdevice1]\n  module =  \"" + name + "\"  \n");
        capture.clear();
        EXPECT_EQ(vd_ld_init(), ERR_ACQ_INVALID_DLL);
        EXPECT_NE(capture.text().find("vd_ld_init: unable to access frame grabber DLL"), std::string::npos);
        EXPECT_FALSE(u_entry_is_bound(&vd_ld_library));
    }
    // The acquisition goes on without it.
    ASSERT_EQ(acq_mgropen("VdAcq.ini"), 0);
    // The open still succeeds, and it reports that live display control is not enabled.
    EXPECT_NE(capture.text().find("Veridane control of live display settings is not enabled.\n"),
              std::string::npos);
}

} // namespace
