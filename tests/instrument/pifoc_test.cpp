/*
 * Exercises the PIFOC scanner routines against a simulated instrument board, a virtual clock and a
 * temporary directory, and checks their return codes, printed text, the frames sent and the files
 * they write. The Pifoc fixture points HV_RAMPS_DIR at its own directory, so the information file
 * and diagnostic log of serial 4711 land there. PifocComp adds a compensated current ramp, and
 * PifocStart adds a table of 'b' and 'u' ramps for start-up and cycling. Progress and AbortScript
 * stand in for the host's progress callback and abort hook, so a test can see what a long
 * operation reported and stop it at a chosen poll. Each test resets the state it reads, such as
 * sent frames, printed text, written levels and the clock, before every case.
 */
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/directories.h"
#include "base/hooks.h"
#include "config/ramp_types.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/instr_seams.h"
#include "instrument/ramp/pifoc.h"
#include "instrument/ramp/pifoc_internal.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/instrument/board_fixture.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

using Fault = sim_instrument_board::Fault;
using pm_test::codes;
using pm_test::hex;
using pm_test::request;

// The virtual clock's start, in seconds since 1970.
constexpr std::int64_t start_s = 1700000000;

// Formats seconds as local "mm/dd/yy HH:MM:SS", the way log lines end. It returns an empty string
// when pf_local_time fails, because text starts empty and strftime is then skipped.
std::string local_date(std::int64_t seconds)
{
    std::tm local{};
    char text[32] = "";
    if (pf_local_time(static_cast<std::time_t>(seconds), &local))
        std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
    return text;
}

std::string read_or_none(const std::string& path)
{
    // "(none)" lets a single string comparison also cover the case where no file was written.
    return std::filesystem::exists(path) ? pm_test::read_file(path) : std::string("(none)");
}

// A board with a PIFOC scanner (serial 4711, the calibration file's default
// model) whose information file and log go to a directory of the test's own.
class Pifoc : public pm_test::BoardOnLine {
  protected:
    // Every fixture that derives from this one runs this first. A skipped base setup returns
    // early, so the board calls below never run without a board.
    void SetUp() override
    {
        BoardOnLine::SetUp();
        if (IsSkipped())
            return;
        // HV_RAMPS_DIR is changed here, and u_forget_directories drops any directory the code
        // already derived. Without that call the info and log paths could still point at an
        // earlier directory. Later tests repeat this pair to point at a missing directory.
        env.emplace("HV_RAMPS_DIR", dir.path().string());
        u_forget_directories();
        open(INSTR_BD_YQKL);
        si->systemType = SYS_TYPE_RELLONYQ;
        // The PIFOC record exists only after this allocation. Tests that free it later are
        // checking the paths where there is no record.
        ASSERT_EQ(sys_alloc_pifoc_info(si), 0);
        p = si->pifocInfo;
        p->serial = 4711;
        p->gain = 0.928655;
        p->beta = 0.0144;
    }
    // The subclasses point si->ramps into vectors they own. The table is detached before teardown
    // so the system info never refers to storage that goes away with the fixture.
    void TearDown() override
    {
        si->ramps = nullptr;
        si->nRamps = 0;
        sys_free_pifoc_info(si);
        BoardOnLine::TearDown();
    }

    // Both names carry the scanner serial 4711 that SetUp assigns. Changing the serial would also
    // change these file names.
    std::string info_path() const { return dir.file("pifoc.4711"); }
    std::string log_path() const { return dir.file("pifoclog.4711"); }
    // Each line the simulated board recorded is one level written to the scanner, in order. An
    // empty result means no level was sent since the last clear.
    std::vector<int> levels() const
    {
        const auto written = board->state().pifoc_levels.lines();
        return {written.begin(), written.end()};
    }
    // This is wall time from the virtual clock when one is active, so values from now() line up
    // with the t1 and init times the code stores.
    std::int64_t now() const { return pf_wall_time_usec() / 1000000; }

    pm_test::TempDir dir;
    std::optional<pm_test::ScopedEnv> env;
    pifoc_info_t* p = nullptr;
};

// The first table matches a + b·log10(x), where x at or below 0 gives a. For example 1 +
// 2·log10(100) = 5 and 0.5 − 1·log10(10) = −0.5.
TEST_F(Pifoc, AgeingModelFormulas)
{
    struct Law {
        double a, b;
        std::int64_t x;
        double expected;
    };
    for (const Law& c : {Law{1, 2, 100, 5}, Law{1, 2, 0, 1}, Law{1, 2, -5, 1}, Law{0.5, -1, 10, -0.5}}) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(yq_log_law(c.a, c.b, c.x), c.expected);
    }

    struct Gain {
        double gain, beta;
        std::int64_t te;
        err_code_t result;
        double expected;
        const char* printed;
    };
    // The gain follows the same law in te. For example 0.928655 + 0.0144·log10(1000000) =
    // 1.015055. With a 0.02 slope the gain 1.1 becomes 1.22, which is above 1.15, so it is
    // refused, g is set to 0 and the window is printed.
    const Gain gains[] = {
        {0.928655, 0.0144, 1000000, 0, 1.015055, ""},
        {0.928655, 0.0144, 0, 0, 0.928655, ""},
        // A negative slope never takes the gain below its value at 1 s.
        {0.928655, -0.0144, 1000, 0, 0.928655, ""},
        {1.1, 0.02, 1000000, ERR_PIFOC_GAIN, 0,
         "yq_calc_pifoc_time_gain: gain = 1.22 is out of range [0.8,1.15]\n"},
        {0.7, 0, 10, ERR_PIFOC_GAIN, 0, "yq_calc_pifoc_time_gain: gain = 0.7 is out of range [0.8,1.15]\n"},
    };
    for (const Gain& c : gains) {
        SCOPED_TRACE(c.gain);
        print.clear();
        p->gain = c.gain;
        p->beta = c.beta;
        p->te = c.te;
        // g starts at −1 so the check proves that the function writes 0 on refusal and does not
        // leave g untouched.
        double g = -1;
        EXPECT_EQ(yq_calc_pifoc_time_gain(si, &g), c.result);
        EXPECT_NEAR(g, c.expected, 1e-12);
        EXPECT_EQ(print.text(), c.printed);
    }

    struct Update {
        const char* label;
        int state;
        double beta;
        std::int64_t te, now;
        std::int64_t te_after, t1_after;
    };
    const std::int64_t t = start_s;
    // When on, te gains the elapsed seconds: 1000 + 3600 = 4600. When off with no slope, te loses
    // them: 1000 − 600 = 400, and 1000 − 5000 is held at 1. A slope relaxes te more gently, giving
    // 965 after an hour. A clock that went back, or the same second, changes neither te nor t1.
    const Update updates[] = {
        {"on", 1, 0.0144, 1000, t + 3600, 4600, t + 3600},
        {"off relaxes", -1, 0.0144, 1000, t + 3600, 965, t + 3600},
        {"same second", -1, 0.0144, 1000, t, 1000, t},
        {"clock went back", 1, 0.0144, 1000, t - 10, 1000, t},
        {"off without slope", -1, 0, 1000, t + 600, 400, t + 600},
        {"never below 1 s", -1, 0, 1000, t + 5000, 1, t + 5000},
    };
    for (const Update& c : updates) {
        SCOPED_TRACE(c.label);
        p->gain = 0.928655;
        p->beta = c.beta;
        p->state = c.state;
        p->te = c.te;
        // t1 is reset on every case, because each successful update moves t1 to the given now.
        p->t1 = t;
        EXPECT_EQ(yq_update_pifoc_time_on(si, c.now), 0);
        EXPECT_EQ(p->te, c.te_after);
        EXPECT_EQ(p->t1, c.t1_after);
    }

    // Without a record there is no model: the gain is refused, the update does nothing.
    sys_free_pifoc_info(si);
    // With the record freed, the gain is refused and g is zeroed. The time update still returns 0
    // and does nothing.
    double g = -1;
    EXPECT_EQ(yq_calc_pifoc_time_gain(si, &g), ERR_INVALID_PARAM);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(yq_update_pifoc_time_on(si, t), 0);
    // Switching to a CAN board still yields ERR_INVALID_PARAM here, so the missing record is
    // checked before the board type, or gives the same code.
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_calc_pifoc_time_gain(si, &g), ERR_INVALID_PARAM);
}

