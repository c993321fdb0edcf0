// The gain control's frames through the front end: the thread that the
// light-level code starts copies the stand-in camera's live frames, and a
// device change stops it before the acquisition stops.
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/frame_grabber.h"
#include "base/sleep.h"
#include "instrument/instr_seams.h"
#include "instrument/light/agc.h"
#include "tests/acquisition/fg_fixture.h"

namespace {

class FgGainControl : public pm_test::FgSystem {
  protected:
    void TearDown() override
    {
        EXPECT_EQ(can_agc_done(), 0);
        FgSystem::TearDown();
    }

    // A CAN system with a focus & ND-wheel node, live, its gain control
    // serving a mode and two frames copied.
    void run_gain_control()
    {
        start();
        attach_bridge();
        si->systemType = 23;
        si->expectFocusNdw = 1;
        si->nodePresent[SYS_NODE_FOCUS_NDW] = 1;
        si->llc[0].rangeMax = 65535;
        si->llc[0].target = 150;
        ASSERT_TRUE(bus.set("node.64.present", "1"));
        ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, static_cast<std::uint16_t>(~0x1234)));
        ASSERT_TRUE(vd.set("frame.pattern", "ramp"));
        ASSERT_EQ(can_agc_init(), 0);
        ASSERT_EQ(fg_live(si, 1), 0) << print.text();
        ASSERT_EQ(can_agc_start(si, 2), 0) << print.text();
        ASSERT_TRUE(can_agc_is_running());
        // The thread's copies show in the library's log; nothing else reads.
        // The thread pauses on the virtual clock, which moves while this
        // one sleeps on it too.
        while (vd.calls("ReadDevice").size() < 2 && can_agc_is_running())
            u_sleep(10);
        ASSERT_GE(vd.calls("ReadDevice").size(), 2u) << print.text();
    }
};

TEST_F(FgGainControl, FramesComeFromTheCameraThroughTheFrontEnd)
{
    run_gain_control();
    EXPECT_EQ(can_agc_stop(si), 0);
    EXPECT_FALSE(can_agc_is_running());
    for (const auto& block : vd.blocks("ReadDevice")) {
        acq_read_t r{};
        ASSERT_EQ(block.size(), sizeof r);
        std::memcpy(&r, block.data(), sizeof r);
        EXPECT_EQ(r.request, ACQ_READ_NEWEST);
        EXPECT_EQ(r.aoiWidth, a.liveSize.width);
        EXPECT_EQ(r.aoiHeight, a.liveSize.height);
        EXPECT_NE(r.buffer, nullptr);
    }
    // The ramp frames are brighter than the target: the wheel was turned
    // from where it started.
    EXPECT_NE(si->llc[0].level, 0x1234);

    // Closed, the instrument code finds no frame grabber.
    fg_close(si);
    EXPECT_EQ(gl_InstrSeams.fg_copy_fb, nullptr);
    EXPECT_EQ(gl_InstrSeams.pl_get_shutter_llc, nullptr);
}

TEST_F(FgGainControl, ADeviceChangeStopsItBeforeTheAcquisition)
{
    run_gain_control();
    // Where the library's log stood when the gain control's stop read the
    // wheel level: the number of the next call.
    std::vector<std::uint64_t> wheel_reads;
    ASSERT_TRUE(bus.on_transfer(
        64, 0x2028, 0,
        [&](std::uint8_t, std::uint16_t, std::uint8_t) {
            wheel_reads.push_back(vd.log_count());
            return 0u;
        },
        nullptr));
    since();
    const std::uint64_t before = vd.log_count();
    ASSERT_EQ(pl_device_setup(si, 11, 1, 1), 0) << print.text();
    EXPECT_FALSE(can_agc_is_running());
    ASSERT_FALSE(wheel_reads.empty());

    // The number of the acquisition's stop: the calls read end at `end`.
    std::uint64_t end = 0;
    const std::vector<std::string> log = vd.log(before, &end);
    std::uint64_t stop_at = end - log.size();
    for (const std::string& call : log) {
        if (call.rfind("AcquireStop(", 0) == 0)
            break;
        ++stop_at;
    }
    EXPECT_LE(wheel_reads.back(), stop_at);
    EXPECT_EQ(since({"AcquireStop", "CloseDevice", "SetCurrentInputMode", "OpenDevice", "ReadDevice"}),
              (std::vector<std::string>{"AcquireStop()", "CloseDevice()", "SetCurrentInputMode(1)",
                                        "OpenDevice()"}));
}

} // namespace
