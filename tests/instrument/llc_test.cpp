// The light level over the serial boards (simulated board on an in-memory
// line), the Pardo board (register model) and the camera shutter of the
// systems without a board (a shutter behind the frame-grabber seam): what
// each board is sent and what is recorded, the percent and value
// conversions, and the settling waits on the virtual clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/pardo.h"
#include "instrument/board/pardo_regs.h"
#include "instrument/instr_seams.h"
#include "instrument/light/llc.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "sim/pardo_board_model.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/pardo_fixture.h"

namespace {

using pm_test::hex;
using pm_test::request;
using Strings = std::vector<std::string>;

// Gives every light-level source the same range, so the limits are the same whichever source
// llcSel picks.
void set_range(sysinfo_t* si, std::uint16_t low, std::uint16_t high)
{
    for (llc_cfg_t& s : si->llc) {
        s.rangeMin = low;
        s.rangeMax = high;
    }
}

// Each test opens a board kind on the simulated line with open_board, calls the llc functions, and
// then checks three things: the hex of the frames the board received, the recorded llc entry, and
// the virtual time spent.
class LlcBoard : public pm_test::BoardOnLine {
  protected:
    void open_board(int kind, std::uint16_t low, std::uint16_t high)
    {
        open(kind);
        set_range(si, low, high);
        // A recorded level of 7 on both sources lets the checks tell a level the call recorded
        // from one it left alone; the checks below expect prevLevel to be 0 at this point.
        si->llc[0].level = 7;
        si->llc[1].level = 7;
    }
    // The request frame the board should have had.
    std::string frame(int cmd, const std::vector<std::uint8_t>& args)
    {
        // board->code maps the library's command number to this board kind's byte, so one expected
        // frame serves every kind.
        return hex(request(static_cast<std::uint8_t>(board->code(cmd)), args));
    }
    Strings sent_hex()
    {
        Strings out;
        for (const std::string& f : sent())
            out.push_back(hex(f));
        return out;
    }
    // Virtual milliseconds taken by the call.
    long long timed(const std::function<void()>& call)
    {
        const std::int64_t before = pf_monotonic_usec();
        call();
        // pf_monotonic_usec counts microseconds, so dividing by 1000 gives whole milliseconds,
        // truncated.
        return (pf_monotonic_usec() - before) / 1000;
    }
};

TEST_F(LlcBoard, SetLevelSendsTheBoardsCommandAndRecords)
{
    struct Case {
        const char* what;
        int board;
        int source;
        int mode;
        int level;
        int cmd; // -1: nothing sent
        std::vector<std::uint8_t> args;
        bool recorded;
    };
    const Case cases[] = {
        {"YQKL source 0", INSTR_BD_YQKL, 0, 0, 1000, KX_CMD_LLC_SET, {0x0C, 0x17}, true},
        {"YQKL source 1 is left alone", INSTR_BD_YQKL, 1, 0, 1000, -1, {}, false},
        {"YQKL below the range", INSTR_BD_YQKL, 0, 0, -5, KX_CMD_LLC_SET, {0x0F, 0xFF}, true},
        {"WGA", INSTR_BD_WGA, 0, 0, 1000, KX_CMD_LLC_SET, {0x0A, 0x7D}, true},
        {"KEZ", INSTR_BD_KEZ, 1, 0, 100, KX_CMD_LLC_SET, {100}, true},
        {"KLV manual", INSTR_BD_KLV, 0, 0, 100, KX_CMD_LLC_SET, {100}, true},
        {"KLV automatic goes manual", INSTR_BD_KLV, 0, 2, 100, KX_CMD_LLC_MODE_SET, {0, 100}, true},
        {"KLV above the range", INSTR_BD_KLV, 0, 0, 400, KX_CMD_LLC_SET, {159}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The top of the range is 159 for KLV, 255 for KEZ and 3685 otherwise, and YQKL takes 4095
        // on the next line. YQKL at 1000 sends 0x0C17, which is 3095 or 4095 − 1000. WGA at 1000
        // sends 0x0A7D, which is 2685 or 3685 − 1000. KEZ and KLV send the level itself in one
        // byte.
        const std::uint16_t high = c.board == INSTR_BD_KLV ? 159 : c.board == INSTR_BD_KEZ ? 255 : 3685;
        open_board(c.board, 0, c.board == INSTR_BD_YQKL ? 4095 : high);
        si->llcSel = static_cast<std::uint8_t>(c.source);
        si->llc[c.source].mode = c.mode;
        EXPECT_EQ(ac_llc_set_level(si, c.level), 0);
        EXPECT_EQ(sent_hex(), c.cmd < 0 ? Strings{} : Strings{frame(c.cmd, c.args)});
        const llc_cfg_t& s = si->llc[c.source];
        // The record is clamped like the sent value: -5 is kept as 0, which YQKL sends as 0x0FFF,
        // and 400 on KLV is kept as 159.
        const int clamped = std::clamp(c.level, 0, int{s.rangeMax});
        // A recorded set moves the old 7 into prevLevel and forces manual mode 0. The skipped YQKL
        // source 1 keeps level 7, prevLevel 0 and its mode.
        EXPECT_EQ(s.level, c.recorded ? clamped : 7);
        EXPECT_EQ(s.prevLevel, c.recorded ? 7 : 0);
        EXPECT_EQ(s.mode, c.recorded ? 0 : c.mode);
    }

    // A board that refuses keeps the record as it was.
    open_board(INSTR_BD_KLV, 0, 159);
    // The KLV board now refuses the set, and the failing call must leave level and prevLevel as
    // open_board left them.
    board->fault(KX_CMD_LLC_SET, sim_instrument_board::Fault::nak, 5);
    clock.emplace();
    EXPECT_NE(ac_llc_set_level(si, 50), 0);
    EXPECT_EQ(si->llc[0].level, 7);
    EXPECT_EQ(si->llc[0].prevLevel, 0);
}

TEST_F(LlcBoard, ReadLevelRecordsOnlyWhatWasRead)
{
    open_board(INSTR_BD_KLV, 0, 159);
    // update changes the simulated board's own state, here the level it reports to a read.
    board->update([](auto& s) { s.llc = 42; });
    std::uint16_t level = 1;
    EXPECT_EQ(ac_llc_read_level(si, &level), 0);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(si->llc[0].level, 42);
    // Reading records the level but, unlike a set, does not move the old level into prevLevel.
    EXPECT_EQ(si->llc[0].prevLevel, 0);
    board->fault(KX_CMD_LLC_READ, sim_instrument_board::Fault::nak, 5);
    clock.emplace();
    EXPECT_NE(ac_llc_read_level(si, &level), 0);
    // A failed read zeroes the output, and the record keeps the last level read.
    EXPECT_EQ(level, 0);
    EXPECT_EQ(si->llc[0].level, 42);
}

TEST_F(LlcBoard, ModeSendsTheTargetOrTheLevelRead)
{
    open_board(INSTR_BD_KLV, 0, 159);
    si->llc[0].target = 120;
    si->llc[0].level = 30;
    // Mode 3 is refused before anything is sent.
    EXPECT_EQ(ac_llc_mode(si, 3), ERR_INVALID_PARAM);
    EXPECT_EQ(ac_llc_mode(si, 1), 0);
    // Mode 1 sends the stored target with the mode. The target 120 then becomes the recorded
    // level, with the old 30 in prevLevel.
    EXPECT_EQ(sent_hex(), Strings{frame(KX_CMD_LLC_MODE_SET, {1, 120})});
    EXPECT_EQ(si->llc[0].mode, 1);
    EXPECT_EQ(si->llc[0].level, 120);
    EXPECT_EQ(si->llc[0].prevLevel, 30);

    board->update([](auto& s) { s.llc = 99; });
    EXPECT_EQ(ac_llc_mode(si, 0), 0);
    // Going back to mode 0 first reads the board, so the level sent with the mode is the 99 read
    // there, not the recorded 120.
    EXPECT_EQ(sent_hex(), (Strings{frame(KX_CMD_LLC_READ, {}), frame(KX_CMD_LLC_MODE_SET, {0, 99})}));
    EXPECT_EQ(si->llc[0].mode, 0);
    EXPECT_EQ(si->llc[0].level, 99);

    std::uint16_t level = 0;
    int mode = 7;
    board->update([](auto& s) { s.llc_mode = 2; });
    // Both values come from the board: the board's mode 2 is reported though the record says 0.
    EXPECT_EQ(ac_llc_get_level_and_mode(si, &level, &mode), 0);
    EXPECT_EQ(level, 99);
    EXPECT_EQ(mode, 2);

    board->fault(KX_CMD_LLC_MODE_SET, sim_instrument_board::Fault::nak, 5);
    print.clear();
    clock.emplace();
    EXPECT_NE(ac_llc_mode(si, 2), 0);
    // A refused mode set is logged with the failing call and leaves the recorded mode at 0.
    EXPECT_NE(print.text().find("ac_llc_mode: kx_write_llcMode failed\n"), std::string::npos);
    EXPECT_EQ(si->llc[0].mode, 0);

    // A board without light-level modes takes no automatic mode.
    open_board(INSTR_BD_WGA, 0, 3685);
    // On WGA the mode call returns 0, sends nothing, and the record stays in mode 0.
    EXPECT_EQ(ac_llc_mode(si, 1), 0);
    EXPECT_EQ(sent_hex(), Strings{});
    EXPECT_EQ(si->llc[0].mode, 0);
}

TEST_F(LlcBoard, StabilityWaitPollsEvery250ms)
{
    struct Case {
        const char* what;
        int board;
        int mode;
        int unstable_polls; // LLC_STABLE
        int drift;          // LLC_READ
        err_code_t err;
        int sleeps;
        const char* message;
    };
    // Each sleep is one 250 ms poll interval, so the time spent is 250 ms per sleep. Two unstable
    // polls give 3 sleeps, and a board that never settles gives up after 80 sleeps (20 s) with
    // ERR_HW_FAIL. In mode 1 a drift of 2 still passes after 2 sleeps, but a drift of 5 fails
    // after 81 sleeps; mode 2 takes one sleep.
    const Case cases[] = {
        {"stable at the third poll", INSTR_BD_KLV, 0, 2, 0, 0, 3, ""},
        {"never stable", INSTR_BD_KEZ, 0, -1, 0, ERR_HW_FAIL, 80, "ac_llc_wait: LLC unstable\n"},
        {"automatic, level still", INSTR_BD_KLV, 1, 0, 0, 0, 2, ""},
        {"automatic, moving by 2", INSTR_BD_KLV, 1, 0, 2, 0, 2, ""},
        {"automatic, moving by 5", INSTR_BD_KLV, 1, 0, 5, ERR_HW_FAIL, 81, "ac_llc_wait: LLC unstable\n"},
        {"automatic high, level still", INSTR_BD_KLV, 2, 0, 0, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_board(c.board, 0, 159);
        si->llc[0].mode = c.mode;
        si->llc[0].level = 20;
        // The board starts at the recorded level 20, so only unstable_polls and drift decide the
        // outcome.
        board->update([&](auto& s) {
            s.llc_unstable_polls = c.unstable_polls;
            s.llc_drift = c.drift;
            s.llc = 20;
        });
        // Each case gets a new virtual clock, which is dropped again after the case.
        clock.emplace();
        pm_test::SleepCount sleeps;
        long long ms = timed([&] { EXPECT_EQ(ac_llc_wait(si), c.err); });
        EXPECT_EQ(sleeps.count(), c.sleeps);
        EXPECT_EQ(ms, 250LL * c.sleeps);
        EXPECT_EQ(print.text(), c.message);
        clock.reset();
    }
    open_board(INSTR_BD_KLV, 0, 159);
    // A refused stability query ends the wait with an error and a log line naming that query.
    board->fault(KX_CMD_LLC_STABLE, sim_instrument_board::Fault::nak, 5);
    clock.emplace();
    EXPECT_NE(ac_llc_wait(si), 0);
    EXPECT_NE(print.text().find("ac_llc_wait: kx_llc_stable failed\n"), std::string::npos);
}

TEST_F(LlcBoard, FixedWaitsByBoard)
{
    struct Case {
        int board;
        int mode;
        err_code_t err;
        long long ms;
    };
    // These boards wait a fixed time by mode: YQKL waits 700 ms in modes 0 and 2, and WGA waits
    // 1000 ms in mode 0. Mode 1 is refused at once, with no time spent.
    for (const Case& c : {Case{INSTR_BD_YQKL, 0, 0, 700}, Case{INSTR_BD_YQKL, 2, 0, 700},
                          Case{INSTR_BD_YQKL, 1, ERR_INVALID_PARAM, 0}, Case{INSTR_BD_WGA, 0, 0, 1000},
                          Case{INSTR_BD_WGA, 1, ERR_INVALID_PARAM, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.board << " mode " << c.mode);
        open_board(c.board, 0, 3685);
        si->llc[0].mode = c.mode;
        clock.emplace();
        EXPECT_EQ(timed([&] { EXPECT_EQ(ac_llc_wait(si), c.err); }), c.ms);
        clock.reset();
    }
}

TEST_F(LlcBoard, SetLevelWaitSkipsTheRecordedLevelWhereTheBoardHoldsIt)
{
    // Record and board both hold 7. Only YQKL takes the recorded level as already set and sends
    // nothing; KLV and KEZ send the set again.
    for (int kind : {int{INSTR_BD_YQKL}, int{INSTR_BD_KLV}, int{INSTR_BD_KEZ}}) {
        SCOPED_TRACE(kind);
        open_board(kind, 0, 159);
        board->update([](auto& s) { s.llc = 7; });
        clock.emplace();
        EXPECT_EQ(ac_llc_set_level_wait(si, 7), 0);
        const bool again = kind != INSTR_BD_YQKL;
        EXPECT_EQ(sent().empty(), !again);
        clock.reset();
    }
}

// Percentages and physical values on the recorded level, here on a board
// kind with no hardware behind it so that only the arithmetic shows.
class LlcArithmetic : public ::testing::Test {
  protected:
    // INSTR_BD_NOTNEEDED on SYS_TYPE_VKS40 takes the level through the camera shutter seams, which
    // SetUp points at shutter so sets and reads can be checked with no hardware.
    void SetUp() override
    {
        si.instrBdType = INSTR_BD_NOTNEEDED;
        si.systemType = SYS_TYPE_VKS40;
        set_range(&si, 0, 4095);
        // The seams are given lambdas with no captures, so the level they share lives in a static
        // member, not in the fixture object.
        gl_InstrSeams.pl_set_shutter_llc = [](sysinfo_t*, int level) {
            shutter = level;
            return err_code_t{0};
        };
        gl_InstrSeams.pl_get_shutter_llc = [](sysinfo_t*, int* level) {
            *level = shutter;
            return err_code_t{0};
        };
    }
    // instr_seams_reset puts the seams back so later tests do not write into this fixture's
    // shutter.
    void TearDown() override { instr_seams_reset(); }

    static inline int shutter = -1;
    sysinfo_t si{};
    pm_test::PrintCapture print;
};

TEST_F(LlcArithmetic, PercentRoundsHalfAwayAndClamps)
{
    struct Case {
        std::uint16_t low, high, start;
        float percent;
        int absolute;
        int level;
    };
    // The level runs opposite to the percent: high − round(p/100 × (high − low)), rounded half
    // away from zero, with p clamped to 0..100. On 0..4095, 25 gives 1023.75 → 1024 → 3071, 50
    // gives 2047.5 → 2048 → 2047, and 150 gives 0. Relative cases add to the present percent: 819
    // is 80 percent, so +30 gives 0 and −30 gives 2047. On 100..200, 150 is 50 percent, so +10
    // gives 140.
    const Case cases[] = {
        {0, 4095, 0, 0, 1, 4095},      {0, 4095, 0, 100, 1, 0},       {0, 4095, 0, 25, 1, 3071},
        {0, 4095, 0, 50, 1, 2047},     {0, 4095, 0, 150, 1, 0},       {0, 4095, 0, -3, 1, 4095},
        {0, 4095, 819, 30, 0, 0},      {0, 4095, 819, -30, 0, 2047},  {100, 200, 150, 10, 0, 140},
        {100, 200, 200, 0.5f, 1, 199}, {100, 200, 200, 1.5f, 1, 198},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.low << ".." << c.high << " from " << c.start << " "
                                          << c.percent << (c.absolute ? " absolute" : " relative"));
        set_range(&si, c.low, c.high);
        si.llc[0].level = c.start;
        EXPECT_EQ(ac_llc_set_percent(&si, c.percent, c.absolute), 0);
        EXPECT_EQ(si.llc[0].level, c.level);
        EXPECT_EQ(shutter, c.level);
    }
    set_range(&si, 0, 4095);
    float percent = 0;
    si.llc[0].level = 1024;
    EXPECT_EQ(ac_llc_get_percent(&si, &percent), 0);
    // The read-back inverts the same way: level 1024 is (4095 − 1024) / 4095 of the range, and one
    // count is 100 / 4095 percent.
    EXPECT_FLOAT_EQ(percent, 100.0f * 3071 / 4095);
    EXPECT_EQ(ac_llc_percent_per_count(&si, &percent), 0);
    EXPECT_FLOAT_EQ(percent, 100.0f / 4095);
}

TEST_F(LlcArithmetic, ValuesMapLinearlyOntoTheRange)
{
    set_range(&si, 100, 300);
    struct Case {
        double value;
        int level;
    };
    // Value v maps to low + round((v − vmin) / (vmax − vmin) × (high − low)), clamped to the
    // range. For example, 0.025 gives 0.5 counts and rounds up to 101, while 0.0249 gives 0.498
    // and stays 100; −4 and 99 clamp to 100 and 300.
    for (const Case& c : {Case{0.0, 100}, Case{10.0, 300}, Case{5.0, 200}, Case{-4.0, 100}, Case{99.0, 300},
                          Case{0.025, 101}, Case{0.0249, 100}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ac_llc_value_to_level(&si, c.value, 0.0, 10.0), c.level);
    }
    // The inverse clamps the level first: 50 gives vmin 0.0, and 999 gives vmax 10.0.
    EXPECT_DOUBLE_EQ(ac_llc_level_to_value(&si, 200, 0.0, 10.0), 5.0);
    EXPECT_DOUBLE_EQ(ac_llc_level_to_value(&si, 50, 0.0, 10.0), 0.0);
    EXPECT_DOUBLE_EQ(ac_llc_level_to_value(&si, 999, 0.0, 10.0), 10.0);
}

TEST_F(LlcArithmetic, AnEmptyRangeNeverDivides)
{
    // With low equal to high, these calls avoid dividing by the span. The percent reads fail with
    // ERR_PARAM_OUT_OF_RANGE and zero their output, a relative set fails, and an absolute set
    // succeeds and leaves 500. level_to_value gives vmin, and value_to_level with vmin equal to
    // vmax gives 0.
    set_range(&si, 500, 500);
    si.llc[0].level = 500;
    float percent = 1;
    EXPECT_EQ(ac_llc_get_percent(&si, &percent), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(percent, 0.0f);
    EXPECT_EQ(ac_llc_percent_per_count(&si, &percent), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(ac_llc_set_percent(&si, 10, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(ac_llc_set_percent(&si, 10, 1), 0);
    EXPECT_EQ(si.llc[0].level, 500);
    EXPECT_DOUBLE_EQ(ac_llc_level_to_value(&si, 500, 2.0, 8.0), 2.0);
    set_range(&si, 0, 4095);
    EXPECT_EQ(ac_llc_value_to_level(&si, 3.0, 5.0, 5.0), 0);
}

TEST_F(LlcArithmetic, ShutterLevelOnlyOnItsSystemTypeAndRecordedEvenWhenItFails)
{
    si.llc[0].level = 9;
    si.llc[0].mode = 1;
    // The shutter path clamps 5000 to 4095 and passes it to the seam uninverted.
    EXPECT_EQ(ac_llc_set_level(&si, 5000), 0);
    EXPECT_EQ(shutter, 4095);
    std::uint16_t level = 0;
    shutter = 1234;
    EXPECT_EQ(ac_llc_read_level(&si, &level), 0);
    EXPECT_EQ(level, 1234);

    // With the seams reset there is no frame grabber, so the set fails with ERR_ACQ_DEVICE_CLOSE.
    // Even so, 77 is recorded, the 1234 read above becomes prevLevel, and the mode turns manual.
    instr_seams_reset();
    EXPECT_EQ(ac_llc_set_level(&si, 77), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_NE(print.text().find("pl_set_shutter_llc: no frame grabber\n"), std::string::npos);
    EXPECT_EQ(si.llc[0].level, 77);
    EXPECT_EQ(si.llc[0].prevLevel, 1234);
    EXPECT_EQ(si.llc[0].mode, 0);

    // On SYS_TYPE_PARDO with this board kind, both calls are refused and the record keeps 77.
    si.systemType = SYS_TYPE_PARDO;
    EXPECT_EQ(ac_llc_set_level(&si, 10), ERR_WRONG_SYSTEM_TYPE);
    EXPECT_EQ(ac_llc_read_level(&si, &level), ERR_WRONG_SYSTEM_TYPE);
    EXPECT_EQ(si.llc[0].level, 77);
    // These kinds, and the unlisted value 10, are refused by both set and wait.
    for (int kind : {int{INSTR_BD_NONE}, int{INSTR_BD_JD}, int{INSTR_BD_OMBRA}, 10}) {
        SCOPED_TRACE(kind);
        si.instrBdType = kind;
        EXPECT_EQ(ac_llc_set_level(&si, 10), ERR_WRONG_INSTR_BOARD);
        EXPECT_EQ(ac_llc_wait(&si), ERR_WRONG_INSTR_BOARD);
    }
}

TEST_F(LlcArithmetic, ShutterAndPardoWaits)
{
    // This fixture has no clock member, so the test makes a virtual one for the timed waits.
    pm_test::VirtualClock clock;
    struct Case {
        int board;
        int type;
        int camera;
        int mode;
        err_code_t err;
        long long ms;
    };
    // Shutter waits go by camera type: cameras 17 and 18 wait 200 ms, and camera 5 does not wait.
    // The Pardo board waits 50 ms in mode 0 and refuses mode 1.
    const Case cases[] = {
        {INSTR_BD_NOTNEEDED, SYS_TYPE_VKS40, 17, 0, 0, 200},
        {INSTR_BD_NOTNEEDED, SYS_TYPE_VKS40, 18, 2, 0, 200},
        {INSTR_BD_NOTNEEDED, SYS_TYPE_VKS40, 5, 0, 0, 0},
        {INSTR_BD_PARDO, SYS_TYPE_PARDO, 5, 0, 0, 50},
        {INSTR_BD_PARDO, SYS_TYPE_PARDO, 5, 1, ERR_INVALID_PARAM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.board << " type " << c.type << " camera " << c.camera);
        si.instrBdType = c.board;
        si.systemType = c.type;
        si.cameraType = c.camera;
        si.llc[0].mode = c.mode;
        const std::int64_t before = pf_monotonic_usec();
        EXPECT_EQ(ac_llc_wait(&si), c.err);
        EXPECT_EQ((pf_monotonic_usec() - before) / 1000, c.ms);
    }
}

// Members are built in declaration order, so PardoOnPorts installs the model before SetUp calls
// pardoHwInit, and board copies the pointer once it exists.
class LlcPardo : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pardoHwInit(), PARDO_OK);
        si.instrBdType = INSTR_BD_PARDO;
        si.systemType = SYS_TYPE_PARDO;
        set_range(&si, 0, 4095);
    }

    sysinfo_t si{};
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
    pm_test::PardoOnPorts pardo;
    std::shared_ptr<sim_pardo_board> board = pardo.board;
};

TEST_F(LlcPardo, LevelGoesToTheBoardAndTheRecordedOneIsNotSentAgain)
{
    si.llc[0].level = 100;
    EXPECT_EQ(ac_llc_set_level(&si, 1000), 0);
    int raw = 0;
    ASSERT_EQ(pardoReadLLC(&raw), PARDO_OK);
    // The board holds the level inverted: 1000 reads back raw as 4095 − 1000.
    EXPECT_EQ(raw, 4095 - 1000);
    EXPECT_EQ(si.llc[0].prevLevel, 100);
    // restore_level writes prevLevel, here 100, back to the board.
    EXPECT_EQ(ac_llc_restore_level(&si), 0);
    ASSERT_EQ(pardoReadLLC(&raw), PARDO_OK);
    EXPECT_EQ(raw, 4095 - 100);
    std::uint16_t level = 0;
    EXPECT_EQ(ac_llc_read_level(&si, &level), 0);
    EXPECT_EQ(level, 100);

    board->clear_accesses();
    const std::int64_t before = pf_monotonic_usec();
    // The recorded level already equals 100, so the call makes no access and takes no time. A new
    // level, 200, is written and followed by a 50 ms wait.
    EXPECT_EQ(ac_llc_set_level_wait(&si, 100), 0);
    EXPECT_EQ(pf_monotonic_usec(), before);
    EXPECT_TRUE(board->accesses().empty());
    EXPECT_EQ(ac_llc_set_level_wait(&si, 200), 0);
    EXPECT_EQ((pf_monotonic_usec() - before) / 1000, 50);
    EXPECT_EQ(si.llc[0].level, 200);

    // With the board's access 0 set to fail, the set fails and the record keeps 200.
    board->fail_access(0);
    EXPECT_NE(ac_llc_set_level(&si, 300), 0);
    EXPECT_EQ(si.llc[0].level, 200);
}

} // namespace