TEST_F(Pifoc, StateFollowsInstrumentAndLevelAndTimeOnPrints)
{
    struct Case {
        int on, level, b_level, state;
    };
    // State is 1 only when the instrument is on and the level is at or above bLevel. One count
    // below (29999 against 30000), or the instrument off, gives −1.
    for (const Case& c : {Case{1, 30000, 30000, 1}, Case{1, 29999, 30000, -1}, Case{0, 40000, 30000, -1}}) {
        SCOPED_TRACE(c.level);
        si->instrOn = static_cast<std::uint8_t>(c.on);
        p->level = c.level;
        p->bLevel = c.b_level;
        yq_update_pifoc_state(si);
        EXPECT_EQ(p->state, c.state);
    }
    // 2·86400 + 3·3600 + 4·60 + 5 = 183845 seconds, printed as days plus hh:mm:ss together with
    // the raw count.
    p->te = 2 * 86400 + 3 * 3600 + 4 * 60 + 5;
    print.clear();
    yq_print_pifoc_time_on(si);
    EXPECT_EQ(print.text(), "Pifoc effective time on: 2 days, 03:04:05 (183845 secs)\n");
}

// The virtual clock puts now at start_s, which is 1700000000. The t1 checks compare against that
// value.
TEST_F(Pifoc, InformationFileReadAndChecked)
{
    clock.emplace();
    const std::string path = info_path();
    const std::string unreasonable = "yq_load_pifoc_info: unreasonable te or t1 value\n";
    auto shown = [&](const char* values) { return "Pifoc info file is " + path + "\n" + values; };
    // A refused pair is first shown and then reported with te, t1 and now, so the printed text
    // carries all three values.
    auto refused = [&](const char* values, const char* te, const char* t1) {
        return shown(values) + unreasonable + "te  = " + te + "\nt1  = " + t1 + "\nnow = 1700000000\n";
    };
    const std::string error = "yq_load_pifoc_info: error in file " + path + "\n";
    struct Case {
        std::string content;
        err_code_t result;
        std::string printed;
        std::int64_t te, t1;
        std::int32_t leakage;
    };
    // The file is read as "te t1 [leakage]", skipping '#' lines and blank or whitespace-only lines
    // and ignoring lines after the first data line. The refusals checked here are te of 0, te
    // greater than t1, t1 after now, and leakage outside [−14,0] µA. Leakage counts scale to µA by
    // about 4.479e−7, so −100000 shows as −0.0447931. Bad numbers, trailing text, a missing t1 and
    // overflow of 64-bit te or 32-bit leakage are parse errors reported with the line number and
    // the line, with CR removed.
    const Case cases[] = {
        {"# scanner 4711\n\n \t\n1000\t1699990000  -100000\n9 9 9\n", 0,
         shown("te = 1000  t1 = 1699990000  leakage = -100000 (-0.0447931 uA)\n"), 1000, 1699990000, -100000},
        {"5 10\n", 0, shown("te = 5  t1 = 10  leakage = 0 (0 uA)\n"), 5, 10, 0},
        {"10 5 0\n", ERR_PARAM_OUT_OF_RANGE, refused("te = 10  t1 = 5  leakage = 0 (0 uA)\n", "10", "5"), 7,
         8, 9},
        {"0 10\n", ERR_PARAM_OUT_OF_RANGE, refused("te = 0  t1 = 10  leakage = 0 (0 uA)\n", "0", "10"), 7, 8,
         9},
        {"10 1700000001\n", ERR_PARAM_OUT_OF_RANGE,
         refused("te = 10  t1 = 1700000001  leakage = 0 (0 uA)\n", "10", "1700000001"), 7, 8, 9},
        {"10 20 -40000000\n", ERR_PARAM_OUT_OF_RANGE,
         shown("te = 10  t1 = 20  leakage = -40000000 (-17.9172 uA)\n") +
             "yq_load_pifoc_info: leakage = -17.9172 uA is out of range [-14,0]\n",
         7, 8, 9},
        {"10 20 1000\n", ERR_PARAM_OUT_OF_RANGE,
         shown("te = 10  t1 = 20  leakage = 1000 (0.000447931 uA)\n") +
             "yq_load_pifoc_info: leakage = 0.000447931 uA is out of range [-14,0]\n",
         7, 8, 9},
        {"# nothing\n\n", ERR_CANT_READ_FILE, "yq_load_pifoc_info: empty file " + path + "\n", 7, 8, 9},
        {"", ERR_CANT_READ_FILE, "yq_load_pifoc_info: empty file " + path + "\n", 7, 8, 9},
        {"10 abc\n", ERR_CANT_READ_FILE, error + "Line 1:\n10 abc\n", 7, 8, 9},
        {"# te only\n10\r\n", ERR_CANT_READ_FILE, error + "Line 2:\n10\n", 7, 8, 9},
        {"10 20 x\n", ERR_CANT_READ_FILE, error + "Line 1:\n10 20 x\n", 7, 8, 9},
        {"10 20x 0\n", ERR_CANT_READ_FILE, error + "Line 1:\n10 20x 0\n", 7, 8, 9},
        {"99999999999999999999 20\n", ERR_CANT_READ_FILE, error + "Line 1:\n99999999999999999999 20\n", 7, 8,
         9},
        {"10 20 3000000000\n", ERR_CANT_READ_FILE, error + "Line 1:\n10 20 3000000000\n", 7, 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        dir.write("pifoc.4711", c.content);
        // These sentinels show that a refused or unreadable file leaves te, t1 and leakage as they
        // were. Only the two accepted cases overwrite them.
        p->te = 7;
        p->t1 = 8;
        p->leakage = 9;
        print.clear();
        EXPECT_EQ(yq_load_pifoc_info(si), c.result);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_EQ(p->te, c.te);
        EXPECT_EQ(p->t1, c.t1);
        EXPECT_EQ(p->leakage, c.leakage);
    }

    // With the file gone, load fails at opening, which is a different code and message from an
    // empty file.
    std::filesystem::remove(path);
    print.clear();
    EXPECT_EQ(yq_load_pifoc_info(si), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(print.text(), "Cannot open pifoc info file " + path + "\n");
    // On a CAN board both load and save are refused with ERR_INVALID_PARAM before any file is
    // touched.
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_load_pifoc_info(si), ERR_INVALID_PARAM);
    EXPECT_EQ(yq_save_pifoc_info(si), ERR_INVALID_PARAM);
}

TEST_F(Pifoc, InformationFileSavedWholeOrNotAtAll)
{
    clock.emplace();
    dir.write("pifoc.4711", "1 2 3\n");
    // te is written as a full 64-bit value, so the saved line shows 5000000000 unchanged.
    p->te = 5000000000; // past 32 bits
    p->t1 = 1699999999;
    p->leakage = -123456;
    ASSERT_EQ(yq_save_pifoc_info(si), 0);
    EXPECT_EQ(pm_test::read_file(info_path()), "5000000000 1699999999 -123456\n");
    // What is saved reads back (a te past t1 would be refused).
    p->te = 1000;
    // te is lowered to 1000 before the round trip because the loader refuses te greater than t1,
    // and 5000000000 would not read back.
    ASSERT_EQ(yq_save_pifoc_info(si), 0);
    p->te = p->t1 = p->leakage = 0;
    ASSERT_EQ(yq_load_pifoc_info(si), 0);
    EXPECT_EQ(p->te, 1000);
    EXPECT_EQ(p->t1, 1699999999);
    EXPECT_EQ(p->leakage, -123456);

    // Pointing the directory at a path that does not exist makes save fail to create the file. The
    // message names the joined path.
    env.emplace("HV_RAMPS_DIR", dir.file("missing"));
    u_forget_directories();
    print.clear();
    EXPECT_EQ(yq_save_pifoc_info(si), ERR_CANT_CREATE_FILE);
    const std::string missing = pf_path_join(dir.file("missing"), "pifoc.4711");
    EXPECT_EQ(print.text(), "yq_save_pifoc_info: cannot create " + missing + "\n");
}

TEST_F(Pifoc, LevelWritesAndSettles)
{
    clock.emplace();
    // Levels outside 0..65535 are refused before anything is sent to the board.
    EXPECT_EQ(yq_set_pifoc_level(si, 65536, false), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(yq_set_pifoc_level(si, -1, false), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(sent().empty());
    // 0xABCD goes out high byte first as {0xAB, 0xCD}. Passing true also waits for settling, which
    // takes about 0.131 s on the virtual clock after levelTime is stamped.
    ASSERT_EQ(yq_set_pifoc_level(si, 0xABCD, true), 0);
    EXPECT_EQ(hex(sent().at(0)), hex(request(42, {0xAB, 0xCD})));
    EXPECT_NEAR(u_time_seconds() - p->levelTime, 0.131, 0.002);
    // A settled level is not waited for again.
    const double before = u_time_seconds();
    // levelTime is more than a settling time in the past, so the wait returns without sleeping and
    // the clock does not move.
    ASSERT_EQ(yq_wait_pifoc_settle(si), 0);
    EXPECT_EQ(u_time_seconds(), before);
    // A change stamped after a clock that went back waits one settling time, no more.
    p->levelTime = before + 1000;
    ASSERT_EQ(yq_wait_pifoc_settle(si), 0);
    EXPECT_NEAR(u_time_seconds() - before, 0.131, 0.002);
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_set_pifoc_level(si, 1, false), ERR_WRONG_INSTR_BOARD);
}

// A change of scanner kind charges the time so far to the state in force,
// switches the board over and saves the model.
TEST_F(Pifoc, ModeSwitchChargesTimeThenSaves)
{
    // The PIFOC has been on at its b level for 100 s, counted from t1 = start_s − 100, so
    // switching charges those 100 s to te.
    clock.emplace();
    si->pztKind = 1;
    p->bLevel = 30000;
    p->uLevel = 36000;
    p->level = 30000;
    p->levelKind = 1;
    p->state = 1;
    p->te = 1000;
    p->t1 = start_s - 100;
    // The frames are level 0, command 4 with 0, command 45 with the new kind 2, then command 4
    // with 1. The level is cleared before the switch and kind 2 keeps level 0, so state becomes
    // −1.
    ASSERT_EQ(yq_set_pifoc_level_mode(si, 2, 1), 0);
    std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(hex(frames[0]), hex(request(42, {0, 0})));
    EXPECT_EQ(hex(frames[1]), hex(request(4, {0})));
    EXPECT_EQ(hex(frames[2]), hex(request(45, {2})));
    EXPECT_EQ(hex(frames[3]), hex(request(4, {1})));
    EXPECT_EQ(si->pztKind, 2);
    EXPECT_EQ(p->level, 0);
    EXPECT_EQ(p->levelKind, 0);
    EXPECT_EQ(p->state, -1);
    // te = 1000 + 100 = 1100 and t1 moves to now. The saved line is "te t1 leakage", with leakage
    // still 0.
    EXPECT_EQ(p->te, 1100);
    EXPECT_EQ(pm_test::read_file(info_path()), "1100 1700000000 0\n");

    // An hour later, off all the while, back to the PIFOC at its u level.
    clock->advance_ms(3600 * 1000);
    // After an hour spent off, te relaxes from 1100 to 1058 while switching back. Returning to
    // kind 1 with level kind 2 writes uLevel (36000) last, after the switch frames, and state
    // returns to 1.
    ASSERT_EQ(yq_set_pifoc_level_mode(si, 1, 2), 0);
    frames = sent();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(hex(frames[0]), hex(request(4, {0})));
    EXPECT_EQ(hex(frames[1]), hex(request(45, {1})));
    EXPECT_EQ(hex(frames[2]), hex(request(4, {1})));
    EXPECT_EQ(hex(frames[3]), hex(request(42, {36000 >> 8, 36000 & 0xFF})));
    EXPECT_EQ(p->level, 36000);
    EXPECT_EQ(p->levelKind, 2);
    EXPECT_EQ(p->state, 1);
    EXPECT_EQ(p->te, 1058);
    EXPECT_EQ(pm_test::read_file(info_path()), "1058 1700003600 0\n");

    // Old firmware keeps its scanner kind; another kind of level is 0.
    si->instrSwVersion = 3;
    // With noModel set, nothing is saved, so the removed info file stays absent. Firmware version
    // 3 sends only the level frame and pztKind stays 1.
    p->noModel = 1;
    std::filesystem::remove(info_path());
    ASSERT_EQ(yq_set_pifoc_level_mode(si, 2, 3), 0);
    frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex(frames[0]), hex(request(42, {0, 0})));
    EXPECT_EQ(si->pztKind, 1);
    EXPECT_EQ(p->state, -1);
    EXPECT_FALSE(std::filesystem::exists(info_path()));

    // A freed record is refused with ERR_INVALID_PARAM. A CAN board is refused with
    // ERR_WRONG_INSTR_BOARD.
    sys_free_pifoc_info(si);
    EXPECT_EQ(yq_set_pifoc_level_mode(si, 1, 1), ERR_INVALID_PARAM);
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_set_pifoc_level_mode(si, 1, 1), ERR_WRONG_INSTR_BOARD);
}

