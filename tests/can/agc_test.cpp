// The gain-control thread against the bridge stand-in and a scripted frame
// source: who starts and stops it, nested suspensions, the stop bound, the
// end after ten errors in a row, and what a run writes to the ND wheel.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/light/agc.h"
#include "platform/threads.h"
#include "tests/can/agc_frames.h"
#include "tests/can/can_node_fixture.h"

namespace {

using pm_test::FrameSource;
using Strings = std::vector<std::string>;

class Agc : public pm_test::CanNodeTest {
  protected:
    void SetUp() override
    {
        pm_test::CanNodeTest::SetUp();
        pm_test::set_agc_system(si);
        // The wheel reads 0x1234 through the inversion.
        ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, static_cast<std::uint16_t>(~0x1234)));
        ASSERT_EQ(can_agc_init(), 0);
    }
    void TearDown() override
    {
        frames.release();
        EXPECT_EQ(can_agc_done(), 0);
    }

    FrameSource frames;
};

// A sketch of the start-to-stop path with mode 2: the single scripted step is on target, so the
// run must not move the wheel, and the stop must still record the level read at the start.
TEST_F(Agc, StartServesTheModeAndStopRecordsTheWheelLevel)
{
    frames.script({{0, 100, 150}}); // on target: the wheel stays
    // Held takes block the thread inside its first take, so the running state and the mode are
    // checked while the thread is known to be mid-run.
    frames.hold();
    ASSERT_EQ(can_agc_start(&si, 2), 0);
    EXPECT_TRUE(can_agc_is_running());
    EXPECT_EQ(can_agc_get_mode(), 2);
    // Releasing only after the first take has begun makes sure the thread reached the grabber
    // before it is told to stop.
    frames.await_takes(1);
    frames.release();

    EXPECT_EQ(can_agc_stop(&si), 0);
    EXPECT_FALSE(can_agc_is_running());
    EXPECT_EQ(can_agc_get_mode(), 0);
    // The bus holds ~0x1234, so 0x1234 here means the stop stored the wheel level as read through
    // the inversion, not the raw word.
    EXPECT_EQ(si.llc[0].level, 0x1234);
    // copy_fb first, not grab, because set_agc_system leaves live video on.
    EXPECT_EQ(frames.calls().front(), "copy_fb");
}

