// The frame-grabber layer on the stand-in acquisition library: the request
// blocks as the library receives them, device changes, the camera sync
// through the instrument board, the KEZ integration code, frame copies from
// one and from two threads, and the shutter as a light level.
#include "acquisition/frame_grabber.h"

#include <cstring>
#include <functional>
#include <thread>

#include "instrument/board/kx_cmds.h"
#include "platform/events.h"
#include "tests/acquisition/fg_fixture.h"
#include "tests/can/can_node_fixture.h"

namespace {

using pm_test::FgSystem;

// Blocks are compared as raw bytes, matching the library log, which records the bytes it received.
std::vector<unsigned char> bytes_of(const void* block, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(block);
    return {p, p + size};
}

// Builds the read request the layer should send, with a frame count of 1 unless given.
acq_read_t read_block(std::int32_t request, std::int32_t frame, std::int32_t timeout, wn_window_t w,
                      void* buffer, std::int32_t count = 1)
{
    acq_read_t r{};
    r.request = request;
    r.frame = frame;
    r.timeoutMs = timeout;
    r.aoiX = w.x;
    r.aoiY = w.y;
    r.aoiWidth = w.width;
    r.aoiHeight = w.height;
    r.frameCount = count;
    r.buffer = buffer;
    return r;
}

// Words not listed stay 0, as the layer's own command must have them.
acq_graphics_cmd_t graphics(std::initializer_list<std::pair<int, std::int32_t>> words)
{
    acq_graphics_cmd_t g{};
    for (auto [index, value] : words)
        g.word[index] = value;
    return g;
}

// A zero-timeout wait takes the copy event only if it is free. It is set again at once, so the
// probe leaves the state as it found it.
bool copy_event_free()
{
    if (pf_wait_one(pl_copy_fb_mutex, 0) != 0)
        return false;
    pf_event_set(pl_copy_fb_mutex);
    return true;
}

class FrameGrabber : public FgSystem {
  protected:
    // Frame blocks here use two-byte, 16-bit pixels, unlike the narrow blocks built with 1, 8.
    void alloc(pm_test::OwnedFrameBlock& block, wn_window_t window, int frames = 1)
    {
        ASSERT_EQ(fblk_alloc(block.get(), &window, frames, 2, 16), 0);
    }
};

TEST_F(FrameGrabber, RequestBlocksReachTheLibraryByteForByte)
{
    start();
    // Onboard processing must be enabled, or the onboard thread start is refused, as the last test
    // shows.
    onboard_proc = 1;
    pm_test::OwnedFrameBlock block;
    const wn_window_t w{8, 4, 32, 16};
    alloc(block, w);
    std::vector<unsigned char> result(12 * 10 * 2);

    ASSERT_EQ(pl_copy_fb(si, block.get()), 0) << print.text();
    ASSERT_EQ(pl_copy_frame(si, block.get(), 7, 2.5), 0);
    ASSERT_EQ(pl_copy_frame(si, block.get(), -1, 0.2), 0);
    const wn_window_t onboard_window{0, 0, 12, 10};
    ASSERT_EQ(fg_read_onboard_result6(si, &onboard_window, result.data(), 300), 0);
    // A plain copy is request 2 with 1000 ms. Frame 7 with 2.5 s becomes request 3 with 2500 ms.
    // Frame -1 falls back to request 2 with 0.2 s as 200 ms. The onboard result is request 6 with
    // a frame count of 0.
    const std::vector<acq_read_t> reads = {
        read_block(2, 0, 1000, w, block->matrix),
        read_block(3, 7, 2500, w, block->matrix),
        read_block(2, 0, 200, w, block->matrix),
        read_block(6, 0, 300, onboard_window, result.data(), 0),
    };
    auto read_log = vd.blocks("ReadDevice");
    ASSERT_EQ(read_log.size(), reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_log[i], bytes_of(&reads[i], sizeof(acq_read_t)));
    }