// What a long operation showed: each progress value with the level in force.
struct Progress {
    // This is static because record receives only the user pointer, and the written levels have to
    // be read from the board through some other route.
    static inline const sim_instrument_board* board = nullptr;
    std::vector<int> seconds;
    std::vector<int> levels;
    // Called for each progress report with the seconds left. It also notes the last level the
    // board recorded at that moment, or −1 if none has been written yet.
    static void record(void* user, int left)
    {
        auto* self = static_cast<Progress*>(user);
        self->seconds.push_back(left);
        const auto written = board->state().pifoc_levels.lines();
        self->levels.push_back(written.empty() ? -1 : written.back());
    }
};

// The host's abort hook, asking to stop from its n-th poll on (0: never).
struct AbortScript {
    // These are static because the hook is a capture-free lambda stored as a plain function
    // pointer.
    static inline int polls = 0;
    static inline int stop_at = 0;
    explicit AbortScript(int n)
    {
        polls = 0;
        stop_at = n;
        // Each poll counts, and from the stop_at-th poll onward the hook asks to stop. A stop_at
        // of 0 never asks, even though polls keep counting.
        gl_HostHooks.abort_check = [](int) { return ++polls >= stop_at && stop_at > 0 ? 1 : 0; };
    }
    // Restoring the default hook keeps the scripted abort from leaking into later tests.
    ~AbortScript() { gl_HostHooks.abort_check = hook_default_abort; }
};

