// The acquisition library's stand-in as the frame-grabber layer will use
// it: a camera that delivers frames of the mode's size and depth, request
// blocks logged as they arrived, per-grab errors and the open state.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/support/support.h"

namespace {

class VdAcqStandIn : public ::testing::Test {
  protected:
    // Every mode parameter is set before u_entry_bind. A later test reads MAX USER WIDTH back
    // through the library as 8, so these are the values the library serves.
    void SetUp() override
    {
        ASSERT_EQ(vd.failure(), "");
        ASSERT_TRUE(vd.add_device(0, {1}));
        std::string mode = "device.0.input.0.mode.0.param.";
        ASSERT_TRUE(vd.set(mode + "DATA RESOLUTION", 12));
        ASSERT_TRUE(vd.set(mode + "MAX USER WIDTH", 8));
        ASSERT_TRUE(vd.set(mode + "X DATA SCALE", 2));
        ASSERT_TRUE(vd.set(mode + "MAX USER HEIGHT", 2));
        ASSERT_EQ(u_entry_bind(&vd_acq_library), U_BIND_OK);
    }
    // Pairs with the bind in SetUp, so each test binds afresh.
    void TearDown() override { u_entry_release(&vd_acq_library); }

    bool select_all()
    {
        // Selects the acquisition device, the input and the mode in that order; && stops at the
        // first selector that returns 0.
        return vd_entry<vd_select_fn>(VD_SET_CURRENT_ACQ_DEVICE)(10) != 0 &&
               vd_entry<vd_select_fn>(VD_SET_CURRENT_INPUT_DEVICE)(11) != 0 &&
               vd_entry<vd_select_fn>(VD_SET_CURRENT_INPUT_MODE)(1) != 0;
    }
    // Calls the library's read entry with the request; the tests expect 1 when a frame was
    // delivered and 0 when none was.
    int read(acq_read_t* request) { return vd_entry<vd_read_fn>(VD_READ_DEVICE)(request); }

    // Collects printed text; the missed-frame message is looked for here.
    pm_test::PrintCapture capture;
    sim_vd_acq_client vd;
};

TEST_F(VdAcqStandIn, DeliversFramesOfTheModeAndLogsEachBlock)
{
    std::vector<std::uint16_t> frame(8, 0xFFFF);
    acq_read_t request{};
    request.request = ACQ_READ_NEWEST;
    request.timeoutMs = 1000;
    request.frameCount = 1;
    request.buffer = frame.data();
    // Closed, nothing is read.
    EXPECT_EQ(read(&request), 0);
    EXPECT_EQ(vd_entry<vd_call_fn>(VD_GET_LAST_ACQ_ERROR)(), 6);

    ASSERT_TRUE(select_all());
    ASSERT_EQ(vd_entry<vd_call_fn>(VD_OPEN_DEVICE)(), 0);
    // Per-grab errors, in order: the first grab gets 0 and succeeds, and the second gets 21, which
    // the test expects to surface as ERR_LOST_FRAME together with a printed message.
    ASSERT_TRUE(vd.set("frame.errors", "0,21"));
    ASSERT_EQ(read(&request), 1);
    // A ramp over the mode's 4 x 2 pixels, two bytes each, from frame 1.
    EXPECT_EQ(frame, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(read(&request), 0);
    EXPECT_EQ(acq_report_error(), ERR_LOST_FRAME);
    EXPECT_NE(capture.text().find("Acq Error: Missed Frame\n"), std::string::npos);

    ASSERT_TRUE(vd.set("frame.pattern", 4097)); // 12 bits keep 1
    // A 2 x 1 area of interest fills only the first two words, and the other six keep 0xFFFF.
    request.aoiWidth = 2;
    request.aoiHeight = 1;
    frame.assign(8, 0xFFFF);
    ASSERT_EQ(read(&request), 1);
    EXPECT_EQ(frame, (std::vector<std::uint16_t>{1, 1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));

    // Every read is logged, including the one refused while the device was closed. The two reads
    // after opening and the area-of-interest read bring the count to four, and the last block
    // matches the request with its new fields.
    auto blocks = vd.blocks("ReadDevice");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[3].size(), sizeof(acq_read_t));
    EXPECT_EQ(std::memcmp(blocks[3].data(), &request, sizeof request), 0);

    // The start block is logged byte for byte as it was passed in.
    acq_start_t start{ACQ_START_GRAB, 0, 5, 7, 1, 2, 3, 4};
    EXPECT_EQ(vd_entry<vd_start_fn>(VD_ACQUIRE_START)(&start), 1);
    auto started = vd.blocks("AcquireStart");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(std::memcmp(started[0].data(), &start, sizeof start), 0);
}

TEST_F(VdAcqStandIn, InjectedFaultsFailInTheEntrysOwnForm)
{
    ASSERT_TRUE(select_all());
    // Each injected fault here is armed for one call, and the failing call shows it in that
    // entry's own form: a nonzero return with last error 5, a null name, or a 0 return with last
    // error 16. The repeated name and query calls then succeed.
    ASSERT_TRUE(vd.inject("OpenDevice", SIM_FAULT_ABORT_CODE, 5, 1));
    EXPECT_NE(vd_entry<vd_call_fn>(VD_OPEN_DEVICE)(), 0);
    EXPECT_EQ(vd_entry<vd_call_fn>(VD_GET_LAST_ACQ_ERROR)(), 5);
    ASSERT_TRUE(vd.inject("GetFirstAcqDeviceName", SIM_FAULT_NAK, 0, 1));
    EXPECT_EQ(vd_entry<vd_name_fn>(VD_GET_FIRST_ACQ_DEVICE_NAME)(), nullptr);
    EXPECT_STREQ(vd_entry<vd_name_fn>(VD_GET_FIRST_ACQ_DEVICE_NAME)(), "device0");
    ASSERT_TRUE(vd.inject("AcqInputModeQuery", SIM_FAULT_TIMEOUT, 0, 1));
    double value = 0;
    EXPECT_EQ(vd_entry<vd_query_fn>(VD_ACQ_INPUT_MODE_QUERY)("MAX USER WIDTH", &value), 0);
    EXPECT_EQ(vd_entry<vd_call_fn>(VD_GET_LAST_ACQ_ERROR)(), 16);
    EXPECT_EQ(vd_entry<vd_query_fn>(VD_ACQ_INPUT_MODE_QUERY)("MAX USER WIDTH", &value), 1);
    EXPECT_EQ(value, 8);
    EXPECT_FALSE(vd.set("device.0.input.0.mode.0.param.DATA RATE", "fast"));
    EXPECT_FALSE(vd.set("camera.0.name", "x"));
}

} // namespace
