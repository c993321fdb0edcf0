// The ramp table's set-up from a ramps directory of files built here byte by
// byte (or a configuration file naming them), the file checks, and the
// timing derived for each ramp.
#include "instrument/ramp/ramp_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/directories.h"
#include "base/errors.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "tests/can/can_node_fixture.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/ramp_fixture.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

using pm_test::pmi_file;
using pm_test::ramp_file_t;

// A ramps directory named by HV_RAMPS_DIR for the life of the object.
struct RampsDir {
    // Declared before env, so the directory exists before its path goes into HV_RAMPS_DIR; members
    // are destroyed in reverse order, so the variable is restored before the directory is removed.
    pm_test::TempDir dir;
    pm_test::ScopedEnv env{"HV_RAMPS_DIR", dir.path().string()};
    // Members are built before the constructor body runs, so this call sees HV_RAMPS_DIR already
    // set. The destructor body runs before the members are torn down, so the call there also
    // happens while the variable still names this directory.
    RampsDir() { u_forget_directories(); }
    ~RampsDir() { u_forget_directories(); }
    // Writes the byte image of f under name; the bad-header test writes bad.b12345 through this
    // once per case.
    void add(const std::string& name, const ramp_file_t& f) const { dir.write(name, f.image()); }
    std::string path() const { return dir.path().string(); }
};

// The summary that closes a successful set-up.
std::string summary(int total, int loaded, int derived, int swli, int btw, int pmi)
{
    // Each count is printed at width 3 after two spaces, so summary(3, 3, 0, 2, 0, 1) yields lines
    // such as "    3 Total" and "    0 Derived", well inside 256 bytes.
    char text[256];
    std::snprintf(
        text, sizeof text,
        "Ramp data sets:\n  %3d Total\n  %3d Loaded\n  %3d Derived\n  %3d SWLI\n  %3d BTW\n  %3d PMI\n",
        total, loaded, derived, swli, btw, pmi);
    return text;
}

// A rising line from 0x4000 by step per sample crosses 0x8000 here.
double crossing_index(int step) { return 16384.0 / step; }

// Gives each test a fresh record and its own ramps directory. The PIFOC serial 12345 and
// instrument serial 77 match the .b12345 and .q77 suffixes of the files the tests write.
class RampTable : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Resets the record before the fields below are set; the refused-records test calls SetUp
        // again after a free, so each case starts from this state.
        sys_start_record(&si);
        // With this flag cleared the set-up refuses the record with ERR_SYS_INFO_NOT_AVAIL.
        si.acqInfo.acqInitDone = 1;
        si.systemType = SYS_TYPE_RELLONYQKL;
        si.instrBdType = INSTR_BD_PARDO;
        si.serialNumber = 77;
        pifoc.serial = 12345;
        // Points at the fixture's own pifoc member; with it null this system type is refused with
        // ERR_WRONG_SYSTEM_TYPE.
        si.pifocInfo = &pifoc;
    }
    // Releases the table a test built; it runs before the members are destroyed, so pifoc is still
    // alive.
    void TearDown() override { rr_free_ramp_info(&si); }

    // Collects names in table order, which is either the sort order or the configuration file's
    // order, for comparison with an expected list.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < si.nRamps; ++i)
            out.emplace_back(si.ramps[i].name);
        return out;
    }

    // Members are built in this order, so HV_RAMPS_DIR is set and output capture has started
    // before si exists. Because destruction runs in reverse, si goes first.
    RampsDir ramps;
    pm_test::PrintCapture print;
    pifoc_info_t pifoc{};
    sysinfo_t si{};
};