TEST_F(Pifoc, CookHoldsTwoLevelsAndAbortsOnlyWithProgress)
{
    struct Case {
        const char* label;
        bool callback;
        int stop_at;
        err_code_t result;
        std::vector<int> seconds;
        int polls;
        int sleeps;
        std::uint8_t cooked;
    };
    // Cook reports 12 twice, when it starts and after the first step, then counts down to 1. It
    // holds 50000 through the first five steps after the start and 10000 after that.
    const std::vector<int> all = {12, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    // Without a callback the abort hook is never polled, so stop_at 1 has no effect. Aborting
    // stops the sleeps, leaves cooked at 0 and still restores the level. In the fourth step, 4
    // sleeps are made, and the hook was polled once by then.
    const Case cases[] = {
        // 12 steps of a second, then the wait for the restored level to settle.
        {"no callback: no abort", false, 1, 0, {}, 0, 13, 1},
        {"runs through", true, 0, 0, all, 4, 13, 1},
        {"abort in the fourth step", true, 1, ERR_HAVENROW_ABORTED, {12, 12, 11, 10, 9}, 1, 4, 0},
        {"abort in the sixth low step",
         true,
         3,
         ERR_HAVENROW_ABORTED,
         {12, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2},
         3,
         11,
         0},
    };
    // Progress reads the written levels through this pointer, so it has to point at the current
    // board before any cook runs.
    Progress::board = board.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        p->level = 30000;
        p->cooked = 0;
        // Levels from earlier cases are cleared so that written.front() is this case's first
        // level.
        board->update([](auto& s) { s.pifoc_levels.clear(); });
        clock.emplace();
        Progress progress;
        AbortScript abort(c.stop_at);
        pm_test::SleepCount sleeps;
        const double start = u_time_seconds();
        EXPECT_EQ(yq_pifoc_cook(si, c.callback ? Progress::record : nullptr, &progress), c.result);
        EXPECT_EQ(progress.seconds, c.seconds);
        EXPECT_EQ(AbortScript::polls, c.polls);
        EXPECT_EQ(sleeps.count(), c.sleeps);
        EXPECT_EQ(p->cooked, c.cooked);
        // The elapsed time is one second per sleep except the last, which is the 0.131 s settling
        // wait for the restored level. For example 13 sleeps give 12.131 s.
        EXPECT_NEAR(u_time_seconds() - start, c.sleeps - 1 + 0.131, 0.01);
        std::vector<int> expected_levels;
        for (std::size_t i = 0; i < c.seconds.size(); ++i)
            expected_levels.push_back(i == 0 ? -1 : i <= 5 ? 50000 : 10000);
        EXPECT_EQ(progress.levels, expected_levels);
        std::vector<int> written = levels();
        // Cook always begins by writing 50000 and always ends by writing back the level in force,
        // 30000, whether it aborted or not.
        EXPECT_EQ(written.front(), 50000);
        EXPECT_EQ(written.back(), 30000) << "the level in force is restored";
        clock.reset();
    }

    // Draining the sent frames first makes the final check see only what the refused calls would
    // send.
    sent();
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_pifoc_cook(si, nullptr, nullptr), ERR_INVALID_PARAM);
    si->instrBdType = INSTR_BD_YQKL;
    sys_free_pifoc_info(si);
    EXPECT_EQ(yq_pifoc_cook(si, nullptr, nullptr), ERR_INVALID_PARAM);
    EXPECT_TRUE(sent().empty());
}

// There are five header lines of 76 bytes each, 380 bytes in total. The trimming case below
// depends on these lengths.
const char header[] = "#--------------------------------------------------------------------------\n"
                      "# Since  Leakage Meas Scan  First    Mid    Last    Gain    Date     Time  \n"
                      "# Start  Current      Len  Current Current Current                         \n"
                      "# (secs)   (uA)       (um)   (uA)    (uA)    (uA)                          \n"
                      "#------- ------- ---- ---- ------- ------- ------- ------ -------- --------\n";

TEST_F(Pifoc, DiagnosticLogHeaderLinesLimitAndDisabled)
{
    // A null message only opens the log, writing the header and printing where the log is and its
    // limit. A message is appended after it.
    ASSERT_EQ(yq_log_pifoc_diagnostic(si, nullptr), 0);
    ASSERT_EQ(yq_log_pifoc_diagnostic(si, "### note\n"), 0);
    EXPECT_EQ(pm_test::read_file(log_path()), std::string(header) + "### note\n");
    EXPECT_EQ(print.text(),
              "Pifoc diagnostic log file is " + log_path() + "\n(size limited to 1000000 bytes)\n");

    // The log keeps half its limit when it is trimmed: 380 header bytes
    // over a limit of 300 lose their first four lines.
    std::filesystem::remove(log_path());
    // Writing "A\n" would make the file 382 bytes, above the limit of 300. Whole lines are dropped
    // from the front until at most 150 bytes remain. Dropping four header lines leaves 76 + 2 = 78
    // bytes, while dropping three would leave 154.
    gl_PifocLogLimit = 300;
    ASSERT_EQ(yq_log_pifoc_diagnostic(si, nullptr), 0);
    ASSERT_EQ(yq_log_pifoc_diagnostic(si, "A\n"), 0);
    EXPECT_EQ(pm_test::read_file(log_path()), std::string(header).substr(4 * 76) + "A\n");

    print.clear();
    // A negative limit means unlimited.
    gl_PifocLogLimit = -1;
    ASSERT_EQ(yq_log_pifoc_diagnostic(si, nullptr), 0);
    EXPECT_EQ(print.text(), "Pifoc diagnostic log file is " + log_path() + "\n(size unlimited)\n");

    std::filesystem::remove(log_path());
    print.clear();
    // A limit of 0 disables the log. Both calls return 0 and no file is created.
    gl_PifocLogLimit = 0;
    EXPECT_EQ(yq_log_pifoc_diagnostic(si, nullptr), 0);
    EXPECT_EQ(yq_log_pifoc_diagnostic(si, "### note\n"), 0);
    EXPECT_EQ(print.text(), "Pifoc diagnostic log disabled\n");
    EXPECT_FALSE(std::filesystem::exists(log_path()));

    gl_PifocLogLimit = 1000;
    // With the directory missing, u_log_to_file fails and its error code is passed on and printed.
    env.emplace("HV_RAMPS_DIR", dir.file("missing"));
    u_forget_directories();
    print.clear();
    EXPECT_EQ(yq_log_pifoc_diagnostic(si, "x\n"), ERR_FILE_IO);
    EXPECT_NE(print.text().find("yq_log_pifoc_diagnostic: u_log_to_file failed: ERR_FILE_IO\n"),
              std::string::npos);
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_log_pifoc_diagnostic(si, nullptr), ERR_INVALID_PARAM);
}

