// Ramp slots and ramp control against the simulated serial board, the Pardo
// register model and the CAN bridge stand-in: what each operation sends,
// the slot bookkeeping, eviction, gains, speed changes, idle waits and the
// matching of ramps to a measurement.
#include "instrument/ramp/ramp_slots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/pardo.h"
#include "instrument/board/pardo_regs.h"
#include "instrument/can/can_ramp_node.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/port_io.h"
#include "sim/pardo_board_model.h"
#include "sim/serial_line.h"
#include "sim/wave_monitor_sim.h"
#include "tests/can/can_node_fixture.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/pardo_fixture.h"
#include "tests/instrument/ramp_fixture.h"
#include "tests/support/support.h"

namespace {

using pm_test::install_table;
using pm_test::table_ramp;
using Strings = std::vector<std::string>;
using Fault = sim_instrument_board::Fault;

constexpr std::int64_t clock_start_s = 1700000000;

// Splits each value into two bytes, high byte first, which is the layout the expected serial
// frames use for channel words. For example, 2000 becomes 0x07, 0xD0.
std::vector<std::uint8_t> words(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return out;
}

// Ramps 0 to n-1 loaded in slots 0 to n-1 (IDs i + 1), the rest not.
void load_in_order(sysinfo_t* si, int loaded)
{
    // Both directions of the mapping are written. ramps[i].slot names the slot, and rampSlot[slot]
    // holds the ramp's ID. The eviction tests read both sides to see which entry was cleared.
    for (int i = 0; i < loaded; ++i) {
        si->ramps[i].slot = static_cast<std::uint8_t>(i);
        si->rampSlot[i] = static_cast<std::uint8_t>(si->ramps[i].hdr.rampID);
    }
}

// The slot count depends on the board kind. Of the cases here, only the CAN board also depends on
// pifocType: 0, 1 and 2 give 4, 15 and 100 slots. Boards with no slots print the unknown-type
// message, and every other case prints nothing.
TEST(RampSlotCount, ByBoardAndScanner)
{
    struct Case {
        int board, pifoc_type, slots;
    };
    const Case cases[] = {{INSTR_BD_YQKL, 0, 12}, {INSTR_BD_WGA, 0, 12},  {INSTR_BD_KLV, 0, 4},
                          {INSTR_BD_KEZ, 0, 4},   {INSTR_BD_PARDO, 0, 4}, {INSTR_BD_CAN, 0, 4},
                          {INSTR_BD_CAN, 1, 15},  {INSTR_BD_CAN, 2, 100}, {INSTR_BD_JD, 0, 0},
                          {INSTR_BD_NONE, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << " " << c.pifoc_type);
        // A fresh capture inside the loop, so each case's expected text holds only its own output.
        pm_test::PrintCapture print;
        pifoc_info_t pifoc{};
        pifoc.pifocType = c.pifoc_type;
        sysinfo_t si{};
        si.instrBdType = c.board;
        si.pifocInfo = &pifoc;
        EXPECT_EQ(rr_get_max_num_instr_ramps(&si), c.slots);
        EXPECT_EQ(print.text(), c.slots == 0 ? "rr_get_max_num_instr_ramps: unknown instrBdType " +
                                                   std::to_string(c.board) + "\n"
                                             : "");
    }
}

// Opens a simulated board of the given kind, empties every slot, installs the ramp table and
// starts a virtual clock. It then drains the sent frames, so each test sees only the traffic it
// causes.
class RampSlotsOnBoard : public pm_test::BoardOnLine {
  protected:
    void set_up(int board_kind, std::vector<rr_ramp_info_t> ramps)
    {
        open(board_kind);
        // Every slot starts empty. Without this, the zeroed sysinfo would leave each rampSlot
        // entry at 0 rather than RR_NO_SLOT.
        std::memset(si->rampSlot, RR_NO_SLOT, sizeof si->rampSlot);
        install_table(si, ramps);
        // The clock runs in microseconds, so starts made before any advance record clock_start_s
        // as their startTime.
        clock.emplace(clock_start_s * 1000000);
        // sent() returns and forgets the frames seen so far. Calling it here throws away the
        // traffic of opening and setup.
        sent();
    }
    // The table is freed while the board and clock still exist, then the clock is dropped before
    // the base fixture closes the line.
    void TearDown() override
    {
        rr_free_ramp_info(si);
        clock.reset();
        pm_test::BoardOnLine::TearDown();
    }
    // Expected frames are built from the open board's own code for each command, because the same
    // command can have a different code on each board kind.
    std::string req(int cmd, const std::vector<std::uint8_t>& args)
    {
        return pm_test::request(static_cast<std::uint8_t>(board->code(cmd)), args);
    }
    // The command codes of the frames sent since the last look.
    std::vector<int> commands()
    {
        // Byte 1 of each sent frame is the command code the tests compare.
        std::vector<int> out;
        for (const std::string& f : sent())
            out.push_back(static_cast<unsigned char>(f[1]));
        return out;
    }
    // Ramps 0 to n-1 of type PMI with IDs 1 to n.
    std::vector<rr_ramp_info_t> pmi_ramps(int n)
    {
        std::vector<rr_ramp_info_t> out;
        for (int i = 0; i < n; ++i)
            out.push_back(table_ramp(RR_RAMP_PMI, i + 1));
        return out;
    }
};

// All four KLV slots are full, so loading a fifth ramp must evict one. The case table shows the
// rule. A startTime of 0 (never started) is oldest, so in {100, 50, 0, 75} slot 2 goes. When all
// startTimes are equal, the lowest slot, 0, goes.
TEST_F(RampSlotsOnBoard, FullBoardEvictsTheRampStartedLongestAgo)
{
    struct Case {
        const char* what;
        std::int64_t started[4];
        int evicted;
    };
    const Case cases[] = {
        {"one never started", {100, 50, 0, 75}, 2},
        {"all in the same second", {clock_start_s, clock_start_s, clock_start_s, clock_start_s}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_up(INSTR_BD_KLV, pmi_ramps(5));
        load_in_order(si, 4);
        for (int i = 0; i < 4; ++i)
            si->ramps[i].startTime = c.started[i];

        // Index 4 is the fifth ramp, ID 5, which holds no slot yet.
        ASSERT_EQ(rr_load_ramp(si, 4), 0) << print.text();
        // The board model records exactly one load, into the evicted slot, and it ran to
        // completion.
        const auto loads = board->state().loads.lines();
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].slot, c.evicted);
        EXPECT_TRUE(loads[0].completed);
        EXPECT_EQ(si->ramps[4].slot, c.evicted);
        // The freed slot now names the new ramp's ID, 5.
        EXPECT_EQ(si->rampSlot[c.evicted], 5);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // Only the evicted ramp loses its slot; the other three keep theirs.
            EXPECT_EQ(si->ramps[i].slot, i == c.evicted ? RR_NO_SLOT : i);
        }
        // Loaded already: nothing goes to the board.
        sent();
        EXPECT_EQ(rr_load_ramp(si, 4), 0);
        EXPECT_TRUE(sent().empty());
        // Freed here because the next case's set_up installs a new table.
        rr_free_ramp_info(si);
    }
}

