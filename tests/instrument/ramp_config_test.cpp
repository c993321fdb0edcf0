/*
 * Exercises the ramp configuration reader, writer, spec checker and exporter through files in a
 * temporary directory, comparing return codes, returned arrays, written text and everything
 * printed. Reads go through Entries, which owns the array the reader returns and releases it
 * through the allocation hooks. PrintCapture gathers the printed diagnostics so each test can
 * compare them exactly. Writer tests build rows with spec and compare whole files against
 * written_head plus the expected rows. The round-trip test feeds written output back through the
 * reader and then rr_check_ramp_spec.
 */
#include "instrument/ramp/ramp_config.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/support.h"

namespace {

using pm_test::PrintCapture;
using pm_test::TempDir;

// A valid SWLI entry with a leading space and no hide column. Tests put it before or after bad
// lines so each read has one known good entry, which fixes the numerator of the "Accepted"
// summary.
const char* const good_swli = " SWLI d10s81c25.b*  10.2 25 0 0 0.25 81 0 1.0\n";

// The fixed head of every written file, spelled out here as the format has it.
const std::string written_head =
    "# Veridane Ramp Configuration File\n"
    "#\n"
    "# RT  = RampType: PMI, SWLI, BTW, or BTWX where X is a filter number\n"
    "# FN  = FileName: name of ramp data file or \"+\" if derived from previous\n"
    "# SL  = ScanLen: scan length in microns for SWLI or BTW ramps\n"
    "# CR  = CameraRate: frame rate in Hz\n"
    "# CI  = CameraInterlace: 1 if interlaced fields, otherwise 0\n"
    "# GS  = GrabSkip: (GrabSkip+1 specifies camera frame sampling)\n"
    "# FPF = FringesPerFrame: normal 0.125 or 0.25, subnyquist 0.75 or 1.25\n"
    "# RS  = RampSlope: nm/frm for SWLI or BTW ramps\n"
    "# OM  = ObjMag: nominal objective magnification, required for BTW ramps\n"
    "# SC  = ScanCal: factor near 1.0 to calibrate SWLI or BTW ramps\n"
    "# H   = Optional hide flag: 0 is normal, 1 to hide ramp from user\n"
    "#\n"
    "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H\n";

// The entries of a read, released through the allocation hooks.
struct Entries {
    // Starts null because the reader refuses an output pointer that already holds an array, so
    // each Entries instance can be read into only once.
    rr_ramp_spec_t* p = nullptr;
    // Starts at -1 so a failed read that resets the count to 0 can be told apart from one that
    // left it untouched.
    int n = -1;
    ~Entries() { gl_FreeHook(p); }
    // Hands the reader the addresses of p and n, so the array and count land in this object and
    // its destructor releases them.
    err_code_t read(const std::string& path) { return rr_read_ramp_config_file(path.c_str(), &p, &n); }
};

// Lines that are empty, blank, or begin with '#' after whitespace are skipped. Each column is
// taken as far as it parses, so "30.5Hz" gives 30.5. Text after the hide column, a CR before the
// newline and a missing final newline are all accepted.
TEST(RampConfigRead, TakesEachColumnAsFarAsItParses)
{
    TempDir dir;
    std::string path = dir.write("rampcfg.txt", "# a comment\n"
                                                "\n"
                                                "   \t \n"
                                                "  #SWLI not an entry\n"
                                                "SWLIX\td10s81c25.b*  10.2 25 0 0 0.25 81 0 1.0\n"
                                                "PMI p5c30.q* 0 50000 1 99 0.25 0 0 0 1\n"
                                                "BTW12 + 5.1 30.5Hz 0 3 1.25 243 5 0.98 # hidden?\n"
                                                "BTW x 999.9 25 0 0 9.9 3999 999 1.4 0 extra columns\r\n"
                                                "SWLI last 10 25 0 0 0.75 81 0 0.51 1");
    PrintCapture capture;
    Entries e;
    // The read succeeds and prints nothing, although one row ends in "# hidden?" and another
    // carries extra words.
    ASSERT_EQ(e.read(path), 0);
    EXPECT_EQ(capture.text(), "");
    ASSERT_EQ(e.n, 5);

    // "SWLIX" reads as SWLI, type 0, and the tab after it separates columns as spaces do. The
    // error cases show "PMIX" refused.
    const rr_ramp_spec_t& swli = e.p[0];
    EXPECT_EQ(swli.rampType, 0);
    EXPECT_STREQ(swli.fileName, "d10s81c25.b*");
    EXPECT_FLOAT_EQ(swli.scanLen, 10.2f);
    EXPECT_EQ(swli.cameraRate, 25);
    EXPECT_EQ(swli.fringesPerFrame, 0.25f);
    EXPECT_EQ(swli.rampSlope, 81);
    EXPECT_EQ(swli.scanCal, 1);
    EXPECT_EQ(swli.hide, 0);

    const rr_ramp_spec_t& pmi = e.p[1];
    // Camera rate 50000 and grab skip 99 are accepted here, while the error cases refuse 50000.5
    // and 100.
    EXPECT_EQ(pmi.rampType, 1);
    EXPECT_EQ(pmi.cameraRate, 50000);
    EXPECT_EQ(pmi.cameraInterlace, 1);
    EXPECT_EQ(pmi.grabSkip, 99);
    EXPECT_EQ(pmi.hide, 1);

    const rr_ramp_spec_t& btw = e.p[2];
    // "BTW12" gives type 17 with wavelength index 1, so only one character after BTW is used as
    // the index. The file name "+" is kept literally.
    EXPECT_EQ(btw.rampType, 17);
    EXPECT_EQ(btw.wavelenIndex, 1);
    EXPECT_STREQ(btw.fileName, "+");
    EXPECT_EQ(btw.cameraRate, 30.5f);
    EXPECT_EQ(btw.objMag, 5);
    // A '#' in the hide column reads as a blank hide of 0, not as an error.
    EXPECT_EQ(btw.hide, 0);

    // A bare "BTW" gives index 0. This row's values 999.9, 9.9, 3999, 999 and 1.4 sit just inside
    // the upper bounds that the error cases probe.
    EXPECT_EQ(e.p[3].rampType, 17);
    EXPECT_EQ(e.p[3].wavelenIndex, 0);
    EXPECT_EQ(e.p[3].hide, 0);
    // The last line has no newline yet is still read, and its hide value 1 is kept.
    EXPECT_EQ(e.p[4].hide, 1);
}

TEST(RampConfigRead, ReportsTheFirstBadColumnOfALineAndSkipsIt)
{
    // 81 characters, one more than the 80 that the FileName hint allows.
    const std::string long_name(81, 'n');
    struct Case {
        std::string line;
        std::string first;
        std::string second;
    };
    // Hints shared by several cases: the same text follows both the low and the high violation of
    // a field. PMI has its own rules for ScanLen, RampSlope, ObjMag and ScanCal.
    const std::string sl =
        "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater "
        "than 0 and less than 1000 (um)\n";
    const std::string cr = "The CameraRate value must be greater than 0 and less than 50000 (Hz)\n";
    const std::string gs = "The GrabSkip value must be greater than or equal to 0 and less than 100\n";
    const std::string fpf = "The FringesPerFrame value must be greater than 0 and less than 10\n";
    const std::string rs =
        "For PMI ramps, the RampSlope value may be 0\nFor SWLI or BTW ramps, it must be greater "
        "than 0 and less than 4000 (nm/frm)\n";
    const std::string om =
        "For PMI or SWLI ramps, the ObjMag value may be 0\nFor BTW ramps, it must be greater "
        "than 0 and less than 1000\n";
    const std::string sc =
        "For PMI ramps, the ScanCal value must be 0\nFor SWLI or BTW ramps, it must be greater "
        "than 0.5 and less than 1.5\n";
    // A numeric column that does not parse reads as 0, which is why "long" for ScanLen and "yes"
    // for Hide are reported as value 0. Nine fields lack the required ScanCal, while Hide, field
    // 11, may be absent. ScanCal must lie strictly between 0.5 and 1.5: both ends are refused
    // here, while 0.51 and 1.4 pass in the first test.
    const Case cases[] = {
        {"PMI", "Missing FileName value (field 2)", ""},
        {"SWLI a 10 25 0 0 0.25 81 0", "Missing ScanCal value (field 10)", ""},
        {"SWL a 10 25 0 0 0.25 81 0 1", "Invalid RampType value (field 1)",
         "Allowed RampType values are SWLI, PMI, BTW, and BTWX\nwhere X is a wavelength index in the range "
         "[1,4]\n"},
        {"PMIX a 0 25 0 0 0.25 0 0 0", "Invalid RampType value (field 1)",
         "Allowed RampType values are SWLI, PMI, BTW, and BTWX\nwhere X is a wavelength index in the range "
         "[1,4]\n"},
        {"BTW5 a 10 25 0 0 0.25 81 5 1", "Invalid BTW wavelength index (field 1)",
         "Wavelength index must be an integer in the range [1,4]\n"},
        {"BTWx a 10 25 0 0 0.25 81 5 1", "Invalid BTW wavelength index (field 1)",
         "Wavelength index must be an integer in the range [1,4]\n"},
        {"SWLI " + long_name + " 10 25 0 0 0.25 81 0 1", "FileName is too long (field 2)",
         "The FileName may be up to 80 characters\n"},
        {"PMI p5 10.2 25 0 0 0.25 0 0 0", "Invalid ScanLen value 10.2 (field 3)", sl},
        {"SWLI a 0 25 0 0 0.25 81 0 1", "Invalid ScanLen value 0 (field 3)", sl},
        {"BTW a 1000 25 0 0 0.25 81 5 1", "Invalid ScanLen value 1000 (field 3)", sl},
        {"SWLI a long 25 0 0 0.25 81 0 1", "Invalid ScanLen value 0 (field 3)", sl},
        {"SWLI a 10 50000.5 0 0 0.25 81 0 1", "Invalid CameraRate value 50000.5 (field 4)", cr},
        {"SWLI a 10 0 0 0 0.25 81 0 1", "Invalid CameraRate value 0 (field 4)", cr},
        {"SWLI a 10 25 2 0 0.25 81 0 1", "Invalid CameraInterlace value 2 (field 5)",
         "The CameraInterlace value must be 0 or 1\n"},
        {"SWLI a 10 25 0 100 0.25 81 0 1", "Invalid GrabSkip value 100 (field 6)", gs},
        {"SWLI a 10 25 0 -1 0.25 81 0 1", "Invalid GrabSkip value -1 (field 6)", gs},
        {"SWLI a 10 25 0 0 0 81 0 1", "Invalid FringesPerFrame value 0 (field 7)", fpf},
        {"SWLI a 10 25 0 0 10 81 0 1", "Invalid FringesPerFrame value 10 (field 7)", fpf},
        {"SWLI a 10 25 0 0 0.25 0 0 1", "Invalid RampSlope value 0 (field 8)", rs},
        {"PMI a 0 25 0 0 0.25 4000 0 0", "Invalid RampSlope value 4000 (field 8)", rs},
        {"BTW a 10 25 0 0 0.25 81 0 1", "Invalid ObjMag value 0 (field 9)", om},
        {"SWLI a 10 25 0 0 0.25 81 -1 1", "Invalid ObjMag value -1 (field 9)", om},
        {"PMI a 0 25 0 0 0.25 0 0 1", "Invalid ScanCal value 1 (field 10)", sc},
        {"SWLI a 10 25 0 0 0.25 81 0 0.5", "Invalid ScanCal value 0.5 (field 10)", sc},
        {"SWLI a 10 25 0 0 0.25 81 0 1.5", "Invalid ScanCal value 1.5 (field 10)", sc},
        {"SWLI a 10 25 0 0 0.25 81 0 1 2", "Invalid Hide value 2 (field 11)",
         "The Hide value must be blank, 0 or 1\n"},
        {"SWLI a 10 25 0 0 0.25 81 0 1 yes", "Invalid Hide value 0 (field 11)",
         "The Hide value must be blank, 0 or 1\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Writing the same name each time reuses one path, so each read sees only the current
        // case's two lines.
        std::string path = dir.write("rampcfg.txt", std::string(good_swli) + c.line + "\n");
        PrintCapture capture;
        Entries e;
        // A bad line does not fail the read; the return stays 0 and the count covers only the good
        // first line.
        ASSERT_EQ(e.read(path), 0);
        EXPECT_EQ(e.n, 1);
        EXPECT_EQ(capture.text(), "Error reading ramp config file \"" + path + "\"\n" + c.first +
                                      " in line 2:\n  " + c.line + "\n" + c.second +
                                      "Accepted 1 of 2 ramp specs in ramp config file \"" + path + "\"\n");
    }
}

// A line over 200 characters ends the whole read, discarding entries already accepted. Twenty bad
// lines are tolerated, and the error after them ends the read.
TEST(RampConfigRead, EndsAtALongLineOrTheTwentyFirstError)
{
    TempDir dir;
    PrintCapture capture;
    {
        SCOPED_TRACE("a line of 201 characters as line 3");
        // '#' plus 199 characters is exactly 200, which is accepted; the third line, '#' plus 200,
        // is 201 and is not.
        std::string longest_comment = "#" + std::string(199, 'c') + "\n";
        std::string path = dir.write("long.txt", longest_comment + good_swli + "#" + std::string(200, 'c') +
                                                     "\n" + good_swli);
        Entries e;
        EXPECT_EQ(e.read(path), ERR_CORRUPT_RAMP_CFG_FILE);
        EXPECT_EQ(e.p, nullptr);
        EXPECT_EQ(e.n, 0);
        EXPECT_EQ(capture.text(), "Error reading ramp config file \"" + path +
                                      "\"\nLine longer than 200 characters in line 3\n");
    }
    std::string bad_lines;
    for (int i = 0; i < 20; ++i)
        bad_lines += "SWLI bad 0 25 0 0 0.25 81 0 1\n";
    {
        SCOPED_TRACE("twenty bad lines are tolerated");
        capture.clear();
        Entries e;
        ASSERT_EQ(e.read(dir.write("twenty.txt", bad_lines + good_swli)), 0);
        EXPECT_EQ(e.n, 1);
        EXPECT_NE(capture.text().find("in line 20:"), std::string::npos);
        EXPECT_NE(capture.text().find("Accepted 1 of 21 ramp specs"), std::string::npos);
    }
    {
        SCOPED_TRACE("the twenty-first ends the reading");
        capture.clear();
        std::string path = dir.write("many.txt", good_swli + bad_lines + "PMI\n" + good_swli);
        Entries e;
        EXPECT_EQ(e.read(path), ERR_CORRUPT_RAMP_CFG_FILE);
        EXPECT_EQ(e.p, nullptr);
        const std::string& text = capture.text();
        EXPECT_NE(text.find("in line 21:"), std::string::npos);
        EXPECT_EQ(text.find("Missing FileName"), std::string::npos);
        const std::string last = "Too many errors reading ramp config file \"" + path + "\"\n";
        ASSERT_GE(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last);
    }
}

// A file with no acceptable entry, whether it holds only comments and blanks or is empty, fails
// with ERR_CORRUPT_RAMP_CFG_FILE. The reader then prints the format description and one
// zero-padded sample row.
TEST(RampConfigRead, AFileWithoutEntriesShowsTheFormat)
{
    TempDir dir;
    std::string format;
    // Copies written_head from just after its first newline, which drops the title line but keeps
    // the legend and column header.
    for (std::size_t i = written_head.find('\n') + 1; i < written_head.size(); ++i)
        format += written_head[i];
    for (const char* text : {"# only\n# comments\n\n", ""}) {
        SCOPED_TRACE(text);
        std::string path = dir.write("rampcfg.txt", text);
        PrintCapture capture;
        Entries e;
        EXPECT_EQ(e.read(path), ERR_CORRUPT_RAMP_CFG_FILE);
        EXPECT_EQ(e.p, nullptr);
        EXPECT_EQ(capture.text(),
                  "No acceptable ramp specs in ramp config file \"" + path +
                      "\"\nFormat description and sample:\n" + format +
                      " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0\n");
    }
}

TEST(RampConfigRead, RefusesMissingFilesHeldArraysAndRunsOutOfMemoryCleanly)
{
    TempDir dir;
    PrintCapture capture;
    Entries e;
    std::string missing = dir.file("missing.txt");
    // Opening a path that does not exist prints the path and returns ERR_CANT_OPEN_FILE.
    EXPECT_EQ(e.read(missing), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(capture.text(), "Cannot open ramp config file \"" + missing + "\"\n");

    rr_ramp_spec_t held{};
    rr_ramp_spec_t* p = &held;
    int n = 7;
    // A non-null *p fails with ERR_INVALID_PARAM even though the file is missing, so the parameter
    // checks come before any attempt to open the file.
    EXPECT_EQ(rr_read_ramp_config_file(missing.c_str(), &p, &n), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_read_ramp_config_file(missing.c_str(), nullptr, &n), ERR_INVALID_PARAM);

    std::string six;
    for (int i = 0; i < 6; ++i)
        six += good_swli;
    std::string path = dir.write("six.txt", six);
    pm_test::CountingAllocator alloc;
    // The array grows by five entries: the second growth comes at line 6.
    for (long budget : {0L, 1L}) {
        SCOPED_TRACE(budget);
        alloc.fail_after(budget);
        capture.clear();
        Entries failed;
        // Either failure returns ERR_NO_MEM with a null array and prints the line where memory ran
        // out.
        EXPECT_EQ(failed.read(path), ERR_NO_MEM);
        EXPECT_EQ(failed.p, nullptr);
        EXPECT_NE(capture.text().find("Out of memory in line " + std::to_string(budget == 0 ? 1 : 6)),
                  std::string::npos);
    }
    // No block outlives the failed reads, so a partly filled array is released when growth fails.
    EXPECT_EQ(alloc.live_blocks(), 0);
}

// Builds an entry that passes the reader's checks. Zero-initialising it clears the name padding
// and unset fields, which the round-trip memcmp relies on. PMI, type 1, gets the zero RampSlope
// and ScanCal it requires; other types get slope 81 and ScanCal 1. The name must fit fileName.
rr_ramp_spec_t spec(int type, const char* name, float scan_len, float rate)
{
    rr_ramp_spec_t e{};
    e.rampType = type;
    std::strcpy(e.fileName, name);
    e.scanLen = scan_len;
    e.cameraRate = rate;
    e.fringesPerFrame = 0.25f;
    e.rampSlope = type == 1 ? 0 : 81;
    e.scanCal = type == 1 ? 0 : 1;
    return e;
}

// The writer emits written_head, then a blank line before each run of entries. The two SWLI "a"
// rows share one run, while "b" under SWLI and "b" under PMI get separate runs. Type 17 is written
// as BTW, with the index appended only when it is nonzero. Type 16 is written as "XXX".
TEST(RampConfigWrite, WritesTheHeadThenEntriesInGroups)
{
    TempDir dir;
    std::vector<rr_ramp_spec_t> entries = {spec(0, "a", 10.2f, 25), spec(0, "a", 10.2f, 25.5f),
                                           spec(0, "b", 10.2f, 25), spec(1, "b", 0, 25)};
    rr_ramp_spec_t btw = spec(17, "d40s243c25m5.b*", 40, 30);
    btw.wavelenIndex = 3;
    btw.cameraInterlace = 1;
    btw.grabSkip = 12;
    btw.fringesPerFrame = 1.25f;
    btw.rampSlope = 243.5f;
    btw.objMag = 5;
    btw.scanCal = 0.98765f;
    btw.hide = 1;
    entries.push_back(btw);
    rr_ramp_spec_t plain_btw = spec(17, "+", 20, 30);
    entries.push_back(plain_btw);
    entries.push_back(spec(16, "+", 20, 30));

    std::string path = dir.file("rampcfg.txt");
    ASSERT_EQ(rr_write_ramp_config_file(path.c_str(), entries.data(), static_cast<int>(entries.size())), 0);
    // Numbers use fixed widths and precisions, e.g. slope 243.5 becomes "243.5000" and ScanCal
    // 0.98765 becomes "0.98765".
    EXPECT_EQ(pm_test::read_file(path),
              written_head +
                  "\n"
                  " SWLI a                       10.20  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  " SWLI a                       10.20  25.50  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  "\n"
                  " SWLI b                       10.20  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  "\n"
                  " PMI  b                        0.00  25.00  0  0 0.250   0.0000   0.00 0.00000 0\n"
                  "\n"
                  " BTW3 d40s243c25m5.b*         40.00  30.00  1 12 1.250 243.5000   5.00 0.98765 1\n"
                  "\n"
                  " BTW  +                       20.00  30.00  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  "\n"
                  " XXX  +                       20.00  30.00  0  0 0.250  81.0000   0.00 1.00000 0\n");
}

// Writing and then reading back gives entries identical byte for byte to the originals. This holds
// because spec zeroes every byte and the written precision keeps values such as 10.25, 5.5 and
// 0.75 exact.
TEST(RampConfigWrite, WhatIsWrittenReadsBackAndMatchesItsRamp)
{
    TempDir dir;
    std::vector<rr_ramp_spec_t> entries = {spec(0, "d10s81c25.b*", 10.25f, 25), spec(1, "p5c30.q*", 0, 30),
                                           spec(17, "+", 5.5f, 30)};
    entries[2].wavelenIndex = 2;
    entries[2].objMag = 20;
    entries[2].fringesPerFrame = 0.75f;
    std::string path = dir.file("rampcfg.txt");
    ASSERT_EQ(rr_write_ramp_config_file(path.c_str(), entries.data(), 3), 0);
    PrintCapture capture;
    Entries back;
    ASSERT_EQ(back.read(path), 0);
    ASSERT_EQ(back.n, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&back.p[i], &entries[i], sizeof(rr_ramp_spec_t)), 0);
        rr_ramp_info_t ramp{};
        // A PMI entry, type 1, is checked against a header of type 7 and accepted; other types are
        // checked against the same number.
        ramp.hdr.rampType = entries[i].rampType == 1 ? 7 : entries[i].rampType;
        ramp.hdr.cameraRate = entries[i].cameraRate;
        ramp.hdr.fringesPerFrame = entries[i].fringesPerFrame;
        ramp.hdr.scanLen = entries[i].scanLen;
        ramp.hdr.rampSlope = entries[i].rampSlope;
        // Ties what the writer emits to the ramp it describes: the entry read back must agree with
        // a header built from the original.
        EXPECT_EQ(rr_check_ramp_spec(&back.p[i], &ramp), 0);
    }
    EXPECT_EQ(capture.text(), "");
}

TEST(RampConfigWrite, FailuresKeepTheOldFile)
{
    TempDir dir;
    // 400 identical rows of about 80 characters each would far exceed the 4096-byte limit set
    // below.
    std::vector<rr_ramp_spec_t> entries(400, spec(0, "d10s81c25.b*", 10.25f, 25));
    std::string path = dir.write("rampcfg.txt", "old");
    // A null array is refused with ERR_INVALID_PARAM, and an unopenable path with
    // ERR_CANT_OPEN_FILE.
    EXPECT_EQ(rr_write_ramp_config_file(path.c_str(), nullptr, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_write_ramp_config_file(dir.file("no/such/dir.txt").c_str(), entries.data(), 1),
              ERR_CANT_OPEN_FILE);
    pm_test::FileSizeLimit limit(4096);
    if (!limit.active())
        GTEST_SKIP() << "this host cannot limit the size of written files";
    // Writes are capped at 4096 bytes, so the large write fails with ERR_CANT_WRITE_FILE, and the
    // file still reads "old" rather than holding a partial table.
    EXPECT_EQ(rr_write_ramp_config_file(path.c_str(), entries.data(), 400), ERR_CANT_WRITE_FILE);
    EXPECT_EQ(pm_test::read_file(path), "old");
}

// Each case changes one field of a matching entry and header pair. A mismatch returns
// ERR_INVALID_PARAM and prints "Error: mismatched" with the field name; agreement returns 0
// silently.
TEST(RampSpecCheck, NamesTheFirstMismatch)
{
    rr_ramp_spec_t entry = spec(0, "a", 10.2f, 25);
    rr_ramp_info_t base{};
    base.hdr.rampType = 0;
    base.hdr.scanLen = 10.2f;
    // Header rate 25.05 still matches the entry's 25, while 25.2 fails, so camera rates 0.05 apart
    // pass and 0.15 apart fail.
    base.hdr.cameraRate = 25.05f;
    base.hdr.fringesPerFrame = 0.25f;
    base.hdr.rampSlope = 81;
    struct Case {
        const char* what;
        void (*change)(rr_ramp_spec_t&, rr_ramp_hdr_t&);
        const char* message;
    };
    // Fringes differing only in the float's last bits, scan lengths 10.21 against 10.2, and slopes
    // 80.9 against 81 all fail. None of these fields is given a tolerance as wide as the camera
    // rate's.
    const Case cases[] = {
        {"agreeing", [](rr_ramp_spec_t&, rr_ramp_hdr_t&) {}, ""},
        {"BTW for SWLI", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.rampType = 17; }, "rampType"},
        {"PMI type 5 for entry type 1",
         [](rr_ramp_spec_t& e, rr_ramp_hdr_t& h) {
             // Entry type 1 against header type 5 passes even with ScanLen 99 against 10.2, so
             // scan length is not compared in that pairing.
             e.rampType = 1;
             h.rampType = 5;
             h.scanLen = 99;
         },
         ""},
        {"PMI type 5 for entry type 5",
         [](rr_ramp_spec_t& e, rr_ramp_hdr_t& h) {
             e.rampType = 5;
             h.rampType = 5;
         },
         ""},
        {"PMI type 5 for entry type 3",
         [](rr_ramp_spec_t& e, rr_ramp_hdr_t& h) {
             // Entry type 3 is refused against header type 5, while types 1 and 5 match it in the
             // cases above.
             e.rampType = 3;
             h.rampType = 5;
         },
         "rampType"},
        {"camera rates 0.15 apart", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.cameraRate = 25.2f; },
         "cameraRate"},
        {"interlace", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.cameraInterlace = 1; }, "cameraInterlace"},
        {"grab skip", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.grabSkip = 1; }, "grabSkip"},
        {"fringes", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.fringesPerFrame = 0.2500001f; },
         "fringesPerFrame"},
        {"scan length", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.scanLen = 10.21f; }, "scanLen"},
        {"slope", [](rr_ramp_spec_t& e, rr_ramp_hdr_t&) { e.rampSlope = 80.9f; }, "rampSlope"},
    };
    PrintCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture.clear();
        rr_ramp_spec_t e = entry;
        rr_ramp_info_t r = base;
        c.change(e, r.hdr);
        std::string m = c.message;
        // The whole printed text is compared in each case, which shows that a mismatch prints
        // exactly one line.
        EXPECT_EQ(rr_check_ramp_spec(&e, &r), m.empty() ? 0 : ERR_INVALID_PARAM);
        EXPECT_EQ(capture.text(), m.empty() ? "" : "Error: mismatched " + m + "\n");
    }
}