TEST_F(Pifoc, LeakageMeasuredOnlyAfterAMinuteAtTheBLevel)
{
    // When a line is logged, the three readings, the gain and the column before them are all zero.
    const std::string zeros = "   0  0.0000  0.0000  0.0000 0.0000";
    const std::string out_of_range = "### LEAKAGE IS OUT OF RANGE [-14,0] uA\n";
    struct Case {
        const char* label;
        bool force;
        int settled_s; // seconds at the b level
        std::int32_t reading;
        bool fails;
        err_code_t result;
        std::int32_t leakage;
        std::string line; // after the prefix's seconds; empty: no line
    };
    // Leakage is measured only after more than 60 s at the b level, so 60 s is too early even when
    // forced. −1000000 counts are −0.4479 µA and stored. −40000000 counts are −17.9172 µA, which
    // is out of range, so the old −5000 is kept. A forced call that is out of range logs −0.0022,
    // the kept value. A failed read keeps the old value and adds an invalid-measurement note.
    const Case cases[] = {
        {"too early", false, 60, -1000000, false, 0, -5000, ""},
        {"too early, forced", true, 60, -1000000, false, 0, -5000, ""},
        {"measured", false, 61, -1000000, false, 0, -1000000, "-0.4479   1  " + zeros},
        {"measured, forced", true, 61, -1000000, false, 0, -1000000, ""},
        {"out of range", false, 61, -40000000, false, ERR_PIFOC_LEAKAGE, -5000, " 0.0000   1  " + zeros},
        {"out of range, forced", true, 61, -40000000, false, ERR_PIFOC_LEAKAGE, -5000,
         "-0.0022   1  " + zeros},
        {"reading fails", false, 61, 0, true, ERR_KX_RECV_FAILED, -5000, " 0.0000   1  " + zeros},
    };
    // A non-zero second firmware byte is needed for a measurement to happen. The end of the test
    // shows that with 0 nothing is sent.
    si->instrSwVersion2 = 1;
    si->instrOn = 1;
    p->bLevel = p->level = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(log_path());
        p->leakage = -5000;
        clock.emplace();
        // levelTime is set back by the case's seconds, so the level appears to have been held that
        // long at the current clock.
        p->levelTime = u_time_seconds() - c.settled_s;
        // All 11 ADC readings are set to the case's value, so any averaging over them gives that
        // same value.
        board->update([&](auto& s) {
            s.adc_readings.assign(11, {4, static_cast<std::uint32_t>(c.reading)});
        });
        // The fault applies from here on with no end, which is why the failing case has to be
        // last.
        if (c.fails) // the last case: the board refuses every reading from now on
            board->fault(KX_CMD_PC_ADC_READ, Fault::nak, -1);
        const std::string date = local_date(now());
        print.clear();
        EXPECT_EQ(yq_update_pifoc_leakage(si, c.force), c.result);
        EXPECT_EQ(p->leakage, c.leakage);
        std::string expected = "(none)";
        if (!c.line.empty()) {
            // A log line is eight columns of seconds since start-up, here 0, followed by the
            // case's columns and the local date.
            expected = "       0 " + c.line + " " + date + "\n";
            if (c.result == ERR_PIFOC_LEAKAGE)
                expected += out_of_range;
            if (c.fails)
                expected += "### INVALID LEAKAGE MEASUREMENT\n";
        }
        EXPECT_EQ(read_or_none(log_path()), expected);
        if (c.result == ERR_PIFOC_LEAKAGE) {
            EXPECT_NE(
                print.text().find("yq_update_pifoc_leakage: leakage = -17.9172 uA is out of range [-14,0]\n"),
                std::string::npos);
        }
        clock.reset();
    }

    sent();
    si->instrSwVersion2 = 0;
    EXPECT_EQ(yq_update_pifoc_leakage(si, true), 0);
    EXPECT_TRUE(sent().empty());
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_update_pifoc_leakage(si, true), ERR_WRONG_INSTR_BOARD);
}

} // namespace

namespace {

// The 25 bytes of a PC_READ reply: words -2 and 5, the five readings, shift 4 (as read).
std::vector<std::uint8_t> comp_readings(std::int32_t first, std::int32_t mid, std::int32_t last)
{
    // Words −2 and 5 as big-endian 16-bit values, followed by five big-endian 32-bit readings and
    // a final shift byte: 4 + 20 + 1 = 25 bytes.
    std::vector<std::uint8_t> d = {0xFF, 0xFE, 0x00, 0x05};
    // The last three readings are the first, mid and last values the gain check reads. The first
    // two are fixed.
    for (std::int32_t r : {std::int32_t{0}, std::int32_t{2000000}, first, mid, last})
        for (int b = 3; b >= 0; --b)
            d.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(r) >> (8 * b)));
    d.push_back(4);
    return d;
}

// A compensated ramp in slot 3 as the current ramp; the scanner's stored
// leakage equals the ramp's, so a mid reading of 900000 gives the gain 1.4.
class PifocComp : public Pifoc {
  protected:
    // The base setup may skip or fail fatally, and in that case there is no record to set up.
    void SetUp() override
    {
        Pifoc::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        si->instrSwVersion2 = 1;
        // The vector is owned by the fixture and si->ramps points into it. Resizing it after this
        // point would leave si->ramps pointing at old storage.
        ramps.resize(1);
        rr_ramp_info_t& r = ramps[0];
        r.slot = 3;
        r.sortKey = 25;
        r.hdr.compFilter = 0x0271;
        r.hdr.compGain = 2;
        r.hdr.adcMid = 1300000;
        r.hdr.leakage = -100000;
        // The scanner's stored leakage is set equal to the ramp's. The expected gains then match
        // (adcMid − leakage)/(mid − leakage), for example (1300000 + 100000)/(900000 + 100000) =
        // 1.4.
        p->leakage = -100000;
        si->ramps = ramps.data();
        si->nRamps = 1;
        si->curRamp = 0;
    }
    // The start-ups of this process: the first 1000 s ago, the latest `since` s ago.
    void started(std::int64_t since)
    {
        // Both times are set relative to now() on the virtual clock. The gain window depends on
        // how long ago the latest start-up was, with 599 s and 601 s lying on either side of ten
        // minutes.
        yq_pifoc_run_t& run = yq_pifoc_run(si);
        run.first_init = now() - 1000;
        run.latest_init = now() - since;
    }

    std::vector<rr_ramp_info_t> ramps;
};