TEST_F(RampTable, DirectoryScanReadsTheScannersFilesInListingOrderAndSortsThem)
{
    // The samples rise from 0x4000 by 768 each and pass 0x8000 after 16384 / 768, about 21.3
    // samples, well within 60.
    ramp_file_t swli;
    swli.nPoints = 60;
    swli.step = 768;
    ramps.add("d10s81c25.b12345", swli);
    // This copy names serial 999, so the set-up warns and rewrites it to 12345. Its
    // fringesPerFrame of 0 is filled from slope 243.
    ramp_file_t other = swli;
    other.pztID = 999;
    other.scanLen = 30;
    other.rampSlope = 243;
    other.fringesPerFrame = 0;
    ramps.add("e.b12345", other);
    ramp_file_t pmi = pmi_file(5);
    pmi.fringesPerFrame = 0;
    pmi.nPoints = 100;
    ramps.add("p5c30.q77", pmi);
    ramp_file_t bad = swli;
    // This points one past the 60 samples, so the file is reported with an invalid trigEndAddr and
    // left out.
    bad.trigEndAddr = 61;
    ramps.add("bad.b12345", bad);
    // This is not a ramp image: the read fails with ERR_NOT_A_RAMP_FILE and the scan goes on to
    // the next file.
    ramps.dir.write("junk.b12345", "not a ramp");
    // Not taken: hidden, a suffix after the digits, another scanner's serial.
    ramps.add(".d10.b12345", swli);
    ramps.add("x.b12345a", swli);
    ramps.add("d20s81c25.b999", swli);
    // No file of this name is written, so the set-up reports it cannot be accessed and scans the
    // whole directory instead.
    si.rampConfigFile = "rampcfg.txt";

    // Messages come in listing order (bad, d10…, e, junk, p5…), alphabetical here. The summary
    // counts only the three files that loaded: two SWLI ramps and one PMI ramp.
    ASSERT_EQ(rr_get_ramp_info(&si), 0) << print.text();
    EXPECT_EQ(print.text(), "Ramp directory: " + ramps.path() +
                                "\n"
                                "Cannot access ramp config file \"rampcfg.txt\"\n"
                                "Checking all files in ramp directory\n"
                                "Error: ramp data file \"bad.b12345\" has an invalid trigEndAddr\n"
                                "Loaded ramp file \"d10s81c25.b12345\"\n"
                                "Warning: ramp data file \"e.b12345\" was generated for a different PIFOC\n"
                                "Changing ramp S/N from 999 to 12345\n"
                                "Loaded ramp file \"e.b12345\"\n"
                                "Error reading ramp data file \"junk.b12345\": ERR_NOT_A_RAMP_FILE\n"
                                "Loaded ramp file \"p5c30.q77\"\n" +
                                summary(3, 3, 0, 2, 0, 1));
    // Sorted by ascending sortKey. p5c30.q77 has 0.05, d10s81c25 has 10.2 − 64 × 81 / 1000 =
    // 5.016, and e has 30 − 64 × 243 / 1000 = 14.448.
    EXPECT_EQ(names(), (std::vector<std::string>{"p5c30.q77", "d10s81c25.b12345", "e.b12345"}));
    EXPECT_EQ(si.nPmiRamps, 1);
    // Zero marks a table taken from a directory scan; the configuration test sees 1.
    EXPECT_EQ(si.rampCfgOrder, 0);
    // After a directory scan on this board, neither end of the slot map holds a ramp.
    EXPECT_EQ(si.rampSlot[0], RR_NO_SLOT);
    EXPECT_EQ(si.rampSlot[255], RR_NO_SLOT);

    const rr_ramp_info_t& p = si.ramps[0];
    // Ramp IDs follow load order, not table order: d10 loaded first and is 1, e is 2, and p5c30,
    // loaded third, is 3.
    EXPECT_EQ(p.hdr.rampID, 3);
    EXPECT_EQ(p.gain, 2048);
    // The file held 0, so the set-up filled in 0.25.
    EXPECT_FLOAT_EQ(p.hdr.fringesPerFrame, 0.25f);
    EXPECT_DOUBLE_EQ(p.sortKey, 0.05);
    EXPECT_EQ(p.nFrames, 50);
    EXPECT_EQ(p.slot, RR_NO_SLOT);

    // 2 kHz on the serial boards; the line crosses the offset between samples.
    const rr_ramp_info_t& d = si.ramps[1];
    EXPECT_EQ(d.hdr.rampID, 1);
    // 10.2 − 5.184 = 5.016; the tolerance allows for single-precision header fields.
    EXPECT_NEAR(d.sortKey, 10.2 - 64 * 81 / 1000.0, 1e-5);
    EXPECT_EQ(d.nFrames, 30);
    // 16384 / 768 ≈ 21.33 samples, at 2000 samples a second, is about 10.67 ms.
    EXPECT_NEAR(d.timeTilOffsetCrossing, crossing_index(768) / 2000, 1e-9);
    EXPECT_EQ(d.direction, 2);
    // 0.010667 s × 81 × 25 / 1000 = 0.0216, negative here, where direction is 2.
    EXPECT_NEAR(d.offsetCrossingDist, -crossing_index(768) / 2000 * 81 * 25 / 1000, 1e-9);
    ASSERT_NE(d.samples, nullptr);
    // The second sample is one step above the start 0x4000, as the file was written.
    EXPECT_EQ(d.samples[1], 0x4000 + 768);

    const rr_ramp_info_t& e = si.ramps[2];
    EXPECT_EQ(e.hdr.rampID, 2);
    // The serial was rewritten from 999 to the PIFOC's 12345, matching the printed warning.
    EXPECT_EQ(e.hdr.pztID, 12345);
    // 243 is three times 81, and the filled value is three times the 0.25 that slope 81 gives.
    EXPECT_FLOAT_EQ(e.hdr.fringesPerFrame, 0.75f);
    // 30 − 15.552 = 14.448 is the largest key, which is why e sorts last.
    EXPECT_NEAR(e.sortKey, 30 - 64 * 243 / 1000.0, 1e-5);
}

TEST_F(RampTable, ConfigurationFileKeepsItsOrderAndReportsEachBadEntry)
{
    ramp_file_t swli;
    swli.nPoints = 60;
    swli.step = 768;
    ramps.add("d10s81c25.b12345", swli);
    ramp_file_t pmi = pmi_file(5);
    ramps.add("p5c30.q77", pmi);
    ramp_file_t flat;
    // With no step the samples never leave their start, so this ramp never crosses the offset.
    flat.step = 0;
    ramps.add("flat.b12345", flat);
    // "+" derives from the ramp loaded just before; a trailing 1 sets hide. The first "+" has
    // nothing before it. The "+" after missing.b* follows a failed entry. The second d10 line
    // gives camera rate 30 against the file's 25. flat.b* never crosses, so the last "+" has
    // nothing to derive from.
    ramps.dir.write("rampcfg.txt", "SWLI + 5 25 0 0 0.25 81 0 1.0\n"
                                   "SWLI d10s81c25.b* 10.2 25 0 0 0.25 81 0 1.0 1\n"
                                   "SWLI + 5.1 25 0 0 0.25 81 0 1.0\n"
                                   "PMI p5c30.q* 0 25 0 0 0.25 0 0 0\n"
                                   "SWLI missing.b* 10 25 0 0 0.25 81 0 1.0\n"
                                   "SWLI + 5 25 0 0 0.25 81 0 1.0\n"
                                   "SWLI extprofile3.bp 10 25 0 0 0.25 81 0 1.0\n"
                                   "SWLI d10s81c25.b* 10.2 30 0 0 0.25 81 0 1.0\n"
                                   "SWLI flat.b* 10.2 25 0 0 0.25 81 0 1.0\n"
                                   "SWLI + 5 25 0 0 0.25 81 0 1.0\n");
    si.rampConfigFile = "rampcfg.txt";

    // Bad entries are reported one by one, yet the set-up still succeeds. The summary's total of 3
    // is two loaded files plus one derived ramp.
    ASSERT_EQ(rr_get_ramp_info(&si), 0) << print.text();
    EXPECT_EQ(print.text(),
              "Ramp directory: " + ramps.path() +
                  "\n"
                  "Reading ramp config file \"rampcfg.txt\"\n"
                  "Ramp config error: no loaded ramp data from which to derive config ramp 1\n"
                  "Loaded ramp file \"d10s81c25.b12345\"\n"
                  "Loaded ramp file \"p5c30.q77\"\n"
                  "Ramp config error reading ramp data file \"missing.b12345\": ERR_CANT_OPEN_FILE\n"
                  "Ramp config error: no loaded ramp data from which to derive config ramp 6\n"
                  "Ramp config error: ramp 6 \"extprofile3.bp\" is invalid for this instrument\n"
                  "Error: mismatched cameraRate\n"
                  "Ramp config error: values not consistent with ramp data file \"d10s81c25.b12345\"\n"
                  "rr_calc_time_til_offset_crossing failed: ERR_CORRUPT_RAMP_FILE\n"
                  "Ramp \"flat.b*\" left out\n"
                  "Ramp config error: no loaded ramp data from which to derive config ramp 10\n" +
                  summary(3, 2, 1, 2, 0, 1));
    // Configuration order is kept, with no sort. The derived ramp takes its source's name with a
    // leading "+". Names with "*" stay as written, while the file actually read carries the serial
    // suffix.
    EXPECT_EQ(names(), (std::vector<std::string>{"d10s81c25.b*", "+d10s81c25.b*", "p5c30.q*"}));
    // 1 marks a table in configuration order.
    EXPECT_EQ(si.rampCfgOrder, 1);
    for (int i = 0; i < si.nRamps; ++i) {
        SCOPED_TRACE(i);
        // Here IDs follow table position, 1 to 3.
        EXPECT_EQ(si.ramps[i].hdr.rampID, i + 1);
        // Only the first entry carried the trailing 1.
        EXPECT_EQ(si.ramps[i].hide, i == 0 ? 1 : 0);
    }
    // The derived ramp takes the scan length 5.1 from its own line.
    EXPECT_FLOAT_EQ(si.ramps[1].hdr.scanLen, 5.1f);
    // The derived ramp holds its own sample block rather than its source's pointer.
    EXPECT_NE(si.ramps[1].samples, si.ramps[0].samples);
}