// Eviction happens before the load is sent and is not undone when the load fails. Ramp 0 ends up
// out of slot 0, while ramp 4 holds no slot.
TEST_F(RampSlotsOnBoard, FailedLoadLeavesTheEvictedRampOut)
{
    set_up(INSTR_BD_KLV, pmi_ramps(5));
    load_in_order(si, 4);
    // The board model refuses RAMP_LOAD, so the load reports a receive failure.
    board->fault(KX_CMD_RAMP_LOAD, Fault::nak, 3);
    EXPECT_EQ(rr_load_ramp(si, 4), ERR_KX_RECV_FAILED);
    EXPECT_EQ(print.text(),
              "ur_writeKX failed: cmd=KX2_RAMP_LOAD_CMD\nrr_load_ramp failed: ERR_KX_RECV_FAILED\n");
    EXPECT_EQ(si->ramps[0].slot, RR_NO_SLOT);
    EXPECT_EQ(si->ramps[4].slot, RR_NO_SLOT);
    EXPECT_EQ(si->rampSlot[0], RR_NO_SLOT);

    // A free slot is taken before any eviction.
    ASSERT_EQ(rr_load_ramp(si, 4), 0);
    // The slot the failed load left empty is reused, and ramp 1 keeps slot 1. So a retry does not
    // evict a second ramp.
    EXPECT_EQ(si->ramps[4].slot, 0);
    EXPECT_EQ(si->ramps[1].slot, 1);

    print.clear();
    // Index 5 is one past the five-entry table and -1 is below it. Each is refused and prints its
    // own line.
    EXPECT_EQ(rr_load_ramp(si, 5), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(rr_load_ramp(si, -1), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(print.text(), "rr_load_ramp failed: ERR_INVALID_RAMP_INDEX\n"
                            "rr_load_ramp failed: ERR_INVALID_RAMP_INDEX\n");
    rr_free_ramp_info(si);
    // With no table at all, even index 0 gets ERR_NO_RAMP_INFO.
    EXPECT_EQ(rr_load_ramp(si, 0), ERR_NO_RAMP_INFO);
}

// A start by slot and a start by index both send RAMP_START carrying the slot number. Each stamps
// the ramp's startTime with the clock's second, and eviction then follows those times.
TEST_F(RampSlotsOnBoard, StartsRecordTheirTimeSoThatEvictionFollowsUse)
{
    set_up(INSTR_BD_KLV, pmi_ramps(5));
    load_in_order(si, 4);
    // Slot 2 holds ramp 2, so ramp 2's startTime is the one stamped.
    ASSERT_EQ(rr_ramp_start_slot(si, 2), 0);
    ASSERT_EQ(rr_ramp_start_index(si, 0), 0);
    ASSERT_EQ(rr_ramp_start_index(si, 1), 0);
    EXPECT_EQ(sent(), (Strings{req(KX_CMD_RAMP_START, {2}), req(KX_CMD_RAMP_START, {0}),
                               req(KX_CMD_RAMP_START, {1})}));
    EXPECT_EQ(si->ramps[2].startTime, clock_start_s);
    EXPECT_EQ(si->ramps[0].startTime, clock_start_s);
    EXPECT_EQ(si->ramps[3].startTime, 0);
    // The one never started goes first.
    ASSERT_EQ(rr_load_ramp(si, 4), 0);
    EXPECT_EQ(si->ramps[4].slot, 3);

    // The five-second advance shows a refused start leaves startTime at 0. A failed start does not
    // count as use for eviction.
    board->fault(KX_CMD_RAMP_START, Fault::nak, 3);
    clock->advance_ms(5000);
    EXPECT_EQ(rr_ramp_start_index(si, 4), ERR_KX_RECV_FAILED);
    EXPECT_EQ(si->ramps[4].startTime, 0);
    sent();

    // On this board kind both start calls are refused before anything is sent. Each prints the
    // board type as its number.
    si->instrBdType = INSTR_BD_JD;
    print.clear();
    EXPECT_EQ(rr_ramp_start_slot(si, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(rr_ramp_start_index(si, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(print.text(), "rr_ramp_start_slot: invalid instrBdType 2\n"
                            "rr_ramp_start_index: invalid instrBdType 2\n");
    // The index check still applies here and gives its own error.
    EXPECT_EQ(rr_ramp_start_index(si, 5), ERR_INVALID_RAMP_INDEX);
    // Deleting on this board kind returns 0 and sends nothing.
    EXPECT_EQ(rr_ramp_delete(si, 0), 0);
    EXPECT_TRUE(sent().empty());
}

// The wait polls RAMP_IDLE with sleeps between polls. For one second at 50 ms that is 20 polls and
// 19 sleeps. A limit of 0 or below still polls once. If the ramp never goes idle, a WRITE_IO
// follows the polls, and the model's I/O record at 4240 becomes 255. An idle board answers on the
// first poll and gets no write.
TEST_F(RampSlotsOnBoard, IdleWaitPollsEvery50msThenClearsTheBoard)
{
    struct Case {
        int seconds;
        std::uint8_t idle;
        err_code_t err;
        int polls;
    };
    const Case cases[] = {{1, 0, ERR_RAMP_WAIT_TIMEOUT, 20},
                          {0, 0, ERR_RAMP_WAIT_TIMEOUT, 1},
                          {-3, 0, ERR_RAMP_WAIT_TIMEOUT, 1},
                          {2, 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        set_up(INSTR_BD_YQKL, pmi_ramps(1));
        // Clearing the I/O record makes the check at 4240 see only writes made by this case's
        // wait.
        board->update([&](sim_instrument_board::State& s) {
            s.ramp_idle = c.idle;
            s.io.clear();
        });
        // Counts the sleeps taken during the wait; one fewer than the polls, since there is none
        // after the last.
        pm_test::SleepCount sleeps;
        EXPECT_EQ(rr_wait_ramp_idle(si, c.seconds), c.err);
        std::vector<int> expected(static_cast<std::size_t>(c.polls), board->code(KX_CMD_RAMP_IDLE));
        if (c.err != 0)
            expected.push_back(board->code(KX_CMD_WRITE_IO));
        EXPECT_EQ(commands(), expected);
        EXPECT_EQ(sleeps.count(), c.polls - 1);
        const auto io = board->state().io;
        // -1 stands for no write recorded at 4240.
        EXPECT_EQ(io.count(4240) ? io.at(4240) : -1, c.err != 0 ? 255 : -1);
        rr_free_ramp_info(si);
    }
    // A refused poll ends the wait with the receive error, not with a timeout.
    board->fault(KX_CMD_RAMP_IDLE, Fault::nak, 3);
    EXPECT_EQ(rr_wait_ramp_idle(si, 5), ERR_KX_RECV_FAILED);
}

// The gain times each of the ramp's three rampTriple factors gives the three channel words, each
// limited to 0 to 4095. A refused gain sends nothing, and the ramp keeps the table's gain of 2048.
// Frame order follows rampMux. With mux 0 the normal PZT set goes first, followed by zeros to the
// large-aperture channels when largeApPzt is set. With mux 1 the large-aperture words go first and
// the normal PZT is then zeroed.
TEST_F(RampSlotsOnBoard, GainOfTheCurrentRampPerChannelAndAperture)
{
    struct Case {
        const char* what;
        int type;
        float triple[3];
        int gain, rampMux, largeAp;
        err_code_t err;
        const char* printed;
        std::vector<std::pair<int, std::vector<std::uint8_t>>> frames;
    };
    // In the large-aperture case, 4095 x 0.5 = 2047.5 is sent as 2048, and 4095 x 0.25 = 1023.75
    // as 1024. A type 0 ramp sends only the first channel, gain x 1, and zeros the other two
    // whatever its triple holds.
    const Case cases[] = {
        {"PMI, normal PZT",
         1,
         {1.0f, 0.5f, 0.25f},
         2000,
         0,
         0,
         0,
         "",
         {{KX_CMD_PZT_SET, words({2000, 1000, 500})}}},
        {"PMI, normal PZT beside a large aperture",
         1,
         {1.0f, 0.5f, 0.25f},
         2000,
         0,
         1,
         0,
         "",
         {{KX_CMD_PZT_SET, words({2000, 1000, 500})}, {KX_CMD_PZT3_RAMP, words({0, 0, 0})}}},
        {"PMI, large aperture",
         5,
         {1.0f, 0.5f, 0.25f},
         4095,
         1,
         1,
         0,
         "",
         {{KX_CMD_PZT3_RAMP, words({4095, 2048, 1024})}, {KX_CMD_PZT_SET, words({0, 0, 0})}}},
        {"no large aperture",
         1,
         {1, 1, 1},
         10,
         1,
         0,
         ERR_INVALID_PARAM,
         "rr_setRampGain: large aperture not available\n",
         {}},
        {"channel past the limit",
         1,
         {1.0f, 0.9f, 2.1f},
         2000,
         0,
         0,
         ERR_PARAM_OUT_OF_RANGE,
         "rr_setRampGain: g[2]=4200 is out of range [0,4095]  gain=2000  t[2]=2.100\n",
         {}},
        {"SWLI drives one channel", 0, {5, 5, 5}, 300, 0, 0, 0, "", {{KX_CMD_PZT_SET, words({300, 0, 0})}}},
        // Not cut to 16 bits, where 70000 would pass as 4464.
        {"SWLI gain past 16 bits",
         0,
         {1, 1, 1},
         70000,
         0,
         0,
         ERR_PARAM_OUT_OF_RANGE,
         "rr_setRampGain: g[0]=70000 is out of range [0,4095]  gain=70000  t[0]=1.000\n",
         {}},
        {"negative gain",
         1,
         {1, 1, 1},
         -1000,
         0,
         0,
         ERR_PARAM_OUT_OF_RANGE,
         "rr_setRampGain: g[0]=-999 is out of range [0,4095]  gain=-1000  t[0]=1.000\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rr_ramp_info_t r = table_ramp(c.type, 1);
        // The case's factors replace the table ramp's triple before the table is installed.
        std::copy(c.triple, c.triple + 3, r.hdr.rampTriple);
        set_up(INSTR_BD_KLV, {r});
        // rampMux and largeApPzt are read from sysinfo, so they are set after set_up.
        si->rampMux = c.rampMux;
        si->largeApPzt = static_cast<std::uint8_t>(c.largeAp);
        EXPECT_EQ(rr_setRampGain(si, c.gain), c.err);
        EXPECT_EQ(print.text(), c.printed);
        Strings frames;
        for (const auto& [cmd, args] : c.frames)
            frames.push_back(req(cmd, args));
        EXPECT_EQ(sent(), frames);
        EXPECT_EQ(si->ramps[0].gain, c.err == 0 ? c.gain : 2048);
        rr_free_ramp_info(si);
    }
}

// A slope factor of 1.5 scales the slope (81 to 121.5) and the sample clock (2.0 to 3.0 kHz). The
// divider becomes round(4000 / 3.0) = 1333, stored as 65536 - 1333 = 64203. The header changes in
// every case, including the failed delete. How the board hears of it depends on the board kind and
// software version: an in-place UPDATERATE, a delete that frees the slot, or a reload into the
// same slot.
TEST_F(RampSlotsOnBoard, SlopeChangeReachesTheBoardOrGivesUpTheSlot)
{
    struct Case {
        const char* what;
        int board, sw;
        bool nak;
        err_code_t err;
        int slot_after;
        int command; // the first frame's command, -1 none
    };
    const Case cases[] = {
        {"rate changed in place", INSTR_BD_YQKL, 12, false, 0, 1, KX_CMD_RAMP_UPDATERATE},
        {"older software deletes", INSTR_BD_WGA, 11, false, 0, RR_NO_SLOT, KX_CMD_RAMP_DELETE},
        {"failed delete keeps the slot", INSTR_BD_YQKL, 11, true, ERR_KX_RECV_FAILED, 1, KX_CMD_RAMP_DELETE},
        {"slot kept and loaded again", INSTR_BD_KLV, 13, false, 0, 1, KX_CMD_RAMP_LOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rr_ramp_info_t r = table_ramp(RR_RAMP_SWLI, 7);
        r.hdr.trigEndAddr = 6000;
        set_up(c.board, {table_ramp(RR_RAMP_SWLI, 1), r});
        // The software version picks among the three board paths shown in the cases.
        si->instrSwVersion = static_cast<std::uint8_t>(c.sw);
        // Ramp 1 (ID 7) is put in slot 1 by hand, so no load frame is sent before the call.
        si->ramps[1].slot = 1;
        si->rampSlot[1] = 7;
        if (c.nak)
            board->fault(c.command, Fault::nak, 3);

        EXPECT_EQ(rr_adjust_ramp_slope(si, 1, 1.5), c.err);
        const rr_ramp_hdr_t& h = si->ramps[1].hdr;
        EXPECT_FLOAT_EQ(h.rampSlope, 121.5f);
        EXPECT_FLOAT_EQ(h.sampleClkFreq, 3.0f);
        EXPECT_EQ(h.updateRate, 65536 - 1333);
        // 25 frames/s over 6000 samples at 4000 / 1333 kHz.
        EXPECT_EQ(h.nBuckets, 49);
        const Strings frames = sent();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(static_cast<unsigned char>(frames[0][1]), board->code(c.command));
        if (c.command == KX_CMD_RAMP_UPDATERATE) {
            // The frame carries slot 1, then 64203 as 0xFA, 0xCB.
            EXPECT_EQ(frames, Strings{req(KX_CMD_RAMP_UPDATERATE, {1, 0xFA, 0xCB})});
        }
        EXPECT_EQ(si->ramps[1].slot, c.slot_after);
        EXPECT_EQ(si->rampSlot[1], c.slot_after == RR_NO_SLOT ? RR_NO_SLOT : 7);
        rr_free_ramp_info(si);
    }
}

// No board is open here, so the success case shows that a CAN slope change only empties the slot,
// on both sides of the mapping. Every refused call leaves the slope at 81 and the slot at 2.
TEST(RampSlope, RefusedRampsAndFactorsAndTheCanSlot)
{
    struct Case {
        const char* what;
        int type, index;
        double factor;
        err_code_t err;
        const char* printed;
    };
    // Type 1 is refused as neither SWLI nor BTW, while types 0 and 17 pass the type check. A
    // factor of 4001 doubles the 2.0 kHz clock to 8002 kHz, and 4000 / 8002 rounds to a divider of
    // 0.
    const Case cases[] = {
        {"PMI", 1, 0, 2, ERR_INVALID_PARAM, "rr_adjust_ramp_slope: ramp must be type SWLI or BTW\n"},
        {"factor 0", 0, 0, 0, ERR_INVALID_PARAM, "rr_adjust_ramp_slope: invalid factor 0\n"},
        {"negative factor", 17, 0, -1, ERR_INVALID_PARAM, "rr_adjust_ramp_slope: invalid factor -1\n"},
        // 4000 / 8002 kHz rounds to no divider at all.
        {"clock past the board's", 0, 0, 4001, ERR_INVALID_PARAM,
         "rr_adjust_ramp_slope: invalid factor 4001\n"},
        {"index past the table", 0, 1, 2, ERR_NO_RAMP_INFO, ""},
        {"CAN frees the slot", 17, 0, 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pm_test::PrintCapture print;
        sysinfo_t si{};
        si.instrBdType = INSTR_BD_CAN;
        rr_ramp_info_t r = table_ramp(c.type, 3);
        r.slot = 2;
        install_table(&si, {r});
        si.rampSlot[2] = 3;
        EXPECT_EQ(rr_adjust_ramp_slope(&si, c.index, c.factor), c.err);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_FLOAT_EQ(si.ramps[0].hdr.rampSlope, c.err == 0 ? 162.0f : 81.0f);
        EXPECT_EQ(si.ramps[0].slot, c.err == 0 ? RR_NO_SLOT : 2);
        EXPECT_EQ(si.rampSlot[2], c.err == 0 ? RR_NO_SLOT : 3);
        rr_free_ramp_info(&si);
    }
}

// Each check is skipped when its expected value is a "don't care": -1 or 0 for buckets, 0 for scan
// length and rate, -1 for mux and skip. The reason is empty on a match and otherwise names the
// first field that differs. The pairs show the tolerances. A scan length of 10 matches 10.99 but
// not 11.5, and a rate of 25 matches 25.05 but not 25.2.
TEST(RampMatch, ReasonsAndFirstMatch)
{
    struct Case {
        int index, type, buckets;
        double scan;
        int mux;
        double rate;
        int skip;
        const char* reason; // "" when it matches
    };
    // An expected type 1 is met by the type 5 ramp at index 0. Index 2 holds type 25, which is
    // rejected as a ramp type. Index 3 is past the three-entry table.
    const Case cases[] = {
        {0, 1, -1, 0, -1, 0, -1, ""},
        {0, 0, 0, 0, -1, 0, -1, "ramp rampType = 5 (PMI)  expected 0 (SWLI)"},
        {0, 21, 0, 0, -1, 0, -1, "expected rampType = 21 is invalid"},
        {2, 1, 0, 0, -1, 0, -1, "ramp rampType = 25 is invalid"},
        {3, 1, 0, 0, -1, 0, -1, "invalid rampIndex"},
        {0, 1, 6, 0, -1, 0, -1, "ramp nBuckets = 5  expected nBuckets = 6"},
        {1, 17, 0, 10.99, -1, 0, -1, ""},
        {1, 17, 0, 11.5, -1, 0, -1, "ramp scanLen = 10  expected scanLen = 11.5"},
        {1, 17, 0, 0, 1, 0, -1, "ramp rampMux = 0  expected rampMux = 1"},
        {1, 17, 0, 0, 0, 25.05, -1, ""},
        {1, 17, 0, 0, 0, 25.2, -1, "ramp cameraRate = 25  expected cameraRate = 25.2"},
        {1, 17, 0, 0, 0, 0, 1, "ramp grabSkip = 0  expected grabSkip = 1"},
        {0, 1, 5, 0, 0, 25, 0, "ramp instrBdType = 3  expected instrBdType = 1"},
    };
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_YQKL;
    si.acqInfo.acqInitDone = 1;
    rr_ramp_info_t pmi = table_ramp(5, 1);
    pmi.hdr.nBuckets = 5;
    pmi.hdr.instrBdType = INSTR_BD_KLV;
    rr_ramp_info_t btw = table_ramp(RR_RAMP_BTW, 2);
    rr_ramp_info_t odd = table_ramp(25, 3);
    install_table(&si, {pmi, btw, odd});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Filled with "stale" so the test proves the reason is always overwritten, with "" on a
        // match.
        char reason[RR_REASON_MAX] = "stale";
        const bool board_matters = c.skip == 0;
        // Only the last case stamps a board type on ramp 0, and only it fails on board type. Every
        // other case shows that a header instrBdType of 0 passes the board check.
        si.ramps[0].hdr.instrBdType = board_matters ? INSTR_BD_KLV : 0;
        EXPECT_EQ(rr_ramp_matches(&si, c.index, c.type, c.buckets, c.scan, c.mux, c.rate, c.skip, reason),
                  c.reason[0] == '\0');
        EXPECT_STREQ(reason, c.reason);
    }
    si.ramps[0].hdr.instrBdType = 0;
    // rr_find_ramp returns the first index whose ramp matches, or -1 when none does. An expected
    // type 0 matches no ramp here.
    EXPECT_EQ(rr_find_ramp(&si, 1, 5, 0, -1, 0, -1), 0);
    EXPECT_EQ(rr_find_ramp(&si, 17, 0, 10, 0, 25, 0), 1);
    EXPECT_EQ(rr_find_ramp(&si, 0, 0, 0, -1, 0, -1), -1);
    // On CAN, ramps made for the serial YQKL board count as the bridge's.
    si.instrBdType = INSTR_BD_CAN;
    si.ramps[1].hdr.instrBdType = INSTR_BD_YQKL;
    // A ramp stamped YQKL is accepted on the CAN board, but one stamped KLV is not.
    EXPECT_EQ(rr_find_ramp(&si, 17, 0, 0, -1, 0, -1), 1);
    si.ramps[1].hdr.instrBdType = INSTR_BD_KLV;
    EXPECT_EQ(rr_find_ramp(&si, 17, 0, 0, -1, 0, -1), -1);

    char reason[RR_REASON_MAX] = "stale";
    // Once acquisition init is cleared, every match fails with "invalid sysInfo", so find returns
    // -1.
    si.acqInfo.acqInitDone = 0;
    EXPECT_FALSE(rr_ramp_matches(&si, 0, 1, 0, 0, -1, 0, -1, reason));
    EXPECT_STREQ(reason, "invalid sysInfo");
    EXPECT_EQ(rr_find_ramp(&si, 1, 0, 0, -1, 0, -1), -1);
    // A null sysinfo with a null reason buffer returns false.
    EXPECT_FALSE(rr_ramp_matches(nullptr, 0, 1, 0, 0, -1, 0, -1, nullptr));
    rr_free_ramp_info(&si);
}

// The lowest ID not used by any other ramp is assigned. IDs taken here are 0, 2, 1 and 99, so
// index 3 gets 3.
TEST(RampIds, LowestFreeIdAndExhaustion)
{
    sysinfo_t si{};
    EXPECT_EQ(rr_assign_ramp_id(&si, 0), ERR_NO_RAMP_INFO);
    install_table(&si, {table_ramp(0, 0), table_ramp(0, 2), table_ramp(0, 1), table_ramp(0, 99)});
    // Index 4 is one past the four-entry table.
    EXPECT_EQ(rr_assign_ramp_id(&si, 4), ERR_INVALID_RAMP_INDEX);
    ASSERT_EQ(rr_assign_ramp_id(&si, 3), 0);
    EXPECT_EQ(si.ramps[3].hdr.rampID, 3);
    // Its own ID does not count as taken.
    ASSERT_EQ(rr_assign_ramp_id(&si, 1), 0);
    // With its own ID 2 left out, the taken IDs are 0, 1 and 3, so 2 is the lowest free.
    EXPECT_EQ(si.ramps[1].hdr.rampID, 2);
    rr_free_ramp_info(&si);

    std::vector<rr_ramp_info_t> full;
    // IDs 0 to 254 are all taken, plus 300 at index 255. No ID is found, so 255 is not among the
    // IDs handed out. The failing ramp keeps 300.
    for (int id = 0; id <= 254; ++id)
        full.push_back(table_ramp(0, id, 0));
    full.push_back(table_ramp(0, 300, 0));
    install_table(&si, full);
    pm_test::PrintCapture print;
    EXPECT_EQ(rr_assign_ramp_id(&si, 255), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(print.text(), "rr_assign_ramp_id: no available ramp ID values\n");
    EXPECT_EQ(si.ramps[255].hdr.rampID, 300);
    rr_free_ramp_info(&si);
}

// A fringes-per-frame count converts to four times its value as an odd code: 0.25 to 1, 5.25 to
// 21. The reverse conversion takes the listed bit codes back to the same fringes, and is skipped
// for 5.25.
TEST(RampScanTypes, ConversionsAndNominalRates)
{
    struct Row {
        double fringes;
        int odd, bit;
    };
    const Row rows[] = {{0.25, 1, 1},  {0.75, 3, 5},   {1.25, 5, 9}, {1.75, 7, 17},
                        {2.25, 9, 33}, {2.75, 11, 65}, {5.25, 21, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fringes);
        int code = 0;
        // 0.0009 above each value is still accepted, while 0.2515 further down is refused. So the
        // tolerance lies between 0.0009 and 0.0015.
        ASSERT_EQ(rr_fringes_to_scan_type(r.fringes + 0.0009, &code), 0);
        EXPECT_EQ(code, r.odd);
        if (r.bit != 0) {
            double fringes = 0;
            ASSERT_EQ(rr_scan_type_to_fringes(r.bit, &fringes), 0);
            EXPECT_EQ(fringes, r.fringes);
        }
    }
    pm_test::PrintCapture print;
    int code = -7;
    double fringes = -7;
    EXPECT_EQ(rr_fringes_to_scan_type(0.2515, &code), ERR_INTERNAL_HV);
    EXPECT_EQ(rr_scan_type_to_fringes(3, &fringes), ERR_INTERNAL_HV);
    EXPECT_EQ(rr_scan_type_to_fringes(0, &fringes), ERR_INTERNAL_HV);
    EXPECT_EQ(print.text(), "Invalid fringesPerFrame 0.2515\n"
                            "Internal error: invalid scanType 3\n"
                            "Internal error: invalid scanType 0\n");
    // Failed conversions leave their output untouched at -7.
    EXPECT_EQ(code, -7);
    EXPECT_EQ(fringes, -7);

    // 94.6 goes to 100 and 144.6 to 150, while 94.4 and 95.5 only round, to 94 and 96. 0.2 rounds
    // to 0.
    const std::pair<double, int> rates[] = {{94.6, 100}, {144.6, 150}, {95.5, 96}, {29.97, 30},
                                            {94.4, 94},  {145.0, 150}, {60.0, 60}, {0.2, 0}};
    for (const auto& [rate, nominal] : rates) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(rr_nominal_camera_rate(rate), nominal);
    }
}

// The Pardo board's slots through its register model.
class RampSlotsOnPardo : public ::testing::Test {
  protected:
    // The ramp is PMI with ID 4 and full gain 4095. Its first three samples are set to 0x8000,
    // 0x8064 and 0x80C8, so the board's ramp words depend on the gain.
    void SetUp() override
    {
        ASSERT_EQ(pardoHwInit(), PARDO_OK);
        si.instrBdType = INSTR_BD_PARDO;
        si.systemType = SYS_TYPE_PARDO;
        std::memset(si.rampSlot, RR_NO_SLOT, sizeof si.rampSlot);
        rr_ramp_info_t r = table_ramp(RR_RAMP_PMI, 4, 3);
        r.gain = 4095;
        r.hdr.updateRate = 7;
        install_table(&si, {r});
        for (int k = 0; k < 3; ++k)
            si.ramps[0].samples[k] = static_cast<std::uint16_t>(0x8000 + 100 * k);
    }
    void TearDown() override { rr_free_ramp_info(&si); }

    sysinfo_t si{};
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock{clock_start_s * 1000000};
    pm_test::PardoOnPorts pardo;
    // Declared after pardo so it copies the board pointer from an already built pardo.
    std::shared_ptr<sim_pardo_board> board = pardo.board;
};

TEST_F(RampSlotsOnPardo, LoadStartGainAndIdle)
{
    // A gain change needs the ramp in a slot first; before loading, it is refused with a message.
    EXPECT_EQ(rr_setRampGain(&si, 100), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "rr_setRampGain: ramp not loaded\n");

    ASSERT_EQ(rr_load_ramp(&si, 0), 0) << print.text();
    EXPECT_EQ(si.ramps[0].slot, 0);
    EXPECT_EQ(si.rampSlot[0], 4);
    // ramp_word(1) is taken at full gain 4095, for comparison after the gain is lowered.
    const std::uint16_t full_scale = board->ramp_word(1);
    ASSERT_EQ(pardo_pzt_power(&si, 1), 0);
    ASSERT_EQ(rr_ramp_start_index(&si, 0), 0);
    EXPECT_EQ(si.ramps[0].startTime, clock_start_s);
    // The start writes the ramp's updateRate, 7, to register 8 of the model.
    EXPECT_EQ(board->written(8), 7);

    // The same gain again leaves the board alone; another one loads the
    // slot again, scaled, once the ramp is idle.
    board->set_ramp_running(false);
    // Accesses are cleared so the next check sees only what the repeated gain does.
    board->clear_accesses();
    ASSERT_EQ(rr_setRampGain(&si, 4095), 0);
    EXPECT_TRUE(board->accesses().empty());
    ASSERT_EQ(rr_setRampGain(&si, 2048), 0);
    EXPECT_EQ(si.ramps[0].gain, 2048);
    // A different gain, with the ramp idle, reloads the slot with scaled words, so word 1 moves
    // off its full-scale value.
    EXPECT_NE(board->ramp_word(1), full_scale);

    board->set_ramp_running(true);
    board->clear_accesses();
    // Unlike the serial boards, a timed-out wait here only reads and writes nothing to the board.
    EXPECT_EQ(rr_wait_ramp_idle(&si, 1), ERR_RAMP_WAIT_TIMEOUT);
    for (const auto& a : board->accesses())
        EXPECT_FALSE(a.write) << a.port;
    // While the ramp stays busy, a gain change fails with the wait's timeout and the ramp keeps
    // gain 2048.
    EXPECT_EQ(rr_setRampGain(&si, 100), ERR_RAMP_WAIT_TIMEOUT);
    EXPECT_EQ(si.ramps[0].gain, 2048);
    EXPECT_EQ(rr_ramp_delete(&si, 0), 0);
}

// The CAN ramp nodes against the bridge stand-in.
class RampSlotsOnCan : public pm_test::CanRampNodesTest {
  protected:
    void SetUp() override
    {
        pm_test::CanRampNodesTest::SetUp();
        // Points sysinfo at the fixture's pifoc so each test can set the scanner type before
        // loading.
        si.pifocInfo = &pifoc;
        std::memset(si.rampSlot, RR_NO_SLOT, sizeof si.rampSlot);
    }
    void TearDown() override { rr_free_ramp_info(&si); }

    pifoc_info_t pifoc{};
};

// The bridge at node 127 gets the sample table at 2003:5, two bytes per sample, low byte first. It
// is padded with zeros to CAN_RAMP_TABLE_BYTES; three samples fill six bytes. Two more writes
// follow, [00 00] to 2003:2 and the gain of 2000 as a float to 2003:4. The ramp takes slot 0.
TEST_F(RampSlotsOnCan, BridgeLoadPadsTheTableAndStartsByIndex)
{
    si.systemType = SYS_TYPE_TH41;
    rr_ramp_info_t r = table_ramp(RR_RAMP_SWLI, 9, 3);
    install_table(&si, {table_ramp(RR_RAMP_SWLI, 8, 3), r});
    const std::uint64_t before = bus.transfer_count();

    ASSERT_EQ(rr_load_ramp(&si, 1), 0) << print.text();
    const auto t = bus.transfers(before);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(pm_test::describe(t[0]).substr(0, 16), "W 127 2003:5 [00");
    ASSERT_EQ(t[0].data.size(), CAN_RAMP_TABLE_BYTES);
    const std::vector<std::uint8_t> head(t[0].data.begin(), t[0].data.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x00, 0x10, 0x03, 0x10, 0x06, 0x10, 0, 0}));
    EXPECT_EQ(std::count(t[0].data.begin() + 6, t[0].data.end(), 0), CAN_RAMP_TABLE_BYTES - 6);
    EXPECT_EQ(pm_test::describe(t[1]), "W 127 2003:2 [00 00]");
    EXPECT_EQ(pm_test::describe(t[2]), "W 127 2003:4 [" + pm_test::float_bytes(2000.0f) + "]");
    EXPECT_EQ(si.ramps[1].slot, 0);
    EXPECT_EQ(si.rampSlot[0], 9);

    // These values are what the start reads back from 2003:1 and 2000:0 before it writes 1 to
    // 2000:0.
    ASSERT_TRUE(bus.set_value<std::uint8_t>(127, 0x2003, 1, 1));
    ASSERT_TRUE(bus.set_value<std::uint8_t>(127, 0x2000, 0, 0));
    sent();
    // The start by slot writes the slot number to 2001:0 first.
    ASSERT_EQ(rr_ramp_start_slot(&si, 0), 0) << print.text();
    EXPECT_EQ(sent(),
              (Strings{"W 127 2001:0 [00]", "R 127 2003:1 (1)", "R 127 2000:0 (1)", "W 127 2000:0 [01]"}));
    EXPECT_GT(si.ramps[1].startTime, 0);
    // A slot that holds no ramp of the table.
    EXPECT_EQ(rr_ramp_start_slot(&si, 3), ERR_INVALID_RAMP_INDEX);

    // 2000:0 now reads 1. With a limit of 0, the wait polls once and times out.
    ASSERT_TRUE(bus.set_value<std::uint8_t>(127, 0x2000, 0, 1));
    sent();
    EXPECT_EQ(rr_wait_ramp_idle(&si, 0), ERR_RAMP_WAIT_TIMEOUT);
    EXPECT_EQ(sent(), Strings{"R 127 2000:0 (1)"});
    // Both calls refuse an unknown system type with ERR_INTERNAL_HV.
    si.systemType = SYS_TYPE_KLVCAN + 100;
    EXPECT_EQ(rr_wait_ramp_idle(&si, 0), ERR_INTERNAL_HV);
    EXPECT_EQ(rr_load_ramp(&si, 0), ERR_INTERNAL_HV);
}

// A ramp of 20000 samples is refused before any transfer. Neither ramp's slot nor the slot table
// changes.
TEST_F(RampSlotsOnCan, BridgeRefusesARampLongerThanItsTableBeforeSendingAnything)
{
    si.systemType = SYS_TYPE_TH41;
    install_table(&si, {table_ramp(RR_RAMP_SWLI, 8, 3), table_ramp(RR_RAMP_SWLI, 9, 20000)});
    ASSERT_EQ(rr_load_ramp(&si, 0), 0) << print.text();
    // A copy of the slot table before the refused load, compared byte for byte afterwards.
    std::uint8_t slots[SYS_RAMP_SLOTS];
    std::memcpy(slots, si.rampSlot, sizeof slots);
    const std::uint64_t before = bus.transfer_count();
    print.clear();

    EXPECT_EQ(rr_load_ramp(&si, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(print.text(), "rr_load_ramp failed: ERR_PARAM_OUT_OF_RANGE\n");
    EXPECT_EQ(bus.transfer_count(), before);
    EXPECT_EQ(si.ramps[1].slot, RR_NO_SLOT);
    EXPECT_EQ(si.ramps[0].slot, 0);
    EXPECT_EQ(std::memcmp(slots, si.rampSlot, sizeof slots), 0);
}

// On the KLVCAN system the PZT node is 52. Loading copies the ramp's rampMux into sysinfo, and the
// table frame holds just the two samples with no padding. A ramp with mux 2 is refused with no
// traffic.
TEST_F(RampSlotsOnCan, PztNodeByTheRampsMuxAndGainsOfItsChannels)
{
    si.systemType = SYS_TYPE_KLVCAN;
    rr_ramp_info_t r = table_ramp(RR_RAMP_PMI, 2, 2);
    r.hdr.rampMux = 1;
    r.hdr.rampTriple[0] = 1.0f;
    r.hdr.rampTriple[1] = 0.9f;
    r.hdr.rampTriple[2] = 2.1f;
    rr_ramp_info_t bad_mux = table_ramp(RR_RAMP_PMI, 3, 2);
    bad_mux.hdr.rampMux = 2;
    install_table(&si, {r, bad_mux});
    sent();

    ASSERT_EQ(rr_load_ramp(&si, 0), 0) << print.text();
    EXPECT_EQ(si.rampMux, 1);
    const Strings loaded = sent();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0], "W 52 2003:5 [00 10 03 10]");
    EXPECT_EQ(loaded[2], "W 52 2003:4 [" + pm_test::float_bytes(2000.0f) + "]");
    EXPECT_EQ(rr_load_ramp(&si, 1), ERR_INVALID_PARAM);
    EXPECT_TRUE(sent().empty());

    // 2000 x (1.0, 0.9, 2.1) x 4: the third channel is past 16383.
    print.clear();
    EXPECT_EQ(rr_setRampGain(&si, 2000), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(print.text(), "rr_setRampGain: g[2]=16800 is out of range [0,16383]  gain=2000  t[2]=2.100\n");
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(rr_setRampGain(&si, 1000), 0) << print.text();
    // 1000 x 1.0 x 4 = 4000 = 0x0FA0, 1000 x 0.9 x 4 = 3600 = 0x0E10, 1000 x 2.1 x 4 = 8400 =
    // 0x20D0. Each is sent low byte first to 2003:6, 2003:7 and 2003:8.
    EXPECT_EQ(sent(), (Strings{"W 52 2003:6 [a0 0f]", "W 52 2003:7 [10 0e]", "W 52 2003:8 [d0 20]"}));
    EXPECT_EQ(si.ramps[0].gain, 1000);

    ASSERT_TRUE(bus.set_value<std::uint8_t>(52, 0x2000, 0, 1));
    sent();
    EXPECT_EQ(rr_wait_ramp_idle(&si, 1), ERR_RAMP_WAIT_TIMEOUT);
    // The busy node is read 20 times in one second, the same 50 ms spacing as the serial boards.
    EXPECT_EQ(sent(), Strings(20, "R 52 2000:0 (1)"));
}

// With pifocType 2, loading writes the ramp's preset slot, 5, to 2041:1. It then reads 2041:2 and
// 2041:3, which are set on the bus to 20 and 2. With startTime set, loading ramp 0 again sends
// nothing. Ramp 1 then takes slot 0 with no traffic either.
TEST_F(RampSlotsOnCan, PiScannerRampsNeedNoLoadingButAreCheckedOnce)
{
    si.systemType = SYS_TYPE_TH41;
    pifoc.pifocType = 2;
    info.fwMajor = 7;
    info.fwMinor = 3;
    rr_ramp_info_t r = table_ramp(RR_RAMP_SWLI, 5);
    r.slot = 5;
    r.hdr.scanLen = 20;
    r.hdr.rampDir = 1;
    install_table(&si, {r, table_ramp(RR_RAMP_SWLI, 6)});
    ASSERT_TRUE(bus.set_value<std::int32_t>(127, 0x2041, 2, 20));
    ASSERT_TRUE(bus.set_value<std::int32_t>(127, 0x2041, 3, 2));
    sent();

    ASSERT_EQ(rr_load_ramp(&si, 0), 0) << print.text();
    EXPECT_EQ(sent(), (Strings{"W 127 2041:1 [05]", "R 127 2041:2 (4)", "R 127 2041:3 (4)"}));
    si.ramps[0].startTime = 1;
    ASSERT_EQ(rr_load_ramp(&si, 0), 0);
    ASSERT_EQ(rr_load_ramp(&si, 1), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(si.ramps[1].slot, 0);
}

} // namespace

namespace {

// A wavelength-tuned system tunes its ramp through the wave monitor.
class RampGainOnMonitor : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Skips the test where the simulated line cannot be made, then opens the wave-monitor link
        // on that line's port.
        PM_SKIP_WITHOUT_LINE(line);
        ASSERT_EQ(wm_comm_open_fd(&si.wmLink, line.port_name().c_str()), 0);
        si.instrBdType = INSTR_BD_KLV;
        si.systemType = SYS_TYPE_WSKLV;
        si.wmSysGain = 2.0f;
        // Only index 1 of the tuning range and rate is set; the gain checks below use that range.
        si.wmTuneRange[1] = 3e9;
        si.wmTuneRate[1] = 1e12;
        si.acqInfo.modeRate[si.acqInfo.measModeIndex] = 30;
        rr_ramp_info_t r = table_ramp(RR_RAMP_PMI, 1);
        // The ramp's 80 buckets are sent along with the tuning range.
        r.hdr.nBuckets = 80;
        install_table(&si, {r});
    }
    void TearDown() override
    {
        rr_free_ramp_info(&si);
        line.stop();
        wm_comm_close(&si.wmLink);
    }

    sim_serial_line line{sim_line_kind::in_memory};
    sysinfo_t si{};
    pm_test::PrintCapture print;
};

TEST_F(RampGainOnMonitor, RangeInMillionthsAndTheRampsBuckets)
{
    sim_wave_monitor monitor(line);
    monitor.set_ramp_reply(1, 2);
    // Gain 1000 times wmSysGain 2.0 is sent as 2000 with the ramp's 80 buckets. In millionths,
    // 2000 x 1e6 = 2e9 is within the 3e9 range.
    ASSERT_EQ(rr_setRampGain(&si, 1000), 0) << print.text();
    EXPECT_EQ(si.ramps[0].gain, 1000);
    // 1000 x 2.0 x 1e6 is past the tuning range.
    EXPECT_EQ(rr_setRampGain(&si, 2000), ERR_WM_TUNE_RANGE_TOO_LARGE);
    EXPECT_EQ(si.ramps[0].gain, 1000);
    EXPECT_EQ(monitor.frames(), std::vector<std::string>{"RR=2000,80\r"});
}

} // namespace