TEST_F(PifocComp, GainWindowsWidenInTheFirstTenMinutes)
{
    struct Case {
        int grab_skip;
        std::int64_t since;
        std::int32_t mid;
        float scan_cal;
        err_code_t result;
        double gain;
        const char* window; // of a refused gain
    };
    // With grabSkip 0, a gain of 1.4 passes at 599 s but fails against [0.8,1.3] at 601 s. A mid
    // of 460000 gives 1400000/560000 = 2.5, accepted early with grabSkip 3 and refused later
    // against [0.2,2.2]. A scanCal of 2 turns an accepted 1.0 into 0.5.
    const Case cases[] = {
        {0, 599, 900000, 0, 0, 1.4, nullptr},
        {0, 601, 900000, 0, ERR_PIFOC_GAIN, 0, "[0.8,1.3]"},
        {2, 601, 1300000, 0, 0, 1.0, nullptr},
        {3, 599, 460000, 0, 0, 2.5, nullptr},
        {3, 601, 460000, 0, ERR_PIFOC_GAIN, 0, "[0.2,2.2]"},
        // A mid reading at the stored leakage has no gain: 9.9999 is outside every window.
        {0, 599, -100000, 0, ERR_PIFOC_GAIN, 0, "[0.8,1.5]"},
        {5, 599, -100000, 0, ERR_PIFOC_GAIN, 0, "[0.2,3]"},
        // The scan's own calibration divides an accepted gain.
        {0, 601, 1300000, 2.0f, 0, 0.5, nullptr},
    };
    clock.emplace();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.grab_skip) + " " + std::to_string(c.since) + " " +
                     std::to_string(c.mid));
        std::filesystem::remove(log_path());
        ramps[0].hdr.grabSkip = c.grab_skip;
        ramps[0].hdr.scanCal = c.scan_cal;
        started(c.since);
        // Each case sets its own mid reading. First and last stay at 800000 and 1000000.
        board->update([&](auto& s) { s.pc_read = comp_readings(800000, c.mid, 1000000); });
        sent();
        // Loading sends command 49 with the slot (3), compGain (2) and compFilter as bytes 0x02
        // 0x71. Getting the gain then sends 50 and 46, three frames in total.
        ASSERT_EQ(yq_load_pifoc_comp_ramp(si), 0);
        print.clear();
        double gain = -1;
        EXPECT_EQ(yq_get_pifoc_comp_gain(si, &gain), c.result);
        EXPECT_DOUBLE_EQ(gain, c.gain);
        std::vector<std::string> frames = sent();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(hex(frames[0]), hex(request(49, {3, 2, 0, 0, 0x02, 0x71, 0, 0})));
        EXPECT_EQ(hex(frames[1]), hex(request(50, {})));
        EXPECT_EQ(hex(frames[2]), hex(request(46, {})));
        const std::string log = pm_test::read_file(log_path());
        // An accepted gain logs no "###" note and prints nothing. A refused one ends the log with
        // the window note and prints the same window.
        if (c.window == nullptr) {
            EXPECT_EQ(print.text(), "");
            EXPECT_EQ(log.find("###"), std::string::npos);
        } else {
            const std::string note = std::string("### GAIN IS OUT OF RANGE ") + c.window + "\n";
            EXPECT_EQ(log.substr(log.size() - note.size()), note);
            EXPECT_NE(print.text().find(std::string("is out of range ") + c.window + "\n"),
                      std::string::npos);
        }
    }

    // The line of a scan: the prefix that loading the ramp prepared, the scan's values, its date.
    ramps[0].hdr.grabSkip = 0;
    ramps[0].hdr.scanCal = 0;
    // First start-up 1000 s ago and the latest 10 s ago, which is inside the wider window.
    started(10);
    board->update([&](auto& s) { s.pc_read = comp_readings(800000, 900000, 1000000); });
    std::filesystem::remove(log_path());
    const std::string date = local_date(now());
    ASSERT_EQ(yq_load_pifoc_comp_ramp(si), 0);
    double gain = 0;
    ASSERT_EQ(yq_get_pifoc_comp_gain(si, &gain), 0);
    // The line holds seconds since the first start-up (1000), leakage −0.0448 µA, a column of 0
    // and then 25. After those come the three readings scaled by the leakage factor (800000 →
    // 0.3583, 900000 → 0.4031, 1000000 → 0.4479), the gain and the date.
    EXPECT_EQ(pm_test::read_file(log_path()),
              "    1000 -0.0448   0    25  0.3583  0.4031  0.4479 1.4000 " + date + "\n");
    EXPECT_EQ(print.text(), "");
}

TEST_F(PifocComp, WhatIsRefusedSendsNothing)
{
    struct Case {
        const char* label;
        std::function<void()> change;
        bool enabled;
        err_code_t load, gain;
    };
    // A non-CAN board, a second firmware byte, a ramp table, a current ramp index inside it and a
    // non-zero compFilter are needed for loading to proceed. A zero adcMid lets the load through
    // and only refuses the gain.
    const Case cases[] = {
        {"compensated", [] {}, true, 0, 0},
        {"CAN board", [&] { si->instrBdType = INSTR_BD_CAN; }, false, ERR_WRONG_INSTR_BOARD,
         ERR_WRONG_INSTR_BOARD},
        {"no second firmware byte", [&] { si->instrSwVersion2 = 0; }, false, ERR_INVALID_PARAM,
         ERR_INVALID_PARAM},
        {"no ramp table", [&] { si->ramps = nullptr; }, false, ERR_NO_RAMP_INFO, ERR_NO_RAMP_INFO},
        {"current ramp outside", [&] { si->curRamp = 1; }, false, ERR_INVALID_RAMP_INDEX,
         ERR_INVALID_RAMP_INDEX},
        {"not compensated", [&] { ramps[0].hdr.compFilter = 0; }, false, ERR_INVALID_PARAM, 0},
        {"no mid reference", [&] { ramps[0].hdr.adcMid = 0; }, true, 0, ERR_INVALID_PARAM},
    };
    board->update([&](auto& s) { s.pc_read = comp_readings(800000, 900000, 1000000); });
    started(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case changes the fixture, and the end of the loop puts every changed field back,
        // including this copy of the ramp.
        const rr_ramp_info_t kept = ramps[0];
        c.change();
        EXPECT_EQ(yq_pifoc_comp_enabled(si), c.enabled);
        sent();
        EXPECT_EQ(yq_load_pifoc_comp_ramp(si), c.load);
        // A successful load sends exactly one frame, and a successful gain sends two. A refusal
        // sends none.
        EXPECT_EQ(sent().size(), c.load == 0 ? 1u : 0u);
        double gain = -1;
        EXPECT_EQ(yq_get_pifoc_comp_gain(si, &gain), c.gain);
        EXPECT_EQ(sent().size(), c.gain == 0 ? 2u : 0u);
        // A refused gain is written as 0. An accepted one is 1.4 from the fixture's mid of 900000.
        EXPECT_EQ(gain, c.gain == 0 ? 1.4 : 0);
        si->instrBdType = INSTR_BD_YQKL;
        si->instrSwVersion2 = 1;
        si->ramps = ramps.data();
        si->curRamp = 0;
        ramps[0] = kept;
    }
}

} // namespace

namespace {

// A ramp of the table: SWLI, not loaded, with a few samples of its own.
rr_ramp_info_t ramp_of(char polar, int offset, float scan_len = 10, int frames = 0)
{
    // This array is static so every ramp made here can point at it after the function returns. It
    // is never written through the const_cast pointer in this test.
    static const std::uint16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rr_ramp_info_t r{};
    r.hdr.rampType = RR_RAMP_SWLI;
    r.hdr.polar = polar;
    r.hdr.offset = offset;
    r.hdr.scanLen = scan_len;
    r.hdr.nPoints = 8;
    r.hdr.trigEndAddr = 8;
    // A slot of RR_NO_SLOT marks the ramp as not loaded. The cycling tests expect it to be loaded
    // into slot 0.
    r.samples = const_cast<std::uint16_t*>(samples);
    r.slot = RR_NO_SLOT;
    r.nFrames = frames;
    return r;
}

class PifocStart : public Pifoc {
  protected:
    void SetUp() override
    {
        Pifoc::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // acqInitDone is set to 1 before any yq_init_pifoc or cycling call.
        si->acqInfo.acqInitDone = 1;
        table = {ramp_of('b', 30000), ramp_of('u', 36000)};
        use_table();
    }
    // This has to be called again after table is reassigned or grown, because reallocation moves
    // the ramps that si->ramps points to.
    void use_table()
    {
        si->ramps = table.data();
        si->nRamps = static_cast<std::int32_t>(table.size());
        si->curRamp = 0;
    }