    // A start sets its own words; a live start only the request.
    ASSERT_EQ(pl_grab_frames(si, 5, 3), 0) << print.text();
    // The onboard start sets its own AOI.
    const wn_window_t aoi{1, 2, 3, 4};
    ASSERT_EQ(pl_start_onboard_thread(si, 0, 4, &aoi, nullptr), 0);
    ASSERT_EQ(pl_live(si, 1), 0) << print.text();
    // The live start repeats the previous block's words 4, 1, 2, 3, 4 and changes only the request
    // to 2.
    const std::vector<acq_start_t> starts = {
        {1, 0, 5, 3, 0, 0, 0, 0}, {4, 0, 4, 0, 1, 2, 3, 4}, {2, 0, 4, 0, 1, 2, 3, 4}};
    auto start_log = vd.blocks("AcquireStart");
    ASSERT_EQ(start_log.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(start_log[i], bytes_of(&starts[i], sizeof(acq_start_t)));
    }

    since();
    const wn_window_t rect{5, 6, 7, 8};
    // The rectangle fills words 1..4.
    pl_graphics_rect(&rect);
    pl_graphics_mode(4);
    a.displayType = 2;
    a.displaySize = {1024, 768};
    // Clearing with display type 2 takes the 1024 x 768 display size into words 3 and 4.
    pl_graphics_clear(si);
    const std::vector<acq_graphics_cmd_t> commands = {
        graphics({{0, 9}, {1, 5}, {2, 6}, {3, 7}, {4, 8}, {8, 1}, {9, 2}, {10, 0}, {11, 1}}),
        graphics({{0, 10}, {12, 4}}),
        graphics({{0, 9}, {3, 1024}, {4, 768}, {8, 1}, {9, 2}, {11, 1}}),
    };
    std::vector<std::vector<unsigned char>> graphics_log;
    for (const auto& block : vd.blocks("AcqDeviceSet"))
        if (block.size() == sizeof(acq_graphics_cmd_t))
            graphics_log.push_back(block);
    ASSERT_EQ(graphics_log.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(graphics_log[i], bytes_of(&commands[i], sizeof(acq_graphics_cmd_t)));
    }
}