TEST_F(RampTable, ExternalProfilesOfAPiScannerKeepTheirStoredSlot)
{
    can_info_t info{};
    si.canInfo = &info;
    // A CAN board with a type-1 PIFOC accepts external profile names, unlike the Pardo board in
    // the previous test.
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = SYS_TYPE_TH41;
    pifoc.pifocType = 1;
    // The second entry asks for index 16, above the limit of 15, so only the first entry is kept.
    ramps.dir.write("rampcfg.txt", "SWLI extprofile3.bp 20 25 0 0 0.25 81 0 1.0 1\n"
                                   "BTW extprofile16.bn 20 25 0 0 0.25 81 5 1.0\n");
    si.rampConfigFile = "rampcfg.txt";

    ASSERT_EQ(rr_get_ramp_info(&si), 0) << print.text();
    EXPECT_NE(print.text().find("Loaded ramp file \"extprofile3.bp\"\n"
                                "Ramp config error: ramp 1: External profile ramp index 16 is greater than "
                                "maximum 15\n"),
              std::string::npos)
        << print.text();
    ASSERT_EQ(si.nRamps, 1);
    const rr_ramp_info_t& r = si.ramps[0];
    // The slot is the index in the name, 3, and the ramp ID equals it.
    EXPECT_EQ(r.slot, 3);
    EXPECT_EQ(r.hdr.rampID, 3);
    EXPECT_EQ(r.hide, 1);
    // An external profile carries no samples; its timing comes from the header alone.
    EXPECT_EQ(r.samples, nullptr);
    // Half the scan length, 10, over slope 81 / 1000 and camera rate 25: 10 / 0.081 / 25 ≈ 4.94.
    EXPECT_NEAR(r.timeTilOffsetCrossing, 10 / 0.081 / 25, 1e-9);
    // TH41 scans up: rampDir 1 keeps the direction.
    EXPECT_EQ(r.direction, 1);
}

TEST(RampExtProfile, NameIndexSlopeAndLimit)
{
    struct Case {
        const char* name;
        int type;
        float slope;
        const char* message; // null: accepted
        int rampDir;
    };
    // Of these cases only two pass. Both match extprofile<N>.<two letters> with N from 1 to 15,
    // type 0 or 17, and a nonzero slope. Every refusal prints its own message.
    const Case cases[] = {
        {"extprofile3.bp", 0, 81, nullptr, 1},
        {"extprofile15.un", 17, 81, nullptr, 0},
        {"extprofile3.b", 0, 81, "Invalid external profile ramp name extprofile3.b", 0},
        {"extprofile3", 0, 81, "Invalid external profile ramp name extprofile3", 0},
        {"myextprofile3.bp", 0, 81, "Invalid external profile ramp name myextprofile3.bp", 0},
        {"extprofile0.bp", 0, 81, "Invalid external profile ramp index in extprofile0.bp", 0},
        {"extprofile.bp", 0, 81, "Invalid external profile ramp index in extprofile.bp", 0},
        {"extprofile3.bp", 0, 0, "External profile ramp extprofile3.bp needs a SWLI or BTW scan slope", 0},
        {"extprofile3.bp", 1, 81, "External profile ramp extprofile3.bp needs a SWLI or BTW scan slope", 0},
        {"extprofile16.bp", 0, 81, "External profile ramp index 16 is greater than maximum 15", 0},
    };
    pifoc_info_t pifoc{};
    pifoc.pifocType = 1;
    can_info_t info{};
    sysinfo_t si{};
    // A CAN board with a type-1 PIFOC, as in the fixture test above; no ramps directory is
    // involved.
    si.instrBdType = INSTR_BD_CAN;
    si.pifocInfo = &pifoc;
    si.canInfo = &info;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rr_ramp_spec_t e{};
        // snprintf bounds the copy to fileName and terminates it.
        std::snprintf(e.fileName, sizeof e.fileName, "%s", c.name);
        e.rampType = c.type;
        e.rampSlope = c.slope;
        e.scanLen = 20;
        e.cameraRate = 30;
        e.hide = 1;
        rr_ramp_info_t r{};
        // Preset so the check below can show that a refused name leaves the slot untouched.
        r.slot = RR_NO_SLOT;
        char message[RR_MESSAGE_MAX] = "";
        const bool ok = rr_load_extprofile_ramp(&si, &e, &r, message);
        EXPECT_EQ(ok, c.message == nullptr);
        if (!ok) {
            EXPECT_STREQ(message, c.message);
            EXPECT_EQ(r.slot, RR_NO_SLOT);
            continue;
        }
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.hdr.rampDir, c.rampDir);
        // The polarity is the character after the dot: 'b' for extprofile3.bp, 'u' for
        // extprofile15.un.
        EXPECT_EQ(r.hdr.polar, c.name[std::string(c.name).find('.') + 1]);
        // Scan length 20 × 1000 over slope 81 is 246.9, rounded up to 247.
        EXPECT_EQ(r.hdr.nBuckets, 247);  // ceil(20000 / 81)
        // 247 / 30 × 5000 = 41166.7, truncated to 41166.
        EXPECT_EQ(r.hdr.nPoints, 41166); // 247 / 30 * 5000
        EXPECT_EQ(r.hdr.offset, 0x8000);
        EXPECT_EQ(r.hdr.instrBdType, INSTR_BD_CAN);
        // The ramp ID equals the slot taken from the name.
        EXPECT_EQ(r.hdr.rampID, r.slot);
        EXPECT_EQ(r.hide, 1);
    }
}

