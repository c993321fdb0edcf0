/*
 * Drives the ramp, move, compensation-ADC and report procedures against a simulated instrument
 * board on a serial line, and checks the exact frames each one sends, the board state it leaves
 * and the values and error codes it returns. Each test opens a board type through the BoardOnLine
 * fixture and adjusts the simulated board's state or faults. It then calls one procedure and
 * compares the sent() frames with request() or hand-built frames, often by their code bytes
 * through codes(). Moves and the leakage wait run on a manual virtual clock, so sleeps are counted
 * and pass without real time. PifocLog swaps the PIFOC diagnostic seam for a recorder and restores
 * the seams when it goes out of scope.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ramp_types.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/board/kx_procs.h"
#include "instrument/instr_seams.h"
#include "platform/clock.h"
#include "tests/instrument/board_fixture.h"

namespace {

using Fault = sim_instrument_board::Fault;
using pm_test::codes;
using pm_test::hex;
using pm_test::request;

// Reads the command code, the byte after the length byte, as unsigned so that codes above 0x7F do
// not turn negative. The frame must have at least two bytes.
int code_of(const std::string& frame) { return static_cast<unsigned char>(frame[1]); }

// Each field has distinct high and low bytes, so the expected load frame shows each field's byte
// order. rampID 0x107 and polar 0x201 appear there only as 0x07 and 0x01.
rr_ramp_hdr_t ramp_header(int points)
{
    rr_ramp_hdr_t hdr{};
    hdr.rampID = 0x107;
    hdr.polar = 0x201;
    hdr.nPoints = points;
    hdr.offset = 0x8000;
    hdr.trigStartAddr = 0x0010;
    hdr.trigEndAddr = 0x0302;
    hdr.updateRate = 0xFFF0;
    return hdr;
}

// Samples step by 61 from 0x1234, so neighbours differ and each has a nonzero high and low byte:
// sample 0 goes out as 0x12 0x34, sample 1 as 0x12 0x71.
std::vector<std::uint16_t> ramp_samples(int n)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 61 + 0x1234);
    return s;
}

// The RAMP_DATA frame of a block as the board must see it.
std::string data_frame(int code, const std::uint16_t* samples, int n)
{
    // The length byte 4 covers a header of the code, the count big-endian and their sum mod 256.
    // The samples follow big-endian with one trailing sum of all their bytes, outside any length
    // byte. For one sample the frame is 1 + 4 + 2 + 1 = 8 bytes.
    std::string f;
    f += '\x04';
    f += static_cast<char>(code);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
    // For a full block of 512 with code 34 the header bytes are 34, 2, 0, and the checksum is 36.
    f += static_cast<char>((code + (n >> 8) + (n & 0xFF)) % 256);
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) {
        f += static_cast<char>(samples[i] >> 8);
        f += static_cast<char>(samples[i] & 0xFF);
        // Only the low byte of sum is kept at the end, so it may grow past 255 here.
        sum += (samples[i] >> 8) + (samples[i] & 0xFF);
    }
    f += static_cast<char>(sum % 256);
    return f;
}

// Empty subclass so the ramp tests group under their own name; all setup comes from BoardOnLine.
class KxRamp : public pm_test::BoardOnLine {};

TEST_F(KxRamp, TransferInBlocksFrameExact)
{
    // Counts on either side of the 512-sample block size: one partial block, exactly two full
    // blocks, and two full blocks plus a one-sample block.
    for (int points : {1, 1024, 1025}) {
        SCOPED_TRACE(points);
        open(INSTR_BD_YQKL);
        rr_ramp_hdr_t hdr = ramp_header(points);
        const std::string expected_load =
            request(32, {3, 0x07, 0x01, static_cast<std::uint8_t>(points >> 8),
                         static_cast<std::uint8_t>(points), 0x80, 0x00, 0x00, 0x10, 0x03, 0x02, 0xFF, 0xF0});
        std::vector<std::uint16_t> samples = ramp_samples(points);
        ASSERT_EQ(kx_load_ramp(si, 3, &hdr, samples.data()), 0) << print.text();
        std::vector<std::string> frames = sent();
        // Ceiling of points / 512: 1 gives 1, 1024 gives 2, 1025 gives 3. The frames are the load,
        // one data frame per block and the completion code 35.
        const int blocks = (points + 511) / 512;
        ASSERT_EQ(static_cast<int>(frames.size()), blocks + 2);
        EXPECT_EQ(hex(frames[0]), hex(expected_load));
        for (int b = 0; b < blocks; ++b) {
            // Every block holds 512 samples except the last, which holds the remainder, e.g. 1 for
            // 1025 points.
            int n = std::min(512, points - 512 * b);
            EXPECT_EQ(hex(frames[static_cast<std::size_t>(1 + b)]),
                      hex(data_frame(34, samples.data() + 512 * b, n)));
        }
        EXPECT_EQ(hex(frames.back()), hex(request(35, {})));
        if (points == 1) {
            EXPECT_EQ(frames[1].size(), 8u);
        }
        // The simulated board must have taken one completed load with every sample intact and no
        // rejected data frame, and slot 3 now holds the ramp ID's low byte 0x07.
        sim_instrument_board::State s = board->state();
        ASSERT_EQ(s.loads.lines().size(), 1u);
        EXPECT_EQ(s.loads.lines()[0].samples, samples);
        EXPECT_TRUE(s.loads.lines()[0].completed);
        EXPECT_EQ(s.bad_ramp_frames, 0);
        EXPECT_EQ(s.slots[3], 0x07);
    }
}

TEST_F(KxRamp, FailuresCompleteAndDeleteTheSlot)
{
    struct Case {
        const char* label;
        int cmd;
        int naks;
        err_code_t result;
        std::string codes; // KX2 set: 29 load, 45 data, 46 complete, 47 delete
    };
    // Each NAK fault is used up by one send, and an exchange sends up to three times. 600 points
    // make two blocks. Three NAKs fail the first block's exchange; the block is then sent again
    // and passes, giving five 45 frames. Six NAKs fail it twice and end the load. Any failure
    // still sends completion 46 and then delete 47.
    const Case cases[] = {
        {"load refused", KX_CMD_RAMP_LOAD, 3, ERR_KX_RECV_FAILED, "29 29 29 46 47"},
        {"block fails once, goes again", KX_CMD_RAMP_DATA, 3, 0, "29 45 45 45 45 45 46"},
        {"block fails twice", KX_CMD_RAMP_DATA, 6, ERR_KX_RECV_FAILED, "29 45 45 45 45 45 45 46 47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open(INSTR_BD_KLV);
        // Slot 5 starts at 9 so that both outcomes differ from untouched: 0x07 after a good load,
        // 255 after the delete.
        board->update([](auto& s) { s.slots[5] = 9; });
        board->fault(c.cmd, Fault::nak, c.naks);
        // A failure's settle passes on the test clock.
        pm_test::VirtualClock auto_clock;
        rr_ramp_hdr_t hdr = ramp_header(600);
        std::vector<std::uint16_t> samples = ramp_samples(600);
        EXPECT_EQ(kx_load_ramp(si, 5, &hdr, samples.data()), c.result);
        std::vector<std::string> frames = sent();
        EXPECT_EQ(codes(frames), c.codes);
        EXPECT_EQ(board->state().slots[5], c.result == 0 ? 0x07 : 255);
    }
}

TEST_F(KxRamp, RefusedSizesSendNothing)
{
    // A block of more than 512 or of no samples, and a header of 0x10000 points, are refused
    // before any frame, each with its own printed line. The status output stays at 9 until an
    // accepted 512-sample block sets it to 0; that is the one frame sent.
    open(INSTR_BD_WGA);
    std::vector<std::uint16_t> samples = ramp_samples(513);
    std::uint8_t status = 9;
    EXPECT_EQ(kx_ramp_data(si, 513, samples.data(), &status), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(kx_ramp_data(si, 0, samples.data(), &status), ERR_PARAM_OUT_OF_RANGE);
    rr_ramp_hdr_t hdr = ramp_header(0x10000);
    EXPECT_EQ(kx_load_ramp(si, 1, &hdr, samples.data()), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(print.text(), "kx_ramp_data() failed - ERR_PARAM_OUT_OF_RANGE\n"
                            "kx_ramp_data() failed - ERR_PARAM_OUT_OF_RANGE\n"
                            "kx_load_ramp() failed - ERR_PARAM_OUT_OF_RANGE\n");
    EXPECT_EQ(status, 9);
    ASSERT_EQ(kx_ramp_data(si, 512, samples.data(), &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(KxRamp, StartWhenIdleAndUpdateRates)
{
    open(INSTR_BD_YQKL);
    // The idle query code 38 goes first, and a busy board yields ERR_RAMP_BUSY with no start
    // frame.
    board->update([](auto& s) { s.ramp_idle = 0; });
    EXPECT_EQ(kx_start_loaded_ramp(si, 4), ERR_RAMP_BUSY);
    EXPECT_EQ(codes(sent()), "38");
    board->update([](auto& s) { s.ramp_idle = 1; });
    EXPECT_EQ(kx_start_loaded_ramp(si, 4), 0);
    std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    // Once the board is idle, the start goes out as code 39 carrying the slot index.
    EXPECT_EQ(hex(frames[1]), hex(request(39, {4})));

    struct Case {
        int board;
        int status;
        err_code_t result;
    };
    // Each board accepts one status value and reports any other as a bad ramp index: 19 on YQKL, 0
    // on WGA. KLV is refused before sending.
    const Case cases[] = {{INSTR_BD_YQKL, 23, ERR_INVALID_RAMP_INDEX},
                          {INSTR_BD_YQKL, 19, 0},
                          {INSTR_BD_WGA, 19, ERR_INVALID_RAMP_INDEX},
                          {INSTR_BD_WGA, 0, 0},
                          {INSTR_BD_KLV, 0, ERR_WRONG_INSTR_BOARD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + " status " + std::to_string(c.status));
        open(c.board);
        board->update([&](auto& s) { s.updaterate_status = static_cast<std::uint8_t>(c.status); });
        EXPECT_EQ(kx_ramp_updaterate(si, 2, 0x0304), c.result);
        frames = sent();
        if (c.result == ERR_WRONG_INSTR_BOARD) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 1u);
            // YQKL and WGA use different codes, 53 and 40, for the same payload: slot 2, then the
            // rate 0x0304 big-endian.
            EXPECT_EQ(hex(frames[0]), hex(request(c.board == INSTR_BD_YQKL ? 53 : 40, {2, 3, 4})));
        }
    }
}

// Moves poll on the manual virtual clock; the driver ends each sleep.
class KxMoves : public pm_test::BoardOnLine {
  protected:
    // Starts the manual virtual clock in the fixture's clock member; each move test calls this
    // after open() and resets the member once the move is checked.
    void start_clock() { clock.emplace(); }
};

TEST_F(KxMoves, TurretPollsUntilItArrives)
{
    struct Case {
        int reads_to_arrive; // -1: never
        err_code_t result;
        int reads;
    };
    // Arrival after 3 reads, at the first read, or never. A board that never arrives is read 8
    // times, one sleep per read, before ERR_MOVE_TURRET.
    for (const Case& c : {Case{3, 0, 3}, Case{1, 0, 1}, Case{-1, ERR_MOVE_TURRET, 8}}) {
        SCOPED_TRACE(c.reads_to_arrive);
        open(INSTR_BD_YQKL);
        si->turret[1] = 5;
        board->update([&](auto& s) { s.turret_reads_to_arrive = c.reads_to_arrive; });
        start_clock();
        {
            pm_test::SleepCount sleeps;
            EXPECT_EQ(yq_move_turret(si, 4), c.result);
            EXPECT_EQ(sleeps.count(), c.reads);
        }
        clock.reset();
        std::vector<std::string> frames = sent();
        // One move frame, then one position read per poll.
        ASSERT_EQ(static_cast<int>(frames.size()), 1 + c.reads);
        EXPECT_EQ(hex(frames[0]), hex(request(1, {0, 2, 4})));
        EXPECT_EQ(hex(frames[1]), hex(request(2, {0})));
        // The recorded turret position changes only on arrival; a failed move leaves it 0.
        EXPECT_EQ(si->turretPos, c.result == 0 ? 4 : 0);
    }
    // turret[1] bounds the move: 0 there is refused as invalid, and with 5 a target of 6 is out of
    // range. These checks, and the motor calls' own range checks, send nothing.
    si->turret[1] = 0;
    EXPECT_EQ(yq_move_turret(si, 4), ERR_INVALID_PARAM);
    si->turret[1] = 5;
    EXPECT_EQ(yq_move_turret(si, 6), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(kx_motor_move(si, 2, 0, 1), ERR_PARAM_OUT_OF_RANGE);
    std::uint8_t state = 0;
    EXPECT_EQ(kx_motor_read(si, 2, &state), ERR_INVALID_PARAM);
    EXPECT_TRUE(sent().empty());
    // On a WGA board the same valid move is refused as the wrong board.
    open(INSTR_BD_WGA);
    si->turret[1] = 5;
    EXPECT_EQ(yq_move_turret(si, 4), ERR_WRONG_INSTR_BOARD);
}

TEST_F(KxMoves, AlignViewWaitsUntilStillOrGivesUp)
{
    open(INSTR_BD_KLV);
    // Two polls report moving and the third reports still: one change frame 59, then three polls
    // 61 with one sleep each.
    board->update([](auto& s) { s.av_moving_polls = 2; });
    start_clock();
    {
        pm_test::SleepCount sleeps;
        EXPECT_EQ(kx_change_alignview(si, 1, 1), 0);
        EXPECT_EQ(sleeps.count(), 3);
    }
    std::vector<std::string> frames = sent();
    EXPECT_EQ(codes(frames), "59 61 61 61");
    EXPECT_EQ(hex(frames[0]), hex(request(59, {1})));

    // A board that never stops is polled 501 times, 250 ms apart on the virtual clock, before
    // ERR_AV_TIMEOUT; that makes 502 frames in all.
    board->update([](auto& s) { s.av_moving_polls = -1; });
    std::int64_t before = pf_monotonic_usec();
    {
        pm_test::SleepCount sleeps;
        EXPECT_EQ(kx_change_alignview(si, 0, 1), ERR_AV_TIMEOUT);
        EXPECT_EQ(sleeps.count(), 501);
    }
    EXPECT_GE(pf_monotonic_usec() - before, 501LL * 250 * 1000);
    frames = sent();
    ASSERT_EQ(frames.size(), 502u);
    EXPECT_EQ(code_of(frames.back()), 61);

    // Without waiting, the change alone.
    EXPECT_EQ(kx_change_alignview(si, 1, 0), 0);
    EXPECT_EQ(codes(sent()), "59");
}

TEST_F(KxMoves, RingSpotAndWhatIsRefused)
{
    open(INSTR_BD_KLV);
    si->ringSpot = 1;
    // One moving poll, then still: change 58 and two polls 62.
    board->update([](auto& s) { s.rs_moving_polls = 1; });
    start_clock();
    {
        pm_test::SleepCount sleeps;
        EXPECT_EQ(kx_change_ringspot(si, 1, 1), 0);
    }
    EXPECT_EQ(codes(sent()), "58 62 62");

    std::uint8_t moving = 9;
    struct Case {
        const char* label;
        int board;
        int firmware;
        int ring_spot;
        std::function<err_code_t(sysinfo_t*)> op;
        err_code_t result;
    };
    // Every case must send nothing. Firmware 12 refuses align view and the moving query, and
    // position 2 is invalid. A clear ring-spot flag makes the ring-spot calls return 0 at once.
    // Align view on KEZ returns 0 without a frame.
    const Case cases[] = {
        {"align view, firmware 12", INSTR_BD_KLV, 12, 1,
         [](auto si) { return kx_change_alignview(si, 1, 1); }, ERR_NOT_IMPLEMENTED},
        {"align view, position 2", INSTR_BD_KLV, 13, 1, [](auto si) { return kx_change_alignview(si, 2, 0); },
         ERR_INVALID_PARAM},
        {"ring spot, flag clear", INSTR_BD_KLV, 13, 0, [](auto si) { return kx_change_ringspot(si, 1, 1); },
         0},
        {"align view on KEZ", INSTR_BD_KEZ, 13, 1, [](auto si) { return kx_change_alignview(si, 1, 1); }, 0},
        {"av moving, firmware 12", INSTR_BD_KLV, 12, 1, [&](auto si) { return kx_av_moving(si, &moving); },
         ERR_NOT_IMPLEMENTED},
        {"rs moving, flag clear", INSTR_BD_KLV, 13, 0, [&](auto si) { return kx_rs_moving(si, &moving); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        si->instrBdType = c.board;
        si->instrSwVersion = static_cast<std::uint8_t>(c.firmware);
        si->ringSpot = static_cast<std::uint8_t>(c.ring_spot);
        EXPECT_EQ(c.op(si), c.result);
        EXPECT_TRUE(sent().empty());
    }
    EXPECT_EQ(moving, 0) << "kx_rs_moving clears its flag first";
}

// Records each PIFOC diagnostic text through the seam, with "(header)" for a null text. The
// members are static because the seam takes a plain function. Destruction resets the seams.
struct PifocLog {
    static inline std::vector<std::string> lines;
    static err_code_t log(sysinfo_t*, const char* text)
    {
        lines.emplace_back(text != nullptr ? text : "(header)");
        return 0;
    }
    PifocLog()
    {
        lines.clear();
        gl_InstrSeams.yq_log_pifoc_diagnostic = log;
    }
    ~PifocLog() { instr_seams_reset(); }
};

class KxPifoc : public pm_test::BoardOnLine {};

TEST_F(KxPifoc, AdcReadingsScaledAndSaturationRefused)
{
    struct Case {
        int mode;
        int shift;
        std::uint32_t reading;
        err_code_t result;
        std::int32_t value;
    };
    // In mode 1 a reading is scaled by 2 to the power of 4 minus the shift byte: shift 2
    // multiplies 0x1000 by 4, shift 0 by 16, shift 4 leaves -5 as is, shift 6 divides by 4, and
    // shift 200 brings -256 to -1. Mode 0 leaves readings unscaled, so 0x007FFFFF passes there but
    // is refused in mode 1, as are 0xFF800000 and 0x80000000.
    const Case cases[] = {
        {1, 2, 0x00001000, 0, 0x00004000},
        {1, 4, 0xFFFFFFFB, 0, -5},
        {1, 0, 0x00000100, 0, 0x00001000},
        // A shift byte above 4 scales down: never a shift by a negative count.
        {1, 6, 0x00000100, 0, 0x00000040},
        {1, 200, 0xFFFFFF00, 0, -1},
        {0, 2, 0x00001000, 0, 0x00001000},
        {0, 2, 0x007FFFFF, 0, 0x007FFFFF},
        {1, 2, 0x007FFFFF, ERR_PIFOC_COMP, 0},
        {1, 2, 0xFF800000, ERR_PIFOC_COMP, 0},
        {1, 2, 0x80000000, ERR_PIFOC_COMP, 0},
    };
    open(INSTR_BD_YQKL);
    PifocLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.shift) + " " +
                     std::to_string(c.reading));
        print.clear();
        log.lines.clear();
        // One queued ADC reading per call: its shift byte and its 32-bit value.
        board->update([&](auto& s) { s.adc_readings = {{static_cast<std::uint8_t>(c.shift), c.reading}}; });
        std::int32_t value = 0;
        EXPECT_EQ(kx_pifoc_adcRead(si, c.mode, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(hex(sent().at(0)), hex(request(48, {static_cast<std::uint8_t>(c.mode)})));
        // A refused reading leaves the output 0 and prints the same text that goes to the
        // diagnostic log.
        if (c.result != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "### kx_pifoc_adcRead: invalid ADC value = 0x%08x\n", c.reading);
            EXPECT_EQ(print.text(), text);
            EXPECT_EQ(log.lines, std::vector<std::string>{text});
        } else {
            EXPECT_EQ(print.text(), "");
        }
    }
    std::int32_t value = 0;
    // Mode 2 and the out-of-range adc_set arguments are refused without a frame. The accepted set
    // sends five bytes, its last value big-endian.
    EXPECT_EQ(kx_pifoc_adcRead(si, 2, &value), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(kx_pc_adc_set(si, 2, 0, 0, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(kx_pc_adc_set(si, 7, 4, 0, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(kx_pc_adc_set(si, 7, 3, 2, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(kx_pc_adc_set(si, 7, 3, 1, 0x0271), 0);
    EXPECT_EQ(hex(sent().at(0)), hex(request(47, {7, 3, 1, 0x02, 0x71})));
}

TEST_F(KxPifoc, CompensationReadings)
{
    // Builds the board's reply payload: four fixed bytes, five 32-bit readings big-endian, then
    // the shift byte.
    auto pc_read = [](std::vector<std::uint32_t> readings, std::uint8_t shift) {
        std::vector<std::uint8_t> d = {0xFF, 0xFE, 0x00, 0x05};
        for (std::uint32_t r : readings)
            for (int b = 3; b >= 0; --b)
                d.push_back(static_cast<std::uint8_t>(r >> (8 * b)));
        d.push_back(shift);
        return d;
    };
    open(INSTR_BD_YQKL);
    PifocLog log;
    board->update([&](auto& s) { s.pc_read = pc_read({1, 2, 0xFFFFFFFF, 4, 5}, 3); });
    std::int32_t v[7] = {};
    ASSERT_EQ(kx_pifoc_comp(si, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), 0);
    // With shift 3 the five readings come out doubled in v[0] to v[4], so 0xFFFFFFFF becomes -2.
    EXPECT_EQ(std::vector<std::int32_t>(v, v + 7), (std::vector<std::int32_t>{2, 4, -2, 8, 10, -2, 5}));
    EXPECT_EQ(hex(sent().at(0)), hex(request(46, {})));

    // The first saturated reading, in the order min, max, first, mid, last, is named.
    board->update([&](auto& s) { s.pc_read = pc_read({1, 2, 3, 0x007FFFFF, 0xFF800000}, 3); });
    // Outputs preset to 7 show that a refused compensation read writes none of them; the mid
    // output is checked here.
    std::int32_t kept[7] = {7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(kx_pifoc_comp(si, &kept[0], &kept[1], &kept[2], &kept[3], &kept[4], &kept[5], &kept[6]),
              ERR_PIFOC_COMP);
    EXPECT_EQ(print.text(), "### kx_pifoc_comp: bad mid value 0x007fffff\n");
    EXPECT_EQ(log.lines, std::vector<std::string>{"### kx_pifoc_comp: bad mid value 0x007fffff\n"});
    EXPECT_EQ(kept[3], 7);
}

TEST_F(KxPifoc, LeakageSettlesThenAveragesTen)
{
    struct Case {
        bool header;
        unsigned wait_ms;
        std::uint8_t gain;
        std::uint16_t rate;
    };
    // With a null header the frames carry gain 2 and rate 625, and the wait is at least 360 ms.
    // With gain 1 and rate 15625 the wait is at least 9000 ms. Either way there is a single sleep.
    for (const Case& c : {Case{false, 360, 2, 625}, Case{true, 9000, 1, 15625}}) {
        SCOPED_TRACE(c.wait_ms);
        open(INSTR_BD_YQKL);
        board->update([](auto& s) {
            // Shift 4 leaves readings unscaled. 100000 answers the mode-1 read and stays out of
            // the average of the ten that follow.
            s.adc_readings = {{4, 100000}, {4, 10}, {4, 11}, {4, 12}, {4, 13}, {4, 14},
                              {4, 15},     {4, 16}, {4, 17}, {4, 18}, {4, -20}};
        });
        rr_ramp_hdr_t hdr{};
        hdr.compGain = c.gain;
        hdr.compFilter = c.rate;
        clock.emplace();
        std::int32_t leakage = 0;
        std::int64_t before = pf_monotonic_usec();
        {
            pm_test::SleepCount sleeps;
            ASSERT_EQ(kx_pifoc_measure_leakage(si, c.header ? &hdr : nullptr, &leakage), 0);
            EXPECT_EQ(sleeps.count(), 1);
        }
        EXPECT_GE(pf_monotonic_usec() - before, std::int64_t{c.wait_ms} * 1000);
        clock.reset();
        EXPECT_EQ(leakage, 10); // (10 + 11 + ... + 18 - 20) / 10 = 10.6, truncated
        std::vector<std::string> frames = sent();
        // Set mode 1, read once, set mode 0, then ten reads: 13 frames.
        ASSERT_EQ(frames.size(), 13u);
        EXPECT_EQ(hex(frames[0]), hex(request(47, {1, c.gain, 1, static_cast<std::uint8_t>(c.rate >> 8),
                                                   static_cast<std::uint8_t>(c.rate)})));
        EXPECT_EQ(hex(frames[1]), hex(request(48, {1})));
        EXPECT_EQ(hex(frames[2]), hex(request(47, {0, c.gain, 1, static_cast<std::uint8_t>(c.rate >> 8),
                                                   static_cast<std::uint8_t>(c.rate)})));
        EXPECT_EQ(codes(std::vector<std::string>(frames.begin() + 3, frames.end())),
                  "48 48 48 48 48 48 48 48 48 48");
    }
}

TEST_F(KxPifoc, CompensationRampLoad)
{
    open(INSTR_BD_YQKL);
    // measSkip goes into the frame after the interlace flag. compGain 0x103 appears as its low
    // byte 0x03, and the filter and bucket count go big-endian.
    si->acqInfo.measSkip = 2;
    rr_ramp_hdr_t hdr{};
    hdr.compGain = 0x103;
    hdr.cameraInterlace = 1;
    hdr.compFilter = 0x0271;
    hdr.nBuckets = 0x0105;
    ASSERT_EQ(kx_ramp_comp_load(si, 6, &hdr), 0);
    EXPECT_EQ(hex(sent().at(0)), hex(request(49, {6, 0x03, 1, 2, 0x02, 0x71, 0x01, 0x05})));
    // On KLV both compensation calls are refused as the wrong board, even with null outputs.
    open(INSTR_BD_KLV);
    EXPECT_EQ(kx_ramp_comp_load(si, 6, &hdr), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(kx_pifoc_comp(si, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_WRONG_INSTR_BOARD);
}

class KxReports : public pm_test::BoardOnLine {};

// Reports that the board sends on its own, read with each reader.
TEST_F(KxReports, KindsAndValues)
{
    enum reader_t { klv_reader, kez_reader, pos_reader, value_reader };
    struct Case {
        int board;
        reader_t reader;
        std::string line; // what the board sends
        err_code_t result;
        int kind; // -1: not set
        int value;
    };
    auto rep = [](int code, int value) {
        return sim_instrument_board::frame(static_cast<std::uint8_t>(code),
                                           {static_cast<std::uint8_t>(value)});
    };
    const std::string ack = sim_instrument_board::ack();
    // The KLV reader maps 0x87 to kind 0, 0x9B to 1 and 0x9D to 2; the KEZ reader maps 0x81 to 10
    // and 0x8B to 11. ACKs before a report are skipped. Some values fail with ERR_KX_RECV_FAILED
    // yet are still stored with their kind. The YQKL position reader stores 0x9C values one lower,
    // 5 becoming 4, and 0x9B 1 as 0.
    const Case cases[] = {
        {INSTR_BD_KLV, klv_reader, rep(0x87, 8), 0, 0, 8},
        {INSTR_BD_KLV, klv_reader, rep(0x87, 3), ERR_KX_RECV_FAILED, 0, 3},
        {INSTR_BD_KLV, klv_reader, rep(0x9B, 1), 0, 1, 1},
        {INSTR_BD_KLV, klv_reader, rep(0x9D, 0), 0, 2, 0},
        {INSTR_BD_KLV, klv_reader, rep(0x9D, 2), ERR_KX_RECV_FAILED, 2, 2},
        {INSTR_BD_KLV, klv_reader, ack + ack + rep(0x81, 5), 0, -1, 5},
        {INSTR_BD_KEZ, kez_reader, rep(0x81, 109), 0, 10, 109},
        {INSTR_BD_KEZ, kez_reader, rep(0x81, 9), ERR_KX_RECV_FAILED, 10, 9},
        {INSTR_BD_KEZ, kez_reader, rep(0x8B, 1), 0, 11, 1},
        {INSTR_BD_KEZ, kez_reader, rep(0x9D, 4), 0, -1, 4},
        {INSTR_BD_YQKL, pos_reader, rep(0x9C, 3), 0, 1, 2},
        {INSTR_BD_YQKL, pos_reader, rep(0x9B, 1), 0, 0, 0},
        {INSTR_BD_YQKL, pos_reader, ack + rep(0x87, 1) + rep(0x9C, 5), 0, 1, 4},
        {INSTR_BD_WGA, value_reader, rep(0x87, 12), 0, -1, 12},
        // A report whose checksum does not match is a receive failure.
        {INSTR_BD_KLV, klv_reader, std::string("\x03\x87\x02\x00", 4), ERR_KX_RECV_FAILED, -1, -1},
        {INSTR_BD_KLV, pos_reader, rep(0x9B, 1), ERR_WRONG_INSTR_BOARD, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + " " + std::to_string(c.reader) + " " + hex(c.line));
        open(c.board);
        // The board's bytes are already on the line before the reader runs, so no request draws
        // them.
        line->send(c.line);
        // -1 in both outputs shows which ones a reader leaves unwritten.
        int kind = -1, value = -1;
        err_code_t err = 0;
        switch (c.reader) {
        case klv_reader:
            err = kx_read_report(si, &kind, &value);
            break;
        case kez_reader:
            err = kx_read_report2(si, &kind, &value);
            break;
        case pos_reader:
            err = kx1_read_pos_report(si, &kind, &value);
            break;
        case value_reader:
            err = kx_read_report_value(si, &value);
            break;
        }
        EXPECT_EQ(err, c.result) << print.text();
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(sent().empty()) << "a reader sends nothing";
    }
}

} // namespace