TEST_F(FrameGrabber, CopiesDeliverTheFrameAndRefuseWhatTheyCannotCopy)
{
    start();
    // In the ramp pattern each pixel equals the first plus its index, wrapped to 16 bits.
    ASSERT_TRUE(vd.set("frame.pattern", "ramp"));
    pm_test::OwnedFrameBlock block;
    alloc(block, {0, 0, 16, 8});
    ASSERT_EQ(pl_copy_fb(si, block.get()), 0);
    auto* pixels = static_cast<std::uint16_t*>(block->matrix);
    for (int i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(pixels[i], static_cast<std::uint16_t>(pixels[0] + i)) << i;

    pm_test::OwnedFrameBlock two;
    alloc(two, {0, 0, 16, 8}, 2);
    pm_test::OwnedFrameBlock narrow;
    // Same window with one-byte 8-bit pixels, too small for the 16-bit mode opened at start.
    ASSERT_EQ(fblk_alloc(narrow.get(), &block->window, 1, 1, 8), 0);
    struct Case {
        const char* name;
        fblk_t* block;
        const char* errors;
        err_code_t expected;
        const char* message;
    } cases[] = {
        {"two frames", two.get(), "0", ERR_PARAM_OUT_OF_RANGE, "pl_copy_fb: only one frame copy allowed\n"},
        {"bytes of 16-bit pixels", narrow.get(), "0", ERR_PARAM_OUT_OF_RANGE, "too small"},
        {"missed frame", block.get(), "21", ERR_LOST_FRAME, "pl_copy_fb: error reading device\n"},
        {"time-out", block.get(), "16", ERR_ACQ_TIMEOUT, "Timed Out Waiting for Frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vd.set("frame.errors", c.errors));
        print.clear();
        EXPECT_EQ(pl_copy_fb(si, c.block), c.expected);
        EXPECT_NE(print.text().find(c.message), std::string::npos) << print.text();
        // The next copy finds the event free.
        EXPECT_TRUE(copy_event_free());
        ASSERT_TRUE(vd.set("frame.errors", ""));
        // A clean copy after each failure shows the error left no lasting state.
        EXPECT_EQ(pl_copy_fb(si, block.get()), 0);
    }

    // -1 means newest, while other negative frame numbers are refused.
    EXPECT_EQ(pl_copy_frame(si, block.get(), -2, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_NE(print.text().find("pl_copy_frame: invalid frame number = -2\n"), std::string::npos);
}

TEST_F(FrameGrabber, CopiesSizeTheFrameByTheDepthOfTheOpenMode)
{
    // 8-bit primary modes, a 16-bit secondary camera.
    ASSERT_TRUE(vd.add_device(0, {2, 1}));
    // Both primary modes report 8 bits, while the second input's only mode reports 16.
    set_modes("DATA RESOLUTION", "8");
    for (auto [key, value] : {std::pair{"DATA RATE", "30"},
                              {"MAX USER WIDTH", "640"},
                              {"MAX USER HEIGHT", "480"},
                              {"DATA RESOLUTION", "16"}})
        ASSERT_TRUE(vd.set(std::string("device.0.input.1.mode.0.param.") + key, value));
    start();
    // Selecting camera 1 opens the 16-bit second input.
    ASSERT_EQ(fg_select_camera(si, 1), 0) << print.text();
    ASSERT_EQ(a.primaryCamSel, 0);

    const wn_window_t w{0, 0, 64, 40};
    pm_test::OwnedFrameBlock bytes;
    pm_test::OwnedFrameBlock words;
    ASSERT_EQ(fblk_alloc(bytes.get(), &w, 1, 1, 8), 0);
    alloc(words, w);
    using copy_fn = std::function<err_code_t(fblk_t*)>;
    // Both copy calls are checked against the open mode's depth, not the table.
    const copy_fn copy_fb = [this](fblk_t* b) { return pl_copy_fb(si, b); };
    const copy_fn copy_frame = [this](fblk_t* b) { return pl_copy_frame(si, b, -1, 1); };
    struct Case {
        const char* name;
        copy_fn copy;
        fblk_t* block;
        err_code_t expected;
    } cases[] = {
        {"newest into 8-bit pixels", copy_fb, bytes.get(), ERR_PARAM_OUT_OF_RANGE},
        {"frame into 8-bit pixels", copy_frame, bytes.get(), ERR_PARAM_OUT_OF_RANGE},
        {"newest into 16-bit pixels", copy_fb, words.get(), 0},
        {"frame into 16-bit pixels", copy_frame, words.get(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        since();
        print.clear();
        EXPECT_EQ(c.copy(c.block), c.expected) << print.text();
        // A refused copy never reaches ReadDevice; an accepted one reads exactly once.
        EXPECT_EQ(since({"ReadDevice"}).size(), c.expected == 0 ? 1u : 0u);
        if (c.expected != 0) {
            EXPECT_NE(print.text().find("frame block too small for the frame\n"), std::string::npos);
        }
    }

    // A mode that does not tell its depth is not copied from at all.
    ASSERT_TRUE(vd.set("device.0.input.1.mode.0.param.DATA RESOLUTION", "fail"));
    // With the depth query failing, both calls refuse with ERR_ACQ_INVALID_MODE before any read.
    for (const copy_fn& copy : {copy_fb, copy_frame}) {
        print.clear();
        EXPECT_EQ(copy(words.get()), ERR_ACQ_INVALID_MODE);
        EXPECT_TRUE(since({"ReadDevice"}).empty());
        EXPECT_NE(print.text().find("pixel depth of the open mode unknown\n"), std::string::npos)
            << print.text();
    }
    // The failures release the copy event as well.
    EXPECT_TRUE(copy_event_free());
}

TEST_F(FrameGrabber, ADepthThatEnumerationCouldNotReadIsNoEightBitMode)
{
    // The 16-bit measurement mode does not answer its depth: the table takes
    // 8 bits, while the camera still delivers 16.
    set_mode(1, {{"DATA RESOLUTION", "fail"}});
    // The failed query leaves 8 bits in the table.
    start();
    ASSERT_EQ(a.modeBits[1], 8);
    pm_test::OwnedFrameBlock bytes;
    const wn_window_t w{0, 0, 64, 40};
    ASSERT_EQ(fblk_alloc(bytes.get(), &w, 1, 1, 8), 0);
    // An 8-bit block is not accepted on the strength of that table entry; the copy is refused
    // without reading.
    EXPECT_EQ(pl_copy_fb(si, bytes.get()), ERR_ACQ_INVALID_MODE);
    EXPECT_TRUE(since({"ReadDevice"}).empty());
}

TEST_F(FrameGrabber, TwoThreadsCopyWholeFramesOneAtATime)
{
    start();
    ASSERT_TRUE(vd.set("frame.pattern", "ramp"));
    constexpr int copies = 100;
    // Each copier checks every frame for the ramp. A torn or mixed frame breaks the step of 1 and
    // records that copy's number.
    auto copier = [this](std::vector<int>* bad) {
        pm_test::OwnedFrameBlock block;
        wn_window_t w{0, 0, 64, 32};
        if (fblk_alloc(block.get(), &w, 1, 2, 16) != 0) {
            bad->push_back(-1);
            return;
        }
        for (int n = 0; n < copies; ++n) {
            if (fg_copy_fb(si, block.get()) != 0) {
                bad->push_back(n);
                continue;
            }
            auto* pixels = static_cast<std::uint16_t*>(block->matrix);
            for (int i = 1; i < 64 * 32; ++i)
                if (pixels[i] != static_cast<std::uint16_t>(pixels[0] + i)) {
                    bad->push_back(n);
                    break;
                }
        }
    };
    std::vector<int> bad_app;
    std::vector<int> bad_agc;
    // The second copier runs beside the one on this thread, both through fg_copy_fb.
    std::thread agc(copier, &bad_agc);
    copier(&bad_app);
    agc.join();
    EXPECT_TRUE(bad_app.empty());
    EXPECT_TRUE(bad_agc.empty());
    // Exactly one read per copy from both threads: no retries and no lost requests.
    EXPECT_EQ(vd.blocks("ReadDevice").size(), 2u * copies);
    EXPECT_TRUE(copy_event_free());
}

TEST_F(FrameGrabber, DeviceChangesStopCloseSelectAndOpenInOrder)
{
    ASSERT_TRUE(vd.add_device(0, {2, 1}));
    start();
    const std::vector<std::string> watched = {"AcquireStop",         "CloseDevice",
                                              "SetCurrentAcqDevice", "SetCurrentInputDevice",
                                              "SetCurrentInputMode", "OpenDevice"};
    ASSERT_EQ(a.acqOpenMode, 2);

    // Same input 11 with mode 1: the device is stopped, closed, switched in mode and reopened,
    // with no device or input selection.
    ASSERT_EQ(pl_device_setup(si, 11, 1, 1), 0) << print.text();
    EXPECT_EQ(since(watched), (std::vector<std::string>{"AcquireStop()", "CloseDevice()",
                                                        "SetCurrentInputMode(1)", "OpenDevice()"}));
    EXPECT_EQ(a.acqOpenMode, 1);

    // A new input adds SetCurrentInputDevice(12) before the mode.
    ASSERT_EQ(pl_device_setup(si, 12, 1, 1), 0) << print.text();
    EXPECT_EQ(since(watched),
              (std::vector<std::string>{"AcquireStop()", "CloseDevice()", "SetCurrentInputDevice(12)",
                                        "SetCurrentInputMode(1)", "OpenDevice()"}));
    EXPECT_EQ(a.acqOpenInput, 12);

    // Without open the device stays closed; the same input and mode change nothing.
    ASSERT_EQ(pl_device_setup(si, 11, 2, 0), 0);
    // A setup without open leaves the open input at 0, and grabbing is then refused.
    EXPECT_EQ(a.acqOpenInput, 0);
    since();
    EXPECT_EQ(pl_grab_frames(si, 1, 0), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_NE(print.text().find("pl_grab_frames: acquisition device not open for grabbing\n"),
              std::string::npos);

    // An input that no device has is refused and named.
    print.clear();
    // Input 99 is on no device, and both the lower layer and the setup report the failure.
    EXPECT_EQ(pl_device_setup(si, 99, 1, 1), ERR_ACQ_INVALID_DEVICE);
    EXPECT_NE(print.text().find("could not set the selected acquisition device"), std::string::npos);
    EXPECT_NE(print.text().find("pl_device_setup: ERR_ACQ_INVALID_DEVICE\n"), std::string::npos);
}

TEST_F(FrameGrabber, AFailedOpenTravelsUpAsASharedCode)
{
    start();
    ASSERT_EQ(pl_device_setup(si, 11, 1, 0), 0);
    // The next OpenDevice is made to fail.
    ASSERT_TRUE(vd.inject("OpenDevice", SIM_FAULT_ABORT_CODE, 10, 1));
    // The library failure comes up as ERR_ACQ_INVALID_MODE, and the open input and mode are both
    // reset to 0.
    EXPECT_EQ(pl_device_open(si), ERR_ACQ_INVALID_MODE);
    EXPECT_NE(print.text().find("pl_device_open: Could not open the device in the selected mode\n"),
              std::string::npos);
    EXPECT_EQ(a.acqOpenInput, 0);
    EXPECT_EQ(a.acqOpenMode, 0);
    // With the fault spent, the same open succeeds with mode id 1.
    EXPECT_EQ(pl_device_open(si), 0);
    EXPECT_EQ(a.acqOpenMode, 1);
}

TEST_F(FrameGrabber, GeometryFollowsTheModeAndTheDisplay)
{
    start();
    // These answers go to mode id 2, the 640 x 240 mode at 60 Hz.
    set_mode(1, {{"X DATA SCALE", "2"},
                 {"HORZ. PERIOD", "63.5"},
                 {"VERT. PERIOD", "262"},
                 {"PIXEL CLOCK", "14318180"}});
    a.displayType = 2;
    a.displaySize = {1024, 768};
    a.measSubsample = 2;
    // The measured width is 640 over the X scale 2 = 320, and the height stays 240. The periods
    // come out as 63.5 truncated to 63 and 262 doubled to 524. The pixel clock is in MHz: 14318180
    // / 1e6.
    ASSERT_EQ(pl_update_sysinfo(si, 0), 0);
    EXPECT_EQ(a.measSize.width, 320);
    EXPECT_EQ(a.measSize.height, 240);
    EXPECT_EQ(a.hPeriod, 63);
    EXPECT_EQ(a.vPeriod, 524);
    EXPECT_DOUBLE_EQ(a.pixelClock, 14.31818);
    EXPECT_DOUBLE_EQ(si->cameraRate, 60);
    // Centered at 160 x 120, that is the measured 320 x 240 over subsampling 2.
    EXPECT_EQ(a.imageOrigin.x, (1024 - 160) / 2);
    EXPECT_EQ(a.imageOrigin.y, (768 - 120) / 2);

    // The device takes the mode's scale times the subsampling.
    since();
    // The X scale is 2 x 2 = 4 and the Y scale is 1 x 2 = 2.
    ASSERT_EQ(pl_mode_setup(si, 0), 0);
    EXPECT_EQ(since({"AcqDeviceSet"}),
              (std::vector<std::string>{"AcqDeviceSet(X DATA SCALE,4)", "AcqDeviceSet(Y DATA SCALE,2)",
                                        "AcqDeviceSet(DATA SKIP,1)"}));
}

// The camera sync written to a serial board: camera, rate and the index
// the board's register receives (-1: the rate is refused).
TEST_F(FrameGrabber, SerialBoardSyncFollowsCameraAndRate)
{
    start();
    // Without a serial line the fixture skips the test and leaves board null.
    attach_board(INSTR_BD_YQKL);
    if (!board)
        return;
    struct Case {
        int camera;
        const char* rate;
        int base;
        int index;
    } cases[] = {
        {6, "221.6", 0, 2}, {6, "130.4", 0, 0},  {6, "120", 4, 5}, {6, "60", 0, 3},
        {8, "59.82", 0, 3}, {8, "29.97", 8, 10}, {6, "95", 0, -1}, {8, "60.5", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.camera) + " at " + c.rate);
        si->cameraType = c.camera;
        a.syncIndexBase = c.base;
        // Clears the sync cache so each case writes even when its index repeats.
        kx_sync_cache = -1;
        set_modes("DATA RATE", c.rate);
        // Clears the board's I/O map so a refused case can be shown to write nothing.
        board->update([](sim_instrument_board::State& s) { s.io.clear(); });
        print.clear();
        err_code_t e = pl_kx_setup(si, 0, 0);
        auto io = board->state().io;
        if (c.index < 0) {
            EXPECT_EQ(e, ERR_ACQ_INVALID_MODE);
            EXPECT_NE(print.text().find("pl_kx_setup: ERR_ACQ_INVALID_MODE\n"), std::string::npos);
            EXPECT_TRUE(io.empty());
            continue;
        }
        ASSERT_EQ(e, 0) << print.text();
        // Address 4222 gets 240, and 4223 gets the index in its high nibble: base 8 at 29.97 Hz
        // gives index 10, written as 160.
        EXPECT_EQ(io[4222], 240);
        EXPECT_EQ(io[4223], static_cast<std::uint8_t>(c.index * 16));
    }
}

TEST_F(FrameGrabber, SyncCacheSkipsRepeatsUnlessForcedAndOnlyAfterBothWrites)
{
    start();
    attach_board(INSTR_BD_YQKL);
    if (!board)
        return;
    si->cameraType = 6;
    set_modes("DATA RATE", "130.4");
    std::size_t mark = 0;
    // Counts the frames the board received since the mark and moves the mark forward.
    auto frames_since_mark = [&] { return board->frames(mark, &mark).size(); };

    // The first write of the pair is refused, each of the link's three
    // tries: nothing is cached, so the next call writes the pair.
    board->fault(KX_CMD_WRITE_IO, sim_instrument_board::Fault::nak, 3);
    // The failure surfaces as ERR_KX_RECV_FAILED.
    EXPECT_EQ(pl_kx_setup(si, 0, 0), ERR_KX_RECV_FAILED);
    EXPECT_EQ(kx_sync_cache, -1);

    // Drains the frames of the failed attempts.
    frames_since_mark();
    ASSERT_EQ(pl_kx_setup(si, 0, 0), 0) << print.text();
    // The write is two frames, and the cached index 0 is the one for 130.4 Hz.
    EXPECT_EQ(frames_since_mark(), 2u);
    EXPECT_EQ(kx_sync_cache, 0);
    // A repeat with the cached index sends nothing.
    ASSERT_EQ(pl_kx_setup(si, 0, 0), 0);
    EXPECT_EQ(frames_since_mark(), 0u);
    // The front-end call bypasses the cache and writes the pair again.
    ASSERT_EQ(fg_kx_setup(si), 0);
    EXPECT_EQ(frames_since_mark(), 2u);

    // Camera type 8 is written every time.
    si->cameraType = 8;
    // Camera 8 at 29.97 Hz writes two frames per call even when repeated.
    set_modes("DATA RATE", "29.97");
    frames_since_mark();
    ASSERT_EQ(pl_kx_setup(si, 0, 0), 0);
    ASSERT_EQ(pl_kx_setup(si, 0, 0), 0);
    EXPECT_EQ(frames_since_mark(), 4u);

    // Outside the serial family the set-up is refused.
    si->instrBdType = INSTR_BD_PARDO;
    // Board setup with 0 still returns 0 for a non-serial board.
    EXPECT_EQ(pl_kx_setup(si, 0, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(pl_board_setup(si, 0), 0);
}

TEST_F(FrameGrabber, CanBridgeSyncGoesToTheDigitalOutput)
{
    start();
    attach_bridge();
    struct Case {
        int camera;
        const char* rate;
        int base;
        const char* sent;
    } cases[] = {
        {6, "221.6", 0, "W 127 6200:1 [04]"},
        {6, "130", 8, "W 127 6200:1 [02]"},
        {6, "120", 8, "W 127 6200:1 [0a]"},
        {6, "60", 0, "W 127 6200:1 [0c]"},
        {8, "59.82", 4, "W 127 6200:1 [0d]"},
        {8, "29.97", 0, "W 127 6200:1 [04]"},
        {6, "95", 0, nullptr},
    };
    // Each case reads only its own transfers and advances seen.
    std::uint64_t seen = bus.transfer_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.camera) + " at " + c.rate);
        si->cameraType = c.camera;
        a.syncIndexBase = c.base;
        set_modes("DATA RATE", c.rate);
        // The CAN bridge gets one byte at 6200:1, e.g. 0c for camera 6 at 60 Hz with base 0. An
        // unknown rate such as 95 Hz sends nothing and returns ERR_ACQ_INVALID_MODE.
        err_code_t e = pl_board_setup(si, 1);
        std::vector<std::string> sent;
        for (const sim_can_bus::transfer& t : bus.transfers(seen, &seen))
            sent.push_back(pm_test::describe(t));
        if (c.sent == nullptr) {
            EXPECT_EQ(e, ERR_ACQ_INVALID_MODE);
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(e, 0) << print.text();
            EXPECT_EQ(sent, std::vector<std::string>{c.sent});
        }
    }
}

TEST(KezIntegrationCode, FollowsTheClockAndStaysInOneByte)
{
    // Clock step in seconds. The cases show 64 steps giving code 32, with the code capped at 255
    // so it fits one byte.
    const double step = 1.043e-5;
    struct Case {
        double seconds;
        int code;
    } cases[] = {
        {0.01, 156},     // k = 4, m = 27.92
        {64 * step, 32}, // n = 1 exactly
        {40 * step, 8},  // n below 1 counts as 0
        {1e-6, 0},       // below the clock's range
        {0.08, 252},     // k = 7, m = 27.92
        {0.1, 255},      // k = 8 and beyond: the last code
        {5.0, 255},      {0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(pl_integration_code(c.seconds), c.code);
    }
}

TEST_F(FrameGrabber, ShutterLightLevelPerCameraAndSystem)
{
    start();
    si->instrOn = 1;
    struct Case {
        int system;
        int camera;
        int level;
        err_code_t expected;
        const char* sent;
    } cases[] = {
        {21, 17, 532, 0, "AcqDeviceSet(MAN SHUTTER,2)"}, {21, 17, 400, 0, "AcqDeviceSet(MAN SHUTTER,132)"},
        {21, 17, 533, ERR_PARAM_OUT_OF_RANGE, nullptr},  {21, 17, 1, ERR_PARAM_OUT_OF_RANGE, nullptr},
        {21, 18, 800, 0, "AcqDeviceSet(MAN SHUTTER,2)"}, {21, 18, 700, 0, "AcqDeviceSet(MAN SHUTTER,100)"},
        {21, 18, 801, ERR_PARAM_OUT_OF_RANGE, nullptr},  {20, 17, 100, ERR_WRONG_SYSTEM_TYPE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.system) + "/" + std::to_string(c.camera) + " level " +
                     std::to_string(c.level));
        // Only system 21 accepts the level; system 20 is refused before anything is sent.
        si->systemType = c.system;
        si->cameraType = c.camera;
        since();
        // Higher levels send smaller shutter values. Camera 17 takes 2..532, where 532 sends 2 and
        // 400 sends 132; 533 and 1 are refused. Camera 18 allows up to 800.
        EXPECT_EQ(pl_set_shutter_llc(si, c.level), c.expected);
        std::vector<std::string> sent = since({"AcqDeviceSet"});
        if (c.sent == nullptr)
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, std::vector<std::string>{c.sent});
    }

    si->systemType = 21;
    si->cameraType = 18;
    // For camera 18 a shutter answer of 99.5 reads back as level 700, and a failing query gives
    // ERR_HW_FAIL.
    set_modes("MAN SHUTTER", "99.5");
    int level = 0;
    ASSERT_EQ(pl_get_shutter_llc(si, &level), 0);
    EXPECT_EQ(level, 700);
    set_modes("MAN SHUTTER", "fail");
    EXPECT_EQ(pl_get_shutter_llc(si, &level), ERR_HW_FAIL);

    // With the instrument off there is no level to read.
    si->instrOn = 0;
    // With the instrument off, even a valid answer is not read.
    set_modes("MAN SHUTTER", "99.5");
    print.clear();
    EXPECT_EQ(pl_get_shutter_llc(si, &level), ERR_HW_FAIL);
    EXPECT_NE(print.text().find("pl_get_shutter_llc: ERR_HW_FAIL\n"), std::string::npos);
}

TEST_F(FrameGrabber, OnboardProcessingRunsOnItsOwnThread)
{
    start();
    const wn_window_t w{0, 0, 64, 48};
    pf_thread_t thread = 0;
    // Without onboard processing enabled the thread start is refused.
    EXPECT_EQ(pl_start_onboard_thread(si, 0, 3, &w, &thread), ERR_INVALID_PARAM);
    onboard_proc = 1;
    ASSERT_EQ(pl_start_onboard_thread(si, 0, 3, &w, &thread), 0);
    unsigned result = 99;
    // The thread's exit value 0 is its result, read after joining.
    ASSERT_EQ(pf_thread_join(thread, PF_WAIT_FOREVER, &result), 0);
    pf_thread_close(thread);
    EXPECT_EQ(result, 0u);
    // The onboard start is request 4, frame count 3, with the AOI at 0, 0, 64, 48.
    const acq_start_t expected{4, 0, 3, 0, 0, 0, 64, 48};
    EXPECT_EQ(vd.blocks("AcquireStart").back(), bytes_of(&expected, sizeof expected));

    acq_read_t wrong{};
    wrong.request = 4;
    // A read block with request 4 is refused as an onboard-result read.
    EXPECT_EQ(pl_read_onboard_result(si, &wrong), ERR_INVALID_PARAM);
}

} // namespace