TEST_F(Agc, StartThatDoesNotApplyOrCannotRun)
{
    // Each case changes one field of a copy of the good record and gives the mode, the expected
    // result and a piece of the expected print.
    struct Case {
        const char* what;
        void (*arrange)(sysinfo_t&);
        int mode;
        err_code_t err;
        const char* message;
    };
    const Case cases[] = {
        {"no ND wheel expected", [](sysinfo_t& s) { s.expectFocusNdw = 0; }, 1, 0,
         "can_agc_start: CAN AGC is not applicable\n"},
        {"system type without gain control", [](sysinfo_t& s) { s.systemType = 22; }, 1, 0,
         "can_agc_start: CAN AGC is not applicable\n"},
        {"mode 0", [](sysinfo_t&) {}, 0, ERR_INVALID_PARAM, ""},
        {"align view", [](sysinfo_t& s) { s.acqInfo.primaryCamSel = 0; }, 1, 0, ""},
        {"live video off", [](sysinfo_t& s) { s.acqInfo.liveOn = 0; }, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy per case, so each case's change is undone for the next and for the resume after
        // the loop.
        sysinfo_t s = si;
        c.arrange(s);
        print.clear();
        EXPECT_EQ(can_agc_start(&s, c.mode), c.err);
        EXPECT_FALSE(can_agc_is_running());
        EXPECT_EQ(can_agc_get_mode(), 0);
        // Cases with an empty message check no text, since find of an empty string always finds it
        // at 0.
        EXPECT_NE(print.text().find(c.message), std::string::npos) << print.text();
    }
    // Live video coming on later is not enough: only a resume restarts.
    EXPECT_EQ(can_agc_suspend(&si, false), 0);
    // The resume runs with mode 1, the mode the starts above asked for, even though get_mode read
    // 0 after each of them.
    EXPECT_TRUE(can_agc_is_running());
    EXPECT_EQ(can_agc_get_mode(), 1);
}

// Suspensions are counted: two suspends need two resumes, and only the resume that brings the
// count back to zero restarts with the held mode.
TEST_F(Agc, SuspensionsNestAndTheLastResumeRestarts)
{
    ASSERT_EQ(can_agc_start(&si, 1), 0);
    struct Step {
        bool suspend;
        bool running;
    };
    for (const Step& s : {Step{true, false}, Step{true, false}, Step{false, false}, Step{false, true}}) {
        SCOPED_TRACE(::testing::Message() << (s.suspend ? "suspend" : "resume") << " -> " << s.running);
        EXPECT_EQ(can_agc_suspend(&si, s.suspend), 0);
        EXPECT_EQ(can_agc_is_running(), s.running);
        // While suspended the mode reads 0, though the mode to resume with is kept.
        EXPECT_EQ(can_agc_get_mode(), s.running ? 1 : 0);
    }
    // A resume without a suspension changes nothing.
    EXPECT_EQ(can_agc_suspend(&si, false), 0);
    EXPECT_EQ(can_agc_get_mode(), 1);
    // Suspending while a start is held back keeps the newest mode for the resume.
    EXPECT_EQ(can_agc_suspend(&si, true), 0);
    // A start during a suspension returns 0 and does not run; its mode replaces the held one.
    EXPECT_EQ(can_agc_start(&si, 2), 0);
    EXPECT_FALSE(can_agc_is_running());
    EXPECT_EQ(can_agc_suspend(&si, false), 0);
    EXPECT_EQ(can_agc_get_mode(), 2);
}

// init while the thread runs must not forget the mode, so a later suspend and resume bring mode 1
// back.
TEST_F(Agc, ASecondInitWhileRunningKeepsTheModeForTheResume)
{
    ASSERT_EQ(can_agc_start(&si, 1), 0);
    ASSERT_EQ(can_agc_init(), 0);
    EXPECT_EQ(can_agc_suspend(&si, true), 0);
    EXPECT_EQ(can_agc_suspend(&si, false), 0);
    EXPECT_EQ(can_agc_get_mode(), 1);
    EXPECT_TRUE(can_agc_is_running());

    // A switch-on that fails after its suspension stops nothing that runs and
    // leaves its suspension counted; the next switch-on starts from none, so
    // a mode chosen after it starts at once.
    EXPECT_EQ(can_agc_init(), 0);
    EXPECT_EQ(can_agc_suspend(&si, true), 0);
    // The stop during the suspension clears the held mode, so the next resume has nothing to
    // restart.
    EXPECT_EQ(can_agc_stop(&si), 0);
    EXPECT_EQ(can_agc_init(), 0);
    // After this init one suspend and one resume balance, which shows the suspension left counted
    // by the earlier switch-on was dropped.
    EXPECT_EQ(can_agc_suspend(&si, true), 0);
    EXPECT_EQ(can_agc_suspend(&si, false), 0);
    EXPECT_FALSE(can_agc_is_running());
    // With no suspension counted, a start now runs at once.
    EXPECT_EQ(can_agc_start(&si, 2), 0);
    EXPECT_EQ(can_agc_get_mode(), 2);
}

TEST_F(Agc, AThreadThatDoesNotStopWithinFiveSecondsKeepsItsHandle)
{
    // The thread will block in its first take until release, so it cannot notice the stop request.
    frames.hold();
    ASSERT_EQ(can_agc_start_thread(&si), 0);
    frames.await_takes(1);
    // The stop gives up after its bound, prints the message and reports ERR_INTERNAL_HV instead of
    // dropping the thread.
    EXPECT_EQ(can_agc_stop_thread(), ERR_INTERNAL_HV);
    EXPECT_NE(print.text().find("can_agc_stop_thread: failed to stop thread within 5 sec\n"),
              std::string::npos);
    // The handle was kept, so the thread is still seen as running and a later stop can still join
    // it.
    EXPECT_TRUE(can_agc_is_running());
    frames.release();
    // Once the take returns, the second stop finds the thread ending and returns 0.
    EXPECT_EQ(can_agc_stop_thread(), 0);
    EXPECT_FALSE(can_agc_is_running());
}

TEST_F(Agc, TenErrorsInARowEndTheThreadAndClearTheMode)
{
    // 9 errors then a good frame, and 10 errors then a good frame; only the second must end the
    // thread.
    for (int good_after : {9, 10}) {
        SCOPED_TRACE(good_after);
        std::vector<FrameSource::step> script(good_after, {ERR_ACQ_READ, 0, 0});
        script.push_back({0, 0, 0});
        frames.script(script);
        print.clear();
        ASSERT_EQ(can_agc_start(&si, 1), 0);
        // With 9 errors, the good frame is take 10, so waiting for take 11 proves the thread went
        // on past it; with 10 errors the tenth take is the last the thread makes.
        frames.await_takes(good_after == 9 ? 11 : 10);
        if (good_after == 9) {
            // The good frame counts the row of errors from zero again.
            EXPECT_EQ(can_agc_get_mode(), 1);
        } else {
            // stop_thread on a thread that has already ended still returns 0; the ended run has
            // cleared the mode.
            EXPECT_EQ(can_agc_stop_thread(), 0);
            EXPECT_EQ(can_agc_get_mode(), 0);
        }
        EXPECT_NE(print.text().find("can_agc_thread_func: Error copying frame: ERR_ACQ_READ\n"),
                  std::string::npos);
        // Stopping between rounds lets the next script and its take count start from a thread that
        // is not running.
        EXPECT_EQ(can_agc_stop(&si), 0);
    }
}

TEST_F(Agc, WithoutAFrameGrabberTheThreadEndsWithErrors)
{
    // With all three grabber seams empty, the grab path has nothing to call; the frame source's
    // destructor clears them again.
    gl_InstrSeams.fg_copy_fb = nullptr;
    gl_InstrSeams.fg_grab_frames = nullptr;
    gl_InstrSeams.fg_copy_frame = nullptr;
    // Live video off sends the thread down the grab path, whose failure is printed as
    // ERR_ACQ_DEVICE_CLOSE.
    si.acqInfo.liveOn = 0;
    ASSERT_EQ(can_agc_start_thread(&si), 0);
    ASSERT_TRUE(print.wait_for("can_agc_thread_func: Error grabbing frame: ERR_ACQ_DEVICE_CLOSE\n", 1000));
    EXPECT_EQ(can_agc_stop_thread(), 0);
    EXPECT_NE(print.text().find("fg_grab_frames: no frame grabber\n"), std::string::npos);
}

// The level writes of a run, as the wheel received them.
Strings wheel_writes(const sim_can_bus& bus, std::uint64_t since = 0)
{
    Strings out;
    // Only writes to node 64, object 0x2028, the wheel level, are kept, from the cursor on, each
    // as describe prints it.
    for (const sim_can_bus::transfer& t : bus.transfers(since))
        if (t.record.node == 64 && t.record.index == 0x2028 && t.record.access == SIM_CAN_WRITE)
            out.push_back(pm_test::describe(t));
    return out;
}

TEST_F(Agc, BrightFramesTurnTheWheelAndTheNextTwoFramesAreSkipped)
{
    // 100 pixels at 255 are above the target of 150, 100 pixels at 150 are on it, and a lost frame
    // carries no pixels.
    const FrameSource::step bright{0, 100, 255}, on_target{0, 100, 150}, lost{ERR_LOST_FRAME, 0, 0};
    struct Case {
        const char* what;
        bool live;
        std::vector<FrameSource::step> script;
        // await_takes waits for this take to begin, by which time the frame before it has been
        // dealt with.
        int takes; // the take that shows the last frame dealt with
        Strings writes;
        Strings calls;
    };
    // Live: writes after take 1 and take 4, since takes 2 and 3 are skipped; lost: the lost take 1
    // skips take 2, so take 3 writes; not live: each frame is a grab then a copy_frame, and only
    // the copy_frame counts as a take because take counts only calls that bring a frame block.
    const Case cases[] = {
        {"live, skipping two after each write",
         true,
         {bright, bright, bright, bright, on_target},
         5,
         {"W 64 2028:0 [2f e4]", "W 64 2028:0 [60 df]"},
         {"copy_fb", "copy_fb", "copy_fb", "copy_fb", "copy_fb"}},
        {"a lost frame skips the next",
         true,
         {lost, bright, bright, on_target},
         4,
         {"W 64 2028:0 [2f e4]"},
         {"copy_fb", "copy_fb", "copy_fb", "copy_fb"}},
        {"grabbed frames while not live",
         false,
         {bright, on_target},
         2,
         {"W 64 2028:0 [2f e4]"},
         {"grab 1 1", "copy_frame 0 0", "grab 1 1", "copy_frame 0 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same wheel level, so its first write matches the other cases'
        // first write.
        ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, static_cast<std::uint16_t>(~0x1234)));
        si.acqInfo.liveOn = c.live ? 1 : 0;
        frames.script(c.script);
        const std::uint64_t before = bus.transfer_count();
        ASSERT_EQ(can_agc_start_thread(&si), 0);
        frames.await_takes(c.takes);
        EXPECT_EQ(wheel_writes(bus, before), c.writes);
        Strings calls = frames.calls();
        // The thread may already have made more calls by now, so only the leading calls are
        // compared.
        calls.resize(std::min(calls.size(), c.calls.size()));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(can_agc_stop_thread(), 0);
    }
}

// Each case breaks the set-up the thread does before its first frame; the thread must end, clear
// the mode, print why and take no frame.
TEST_F(Agc, SetUpFailuresEndTheThreadAtOnce)
{
    struct Case {
        const char* what;
        void (*arrange)(sysinfo_t&, sim_can_bus&);
        const char* message;
    };
    const Case cases[] = {
        {"three bytes per pixel", [](sysinfo_t& s, sim_can_bus&) { s.acqInfo.modeBytesPerPixel[0] = 3; },
         "can_agc_thread_func: Error allocating frame buffer: ERR_PARAM_OUT_OF_RANGE\n"},
        {"no image",
         [](sysinfo_t& s, sim_can_bus&) {
             s.acqInfo.liveSize = {0, 0};
         },
         "can_agc_thread_func: Error allocating frame buffer: ERR_PARAM_OUT_OF_RANGE\n"},
        {"more bits than the pixels hold", [](sysinfo_t& s, sim_can_bus&) { s.acqInfo.modeBits[0] = 9; },
         "can_agc_thread_func: Error allocating histogram: ERR_PARAM_OUT_OF_RANGE\n"},
        {"wheel not answering",
         [](sysinfo_t&, sim_can_bus& b) { b.inject_sdo_fault(64, 0x2028, 0, SIM_CAN_READ, 1, 0x08000020); },
         "can_agc_thread_func: Error reading ND wheel light level: ERR_CAN_SDO_NDW_ERROR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sysinfo_t s = si;
        c.arrange(s, bus);
        print.clear();
        // The start itself succeeds; the failure shows only in the thread, which the stop then
        // joins.
        ASSERT_EQ(can_agc_start(&s, 1), 0);
        EXPECT_EQ(can_agc_stop_thread(), 0);
        EXPECT_EQ(can_agc_get_mode(), 0);
        EXPECT_NE(print.text().find(c.message), std::string::npos) << print.text();
        // No take at all: each failure stops the thread before it asks for a frame.
        EXPECT_EQ(frames.takes(), 0);
    }

    pm_test::CountingAllocator memory;
    memory.fail_after(2); // the frame block's two, then the histogram
    print.clear();
    // Same record as the fixture's, so only the refused allocation can end the thread.
    ASSERT_EQ(can_agc_start(&si, 1), 0);
    EXPECT_EQ(can_agc_stop_thread(), 0);
    EXPECT_NE(print.text().find("can_agc_thread_func: Error allocating histogram: ERR_NO_MEM\n"),
              std::string::npos)
        << print.text();
}

// Write errors and frame errors share one count, so nine failed writes plus one failed frame reach
// the limit of ten.
TEST_F(Agc, FailedWheelWritesCountAsErrorsInARow)
{
    // Nine writes fail, then a frame does: the tenth error in a row.
    std::vector<FrameSource::step> script(9, {0, 100, 255});
    script.push_back({ERR_ACQ_READ, 0, 0});
    frames.script(script);
    // The wheel refuses exactly nine writes, one for each bright frame.
    ASSERT_TRUE(bus.inject_sdo_fault(64, 0x2028, 0, SIM_CAN_WRITE, 1, 0x08000020, 9));
    ASSERT_EQ(can_agc_start(&si, 1), 0);
    frames.await_takes(10);
    EXPECT_EQ(can_agc_stop_thread(), 0);
    EXPECT_EQ(can_agc_get_mode(), 0);
    // Exactly ten takes: the thread ended at the tenth error and asked for no eleventh frame.
    EXPECT_EQ(frames.takes(), 10);
    EXPECT_NE(print.text().find("can_agc_thread_func: Error setting NDW: ERR_CAN_SDO_NDW_ERROR\n"),
              std::string::npos);
}

} // namespace
