// The TDX77 behind a VDX controller, on the motion wrapper stand-in with and
// without its DMI entries: the open per controller kind, the start with its
// reset and presets, the readings and the capture buffer, and the dispatcher.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "motion/qtx_library.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_vdx_tdx77.h"
#include "sim/vdx_client.h"
#include "tests/position/position_fixture.h"
#include "tests/support/support.h"

namespace {

using Log = std::vector<std::string>;

class VdxTdx77 : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(vdx.failure(), "");
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        si.posInstrType = POSINSTR_VDXTDX77;
        si.posInstrRefIndex = 1.0;
        // The first character of the device text is the chan_id (1 or 2) and the second the
        // chan_select (1 to 3), as the open's error messages state.
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, "13"), 0);
        // OpenComm returns this 5 as the controller handle, which is then the first argument of
        // every logged DMI call.
        ASSERT_TRUE(vdx.set_scenario("handle", "5"));
        ASSERT_TRUE(vdx.set_scenario("axis.2.label", "Z"));
    }
    void TearDown() override
    {
        mc_reset_driver(nullptr, &m);
        mc_qtx_clear_entry_points();
        sb_init_sysinfo(&si);
    }

    // The library bound and the controller open as the VDX driver leaves
    // them; an axis with a motor number keeps its home flag.
    void open_controller(const char* device = "VERIDANEX")
    {
        ASSERT_EQ(mc_qtx_load_library(), 0) << print.text();
        ASSERT_EQ(mc_qtx_entry_points.InitQuorantix(), 0);
        std::uint8_t mac[6] = {};
        ASSERT_EQ(mc_qtx_entry_points.OpenComm("stage.cfg", mac, &m.handle, 0, 0), 0);
        ASSERT_EQ(mc_select_driver(nullptr, &m, device), 0);
        m.axis[2].motor_num = 3;
        si.motionCtrlInfo = &m;
        // Starting the log mark here keeps the library load and OpenComm out of calls().
        reset_log();
        print.clear();
    }
    // The library calls since the controller opened, or since the last reset_log().
    Log calls() const { return vdx.log(seen_); }
    void reset_log() { seen_ = vdx.log_count(); }
    std::string printed() const { return pm_test::without_stamps(print.text()); }

    sim_vdx_client vdx;
    mc_info_t m{};
    sysinfo_t si{};
    pm_test::PrintCapture print;

  private:
    std::uint64_t seen_ = 0;
};