// A zeroed record on the heap whose ramp table belongs to the test.
struct Record {
    // calloc leaves ramps null and nRamps 0, the state that yields ERR_NO_RAMP_INFO. The
    // destructor frees only the record, not the table the test points it at.
    sysinfo_t* si = static_cast<sysinfo_t*>(std::calloc(1, sizeof(sysinfo_t)));
    ~Record() { std::free(si); }
};

// The exporter writes the record's ramp table in the writer's format. Header type 17 with
// wavelenSelect 2 becomes "BTW2", a name starting with '+' is written as "+", and header type 4 is
// written as PMI. Each ramp's hide flag fills the last column.
TEST(RampConfigExport, WritesTheRampTable)
{
    TempDir dir;
    rr_ramp_info_t ramps[3] = {};
    std::strcpy(ramps[0].name, "d10s81c25.b*");
    ramps[0].hdr.scanLen = 10.2f;
    ramps[0].hdr.cameraRate = 25;
    ramps[0].hdr.fringesPerFrame = 0.25f;
    ramps[0].hdr.rampSlope = 81;
    ramps[0].hdr.scanCal = 1;
    // Copying ramps[0] gives the BTW ramp the same rate, fringes, slope and ScanCal, so only the
    // fields changed below differ in its row.
    ramps[1] = ramps[0];
    std::strcpy(ramps[1].name, "+d10s81c25.b*");
    ramps[1].hdr.rampType = 17;
    ramps[1].hdr.wavelenSelect = 2;
    ramps[1].hdr.objMag = 10;
    ramps[1].hdr.scanLen = 5;
    ramps[1].hide = 1;
    std::strcpy(ramps[2].name, "p5c30.q77");
    ramps[2].hdr.rampType = 4;
    ramps[2].hdr.cameraRate = 30;
    ramps[2].hdr.fringesPerFrame = 0.25f;

    Record r;
    std::string path = dir.file("export.txt");
    // Each call fails on a single problem: a null record, a missing ramp table, a count of 0, 255
    // or -1, or a null path.
    EXPECT_EQ(rr_export_ramp_config(nullptr, path.c_str()), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(rr_export_ramp_config(r.si, path.c_str()), ERR_NO_RAMP_INFO);
    r.si->ramps = ramps;
    for (int n : {0, 255, -1}) {
        r.si->nRamps = n;
        EXPECT_EQ(rr_export_ramp_config(r.si, path.c_str()), ERR_INVALID_RAMP_INDEX);
    }
    r.si->nRamps = 3;
    EXPECT_EQ(rr_export_ramp_config(r.si, nullptr), ERR_INVALID_PARAM);
    // With three ramps and a path, the export succeeds and puts each ramp in its own run after the
    // head.
    ASSERT_EQ(rr_export_ramp_config(r.si, path.c_str()), 0);
    EXPECT_EQ(pm_test::read_file(path),
              written_head +
                  "\n"
                  " SWLI d10s81c25.b*            10.20  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  "\n"
                  " BTW2 +                        5.00  25.00  0  0 0.250  81.0000  10.00 1.00000 1\n"
                  "\n"
                  " PMI  p5c30.q77                0.00  30.00  0  0 0.250   0.0000   0.00 0.00000 0\n");
}

} // namespace