    std::vector<rr_ramp_info_t> table;
};

TEST_F(PifocStart, WithoutModelOnlyTheBLevelIsSet)
{
    struct Case {
        std::vector<rr_ramp_info_t> ramps;
        err_code_t result;
        int b, u;
    };
    // bLevel is the offset of the first 'b' ramp. uLevel is the offset of the first 'u' ramp after
    // it. Ramps before the first 'b' are ignored, and a table with no 'b' ramp fails with
    // ERR_NO_RAMP_INFO.
    const Case cases[] = {
        {{ramp_of('u', 100), ramp_of('b', 30000), ramp_of('b', 31000), ramp_of('u', 36000),
          ramp_of('u', 37000)},
         0,
         30000,
         36000},
        // 'u' ramps before the first 'b' ramp do not count.
        {{ramp_of('u', 100), ramp_of('b', 30000)}, 0, 30000, 0},
        {{ramp_of('u', 100)}, ERR_NO_RAMP_INFO, 0, 0},
    };
    // With gain 1 and no slope, init sets noModel in every case here, and te is left at 0 on
    // success.
    p->gain = 1.0;
    p->beta = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        table = c.ramps;
        use_table();
        board->update([](auto& s) { s.pifoc_levels.clear(); });
        print.clear();
        EXPECT_EQ(yq_init_pifoc(si), c.result);
        EXPECT_EQ(p->bLevel, c.b);
        EXPECT_EQ(p->uLevel, c.u);
        EXPECT_EQ(p->noModel, 1);
        if (c.result == 0) {
            EXPECT_EQ(levels(), std::vector<int>{c.b}) << "no cook without a model";
            EXPECT_EQ(p->level, c.b);
            EXPECT_EQ(p->levelKind, 1);
            EXPECT_EQ(p->state, 1);
            EXPECT_EQ(p->te, 0);
            EXPECT_EQ(print.text(), "");
            // The log seam still points at the real logging function after init, which the
            // following file check relies on.
            EXPECT_EQ(gl_InstrSeams.yq_log_pifoc_diagnostic, yq_log_pifoc_diagnostic);
        }
    }
    // The no-model path creates neither the information file nor the log.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the no-model path touches no file";

    // With no ramp table at all the same ERR_NO_RAMP_INFO comes back. A CAN board or a freed
    // record gives the board and parameter codes instead.
    si->ramps = nullptr;
    EXPECT_EQ(yq_init_pifoc(si), ERR_NO_RAMP_INFO);
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_init_pifoc(si), ERR_WRONG_INSTR_BOARD);
    si->instrBdType = INSTR_BD_YQKL;
    sys_free_pifoc_info(si);
    EXPECT_EQ(yq_init_pifoc(si), ERR_INVALID_PARAM);
}

TEST_F(PifocStart, FirstStartLoadsOrMakesTheModelLogsAndCooksOnce)
{
    struct Case {
        const char* label;
        bool file;
        std::uint8_t cook;
        int log_limit;
        std::int64_t te, t1;
        std::vector<int> levels;
        std::string first_line; // of the log after the header; empty: no log
        std::vector<std::string> printed;
    };
    // The levels written are the cook's high and low levels, the level restored at its end, and
    // then the b level set by init.
    const std::vector<int> cooked_levels = {50000, 10000, 30000, 30000};
    // When the file was written an hour before start, init relaxes te from 1000 to 965 and sets t1
    // to now. Without a file the new model starts at te 1. gl_PifocCook 0 skips the cook and
    // prints that it did. A log limit of 0 leaves no log file.
    const Case cases[] = {
        // Off for an hour since the file was written: te relaxes from 1000 to 965.
        {"from the file",
         true,
         1,
         1000000,
         965,
         start_s,
         cooked_levels,
         "       0 -0.0448   0 ",
         {"Pifoc info file is ", "Pifoc diagnostic log file is "}},
        {"a new model",
         false,
         1,
         1000000,
         1,
         start_s,
         cooked_levels,
         "       0  0.0000   0 ",
         {"Cannot open pifoc info file "}},
        {"cook skipped",
         true,
         0,
         1000000,
         965,
         start_s,
         {30000},
         "       0 -0.0448   0 ",
         {"yq_init_pifoc: skipped pifoc cook\n"}},
        {"log disabled", true, 1, 0, 965, start_s, cooked_levels, "", {"Pifoc diagnostic log disabled\n"}},
    };
    si->instrSwVersion2 = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(log_path());
        std::filesystem::remove(info_path());
        if (c.file)
            dir.write("pifoc.4711", "1000 " + std::to_string(start_s - 3600) + " -100000\n");
        gl_PifocCook = c.cook;
        gl_PifocLogLimit = c.log_limit;
        p->te = p->t1 = 0;
        p->cooked = 0;
        board->update([](auto& s) { s.pifoc_levels.clear(); });
        clock.emplace();
        const std::string date = local_date(now());
        print.clear();
        ASSERT_EQ(yq_init_pifoc(si), 0);
        EXPECT_EQ(p->te, c.te);
        EXPECT_EQ(p->t1, c.t1);
        EXPECT_EQ(levels(), c.levels);
        EXPECT_EQ(p->cooked, c.cook);
        EXPECT_EQ(p->state, 1);
        for (const std::string& piece : c.printed)
            EXPECT_NE(print.text().find(piece), std::string::npos) << piece;
        const std::string zeros = "   0  0.0000  0.0000  0.0000 0.0000 ";
        EXPECT_EQ(read_or_none(log_path()),
                  c.first_line.empty() ? "(none)"
                                       : std::string(header) + c.first_line + " " + zeros + date + "\n");

        // A second start-up in the process, after a reset of the board.
        clock->advance_ms(100 * 1000);
        // A second init in the same process writes only the b level, does not cook again, and
        // notes a reset in the log.
        board->update([](auto& s) { s.pifoc_levels.clear(); });
        print.clear();
        ASSERT_EQ(yq_init_pifoc(si), 0);
        EXPECT_EQ(levels(), std::vector<int>{30000});
        if (!c.first_line.empty()) {
            const std::string log = pm_test::read_file(log_path());
            EXPECT_EQ(log.substr(log.size() - 10), "### RESET\n");
        }
        const yq_pifoc_run_t& run = yq_pifoc_run(si);
        // latest_init − first_init is the 100 s advanced by the test plus the 12 s the first cook
        // took on the virtual clock.
        EXPECT_EQ(run.latest_init - run.first_init, (c.cook != 0 ? 12 : 0) + 100);
        clock.reset();
    }
}