// A null record, a record without a motion controller, and a controller selected as "COM1" are
// each refused. Each refusal also prints the common "Error opening VDX TDX77" line.
TEST_F(VdxTdx77, OpenPerControllerAndRecord)
{
    EXPECT_EQ(pi_vdx_tdx77_open(nullptr), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(pi_vdx_tdx77_open(&si), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(printed(), "Error opening VDX TDX77: ERR_SYS_INFO_NOT_AVAIL\n"
                         "Error opening VDX TDX77: ERR_MC_NOT_AVAIL\n");
    open_controller("COM1");
    EXPECT_EQ(pi_vdx_tdx77_open(&si), ERR_MC_WRONG_MC);
    EXPECT_EQ(printed(), "Error opening VDX TDX77: ERR_MC_WRONG_MC\n");
    // The driver selected as "COM1" is dropped before open_controller selects the VDX one.
    mc_reset_driver(nullptr, &m);

    open_controller();
    struct Case {
        const char* device;
        std::int64_t controller;
        err_code_t result;
        std::string printed;
    };
    const Case cases[] = {
        {"31", 5, ERR_INVALID_PARAM,
         "First character of VDXTDX77 device parameter is the chan_id; it must be '1' or '2'\n"},
        {"14", 5, ERR_INVALID_PARAM,
         "Second character of VDXTDX77 device parameter is the chan_select; it must be '1', '2' or '3'\n"},
        {"13", -1, ERR_POS_INSTR_COMM, "Cannot open VDX TDX77, VDX motion not available\n"},
        {"21", 5, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        print.clear();
        // Clearing the handle before every case means the 5 checked after the loop can only come
        // from the one case that opens successfully.
        si.posInstrHandle = -1;
        // A controller handle of -1 makes the open fail with ERR_POS_INSTR_COMM even when the
        // device text is valid.
        m.handle = c.controller;
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, c.device), 0);
        EXPECT_EQ(pi_vdx_tdx77_open(&si), c.result);
        EXPECT_EQ(printed(), c.result == 0
                                 ? c.printed
                                 : c.printed + "Error opening VDX TDX77: " + err_name(c.result) + "\n");
    }
    EXPECT_EQ(si.posInstrHandle, 5);
    // A record of another type is refused by both open and close. The close that follows for the
    // right type puts the handle back to -1.
    si.posInstrType = POSINSTR_TDX77;
    EXPECT_EQ(pi_vdx_tdx77_open(&si), ERR_INVALID_PARAM);
    EXPECT_EQ(pi_vdx_tdx77_close(&si), ERR_INVALID_PARAM);
    si.posInstrType = POSINSTR_VDXTDX77;
    EXPECT_EQ(pi_vdx_tdx77_close(&si), 0);
    EXPECT_EQ(si.posInstrHandle, -1);
    // Neither open nor close calls the library.
    EXPECT_EQ(calls(), Log{});
}

TEST_F(VdxTdx77, StartResetsOnlyWhenAskedOrFaulty)
{
    open_controller();
    ASSERT_EQ(pi_vdx_tdx77_open(&si), 0);
    ASSERT_TRUE(vdx.set_scenario("axis.2.homed", "1"));
    EXPECT_EQ(pi_vdx_tdx77_init(&si, 0), 0) << print.text();
    EXPECT_EQ(calls(),
              (Log{"GetDmiStatus_QTX(5) = 0", "SetDmiPreset_QTX(5,1,0) = 0", "SetDmiPreset_QTX(5,2,0) = 0"}));
    EXPECT_EQ(m.axis[2].home, 0);

    // An error bit at a start without reset, and a reset asked for, both
    // reset the board and refresh the home flags.
    for (int reset : {0, 1}) {
        SCOPED_TRACE(reset);
        reset_log();
        ASSERT_TRUE(vdx.set_scenario("dmi.status", reset == 0 ? "1" : "2"));
        EXPECT_EQ(pi_vdx_tdx77_init(&si, static_cast<std::uint8_t>(reset)), 0) << print.text();
        Log expected = {"DmiReset_QTX(5) = 0", "GetDmiStatus_QTX(5) = 0", "GetHomeState_QTX(5,2) = 0",
                        "SetDmiPreset_QTX(5,1,0) = 0", "SetDmiPreset_QTX(5,2,0) = 0"};
        // Without a reset, the extra first status read is the one that found the error bit and
        // caused the reset.
        if (reset == 0)
            expected.insert(expected.begin(), "GetDmiStatus_QTX(5) = 0");
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(m.axis[2].home, 1);
    }
    EXPECT_EQ(print.text(), "");

    // An error that outlasts the reset is described and fails the start.
    mc_qtx_replace_entry("GetDmiStatus_QTX", u_entry_address(+[](std::int64_t, std::uint32_t* status) {
                             *status = 0x01 | (0x08 << 6);
                             return 0;
                         }));
    EXPECT_EQ(pi_vdx_tdx77_init(&si, 0), ERR_POS_INSTR_INIT);
    EXPECT_EQ(printed(), "<time> VDX TDX77 general errors:\n"
                         "\t\tNo reference signal present\n"
                         "<time> VDX TDX77 channel 1 errors:\n"
                         "\t\tNo measurement signal present\n"
                         "\t\tQuadrature velocity error\n"
                         "<time> VDX TDX77 channel 2 errors:\n"
                         "\t\tNo measurement signal present\n"
                         "<time> pi_vdx_tdx77_init: Error initializing VDX TDX77: ERR_POS_INSTR_INIT\n");
}

// Reads before the instrument opens report ERR_NO_POSITION_INSTR. After it opens, each read
// fetches channel 1's position and then the status: 512000 counts at reference index 1.0 give
// 1.265984 mm.
TEST_F(VdxTdx77, ReadsThroughTheOpenControllerOnly)
{
    open_controller();
    double mm = -1;
    EXPECT_EQ(pi_vdx_tdx77_read_pos(&si, 1.0, &mm), ERR_NO_POSITION_INSTR);
    ASSERT_EQ(pi_vdx_tdx77_open(&si), 0);
    ASSERT_TRUE(vdx.set_scenario("dmi.1.position", "512000"));
    EXPECT_EQ(pi_vdx_tdx77_read_pos(&si, 1.0, &mm), 0);
    EXPECT_NEAR(mm, 1.265984, 1e-12);
    EXPECT_EQ(calls(), (Log{"GetDmiPosition_QTX(5,1) = 0", "GetDmiStatus_QTX(5) = 0"}));

    ASSERT_TRUE(vdx.set_scenario("dmi.status", "1"));
    // An error bit in the status fails the read and sets the position to 0.0.
    EXPECT_EQ(pi_vdx_tdx77_read_pos(&si, 1.0, &mm), ERR_POS_INSTR_READ);
    EXPECT_EQ(mm, 0.0);

    // The controller closed, or opened again under another handle, since
    // the instrument opened: the library is not asked.
    for (std::int64_t controller : {std::int64_t{-1}, std::int64_t{6}}) {
        reset_log();
        print.clear();
        m.handle = controller;
        // The handle stored at open no longer matches the controller's, so the read and the start
        // both fail without calling the library. Each prints the "not available" line, and the
        // start adds its own.
        EXPECT_EQ(pi_vdx_tdx77_read_pos(&si, 1.0, &mm), ERR_POS_INSTR_COMM);
        EXPECT_EQ(pi_vdx_tdx77_init(&si, 1), ERR_POS_INSTR_COMM);
        EXPECT_EQ(calls(), Log{});
        EXPECT_EQ(printed(), "Cannot use VDX TDX77, VDX motion not available\n"
                             "Cannot use VDX TDX77, VDX motion not available\n"
                             "<time> pi_vdx_tdx77_init: Error initializing VDX TDX77: ERR_POS_INSTR_COMM\n");
    }
}

TEST_F(VdxTdx77, CaptureBufferStaysInsideTheCallersValues)
{
    open_controller();
    ASSERT_EQ(pi_vdx_tdx77_open(&si), 0);
    ASSERT_TRUE(vdx.set_scenario("dmi.buffer", "512000,-512000,0"));
    double values[4] = {};
    EXPECT_EQ(pi_vdx_tdx77_read_buffer(&si, 1.0, values, 4), 0);
    EXPECT_NEAR(values[0], 1.265984, 1e-12);
    EXPECT_NEAR(values[1], -1.265984, 1e-12);
    EXPECT_EQ(values[2], 0.0);
    EXPECT_TRUE(std::isinf(values[3]));

    // With only two slots for three samples, the read fails and leaves both slots infinite. A size
    // of 0 is refused before anything is read.
    EXPECT_EQ(pi_vdx_tdx77_read_buffer(&si, 1.0, values, 2), ERR_POS_INSTR_READ);
    EXPECT_TRUE(std::isinf(values[0]) && std::isinf(values[1]));
    EXPECT_EQ(pi_vdx_tdx77_read_buffer(&si, 1.0, values, 0), ERR_INVALID_PARAM);

    // A library that claims more samples than the buffer it was given.
    mc_qtx_replace_entry("GetDmiCaptureBuffer_QTX",
                         u_entry_address(+[](std::int64_t, std::int32_t* buffer, int size, int* count) {
                             for (int i = 0; i < size; ++i)
                                 buffer[i] = 512;
                             *count = 1 << 30;
                             return 0;
                         }));
    // Although the entry claims 1 << 30 samples, only the first three values are filled, with 512
    // counts each (about 0.00126598 mm). The fourth stays infinite.
    EXPECT_EQ(pi_vdx_tdx77_read_buffer(&si, 1.0, values, 4), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(values[i], 0.00126598, 1e-8);
    EXPECT_TRUE(std::isinf(values[3]));
}

TEST_F(VdxTdx77, LibraryWithoutTheDmiEntries)
{
    // Hiding one DMI entry also leaves GetDmiStatus unbound, so these entries are bound as a
    // group. Every read, start and buffer read then prints the version message and calls nothing.
    ASSERT_TRUE(vdx.hide_entry("GetDmiPreset_QTX"));
    open_controller();
    ASSERT_EQ(mc_qtx_entry_points.GetDmiStatus, nullptr);
    ASSERT_EQ(pi_vdx_tdx77_open(&si), 0);
    const std::string version = "Support for motion DLL controlled DMI position instrument requires "
                                "v1.5.1.17780 or later of the motion DLL\n";
    double mm = 0;
    EXPECT_EQ(pi_vdx_tdx77_read_pos(&si, 1.0, &mm), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(pi_vdx_tdx77_init(&si, 1), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    double values[2] = {};
    EXPECT_EQ(pi_vdx_tdx77_read_buffer(&si, 1.0, values, 2), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(printed(), version + version +
                             "<time> pi_vdx_tdx77_init: Error initializing VDX TDX77: "
                             "ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION\n" +
                             version);
    EXPECT_EQ(calls(), Log{});
}

TEST_F(VdxTdx77, ThroughTheDispatcher)
{
    open_controller();
    double mm = 0;
    // The first dispatcher read opens and starts the instrument, taking the controller's handle 5,
    // and reports 0.0.
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 19, &mm), 0) << print.text();
    EXPECT_EQ(mm, 0.0);
    EXPECT_EQ(si.posInstrHandle, 5);
    ASSERT_TRUE(vdx.set_scenario("dmi.1.position", "512000"));
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 19, &mm), 0) << print.text();
    // The first wavelength turns the sign.
    EXPECT_NEAR(mm, -1.265984, 1e-12);
}

} // namespace