TEST(RampCompat, BoardScannerAndSerial)
{
    struct Case {
        // board is the instrument's board and made_for is the header's board. id is the header
        // serial. pifoc and pzt are the instrument's serials, with -1 for none.
        int board, made_for, type, id, pifoc, pzt;
        err_code_t err;
        const char* printed;
        int id_after;
    };
    // A CAN board takes a YQKL file but not a KLV one, and a KLV board takes only a KLV file. For
    // types 0 and 17 the serial is compared with the PIFOC's, for type 5 with the PZT's. A
    // mismatch only warns and rewrites pztID.
    const Case cases[] = {
        {INSTR_BD_CAN, INSTR_BD_YQKL, 0, 12345, 12345, 77, 0, "", 12345},
        {INSTR_BD_CAN, INSTR_BD_KLV, 0, 12345, 12345, 77, ERR_WRONG_INSTR_BOARD,
         "Error: ramp data file f is not compatible with this instrument\n", 12345},
        {INSTR_BD_KLV, INSTR_BD_KLV, 1, 77, 12345, 77, 0, "", 77},
        {INSTR_BD_KLV, INSTR_BD_YQKL, 1, 77, 12345, 77, ERR_WRONG_INSTR_BOARD,
         "Error: ramp data file f is not compatible with this instrument\n", 77},
        {INSTR_BD_YQKL, 0, 16, 77, 12345, 77, ERR_CORRUPT_RAMP_FILE,
         "Error: ramp data file \"f\" is of unknown type 16\n", 77},
        {INSTR_BD_YQKL, 0, 3, 77, 12345, -1, ERR_INVALID_PARAM,
         "Error: ramp data file \"f\" can only be used with a PZT\n", 77},
        {INSTR_BD_YQKL, 0, 17, 1, -1, 77, ERR_INVALID_PARAM,
         "Error: ramp data file \"f\" can only be used with a PIFOC\n", 1},
        {INSTR_BD_YQKL, 0, 0, 999, 12345, 77, 0,
         "Warning: ramp data file \"f\" was generated for a different PIFOC\nChanging ramp S/N from 999 to "
         "12345\n",
         12345},
        {INSTR_BD_YQKL, 0, 5, 9, 12345, 77, 0,
         "Warning: ramp data file \"f\" was generated for a different PZT\nChanging ramp S/N from 9 to 77\n",
         77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.board << "/" << c.made_for << " type " << c.type);
        pm_test::PrintCapture print;
        rr_ramp_hdr_t h{};
        h.instrBdType = c.made_for;
        h.rampType = c.type;
        h.pztID = c.id;
        h.nBuckets = 20; // a PMI ramp past 13 buckets takes any fringes value
        h.fringesPerFrame = 0.25f;
        // The file name is quoted in the type and serial messages but bare in the board message.
        EXPECT_EQ(rr_check_ramp_compat(&h, "f", c.board, c.pifoc, c.pzt), c.err);
        EXPECT_EQ(print.text(), c.printed);
        // Only a serial mismatch changes pztID; every refused file keeps its own.
        EXPECT_EQ(h.pztID, c.id_after);
    }
}

TEST(RampFringes, DefaultsAndValidValues)
{
    struct Case {
        int type, buckets;
        float slope, fringes;
        float after; // -1: refused
    };
    // For type 1 an unset value is filled by bucket count: 5 gives 0.25, 11 gives 0.125, and 6
    // gets none. For scan types, slopes 81, 243, 405 and 567 give 0.25, 0.75, 1.25 and 1.75, while
    // 82 is refused. With slope 81, 2.75 and -0.25 pass, but 0.5 and 0.3 do not.
    const Case cases[] = {
        {1, 5, 0, 0, 0.25f},      {1, 7, 0, 0.25f, 0.25f}, {1, 6, 0, 0, -1},       {1, 11, 0, 0, 0.125f},
        {1, 13, 0, 0.25f, -1},    {1, 5, 0, 0.125f, -1},   {1, 14, 0, 3.3f, 3.3f}, {0, 0, 81, 0, 0.25f},
        {17, 0, 243, 0, 0.75f},   {0, 0, 405, 0, 1.25f},   {0, 0, 567, 0, 1.75f},  {0, 0, 82, 0, -1},
        {0, 0, 81, 2.75f, 2.75f}, {0, 0, 81, 0.5f, -1},    {0, 0, 81, 0.3f, -1},   {0, 0, 81, -0.25f, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " buckets " << c.buckets << " slope "
                                        << c.slope << " fpf " << c.fringes);
        pm_test::PrintCapture print;
        rr_ramp_hdr_t h{};
        h.rampType = c.type;
        h.nBuckets = c.buckets;
        h.rampSlope = c.slope;
        h.fringesPerFrame = c.fringes;
        const err_code_t err = rr_check_fringes_per_frame(&h, "r");
        // On refusal the message prints the value with %g, and the header keeps the refused value.
        if (c.after == -1) {
            EXPECT_EQ(err, ERR_INVALID_PARAM);
            char text[128];
            std::snprintf(text, sizeof text, "Error: invalid fringesPerFrame %g in ramp data file \"r\"\n",
                          double{c.fringes});
            EXPECT_EQ(print.text(), text);
            EXPECT_EQ(h.fringesPerFrame, c.fringes);
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(h.fringesPerFrame, c.after);
        }
    }
}