TEST_F(PifocStart, DeglitchScanOnOlderFirmwareNeverFailsTheStart)
{
    si->instrSwVersion = 5;
    si->instrSwVersion2 = 1;
    p->cooked = 1;
    // The compensated 'b' ramp of scan length 10.2 with 2600 frames is swapped to index 1, so
    // index 0 is the 'u' ramp of length 25. Init has to find the deglitch ramp by its properties,
    // not by position.
    table[0].hdr.scanLen = 10.2f;
    table[0].hdr.compFilter = 0x0271;
    table[0].hdr.adcMid = 1300000;
    table[0].hdr.leakage = -100000;
    table[0].nFrames = 2600;
    table[1].hdr.scanLen = 25;
    std::swap(table[0], table[1]);
    use_table();
    // With a mid reading of 1400000 the log shows 0.6271 µA for mid and a gain of 1.0000.
    board->update([&](auto& s) { s.pc_read = comp_readings(800000, 1400000, 1000000); });
    clock.emplace();
    const double start = u_time_seconds();
    ASSERT_EQ(yq_init_pifoc(si), 0);
    EXPECT_EQ(print.text().find("deglitch error"), std::string::npos) << print.text();
    // The level; the ramp loaded into a slot; its compensation; a scan of
    // 3 s; its end, with the level put back; the gain.
    EXPECT_EQ(codes(sent()), "42 32 34 35 49 39 36 38 42 50 46");
    // The chosen ramp becomes current, is loaded into slot 0, starts at start_s, and the start-up
    // takes at least the 3 s scan plus one 0.131 s settling wait.
    EXPECT_EQ(si->curRamp, 1);
    EXPECT_EQ(table[1].slot, 0);
    EXPECT_EQ(table[1].startTime, start_s);
    EXPECT_GE(u_time_seconds() - start, 3.131);
    const std::string log = pm_test::read_file(log_path());
    EXPECT_NE(log.find("   0  0.3583  0.6271  0.4479 1.0000 "), std::string::npos) << log;

    struct Case {
        const char* label;
        float scan_len;
        std::int32_t comp_filter;
        const char* error;
    };
    // Leaving no ramp of length 10.2, or removing its compensation, makes the deglitch scan fail.
    // Init still returns 0 and only prints the deglitch error code.
    for (const Case& c : {Case{"no such ramp", 25, 0x0271, "ERR_NO_RAMP_INFO"},
                          Case{"not compensated", 10.2f, 0, "ERR_RAMP_NOT_COMP"}}) {
        SCOPED_TRACE(c.label);
        table[1].hdr.scanLen = c.scan_len;
        table[1].hdr.compFilter = c.comp_filter;
        print.clear();
        EXPECT_EQ(yq_init_pifoc(si), 0);
        EXPECT_NE(
            print.text().find(std::string("yq_init_pifoc: yq_pifoc_comp_deglitch error: ") + c.error + "\n"),
            std::string::npos)
            << print.text();
    }
}

TEST_F(PifocStart, CycleStepsBetweenLevelsWithoutTheCyclingRamp)
{
    struct Case {
        int stop_at;
        err_code_t result;
        std::vector<int> seconds, levels;
        int polls;
    };
    // A pass takes the two settling times, well under a second: the time
    // left after the first pass rounds to 0.
    const Case cases[] = {
        {0, 0, {8, 6, 0, 0}, {-1, 40000, 20000, 40000}, 4},
        {1, ERR_HAVENROW_ABORTED, {8}, {-1}, 1},
        {2, ERR_HAVENROW_ABORTED, {8, 6}, {-1, 40000}, 2},
    };
    // p->level is the level in force that cycling has to restore at the end, including after an
    // abort.
    Progress::board = board.get();
    p->level = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop_at);
        // Cycling sets cooked to 1 even when it aborts. The later test with a cycling ramp leaves
        // it at 0 on abort.
        p->cooked = 0;
        board->update([](auto& s) { s.pifoc_levels.clear(); });
        clock.emplace();
        Progress progress;
        AbortScript abort(c.stop_at);
        // Two passes step between 40000 and 20000 and end at 40000. Progress reports 8 and 6 s for
        // the first pass, and because a pass is much shorter than a second, the rest rounds to 0.
        // Each report is followed by one abort poll.
        EXPECT_EQ(yq_pifoc_cycle_ramp(si, 2, Progress::record, &progress), c.result);
        EXPECT_EQ(progress.seconds, c.seconds);
        EXPECT_EQ(progress.levels, c.levels);
        EXPECT_EQ(AbortScript::polls, c.polls);
        EXPECT_EQ(p->cooked, 1) << "cycled, also when aborted";
        EXPECT_EQ(levels().back(), 30000);
        clock.reset();
    }
    si->instrBdType = INSTR_BD_CAN;
    EXPECT_EQ(yq_pifoc_cycle_ramp(si, 1, nullptr, nullptr), ERR_WRONG_INSTR_BOARD);
}

TEST_F(PifocStart, CyclePlaysTheCyclingRamp)
{
    // A third ramp, 'b' with scan length 25 and 3000 frames, becomes the cycling ramp. use_table
    // refreshes si->ramps after push_back may have moved the vector.
    table.push_back(ramp_of('b', 30000, 25, 3000));
    use_table();
    struct Case {
        int stop_at;
        err_code_t result;
        std::vector<int> seconds;
        std::string frames;
        std::uint8_t cooked;
        std::int64_t started; // the last pass
    };
    // Loading is announced as 18 s, with 8 s for loading on top of two 3 s passes. The rest counts
    // down from what the first pass took. Each pass sends 39, 36, 38 and then level 42, and the
    // last pass starts at start_s + 3. Aborting at the second poll stops after one pass with
    // cooked left at 0.
    const Case cases[] = {
        // Loading announced with 8 s more; two passes of 3 s, the second
        // counted from what the first took.
        {0, 0, {18, 10, 9, 8, 7, 3, 2, 1, 0}, "32 34 35 39 36 38 42 39 36 38 42", 1, start_s + 3},
        {2, ERR_HAVENROW_ABORTED, {18, 10, 9}, "32 34 35 39 36 38 42", 0, start_s},
    };
    Progress::board = board.get();
    p->level = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop_at);
        p->cooked = 0;
        // Slot 0 and the ramp's slot are cleared on every case, so each run has to load the ramp
        // again and send the loading frames 32, 34, 35.
        table[2].slot = RR_NO_SLOT;
        si->rampSlot[0] = RR_NO_SLOT;
        clock.emplace();
        sent();
        Progress progress;
        AbortScript abort(c.stop_at);
        EXPECT_EQ(yq_pifoc_cycle_ramp(si, 2, Progress::record, &progress), c.result);
        EXPECT_EQ(progress.seconds, c.seconds);
        EXPECT_EQ(codes(sent()), c.frames);
        EXPECT_EQ(p->cooked, c.cooked);
        EXPECT_EQ(table[2].slot, 0);
        EXPECT_EQ(table[2].startTime, c.started);
        EXPECT_EQ(levels().back(), 30000);
        clock.reset();
    }

    // Slot numbers 3 and −1 are refused as invalid indexes. With no ramp table, slot 0 gives
    // ERR_NO_RAMP_INFO, and none of the three sends a frame.
    EXPECT_EQ(yq_start_ramp_slot(si, 3), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(yq_start_ramp_slot(si, -1), ERR_INVALID_RAMP_INDEX);
    si->ramps = nullptr;
    EXPECT_EQ(yq_start_ramp_slot(si, 0), ERR_NO_RAMP_INFO);
    EXPECT_TRUE(sent().empty());
}

} // namespace
