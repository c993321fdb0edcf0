/*
 * Tests mc_setup, which reads the configuration file and device text from sysinfo, then opens,
 * checks and prepares the controller through the scripted driver. It also covers mc_init,
 * mc_close_controller, mc_load_config_qtx and mc_find_axis. The McSetup fixture gives each test a
 * fresh simulator with configuration "stage" 1.0, firmware 0.4 and handle 11, along with a running
 * device multiplexer and the stage_config file. TearDown closes and frees any record a test leaves
 * behind. Failure tests rerun TearDown and SetUp for each case, then check that nothing of the
 * set-up remains.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/mc_ops.h"
#include "motion/mc_setup.h"
#include "motion/qtx_library.h"
#include "sim/motion_script.h"
#include "tests/motion/motion_fixture.h"

namespace {

// X on axis 0, Z (homed at start) on axis 2, an auxiliary a on axis 3.
const char* const stage_config = "CONFIG preamble 9 9\n"
                                 "AXIS 0\nNAME X\nGOT_AXIS 1\nPITCH_GEARRATIO 10 REVS_PER_IN\nSTEPS_PER_REV 400\n"
                                 "AXIS 2\nNAME Z\nGOT_AXIS 1\nHOME_TYPE 5\nPITCH_GEARRATIO 21 REVS_PER_IN\n"
                                 "CONFIG stage 1 0\n"
                                 "AXIS 3\nNAME a\nGOT_AXIS 1\n";

class McSetup : public pm_test::MotionFixture {
  protected:
    void SetUp() override
    {
        MotionFixture::SetUp();
        sim_mc_install();
        // mc_setup compares this name and version with the file's CONFIG stage line; another name
        // or version gives ERR_MC_CONFIG.
        sim_mc_set_config("stage", 1, 0);
        sim_mc_set_firmware(0, 4);
        // The opened controller reports handle 11, and mc_setup registers it with the multiplexer;
        // dev_is_device(11) checks that registration.
        sim_mc_set_handle(11);
        // The multiplexer must be up for the registration; closing it first makes registration
        // fail.
        ASSERT_EQ(dev_init_cntrl(0), 0);
        si = &sysinfo[0];
        ASSERT_EQ(sb_set_text(&si->motionCtrlFile, config(stage_config).c_str()), 0);
        // COM4 selects the SARNO driver and is the text passed to mc_open_comm.
        ASSERT_EQ(sb_set_text(&si->motionCtrlKind, "COM4"), 0);
    }
    void TearDown() override
    {
        // A failed set-up leaves motionCtrlInfo null, so only a record that survived is closed,
        // released and freed.
        if (si->motionCtrlInfo != nullptr) {
            mc_close_controller(si, si->motionCtrlInfo);
            mc_info_release(si->motionCtrlInfo);
            gl_FreeHook(si->motionCtrlInfo);
            si->motionCtrlInfo = nullptr;
        }
        dev_close_cntrl();
    }
    // Nothing of a failed set-up stays: no record, no open controller, no
    // registration, the default table.
    void expect_nothing_left()
    {
        EXPECT_EQ(si->motionCtrlInfo, nullptr);
        EXPECT_FALSE(sim_mc_state().open);
        EXPECT_FALSE(dev_is_device(11));
        EXPECT_EQ(std::memcmp(&mc_ops, &mc_default_ops(), sizeof mc_ops), 0);
    }
    sysinfo_t* si = nullptr;
};

TEST_F(McSetup, OpensChecksAndPreparesTheControllerInOrder)
{
    ASSERT_EQ(mc_setup(si, true), 0) << print.text();
    // The joystick is enabled once before and once after the configuration and revision reads.
    // Each of the three configured axes then gets a home-state query and a mode. Only axis 2 gets
    // find_home, and only axis 3 gets a position-report call, with value 0.
    std::vector<std::string> expected = {
        "mc_open_comm",        "mc_get_error",   "mc_enable_joy", "mc_get_config",
        "mc_get_revision",     "mc_enable_joy",  "mc_disable_fkey", "mc_disable_pos_report",
        "mc_home_state",       "mc_home_state",  "mc_home_state", "mc_set_mode",
        "mc_set_mode",         "mc_set_mode",    "mc_get_supports_external_closed_loop",
        "mc_find_home",        "mc_axis_pos_report",
    };
    EXPECT_EQ(sim_mc_call_names(), expected);
    const std::vector<sim_mc_call_t>& calls = sim_mc_calls();
    EXPECT_EQ(calls[0].text, "COM4");
    EXPECT_EQ(calls[0].value, 1); // flag1
    EXPECT_EQ(calls[0].value2, 1); // the option
    EXPECT_EQ(calls[1].axis, MC_CONTROLLER);
    EXPECT_EQ(calls[15].axis, 2);
    EXPECT_EQ(calls[16].axis, 3);
    EXPECT_EQ(calls[16].value, 0);

    mc_info_t* m = si->motionCtrlInfo;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->handle, 11);
    EXPECT_EQ(m->kind, MC_KIND_SARNO);
    EXPECT_STREQ(m->cfg_name, "stage");
    EXPECT_EQ(m->fw_minor, 4);
    EXPECT_EQ(m->x_axis, 0);
    EXPECT_EQ(m->z_axis, 2);
    EXPECT_EQ(m->a_axis, 3);
    EXPECT_EQ(m->y_axis, MC_AXIS_NOT_FOUND);
    EXPECT_EQ(m->settle_ms, 5);
    EXPECT_EQ(m->joystick_stack_index, -1);
    // STEPS_PER_REV 400 comes from the AXIS 0 block. Axis 1 has no block, so it stays inactive.
    EXPECT_EQ(m->axis[0].steps, 400);
    EXPECT_EQ(m->axis[0].mode, 0);
    EXPECT_EQ(m->axis[2].home, 1);
    EXPECT_EQ(m->axis[3].pos_report_on, 0);
    EXPECT_EQ(m->axis[1].active, 0);
    EXPECT_TRUE(dev_is_device(11));
    EXPECT_NE(print.text().find("Initializing motion controller\n\tConfig file: "), std::string::npos);
    EXPECT_NE(print.text().find("\tDevice file: COM4\n"), std::string::npos);

    // Closing takes it back out of the multiplexer and resets the table.
    EXPECT_EQ(mc_close_controller(si, m), 0);
    EXPECT_FALSE(dev_is_device(11));
    EXPECT_EQ(m->kind, MC_KIND_NONE);
    EXPECT_EQ(m->handle, -1);
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_NONE);
}

TEST_F(McSetup, EveryFailureLeavesNoRecordAndNothingOpen)
{
    struct Case {
        const char* name;
        void (*arrange)(sysinfo_t* si);
        err_code_t code;
        const char* message;
    } cases[] = {
        {"no device", [](sysinfo_t* si) { sb_free_text(&si->motionCtrlKind); }, ERR_INVALID_PARAM,
         "Missing motion controller config file or device file specification\n"},
        {"unresolvable name", [](sysinfo_t* si) { sb_set_text(&si->motionCtrlFile, "no-such-stage.cfg"); },
         ERR_CANT_READ_FILE, "Cannot access motion controller config file no-such-stage.cfg\n"},
        {"open refused", [](sysinfo_t*) { sim_mc_fail_call(52, 1, ERR_MC_COMM); }, ERR_MC_COMM, ""},
        {"registration refused", [](sysinfo_t*) { dev_close_cntrl(); }, ERR_DEV_CNTRL, ""},
        {"kill switch", [](sysinfo_t*) { sim_mc_set_error(MC_CONTROLLER, 21); }, ERR_MC_KILL_SWITCH, ""},
        {"other configuration", [](sysinfo_t*) { sim_mc_set_config("other", 1, 0); }, ERR_MC_CONFIG, "file name\n"},
        {"other version", [](sysinfo_t*) { sim_mc_set_config("stage", 1, 1); }, ERR_MC_CONFIG, "vers number\n"},
        {"second joystick enable", [](sysinfo_t*) { sim_mc_fail_call(7, 2, ERR_MC_JOYSTICK_ENABLE); },
         ERR_MC_JOYSTICK_ENABLE, ""},
        {"homing", [](sysinfo_t*) { sim_mc_fail_call(20, 1, ERR_MC_CANT_FIND_HOME); }, ERR_MC_CANT_FIND_HOME, ""},
        {"position reports", [](sysinfo_t*) { sim_mc_fail_call(25, 1, ERR_MC_COMM); }, ERR_MC_COMM, ""},
    };
    // Each case starts from a fresh fixture and arranges one fault. Slot 52 refuses the open, slot
    // 7 fails its second (post-configuration) joystick enable, slot 20 is find_home, and slot 25
    // is the position-report call. Error 21 on the controller is the kill switch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        print.clear();
        c.arrange(si);
        EXPECT_EQ(mc_setup(si, false), c.code);
        expect_nothing_left();
        EXPECT_NE(print.text().find(c.message), std::string::npos) << print.text();
        // Besides its own message, each failure ends in a "mc_setup failed:" line with the code's
        // name.
        EXPECT_NE(print.text().find(std::string("mc_setup failed: ") + err_name(c.code) + "\n"), std::string::npos);
        // What was opened was closed again.
        EXPECT_EQ(sim_mc_count(51), sim_mc_state().device.empty() ? 0 : 1);
    }
}

TEST_F(McSetup, KillSwitchSetsTheEmergencyStopState)
{
    sim_mc_set_error(MC_CONTROLLER, 21);
    // mc_init fills a record the caller allocates; this one stays in motionCtrlInfo for TearDown
    // to close and free.
    si->motionCtrlInfo = static_cast<mc_info_t*>(gl_CallocHook(1, sizeof(mc_info_t)));
    std::string path = si->motionCtrlFile;
    EXPECT_EQ(mc_init(si, path.c_str(), "COM4", true, false), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(si->motionCtrlInfo->state, MC_STATE_ESTOP);
    // Even on this failure the record ends in the emergency-stop state with handle -1.
    EXPECT_EQ(si->motionCtrlInfo->handle, -1);
    EXPECT_NE(print.text().find("mc_init failed: ERR_MC_KILL_SWITCH\n"), std::string::npos);
}

TEST_F(McSetup, AReusedRecordLosesWhatItHeldOnFailure)
{
    // The counting allocator checks that when mc_setup fails, it frees a reused record together
    // with its joystick stack and axis 1's command lookup table.
    pm_test::CountingAllocator allocator;
    si->motionCtrlInfo = static_cast<mc_info_t*>(gl_CallocHook(1, sizeof(mc_info_t)));
    si->motionCtrlInfo->handle = -1;
    si->motionCtrlInfo->joystick_stack = static_cast<std::uint8_t*>(gl_MallocHook(10));
    si->motionCtrlInfo->joystick_stack_size = 10;
    arr_fpair_t* lut = static_cast<arr_fpair_t*>(gl_CallocHook(1, sizeof(arr_fpair_t)));
    arr_fpair_init(lut);
    si->motionCtrlInfo->axis[1].cmd_lut = lut;
    sim_mc_set_error(MC_CONTROLLER, 21);
    EXPECT_EQ(mc_setup(si, false), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(si->motionCtrlInfo, nullptr);
    EXPECT_EQ(allocator.live_blocks(), 0);
}

TEST_F(McSetup, ZCalibrationAndHomingAtStart)
{
    static int focus_zeros;
    focus_zeros = 0;
    gl_McSetupSeams.set_focus_zero = [](mc_info_t*) {
        ++focus_zeros;
        return err_code_t{0};
    };
    struct Case {
        const char* name;
        float cal;
        std::int32_t type;
        std::int32_t serial;
        bool homed;
        int find_homes;
        int zeros;
        float pitch;
    } cases[] = {
        {"uncalibrated, not homed", 0.0f, SYS_TYPE_KLV, 1, false, 1, 0, 21.0f},
        {"calibrated, homed", 1.05f, SYS_TYPE_KLV, 1, true, 0, 1, 20.0f},
        {"own Z homing later", 0.0f, SYS_TYPE_TH41, 51234, false, 0, 0, 21.0f},
        {"own Z homing needs the class", 0.0f, SYS_TYPE_TH41, 60000, false, 1, 0, 21.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The hook is assigned again after each SetUp, so the counting seam is the one in place
        // for this run.
        gl_McSetupSeams.set_focus_zero = [](mc_info_t*) {
            ++focus_zeros;
            return err_code_t{0};
        };
        focus_zeros = 0;
        si->zAxisCal = c.cal;
        si->systemType = c.type;
        si->serialNumber = c.serial;
        // This sets whether Z reports homed when set-up starts.
        sim_mc_set_homed(2, c.homed);
        ASSERT_EQ(mc_setup(si, false), 0) << print.text();
        EXPECT_EQ(sim_mc_count(20), c.find_homes);
        EXPECT_EQ(focus_zeros, c.zeros);
        EXPECT_FLOAT_EQ(si->motionCtrlInfo->axis[2].pitch, c.pitch);
    }
}

TEST_F(McSetup, VdxControllerOpensWithTheConfigurationPath)
{
    // The library's answers: axis 1 has no label.
    mc_qtx_entry_points.GetLabel = [](std::int64_t, int axis, char* label) {
        *label = "XYZ"[axis % 3];
        // Axis 1 gets 'Y' written but a nonzero return; it reads back with label '2' and stays
        // inactive.
        return axis == 1 ? 5 : 0;
    };
    mc_qtx_entry_points.GetNodeId = [](std::int64_t, int, int* node) { return *node = 3, 0; };
    mc_qtx_entry_points.GetPitch = [](std::int64_t, int, double* p) { return *p = 2.5, 0; };
    mc_qtx_entry_points.GetHomeType = [](std::int64_t, int, int* t) { return *t = 2, 0; };
    mc_qtx_entry_points.GetTravelZero = [](std::int64_t, int, double* v) { return *v = 0.5, 0; };
    mc_qtx_entry_points.GetTravelMin = [](std::int64_t, int, double* v) { return *v = -1, 0; };
    mc_qtx_entry_points.GetTravelMax = [](std::int64_t, int, double* v) { return *v = 4, 0; };
    mc_qtx_entry_points.GetAcceleration = [](std::int64_t, int, int* a) { return *a = 4000, 0; };
    mc_qtx_entry_points.GetVelocity = [](std::int64_t, int, int* v) { return *v = 1000, 0; };
    mc_qtx_entry_points.GetError = [](std::int64_t, int* e) { return *e = 0, 0; };
    ASSERT_EQ(sb_set_text(&si->motionCtrlKind, "veridanex"), 0);
    ASSERT_EQ(mc_setup(si, false), 0) << print.text();
    // The VDX open gets the configuration path where the SARNO open gets the device text.
    EXPECT_EQ(sim_mc_calls()[0].text, si->motionCtrlFile);
    EXPECT_EQ(sim_mc_count(23), 0); // no configuration check
    mc_info_t* m = si->motionCtrlInfo;
    EXPECT_EQ(m->kind, MC_KIND_VDX);
    EXPECT_EQ(m->axis[1].label, '2');
    EXPECT_EQ(m->axis[1].active, 0);
    EXPECT_EQ(m->axis[0].active, 1);
    EXPECT_EQ(m->axis[0].divisor, 16);
    EXPECT_EQ(m->axis[0].accel, 15266);  // 9.77e8 / (4000 x 16) = 15265.6
    EXPECT_EQ(m->axis[0].velocity, 66); // 1000 x 16 x 32768 / 8e6 = 65.5
    // Node id 3 becomes motor number 4.
    EXPECT_EQ(m->axis[0].motor_num, 4);
    EXPECT_FLOAT_EQ(m->axis[2].pitch, 2.5f);
    EXPECT_EQ(m->z_axis, 2);
    EXPECT_EQ(m->x_axis, 0);
}

TEST(McLoadConfigQtx, RatesAreClampedWhateverTheLibraryAnswers)
{
    static int accel_answer, velocity_answer, node_answer;
    // The entry points are global; they are saved here and restored after the cases.
    mc_qtx_entry_points_t saved = mc_qtx_entry_points;
    mc_qtx_entry_points.GetLabel = [](std::int64_t, int, char* l) { return *l = 'X', 0; };
    mc_qtx_entry_points.GetNodeId = [](std::int64_t, int, int* n) { return *n = node_answer, 0; };
    mc_qtx_entry_points.GetPitch = [](std::int64_t, int, double* p) { return *p = 1, 0; };
    mc_qtx_entry_points.GetHomeType = [](std::int64_t, int, int* t) { return *t = 0, 0; };
    mc_qtx_entry_points.GetTravelZero = mc_qtx_entry_points.GetTravelMin = mc_qtx_entry_points.GetTravelMax =
        [](std::int64_t, int, double* v) { return *v = 0, 0; };
    mc_qtx_entry_points.GetAcceleration = [](std::int64_t, int, int* a) { return *a = accel_answer, 0; };
    mc_qtx_entry_points.GetVelocity = [](std::int64_t, int, int* v) { return *v = velocity_answer, 0; };
    mc_qtx_entry_points.GetError = [](std::int64_t, int* e) { return *e = 0, 0; };
    struct Case {
        int accel, velocity, node;
        std::uint16_t want_accel, want_velocity;
        std::int16_t want_motor;
    } cases[] = {
        {0, 0, 0, 0x7FFF, 1, 1},
        {-5, -5, 0xFFFF, 1, 1, -1},
        {1000, 5000000, 7, 0x7FFF, 0x3FFF, 8},
        {2147483647, 2147483647, 1, 1, 0x3FFF, 2},
    };
    for (const Case& c : cases) {
        accel_answer = c.accel;
        velocity_answer = c.velocity;
        node_answer = c.node;
        // A zeroed record for each case, so no axis data carries over.
        mc_info_t m{};
        ASSERT_EQ(mc_load_config_qtx(&m), 0);
        EXPECT_EQ(m.axis[0].accel, c.want_accel) << c.accel;
        EXPECT_EQ(m.axis[0].velocity, c.want_velocity) << c.velocity;
        EXPECT_EQ(m.axis[0].motor_num, c.want_motor) << c.node;
    }
    mc_qtx_entry_points = saved;
}

TEST(McFindAxis, OnlyActiveAxesWithTheExactLetter)
{
    mc_info_t m{};
    // Axis 1 carries 'Z' but is inactive, so the active axis 4 is found instead. Letters match
    // case-sensitively.
    m.axis[1] = mc_axis_t{};
    m.axis[1].label = 'Z';
    m.axis[4].label = 'Z';
    m.axis[4].active = 1;
    m.axis[6].label = 'r';
    m.axis[6].active = 1;
    EXPECT_EQ(mc_find_axis(&m, 'Z'), 4);
    EXPECT_EQ(mc_find_axis(&m, 'r'), 6);
    EXPECT_EQ(mc_find_axis(&m, 'R'), MC_AXIS_NOT_FOUND);
    EXPECT_EQ(mc_find_axis(&m, 'z'), MC_AXIS_NOT_FOUND);
}

} // namespace
