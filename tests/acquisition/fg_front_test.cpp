// The frame-grabber front end: shutter limits and percentages, the
// measurement preview, the subsampling report, the trigger, the restart
// and the rate-table check.
#include "acquisition/fg_front.h"

#include <cmath>

#include "tests/acquisition/fg_fixture.h"
#include "tests/can/can_node_fixture.h"

namespace {

using pm_test::FgSystem;

// The last overlay mode sent (-1: none).
int last_overlay_mode(sim_vd_acq_client& vd)
{
    // Starts at -1 so a log with no overlay-mode command reports none; later matches overwrite it,
    // leaving the last one sent.
    int mode = -1;
    for (const auto& block : vd.blocks("AcqDeviceSet")) {
        acq_graphics_cmd_t g{};
        // AcqDeviceSet also logs name/value settings, so only blocks exactly the size of a
        // graphics command are decoded.
        if (block.size() != sizeof g)
            continue;
        std::memcpy(&g, block.data(), sizeof g);
        // Word 0 equal to 10 marks the mode command, and word 12 carries its mode;
        // pl_graphics_mode(4) in the frame-grabber test is logged as word 0 = 10, word 12 = 4.
        if (g.word[0] == 10)
            mode = g.word[12];
    }
    return mode;
}

// Each case gives a camera type, its rate and whether bit 2 of the first LED config is set, with
// the minimum and upper shutter values expected; e.g. camera 25 gives 81900 at 10 Hz but 32750 at
// 30 Hz.
TEST(FgShutterLimits, PerCameraAndRate)
{
    struct Case {
        int camera;
        double rate;
        bool led_bit2;
        double minimum;
        double upper;
    } cases[] = {
        {15, 30, false, 3, 33330},  {15, 60.5, false, 3, 16663}, {15, 43, false, 3, 23000},
        {15, 25, false, 100, 100},  {16, 30, false, 100, 100},   {17, 30, false, 100, 100},
        {18, 30, false, 100, 100},  {29, 30, false, 100, 100},   {21, 30, false, 20, 32750},
        {22, 30, false, 20, 32750}, {25, 10, false, 100, 81900}, {25, 30, false, 100, 32750},
        {19, 30, false, 1, 100},    {32, 30, false, 1, 100},     {14, 30, false, 100, 100},
        {33, 30, false, 100, 100},  {21, 30, true, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("camera " + std::to_string(c.camera) + " at " + std::to_string(c.rate));
        sysinfo_t si{};
        si.cameraType = c.camera;
        si.cameraRate = c.rate;
        si.lightType = LIGHT_LED;
        // 0x04 sets bit 2 alone and 0x03 leaves it clear; for camera 21 that bit turns the
        // 20..32750 range into 100..100.
        si.llc[0].config = c.led_bit2 ? 0x04 : 0x03;
        double minimum = 0;
        double upper = 0;
        EXPECT_EQ(fg_get_shutter_limits(&si, &minimum, &upper), 0);
        EXPECT_DOUBLE_EQ(minimum, c.minimum);
        // The upper limit is compared within 0.01 because for several cameras it follows the rate
        // rather than a fixed value.
        EXPECT_NEAR(upper, c.upper, 0.01);
    }
    double minimum = 0;
    double upper = 0;
    // A null sysinfo still succeeds and reports 100 for both limits.
    EXPECT_EQ(fg_get_shutter_limits(nullptr, &minimum, &upper), 0);
    EXPECT_EQ(minimum, 100);
    EXPECT_EQ(upper, 100);
}

TEST_F(FgSystem, ShutterPercentagesRoundTrip)
{
    start();
    // The instrument is marked on before any shutter is set.
    si->instrOn = 1;
    struct Case {
        int camera;
        double rate;
        double percent;
        // Camera 19's limits are 1..100, so 150 % is sent as 100 and 0 % as 1, the nearest limit.
        const char* sent;   // what the device receives (null: refused)
        const char* answer; // what the camera then reports
        double read_back;
    } cases[] = {
        {21, 30, 50, "AcqDeviceSet(MAN SHUTTER,833.333)", "833.3333333", 50},
        {25, 10, 100, "AcqDeviceSet(MAN SHUTTER,4095)", "4095", 81.9},
        {15, 25, 40, "AcqDeviceSet(MAN SHUTTER,100)", "100", 0.25},
        {19, 30, 150, "AcqDeviceSet(MAN SHUTTER,100)", "42", 42},
        {19, 30, 0, "AcqDeviceSet(MAN SHUTTER,1)", "1", 1},
        {16, 30, 50, nullptr, "10", 0},
        {12, 30, 50, nullptr, "10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("camera " + std::to_string(c.camera));
        si->cameraType = c.camera;
        si->cameraRate = c.rate;
        // Drops the calls made so far, so sent holds only what this one set produced.
        since();
        err_code_t set = fg_set_shutter_pct(si, c.percent);
        std::vector<std::string> sent = since({"AcqDeviceSet"});
        // The answer is set only after the set call, so the read-back tests the conversion of what
        // the camera reports, not an echo of what was sent.
        set_modes("MAN SHUTTER", c.answer);
        double value = -1;
        err_code_t got = fg_get_shutter_pct(si, &value);
        // Cameras 16 and 12 are refused by both calls, and the set sends nothing to the device.
        if (c.sent == nullptr) {
            EXPECT_EQ(set, ERR_INVALID_PARAM);
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(got, ERR_INVALID_PARAM);
            continue;
        }
        EXPECT_EQ(set, 0) << print.text();
        EXPECT_EQ(sent, std::vector<std::string>{c.sent});
        EXPECT_EQ(got, 0);
        EXPECT_NEAR(value, c.read_back, 1e-6);
    }

    // A refused setting is named by the front end too.
    si->cameraType = 19;
    // A failing device-level MAN SHUTTER answer makes the lower layer's set fail; both the lower
    // layer and the front end print, and the code becomes ERR_ACQ_CMD.
    ASSERT_TRUE(vd.set("device.0.param.MAN SHUTTER", "fail"));
    print.clear();
    EXPECT_EQ(fg_set_shutter(si, 50), ERR_ACQ_CMD);
    EXPECT_NE(print.text().find("pl_set_shutter: error setting shutter value = 50\n"), std::string::npos);
    EXPECT_NE(print.text().find("fg_set_shutter: ERR_ACQ_CMD\n"), std::string::npos);
}

TEST_F(FgSystem, PreviewShowsTheMeasurementModeAndReturns)
{
    start();
    int mode = 0;
    int subsample = 0;
    // XC77 from the calibration file does not take the preview, and overlay mode 2 remains the
    // last one recorded.
    EXPECT_EQ(fg_set_camera_mode(si, 1, &mode, &subsample), ERR_INVALID_PARAM);
    EXPECT_EQ(last_overlay_mode(vd), 2);

    // A camera that switches modes: live video in mode id 2, measurement in 1.
    ASSERT_EQ(fg_live(si, 1), 0) << print.text();
    // Measurement index 0 is mode id 1, while live video has just opened mode id 2.
    a.measModeIndex = 0;
    ASSERT_EQ(a.acqOpenMode, 2);
    // The preview reopens the device in measurement mode id 1 and reports subsample 1, while
    // liveOn stays 1.
    ASSERT_EQ(fg_set_camera_mode(si, 1, &mode, &subsample), 0) << print.text();
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(subsample, 1);
    EXPECT_EQ(a.liveModeIndex, 0);
    EXPECT_EQ(a.acqOpenMode, 1);
    EXPECT_EQ(a.liveOn, 1);
    EXPECT_EQ(last_overlay_mode(vd), 2);

    // Returning with 0 reopens live mode id 2 and sends overlay mode 4.
    ASSERT_EQ(fg_set_camera_mode(si, 0, &mode, &subsample), 0);
    EXPECT_EQ(a.liveModeIndex, 1);
    EXPECT_EQ(a.acqOpenMode, 2);
    EXPECT_EQ(last_overlay_mode(vd), 4);
    since();
    // A second return while already live neither reopens the device nor starts acquisition again.
    ASSERT_EQ(fg_set_camera_mode(si, 0, &mode, &subsample), 0);
    EXPECT_TRUE(since({"OpenDevice", "AcquireStart"}).empty());

    // Other cameras leave live video for the preview and come back to it.
    si->cameraType = 15;
    // Camera 15 needs a live size to return to; unlike the switching camera, it turns liveOn off
    // for the preview and back on afterwards.
    a.liveSize = {640, 480};
    ASSERT_EQ(fg_set_camera_mode(si, 1, &mode, &subsample), 0) << print.text();
    EXPECT_EQ(a.liveOn, 0);
    EXPECT_EQ(last_overlay_mode(vd), 2);
    ASSERT_EQ(fg_set_camera_mode(si, 0, &mode, &subsample), 0);
    EXPECT_EQ(a.liveOn, 1);
    EXPECT_EQ(last_overlay_mode(vd), 4);
}

// No start is needed, since the report only reads the acquisition fields set by each case.
TEST_F(FgSystem, SubsamplingReportFollowsLiveAndMeasurement)
{
    struct Case {
        int live;
        acq_size_t live_size, meas_size;
        int live_sub, meas_sub;
        wn_window_t window;
        int display;
    } cases[] = {
        {1, {640, 480}, {640, 240}, 1, 1, {0, 0, 640, 480}, 2},
        {1, {640, 480}, {640, 480}, 1, 2, {0, 0, 640, 480}, 2},
        {1, {640, 480}, {640, 480}, 1, 1, {0, 0, 640, 480}, 1},
        {1, {640, 480}, {640, 480}, 2, 2, {0, 0, 320, 240}, 1},
        {0, {640, 480}, {640, 240}, 1, 2, {0, 0, 320, 120}, 1},
    };
    // With live on, the window is the live size divided by live subsampling, and display is 2 only
    // when measurement size or subsampling differs from live. With live off, the window is the
    // measurement size over its subsampling: 640 x 240 at 2 gives 320 x 120.
    for (const Case& c : cases) {
        // The trace shows the case index.
        SCOPED_TRACE(&c - cases);
        a.liveOn = static_cast<std::uint8_t>(c.live);
        a.liveSize = c.live_size;
        a.measSize = c.meas_size;
        a.liveSubsample = static_cast<std::uint8_t>(c.live_sub);
        a.measSubsample = static_cast<std::uint8_t>(c.meas_sub);
        wn_window_t w{};
        int display = 0;
        ASSERT_EQ(fg_get_subsampling(si, &w, &display), 0);
        EXPECT_EQ(w.width, c.window.width);
        EXPECT_EQ(w.height, c.window.height);
        EXPECT_EQ(display, c.display);
    }
}

TEST_F(FgSystem, NewMeasurementSettingsReopenAndReportTheScale)
{
    start();
    pl_subsample_t current{};
    // Asks for mode index 1 (id 2, 640 x 240) at subsample 2.
    pl_subsample_t wanted{1, 0, 2, {}};
    int factor = 0;
    int changed = 0;
    ASSERT_EQ(fg_set_subsample(si, &current, &wanted, &factor, &changed), 0) << print.text();
    // current comes back holding mode index 1, subsample 1 and width 640.
    EXPECT_EQ(current.modeIndex, 1);
    EXPECT_EQ(current.subsample, 1);
    EXPECT_EQ(current.window.width, 640);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(a.measSubsample, 2);
    // The wanted window is filled in as 640 x 240 halved, 320 x 120, and factor -2 reports that
    // halving.
    EXPECT_EQ(wanted.window.width, 320);
    EXPECT_EQ(wanted.window.height, 120);
    EXPECT_EQ(factor, -2); // halved

    // Repeating the same settings reports no change.
    ASSERT_EQ(fg_set_subsample(si, &current, &wanted, &factor, &changed), 0);
    EXPECT_EQ(changed, 0);
    pl_subsample_t bad{7, 0, 1, {}};
    // Mode index 7 is out of range, and the measurement index stays 1.
    EXPECT_EQ(fg_set_subsample(si, nullptr, &bad, nullptr, &changed), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(a.measModeIndex, 1);
}

TEST_F(FgSystem, SecondCameraWithoutModeStaysOnThePrimary)
{
    start();
    // The fixture's device has one input, and camera 2 is out of range.
    EXPECT_EQ(fg_select_camera(si, 2), ERR_PARAM_OUT_OF_RANGE);
    // Camera 1 is accepted, leaving input 11 open with live video on.
    ASSERT_EQ(fg_select_camera(si, 1), 0) << print.text();
    EXPECT_EQ(a.primaryCamSel, 1);
    EXPECT_EQ(a.acqOpenInput, 11);
    EXPECT_EQ(a.liveOn, 1);
}

TEST_F(FgSystem, TriggerModeAndTheBridgeTrigger)
{
    start();
    since();
    // Trigger on sends TRIGGER MODE 2 and off sends 1.
    ASSERT_EQ(fg_set_trigger(si, 1), 0);
    ASSERT_EQ(fg_set_trigger(si, 0), 0);
    EXPECT_EQ(since({"AcqDeviceSet"}),
              (std::vector<std::string>{"AcqDeviceSet(TRIGGER MODE,2)", "AcqDeviceSet(TRIGGER MODE,1)"}));

    // A bridge that does not take the trigger setting fails the call.
    si->instrBdType = INSTR_BD_CAN;
    // A CAN record with no bridge connected makes the bridge write fail. Nothing reaches the
    // device, so the bridge is written first.
    si->canInfo = &can_info;
    print.clear();
    EXPECT_NE(fg_set_trigger(si, 1), 0);
    EXPECT_NE(print.text().find("can_write_fg_trigger"), std::string::npos) << print.text();
    EXPECT_TRUE(since({"AcqDeviceSet"}).empty());

    attach_bridge();
    // Marks the transfer count so only this call's traffic is read.
    const std::uint64_t seen = bus.transfer_count();
    ASSERT_EQ(fg_set_trigger(si, 1), 0) << print.text();
    auto sent = bus.transfers(seen);
    ASSERT_EQ(sent.size(), 1u);
    // Only the prefix is compared, naming the written object and its length. The device setting
    // follows the single bridge transfer.
    EXPECT_EQ(pm_test::describe(sent[0]).substr(0, 14), "W 127 2010:5 [");
    EXPECT_EQ(since({"AcqDeviceSet"}), std::vector<std::string>{"AcqDeviceSet(TRIGGER MODE,2)"});
}

TEST_F(FgSystem, RestartReadsTheSystemsOwnCalibrationFile)
{
    start();
    ASSERT_EQ(si->cameraType, CAMERA_XC77CE);
    // The file start() wrote is overwritten in place, so the restart can only see the new camera
    // by reading the system's own path again.
    dir.write("sys.cal", "Special 00 01 100\nVersion None 0 None\nLight HeNe\nCamera Type TM6705\n");
    ASSERT_EQ(fg_restart(si), 0) << print.text();
    EXPECT_EQ(si->cameraType, CAMERA_TM6705);
    EXPECT_EQ(a.acqReady, 1);
    EXPECT_EQ(a.liveOn, 1);
    // One InitDeviceMgr comes from start() and one from the restart.
    EXPECT_EQ(vd.calls("InitDeviceMgr").size(), 2u);
}

// A conflict needs another entry within 1 Hz of the rate with nonzero bits that differ. Unlisted
// table entries stay 0, so a zero rate ends the scan.
TEST(FgRateTable, DifferentBitsAtOneRateConflict)
{
    struct Case {
        const char* name;
        double rates[6];
        int bits[6];
        double rate;
        int conflict;
    } cases[] = {
        {"same bits", {30, 30.5, 60}, {8, 8, 10}, 30, 0},
        {"different bits", {30, 30.5, 60}, {8, 10, 8}, 30, 1},
        {"other rate differs", {30, 60, 60.4}, {8, 8, 12}, 30, 0},
        {"zero bits skipped", {30, 30, 30}, {0, 8, 8}, 30, 0},
        {"a zero rate ends the table", {30, 0, 30}, {8, 8, 12}, 30, 0},
        {"beyond 1 Hz", {30, 31.5}, {8, 12}, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sysinfo_t si{};
        for (int i = 0; i < 6; ++i) {
            si.acqInfo.modeRate[i] = c.rates[i];
            si.acqInfo.modeBits[i] = c.bits[i];
        }
        EXPECT_EQ(fg_check_rate_table(&si, c.rate), c.conflict);
    }
    // A null sysinfo reports no conflict.
    EXPECT_EQ(fg_check_rate_table(nullptr, 30), 0);
}

} // namespace
