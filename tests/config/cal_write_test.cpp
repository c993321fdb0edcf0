/*
 * Tests for writing calibration records to text files. The CalWrite fixture fills record 0 of the
 * global sysinfo array, either from "+"-prefixed statements through sb_readCal or from fixture
 * text. sb_writeCal then writes the record, and the tests check the exact text, a round trip into
 * record 1, and the failure paths. Some tests set sysinfo fields directly to reach states that no
 * statement produces. Every failed write must leave the old target bytes in place and no
 * "_calfile" temporary file behind.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/directories.h"
#include "config/cal_file.h"
#include "tests/config/cal_fixtures.h"
#include "tests/support/env.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/support.h"

namespace {

using pm_test::cal_fixtures;

// Fixture helpers that all work on record 0 and on the per-test directory dir. Their messages are
// collected in capture.
class CalWrite : public pm_test::CalRecordTest {
  protected:
    // Applies statements to a reset record 0.
    void apply(const std::vector<std::string>& statements)
    {
        // Resetting to defaults first keeps statements from an earlier case in the same test from
        // carrying into this one. The "+" prefix marks the argument as statement text, unlike the
        // calls below that pass a file path.
        ASSERT_EQ(sb_readCal(0, "+DEFAULTS"), 0);
        // An ASSERT failure here returns from apply only, not from the test. Its message names the
        // statement that failed and the captured output.
        for (const std::string& s : statements)
            ASSERT_EQ(sb_readCal(0, ("+" + s).c_str()), 0) << s << "\n" << capture.text();
    }
    std::string written()
    {
        std::string path = dir.file("out.cal");
        // EXPECT, not ASSERT, so the caller still gets the file text to print. out.cal is the same
        // file on every call, so each write replaces the last.
        EXPECT_EQ(sb_writeCal(0, path.c_str()), 0) << capture.text();
        return pm_test::read_file(path);
    }
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        // Lists the files in dir whose names begin with "_calfile"; rfind at position 0 is a
        // prefix test. A failed write must leave this list empty.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("_calfile", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// The smallest statement set that passes the write checks. FailedChecksLeaveTheTargetAsItWas drops
// each of these in turn and gets an error.
const std::vector<std::string> klv_base = {"KLV 99 1 100", "Version Pulsar 3 KLV", "Camera Type XC77"};

TEST_F(CalWrite, ADefaultRecordWritesOnlyWhatItsSystemNeeds)
{
    ASSERT_EQ(pm_test::read_cal_text(dir.path().string(), 0,
                                     "KLV 99 1 100\nVersion Pulsar 3 KLV\nInstrComm COM1\nCamera Type XC77\n"
                                     "LLC Target 150\n"),
              0);
    // Clears what the read printed, so the final check covers only the write.
    capture.clear();
    // No Light line: one would preset all four wavelengths on this board.
    EXPECT_EQ(written(), "# Vorn System Calibration File\n"
                         "KLV                     99  01  100  \n"
                         "Version                 Pulsar  3  KLV\n"
                         "InstrComm               COM1\n"
                         "Camera Type             XC77CE\n"
                         "LLC Target              150\n");
    // A complete default record writes without any message.
    EXPECT_EQ(capture.text(), "");
}

struct GoldenCase {
    std::vector<std::string> statements;
    std::vector<std::string> lines; // lines that the file holds, in order
};

TEST_F(CalWrite, StatementsAreWrittenInTheirFormats)
{
    // Each case also shows values the writer reformats. NomMag gets four decimals, and SplitX
    // brings two Camera Trans lines. BPixels wraps six pixels per line, so thirteen pixels give
    // rows of 6, 6 and 1. SleepTimeout 1 becomes 1:00:00, and EncodedRadiusScale gains a trailing
    // 0.
    const GoldenCase cases[] = {
        {{"InstrName \"Lab 3\"", "Unit 5"},
         {"InstrName               \"Lab 3\"", "Unit                    5"}},
        {{"Version CameraLink 2 CAN", "MacAddress 0 1a FF 3 4 5"},
         {"Version                 CameraLink  2  CAN", "MacAddress              00  1A  FF  03  04  05"}},
        {{"NomMag 1 2", "Camera SplitX 12 3"},
         {"NomMag                  1.0000  2.0000", "Camera SplitX           12  3",
          "Camera Trans            0  0  0", "Camera Trans            1  0  0"}},
        {{"Camera Bad [1,1] [2,2] [3,3] [4,4] [5,5] [6,6] [7,7] [8,8] [9,9] [10,10] [11,11] [12,12] [13,13]"},
         {"Camera BPixels          [1,1] [2,2] [3,3] [4,4] [5,5] [6,6]",
          "Camera BPixels          [7,7] [8,8] [9,9] [10,10] [11,11] [12,12]",
          "Camera BPixels          [13,13]"}},
        {{"LLC Instr PARDO"}, {"LLC Instr               PARDO"}},
        {{"LLC Instr KRV55_B COM4"}, {"LLC Instr               KRV55_B  COM4"}},
        {{"Light Diode 0.6328 [0.55,0.01]"},
         {"Light Diode             0.632800 [0.550000,0.010000] 0.632800 0.632800"}},
        {{"NomMag 1", "WGADisper 0 1 2 3 4 5 6 -1 -2 -3 -4.5"},
         {"WGADisper               0  1  2  3  4  5  6  -1  -2  -3  -4.5"}},
        {{"SleepTimeout 1"}, {"SleepTimeout            1:00:00"}},
        {{"PidVals_B 1 2 3 4 1 5 0.5 0 0 -2"}, {"PidVals_B  1  2  3  4  1  5  0.5  0  0  -2"}},
        {{"PidVals_T Slow 1 2 3 4 1 5 0.5 0 0 -2"},
         {"PidVals_T Slow          1  2  3  4  1  5  0.5  0  0  -2"}},
        {{"Turret 2"}, {"Turret                  2"}},
        {{"Turret 2 3"}, {"Turret                  2  3"}},
        {{"IgnoreWand", "IgnorePZT"}, {"IgnoreWand", "IgnorePZT"}},
        {{"Pifoc 12"}, {"Pifoc                   12"}},
        {{"Pifoc 12 1.5 0.01"}, {"Pifoc                   12  1.500000  0.010000"}},
        {{"wmTuneRange 2.5 1"}, {"wmTuneRange             2.500  1.000"}},
        {{"wmSysGain 1.25"}, {"wmSysGain               1.250000"}},
        {{"ScanCal 0.9"}, {"ScanCal                 0.9"}},
        {{"ScanCal 1 0.9"}, {"ScanCal                 1  0.9"}},
        {{"SdcCal 2 1 2 3 4 5 6 7 8"}, {"SdcCal                  2  1  2  3  4  5  6  7  8"}},
        {{"Camera File a.cfg NULL c.cfg"}, {"Camera File             a.cfg NULL  c.cfg"}},
        {{"MotionCtrl m.cfg \"Sarno 2\""}, {"MotionCtrl              m.cfg  \"Sarno 2\""}},
        {{"PosInstr Tdx COM1"}, {"PosInstr                TDX  COM1"}},
        {{"EncodedRadiusScale 1 0.5 0.25 2"}, {"EncodedRadiusScale      1  0.5  0.25  2  0"}},
        {{"DynWaveGen 4 5 0"}, {"DynWaveGen              4  5  0"}},
        {{"Special 1 2 300"}, {"Special                 01  02  300  "}},
        // Values that the reader keeps, beyond what the minimal file needs.
        {{"ZAxisBacklash 0"}, {"ZAxisBacklash           0"}},
        {{"KlvEncZoomBacklash -5"}, {"KlvEncZoomConfig        0", "KlvEncZoomBacklash      -5"}},
        {{"wmMaxBuckets 10 3"}, {"wmMaxBuckets            10  3"}},
        {{"wmMaxBuckets 10 2048"}, {"wmMaxBuckets            10  2048"}},
        {{"Camera PLL 0"}, {"Camera PLL              0"}},
        {{"LLC AlignModePct 12.5"}, {"LLC AlignModePct        12.5"}},
        // Digits beyond the format's are added where the format would lose them.
        {{"ScanCal 0.912345678"}, {"ScanCal                 0.912345678"}},
        {{"Light HeNe 0.63281234"}, {"Light HeNe              0.63281234 0.632800 0.632800 0.632800"}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.statements.front());
        // Each case starts from klv_base so the write passes its checks. apply resets the record
        // first, so cases do not leak into each other.
        std::vector<std::string> statements = klv_base;
        statements.insert(statements.end(), c.statements.begin(), c.statements.end());
        apply(statements);
        std::string file = written();
        std::size_t at = 0;
        for (const std::string& l : c.lines) {
            // Wrapping the line in newlines matches whole lines only, not a prefix of a longer
            // line. This works because the header is always the first line. Starting at `at` makes
            // the expected lines appear in the listed order.
            std::size_t found = file.find("\n" + l + "\n", at);
            EXPECT_NE(found, std::string::npos) << l << "\n" << file;
            // On a miss `at` stays where it was, so the remaining lines are still checked from the
            // same point.
            at = found == std::string::npos ? at : found + 1;
        }
    }
}

TEST_F(CalWrite, ReadWriteReadGivesTheSameRecord)
{
    for (const auto& f : cal_fixtures) {
        SCOPED_TRACE(f.name);
        // Both records start fresh, so record 1 holds only what the written file gives it.
        pm_test::fresh_record(0);
        pm_test::fresh_record(1);
        ASSERT_EQ(pm_test::read_cal_text(dir.path().string(), 0, f.text), 0) << capture.text();
        std::string path = dir.file("again.cal");
        ASSERT_EQ(sb_writeCal(0, path.c_str()), 0) << capture.text();
        ASSERT_EQ(sb_readCal(1, path.c_str()), 0) << capture.text() << pm_test::read_file(path);
        pm_test::expect_same_config(sysinfo[0], sysinfo[1]);
        // HasFailure counts every failure so far in this test. After one fixture fails, each later
        // fixture also dumps its file.
        if (testing::Test::HasFailure())
            std::cerr << pm_test::read_file(path);
    }
}

// Every fixture whose board does not require a Light line, without it: the
// written file reads back to the same light, whatever the board presets.
TEST_F(CalWrite, ARecordWithoutALightLineReadsBackTheSameLight)
{
    for (const auto& f : cal_fixtures) {
        std::string text = f.text;
        std::size_t at = text.find("\nLight ");
        // Skips fixtures that have no Light line, and the two whose boards need one.
        if (at == std::string::npos || std::string(f.name) == "YQKL" || std::string(f.name) == "Pardo")
            continue;
        SCOPED_TRACE(f.name);
        // Erases from the "L" through the line's own newline. For "\nLight X\n" at position at,
        // the next newline is at at+8, so 8 characters, "Light X\n", go. If Light is the last line
        // with no newline, the length is huge and erase stops at the end.
        text.erase(at + 1, text.find('\n', at + 1) - at);
        pm_test::fresh_record(0);
        pm_test::fresh_record(1);
        ASSERT_EQ(pm_test::read_cal_text(dir.path().string(), 0, text.c_str()), 0) << capture.text();
        std::string path = dir.file("again.cal");
        ASSERT_EQ(sb_writeCal(0, path.c_str()), 0) << capture.text();
        ASSERT_EQ(sb_readCal(1, path.c_str()), 0) << capture.text();
        // Only the light type and every wavelength slot are compared, since these are what a board
        // may preset.
        EXPECT_EQ(sysinfo[1].lightType, sysinfo[0].lightType);
        for (int k = 0; k < SYS_MAX_WAVELENGTHS; ++k) {
            EXPECT_EQ(sysinfo[1].wavelength[k].wavelength, sysinfo[0].wavelength[k].wavelength) << k;
            EXPECT_EQ(sysinfo[1].wavelength[k].bandwidth, sysinfo[0].wavelength[k].bandwidth) << k;
        }
    }
}

struct WriteCheckCase {
    std::vector<std::string> statements;
    err_code_t code;
    const char* message;
};

TEST_F(CalWrite, FailedChecksLeaveTheTargetAsItWas)
{
    // Each case drops or changes one item of klv_base. With no KLV line the system type is
    // undefined. A CAN version has no CAN information to write. With no Camera Type line the
    // camera is undefined.
    const WriteCheckCase cases[] = {
        {{"Version Pulsar 3 KLV", "Camera Type XC77"}, ERR_SB_CAL_INFO_INCOMPLETE, "System type undefined."},
        {{"KLV 99 1 100", "Version Pulsar 3 CAN", "Camera Type XC77"}, ERR_INVALID_PARAM, "canInfo = NULL"},
        {{"KLV 99 1 100", "Version Pulsar 3 KLV"}, ERR_SB_CAL_INFO_INCOMPLETE, "Camera Type undefined."},
    };
    // The target exists beforehand, so each check can prove it was left untouched.
    std::string path = dir.write("target.cal", "old bytes\n");
    for (const WriteCheckCase& c : cases) {
        SCOPED_TRACE(c.message);
        apply(c.statements);
        capture.clear();
        EXPECT_EQ(sb_writeCal(0, path.c_str()), c.code);
        EXPECT_EQ(capture.text(),
                  "Error writing system calibration file \"" + path + "\":\n" + c.message + "\n");
        EXPECT_EQ(pm_test::read_file(path), "old bytes\n");
        // A rejected write leaves no temporary file behind.
        EXPECT_TRUE(leftovers().empty());
    }
    // A light type outside the table.
    apply({"KLV 99 1 100", "Version Pulsar 3 KLV", "Camera Type XC77"});
    // No statement sets an out-of-range light type, so the field is set directly.
    sysinfo[0].lightType = 9;
    capture.clear();
    EXPECT_EQ(sb_writeCal(0, path.c_str()), ERR_SB_CAL_INFO_INCOMPLETE);
    EXPECT_NE(capture.text().find("\nLight Type undefined.\n"), std::string::npos);
    // Record index 4 is rejected before any file work.
    EXPECT_EQ(sb_writeCal(4, path.c_str()), ERR_PARAM_OUT_OF_RANGE);
}

// A count of magnifications beyond the tables writes the tables' rows only.
TEST_F(CalWrite, WgaRowsStopAtTheTablesWhateverTheMagnificationCount)
{
    // Relies on a fixture named WGA; the result of find_if is dereferenced without a check.
    const auto& wga = *std::find_if(std::begin(cal_fixtures), std::end(cal_fixtures),
                                    [](const auto& f) { return std::string(f.name) == "WGA"; });
    ASSERT_EQ(pm_test::read_cal_text(dir.path().string(), 0, wga.text), 0) << capture.text();
    // The magnification count is set past the tables' size, which no fixture reaches.
    sysinfo[0].nMags = SYS_MAX_MAGS + 5;
    wga_info_t* w = sysinfo[0].wgaInfo;
    for (int k = 0; k < SYS_MAX_MAGS; ++k)
        w->disper[k][0] = w->disper[k][1] = 1;
    std::string file = written();
    for (const char* keyword : {"WGADisper", "WGADmiCenter", "WGATiltCenter"}) {
        SCOPED_TRACE(keyword);
        std::size_t rows = 0;
        // Counts occurrences at line starts, searching again from one past each match. Each
        // keyword must give exactly SYS_MAX_MAGS rows.
        for (std::size_t at = file.find(std::string("\n") + keyword + " "); at != std::string::npos;
             at = file.find(std::string("\n") + keyword + " ", at + 1))
            ++rows;
        EXPECT_EQ(rows, std::size_t(SYS_MAX_MAGS)) << file;
    }
}

TEST_F(CalWrite, AFullDiskIsAnErrorAndLeavesTheTarget)
{
    ASSERT_EQ(pm_test::read_cal_text(dir.path().string(), 0, cal_fixtures[0].text), 0);
    std::string path = dir.write("target.cal", "old bytes\n");
    {
        // The limit holds only inside this block, so the file is read back after it ends. Hosts
        // that cannot set it skip the test.
        pm_test::FileSizeLimit limit(200);
        if (!limit.active())
            GTEST_SKIP() << "no file-size limit on this host";
        capture.clear();
        EXPECT_EQ(sb_writeCal(0, path.c_str()), ERR_CANT_WRITE_FILE);
    }
    // The message shows the failure came while writing the temporary file. The target keeps its
    // old bytes and the temporary file is gone.
    EXPECT_NE(capture.text().find("Error writing system calibration file \"" + path +
                                  "\":\nCannot write temp file"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(pm_test::read_file(path), "old bytes\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CalWrite, ATargetThatCannotBeMadeIsAnError)
{
    apply({"KLV 99 1 100", "Version Pulsar 3 KLV", "Camera Type XC77"});
    // The parent directory does not exist, so the target cannot be created.
    std::string path = dir.file("no-such-dir") + "/x.cal";
    EXPECT_EQ(sb_writeCal(0, path.c_str()), ERR_CANT_WRITE_FILE);
    EXPECT_NE(capture.text().find("Error writing system calibration file \"" + path + "\":\n"),
              std::string::npos);
}

TEST_F(CalWrite, TheDefaultTargetIsThePerMachineFileInTheConfigurationDirectory)
{
    // ScopedEnv sets the variable for this scope. u_forget_directories drops cached directory
    // lookups so the new value is used. It is called again at the end so later tests do not keep
    // this directory.
    pm_test::ScopedEnv config_dir("HV_CONFIG_DIR", dir.path().string());
    u_forget_directories();
    apply({"KEZ 10 52 999999", "Version FireWire 0 KEZ", "Camera Type XC77"});
    // calUnit picks the machine file name; the read below looks up u_machine_file_name(3).
    sysinfo[0].calUnit = 3;
    // A descriptor left in the record is closed first. The stream is not
    // closed again: its descriptor number may belong to another file by then.
    std::FILE* left_open = std::fopen(dir.write("left-open", "x").c_str(), "rb");
    ASSERT_NE(left_open, nullptr);
    // Stores a real open descriptor in the record so the write has one to close.
    sysinfo[0].calFd = pm_test::stream_descriptor(left_open);
    ASSERT_GT(sysinfo[0].calFd, 0);
    // A null path writes to the default per-machine target.
    ASSERT_EQ(sb_writeCal(0, nullptr), 0);
    EXPECT_EQ(sysinfo[0].calFd, 0);
    // The stream's descriptor was closed beneath it, so reading fails with an error rather than
    // returning data.
    EXPECT_EQ(std::fgetc(left_open), EOF);
    EXPECT_TRUE(std::ferror(left_open));
    std::string file = pm_test::read_file(dir.file(u_machine_file_name(3)));
    // The KLV-style system line keeps its own zero-padded format and trailing spaces here as well.
    EXPECT_NE(file.find("\nKEZ                     10  52  999999  \n"), std::string::npos);
    u_forget_directories();
}

} // namespace