TEST(RampDirection, SystemPolarityAndRampDirection)
{
    struct Case {
        int type, polarity, rampDir, direction;
    };
    // RELLONYQ turns rampDir 1 into 2 at polarity 0 but into 1 at polarity −1, and rampDir 0 into
    // 2 at −1: for that system polarity −1 reverses the direction.
    const Case cases[] = {
        {SYS_TYPE_TH41, 0, 1, 1},        {SYS_TYPE_TH52S, 1, 0, 2},     {SYS_TYPE_TH51, -1, 1, 2},
        {SYS_TYPE_TH42S, -1, 0, 1},      {SYS_TYPE_RELLONYQ, 0, 1, 2},  {SYS_TYPE_RELLONYQ, -1, 1, 1},
        {SYS_TYPE_RELLONDELTA, 1, 0, 1}, {SYS_TYPE_RELLONYQ, -1, 0, 2},
    };
    // One record serves every case; each case overwrites both fields it sets.
    sysinfo_t si{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.polarity << " " << c.rampDir);
        si.systemType = c.type;
        si.pifocPolarity = c.polarity;
        EXPECT_EQ(rr_get_ramp_direction(&si, c.rampDir), c.direction);
    }
}

TEST(RampTiming, OffsetCrossingFromTheSamples)
{
    struct Case {
        const char* what;
        std::vector<std::uint16_t> samples;
        int start, end, rampDir;
        err_code_t err;
        double time;
    };
    // At 1 kHz and 10 frames a second a frame lasts 100 samples.
    const Case cases[] = {
        {"rising, between samples", {0x7000, 0x7800, 0x7C00, 0x8400, 0x9000}, 0, 5, 1, 0, 2.5 / 1000},
        {"falling", {0x9000, 0x8800, 0x7800}, 0, 3, 0, 0, 1.5 / 1000},
        {"trigger in frame 1", std::vector<std::uint16_t>(150, 0x7000), 0, 0, 1, ERR_CORRUPT_RAMP_FILE, 0},
        {"already at the level", {0x8000, 0x9000}, 0, 2, 1, 0, 0},
        {"never reaches it", {0x7000, 0x7800}, 0, 2, 1, ERR_CORRUPT_RAMP_FILE, 0},
    };
    // In the rising case 0x8000 lies halfway between 0x7C00 at index 2 and 0x8400 at index 3,
    // giving 2.5 samples, or 2.5 ms at 1 kHz. The falling case crosses halfway between indexes 1
    // and 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rr_ramp_info_t r{};
        // The copy lets r point at writable samples while the case table stays const.
        std::vector<std::uint16_t> s = c.samples;
        r.samples = s.data();
        r.hdr.nPoints = static_cast<std::int32_t>(s.size());
        r.hdr.trigStartAddr = c.start;
        r.hdr.trigEndAddr = c.end;
        r.hdr.offset = 0x8000;
        r.hdr.rampDir = c.rampDir;
        // Ten frames a second at the 1 kHz rate gives the 100-sample frame named above.
        r.hdr.cameraRate = 10;
        EXPECT_EQ(rr_calc_time_til_offset_crossing(&r, 1.0), c.err);
        if (c.err == 0) {
            EXPECT_NEAR(r.timeTilOffsetCrossing, c.time, 1e-12);
        }
    }
    // The first whole frame after the trigger start counts as time 0.
    std::vector<std::uint16_t> late(300, 0x7000);
    // Sample 249 is 0x7000 and sample 250 is 0x9000, so the crossing is interpolated at 249.5.
    late[250] = 0x9000;
    rr_ramp_info_t r{};
    r.samples = late.data();
    r.hdr.nPoints = 300;
    // With 100-sample frames, a trigger at 150 falls mid-frame. The first whole frame starts at
    // sample 200, 0.2 s, which is subtracted: 0.2495 − 0.2 = 0.0495 s.
    r.hdr.trigStartAddr = 150;
    r.hdr.trigEndAddr = 300;
    r.hdr.offset = 0x8000;
    r.hdr.rampDir = 1;
    r.hdr.cameraRate = 10;
    ASSERT_EQ(rr_calc_time_til_offset_crossing(&r, 1.0), 0);
    EXPECT_NEAR(r.timeTilOffsetCrossing, 249.5 / 1000 - 0.2, 1e-12);
    double distance = 0;
    r.hdr.rampSlope = 81;
    ASSERT_EQ(rr_get_offset_crossing_distance(&r, &distance), 0);
    // 0.0495 × 81 × 10 / 1000 ≈ 0.0401, positive with rampDir 1.
    EXPECT_NEAR(distance, r.timeTilOffsetCrossing * 81 * 10 / 1000, 1e-12);

    r.hdr.scanLen = 20;
    // The result does not use the samples' crossing: half of scanLen 20 over 0.081 and camera rate
    // 10 is about 12.35.
    ASSERT_EQ(rr_calc_time_til_offset_crossing_pi(&r, 0), 0);
    EXPECT_NEAR(r.timeTilOffsetCrossing, 10 / 0.081 / 10, 1e-9);

    // rampType 1 is refused by all three calls.
    r.hdr.rampType = 1;
    EXPECT_EQ(rr_calc_time_til_offset_crossing(&r, 1.0), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_calc_time_til_offset_crossing_pi(&r, 0), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_get_offset_crossing_distance(&r, &distance), ERR_INVALID_PARAM);
    // With the samples gone, the call reports ERR_NO_RAMP_INFO although rampType is still 1, so
    // missing samples are caught before the type.
    r.samples = nullptr;
    EXPECT_EQ(rr_calc_time_til_offset_crossing(&r, 1.0), ERR_NO_RAMP_INFO);
    // A null record gives the same code to both header-based calls.
    EXPECT_EQ(rr_calc_time_til_offset_crossing_pi(nullptr, 0), ERR_NO_RAMP_INFO);
    EXPECT_EQ(rr_get_offset_crossing_distance(nullptr, &distance), ERR_NO_RAMP_INFO);
}

TEST(RampTypes, NamesAndOrder)
{
    // 0 is SWLI, 1 to 5 and 11 to 15 are PMI, 17 is BTW, 19 is FR; other values and negatives read
    // "?".
    const char* expected[] = {"SWLI", "PMI", "PMI", "PMI", "PMI", "PMI", "?",   "?", "?",  "?", "?",
                              "PMI",  "PMI", "PMI", "PMI", "PMI", "?",   "BTW", "?", "FR", "?", "?"};
    for (int t = -1; t < 21; ++t) {
        SCOPED_TRACE(t);
        EXPECT_STREQ(rr_ramp_type_name(t), t < 0 ? "?" : expected[t]);
    }
    rr_ramp_info_t a{};
    rr_ramp_info_t b{};
    // The keys are 5.016 and 10.032; the comparison returns −1, 1 or 0 by key order.
    a.sortKey = 10.2 - 5.184;
    b.sortKey = 20.4 - 10.368;
    EXPECT_EQ(rr_compare_ramps(&a, &b), -1);
    EXPECT_EQ(rr_compare_ramps(&b, &a), 1);
    EXPECT_EQ(rr_compare_ramps(&a, &a), 0);
}

TEST_F(RampTable, RefusedRecordsAndEmptyDirectories)
{
    struct Case {
        const char* what;
        std::function<void(sysinfo_t&)> change;
        err_code_t err;
        const char* printed;
        bool table_kept;
    };
    const Case cases[] = {
        {"not set up", [](sysinfo_t& s) { s.acqInfo.acqInitDone = 0; }, ERR_SYS_INFO_NOT_AVAIL,
         "rr_get_ramp_info: ERR_SYS_INFO_NOT_AVAIL\n", true},
        {"PIFOC system without its description", [](sysinfo_t& s) { s.pifocInfo = nullptr; },
         ERR_WRONG_SYSTEM_TYPE, "rr_get_ramp_info: ERR_WRONG_SYSTEM_TYPE\n", true},
        {"no usable file", [](sysinfo_t&) {}, ERR_NO_RAMP_INFO,
         "Checking all files in ramp directory\nNo usable ramp data\nrr_get_ramp_info: ERR_NO_RAMP_INFO\n",
         false},
    };
    // This file is not a ramp; with it alone the scan finds no usable ramp data.
    ramps.dir.write("other.txt", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a freed record that SetUp refills and install_table gives a
        // one-ramp table, so the case shows whether a refusal keeps that table.
        rr_free_ramp_info(&si);
        SetUp();
        pm_test::install_table(&si, {pm_test::table_ramp(0, 1)});
        c.change(si);
        print.clear();
        EXPECT_EQ(rr_get_ramp_info(&si), c.err);
        const std::string text = print.text();
        const std::string printed = c.printed;
        // Only the end of the output is compared; min keeps substr in range when the output is
        // shorter than the expected text.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), printed.size())), printed) << text;
        // A refused record keeps its table; a set-up that finds nothing has
        // released the old one.
        EXPECT_EQ(si.ramps != nullptr, c.table_kept);
        EXPECT_EQ(si.nRamps, c.table_kept ? 1 : 0);
    }
    // A null record reports the same code as one not set up.
    EXPECT_EQ(rr_get_ramp_info(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

// One bad file is reported and left out; the good ones make the table.
TEST_F(RampTable, BadHeaderValuesAndLongNamesAreLeftOut)
{
    auto invalid = [](const char* field) {
        return std::string("Error: ramp data file \"bad.b12345\" has an invalid ") + field + "\n";
    };
    struct Case {
        const char* what;
        std::function<void(ramp_file_t&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"trigger start past the samples", [](ramp_file_t& f) { f.trigStartAddr = 101; },
         invalid("trigStartAddr")},
        {"negative trigger start", [](ramp_file_t& f) { f.trigStartAddr = -1; }, invalid("trigStartAddr")},
        {"trigger end before start",
         [](ramp_file_t& f) {
             f.trigStartAddr = 5;
             f.trigEndAddr = 4;
         },
         invalid("trigEndAddr")},
        {"no clock", [](ramp_file_t& f) { f.sampleClkFreq = 0; }, invalid("sampleClkFreq")},
        {"no camera rate", [](ramp_file_t& f) { f.cameraRate = 0; }, invalid("cameraRate")},
        {"updateRate with no divisor", [](ramp_file_t& f) { f.updateRate = 65536; }, invalid("updateRate")},
        {"scan length not a number", [](ramp_file_t& f) { f.scanLen = std::nanf(""); }, invalid("scanLen")},
        {"infinite slope", [](ramp_file_t& f) { f.rampSlope = INFINITY; }, invalid("rampSlope")},
        {"samples that never reach the offset", [](ramp_file_t& f) { f.step = 0; },
         "rr_calc_time_til_offset_crossing failed: ERR_CORRUPT_RAMP_FILE\nRamp \"bad.b12345\" left out\n"},
    };
    // The long name is 75 + 7 = 82 characters, over 80. Each run therefore sees one good ramp and
    // one ignored name besides the bad file.
    ramp_file_t good;
    ramps.add("good.b12345", good);
    const std::string long_name = std::string(75, 'n') + ".b12345";
    ramps.add(long_name, good);
    // The previous case's table is still in si; this call replaces it, as names() then sees only
    // good.b12345.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ramp_file_t f;
        c.change(f);
        // Writes this case's faulty header over the previous one.
        ramps.add("bad.b12345", f);
        print.clear();
        ASSERT_EQ(rr_get_ramp_info(&si), 0) << print.text();
        EXPECT_NE(print.text().find(c.message), std::string::npos) << print.text();
        EXPECT_NE(
            print.text().find("Ramp name \"" + long_name + "\" is longer than 80 characters, ignored\n"),
            std::string::npos);
        EXPECT_EQ(print.text().find("Loaded ramp file \"bad.b12345\""), std::string::npos);
        EXPECT_EQ(names(), std::vector<std::string>{"good.b12345"});
        // One file loaded, and it is a SWLI ramp.
        EXPECT_NE(print.text().find(summary(1, 1, 0, 1, 0, 0)), std::string::npos) << print.text();
    }
}

TEST_F(RampTable, EachFailedAllocationEndsCleanly)
{
    ramps.add("a.b12345", ramp_file_t{});
    ramps.add("p.q77", pmi_file(5));
    // Each round moves the failing allocation later, until a run keeps both ramps; the limit of
    // 100 stops a loop that never gets there.
    for (long budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        ASSERT_LT(budget, 100);
        pm_test::CountingAllocator counting;
        counting.fail_after(budget);
        const err_code_t err = rr_get_ramp_info(&si);
        if (err == 0) {
            // A file whose samples could not be had is left out.
            const int n = si.nRamps;
            rr_free_ramp_info(&si);
            // After the free, no block the set-up allocated is left behind.
            EXPECT_EQ(counting.live_blocks(), 0);
            if (n == 2)
                break;
            // A success short of two ramps must have dropped exactly one file.
            EXPECT_EQ(n, 1);
            continue;
        }
        // Without the listing or the table the set-up gives up.
        EXPECT_TRUE(err == ERR_NO_MEM || err == ERR_NO_RAMP_INFO) << err_name(err);
        // The test frees nothing on this path, so the set-up must have released its own blocks and
        // left no table.
        EXPECT_EQ(si.nRamps, 0);
        EXPECT_EQ(counting.live_blocks(), 0);
    }
}

// The slot step against the simulated serial board.
class RampTableOnBoard : public pm_test::BoardOnLine {
  protected:
    // Opens the simulated board and fills the record. It then drains the requests sent so far, so
    // tests compare only those of the ramp set-up.
    void set_up(int board, int system_type)
    {
        open(board);
        si->acqInfo.acqInitDone = 1;
        si->systemType = system_type;
        si->serialNumber = 77;
        pifoc.serial = 12345;
        si->pifocInfo = &pifoc;
        sent();
    }
    // pifocInfo points at this fixture's member, so it is cleared before the base teardown runs.
    void TearDown() override
    {
        rr_free_ramp_info(si);
        si->pifocInfo = nullptr;
        pm_test::BoardOnLine::TearDown();
    }
    // Builds the expected request text using the board's code for cmd.
    std::string request_of(int cmd, const std::vector<std::uint8_t>& args)
    {
        return pm_test::request(static_cast<std::uint8_t>(board->code(cmd)), args);
    }

    RampsDir ramps;
    pifoc_info_t pifoc{};
};

TEST_F(RampTableOnBoard, KeptRampsKeepTheirSlotsAndStrangersAreDeleted)
{
    // Set, though empty, so the set-up reports finding it and keeps ramps already on the board.
    pm_test::ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", "");
    set_up(INSTR_BD_YQKL, SYS_TYPE_RELLONYQKL);
    // Four files with default headers, loaded as ramp IDs 1 to 4 in listing order.
    for (const char* name : {"a.b12345", "b.b12345", "c.b12345", "d.b12345"})
        ramps.add(name, ramp_file_t{});
    board->update([](sim_instrument_board::State& s) {
        // Slot 0 holds ID 3, slot 2 holds ID 9, and slot 11 holds ID 4; the slots holding 255 are
        // neither kept nor deleted.
        const std::uint8_t held[12] = {3, 255, 9, 255, 255, 255, 255, 255, 255, 255, 255, 4};
        std::copy(held, held + 12, s.slots);
    });

    ASSERT_EQ(rr_get_ramp_info(si), 0) << print.text();
    // After the slot request only slot 2 is deleted: ID 9 is not in the table, while 3 and 4 are.
    EXPECT_EQ(sent(), (std::vector<std::string>{request_of(KX_CMD_RAMP_REQUEST, {}),
                                                request_of(KX_CMD_RAMP_DELETE, {2})}));
    const std::string text = print.text();
    EXPECT_EQ(text.rfind("Found env var KEEP_RAMPS_LOADED_IN_INSTR\n", 0), 0u) << text;
    EXPECT_NE(text.find("Ramp ID 3 already loaded in instr\nRamp ID 4 already loaded in instr\n"),
              std::string::npos)
        << text;
    // rampSlot maps a board slot to the ramp ID it holds.
    EXPECT_EQ(si->rampSlot[0], 3);
    EXPECT_EQ(si->rampSlot[1], RR_NO_SLOT);
    EXPECT_EQ(si->rampSlot[2], RR_NO_SLOT);
    EXPECT_EQ(si->rampSlot[11], 4);
    EXPECT_EQ(si->rampSlot[12], RR_NO_SLOT);
    for (int i = 0; i < si->nRamps; ++i) {
        SCOPED_TRACE(si->ramps[i].name);
        const int id = si->ramps[i].hdr.rampID;
        // Each ramp records its slot: ID 3 at 0, ID 4 at 11, the others none.
        EXPECT_EQ(si->ramps[i].slot, id == 3 ? 0 : id == 4 ? 11 : RR_NO_SLOT);
    }

    // The table stands, but the set-up fails with the board's error (its
    // settle on the test clock).
    clock.emplace();
    for (int cmd : {KX_CMD_RAMP_REQUEST, KX_CMD_RAMP_DELETE}) {
        SCOPED_TRACE(cmd);
        // The last run deleted slot 2, so it is refilled each round and the delete request is
        // reached again.
        board->update([](sim_instrument_board::State& s) { s.slots[2] = 9; });
        // Refusing this command makes the failure print under the failing call and then under
        // rr_get_ramp_info.
        board->fault(cmd, sim_instrument_board::Fault::nak, 3);
        print.clear();
        EXPECT_EQ(rr_get_ramp_info(si), ERR_KX_RECV_FAILED);
        const std::string failed = cmd == KX_CMD_RAMP_REQUEST ? "kx_ramp_request" : "rr_ramp_delete";
        EXPECT_NE(
            print.text().find(failed + " failed: ERR_KX_RECV_FAILED\nrr_get_ramp_info: ERR_KX_RECV_FAILED\n"),
            std::string::npos)
            << print.text();
        // The table of four stays built despite the error.
        EXPECT_EQ(si->nRamps, 4);
    }
}

TEST_F(RampTableOnBoard, WithoutKeepingEveryBoardSlotIsEmptied)
{
    set_up(INSTR_BD_KLV, SYS_TYPE_KLV);
    // No PIFOC description on this KLV system; both files are PMI ramps for serial 77.
    si->pifocInfo = nullptr;
    ramp_file_t plain = pmi_file(5);
    plain.nPoints = 1000;
    ramps.add("p.q77", plain);
    ramp_file_t made_for_klv = plain;
    made_for_klv.instrBdType = INSTR_BD_KLV;
    // The second file is made for the KLV board with updateRate 2 and 7 buckets.
    made_for_klv.updateRate = 2;
    made_for_klv.nBuckets = 7;
    ramps.add("q.q77", made_for_klv);

    ASSERT_EQ(rr_get_ramp_info(si), 0) << print.text();
    std::vector<std::string> deletes;
    // Without KEEP_RAMPS_LOADED_IN_INSTR no slot request is sent; each of slots 0 to 3 is deleted
    // in order.
    for (std::uint8_t slot = 0; slot < 4; ++slot)
        deletes.push_back(request_of(KX_CMD_RAMP_DELETE, {slot}));
    EXPECT_EQ(sent(), deletes);
    ASSERT_EQ(si->nRamps, 2);
    // From 1000 samples the plain file gets 500 frames and the KLV file 1500.
    EXPECT_EQ(si->ramps[0].nFrames, 500);
    EXPECT_EQ(si->ramps[1].nFrames, 1500);
}

// The PI digital scanner's stored ramp against the bridge stand-in.
class PiRampCheck : public pm_test::CanNodeTest {
  protected:
    void SetUp() override
    {
        pm_test::CanNodeTest::SetUp();
        ASSERT_TRUE(bus.set("node.127.present", "1"));
        pifoc.pifocType = 2;
        si.pifocInfo = &pifoc;
        std::snprintf(ramp.name, sizeof ramp.name, "extprofile7.bp");
        ramp.hdr.rampID = 0x107;
        ramp.hdr.scanLen = 20;
        ramp.hdr.rampSlope = 81;
        ramp.hdr.cameraRate = 100;
        ramp.hdr.rampDir = 1;
    }
    pifoc_info_t pifoc{};
    rr_ramp_info_t ramp{};
};

TEST_F(PiRampCheck, AmplitudeThenVelocity)
{
    struct Case {
        std::int32_t amplitude, velocity;
        int rampDir;
        err_code_t err;
        const char* printed;
    };
    // Amplitude 21 or 19 passes against 20, but 22 does not. Velocity is expected at 81 × 100 /
    // 1000 = 8.1, negative for rampDir 0, so 8 fails there. The third case fails on amplitude, and
    // its velocity is not reported.
    const Case cases[] = {
        {21, 9, 1, 0, ""},
        {19, -9, 0, 0, ""},
        {22, 8, 1, ERR_MISMATCHED_PI_DIG_RAMP_PARAMS,
         "PI ramp extprofile7.bp amplitude = 22, expected 20 um\n"},
        {20, 8, 0, ERR_MISMATCHED_PI_DIG_RAMP_PARAMS,
         "PI ramp extprofile7.bp velocity = 8, expected -8.1 nm/s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.amplitude << " " << c.velocity);
        // Subindexes 2 and 3 of object 0x2041 on node 127 are read back as amplitude and velocity.
        ASSERT_TRUE(bus.set_value<std::int32_t>(127, 0x2041, 2, c.amplitude));
        ASSERT_TRUE(bus.set_value<std::int32_t>(127, 0x2041, 3, c.velocity));
        ramp.hdr.rampDir = c.rampDir;
        print.clear();
        // Drains the bus log so only this check's requests are compared.
        sent();
        EXPECT_EQ(rr_check_pi_ramp(&si, &ramp), c.err);
        EXPECT_EQ(print.text(), c.printed);
        // Each check writes subindex 1 and then reads both values, four bytes each, even when the
        // amplitude already fails.
        EXPECT_EQ(sent(),
                  (std::vector<std::string>{"W 127 2041:1 [07]", "R 127 2041:2 (4)", "R 127 2041:3 (4)"}));
    }
    // With pifocType 0 the call refuses before any bus traffic.
    pifoc.pifocType = 0;
    EXPECT_EQ(rr_check_pi_ramp(&si, &ramp), ERR_INVALID_PARAM);
    EXPECT_TRUE(sent().empty());
}

} // namespace
