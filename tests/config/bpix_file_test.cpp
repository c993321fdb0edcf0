// The camera bad-pixel table: the file reader's sections, line numbers and
// messages, de-duplication, and the inline list of the calibration file.
#include "config/bpix_file.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/directories.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "platform/paths.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

using Pixels = std::vector<std::pair<int, int>>;

// Copies the first count points of an entry into pairs, so EXPECT_EQ can compare whole lists and
// print them.
Pixels pixels_of(const bpix_cam_t& entry)
{
    Pixels p;
    for (int i = 0; i < entry.pixels.count; ++i)
        p.emplace_back(entry.pixels.data[i].x, entry.pixels.data[i].y);
    return p;
}

// Each case gets a temporary directory with a cfg folder, HV_CONFIG_DIR pointed at it, the print
// output captured, and sysinfo[0] reinitialised before and after.
class BadPixels : public ::testing::Test {
  protected:
    BadPixels() { std::filesystem::create_directory(dir.path() / "cfg"); }
    void SetUp() override { sb_init_sysinfo(&si); }
    void TearDown() override { sb_init_sysinfo(&si); }

    // Reads the text as a bad-pixel file into a fresh table.
    err_code_t read(const std::string& text)
    {
        // Each read overwrites the same file, so the error messages always name one path.
        path = dir.write("cfg/bpix.dat", text);
        // The old entries' pixel arrays are released before assign overwrites those entries with
        // empty ones.
        free_table();
        table.assign(BPIX_MAX_ENTRIES, bpix_cam_t{});
        message.clear();
        return bpix_read_file(path.c_str(), table.data(), &count, &message);
    }
    void free_table()
    {
        for (bpix_cam_t& e : table)
            arr_point_free(&e.pixels);
    }
    // Frees the arrays of the last table read.
    ~BadPixels() override { free_table(); }

    pm_test::TempDir dir;
    // Declared after dir, which must already exist when dir.file gives the folder's path.
    pm_test::ScopedEnv config{"HV_CONFIG_DIR", dir.file("cfg")};
    pm_test::PrintCapture capture;
    sysinfo_t& si = sysinfo[0];
    std::vector<bpix_cam_t> table;
    std::string path;
    std::string message;
    int count = 0;
};

// A section starts with a bracketed header of grab mode, grab-under, width, height and frame rate,
// the closing bracket optional; blank lines and CR LF endings are accepted among the pixel lines,
// and a header with no pixels still makes an entry.
TEST_F(BadPixels, SectionsAreReadIntoConsecutiveEntries)
{
    ASSERT_EQ(read("# camera 1\n"
                   "[ 1 2 640 480 29.97\n"
                   "5 7 9\n"
                   "\n"
                   "0 0\r\n"
                   "639 479\n"
                   "[3 0 320 240 60 ]\n"),
              0)
        << message;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(table[0].grabMode, 1);
    EXPECT_EQ(table[0].grabUnder, 2);
    EXPECT_EQ(table[0].window.x, 0);
    EXPECT_EQ(table[0].window.width, 640);
    EXPECT_EQ(table[0].window.height, 480);
    EXPECT_FLOAT_EQ(table[0].frameRate, 29.97f);
    EXPECT_EQ(pixels_of(table[0]), (Pixels{{5, 7}, {0, 0}, {639, 479}}));
    EXPECT_EQ(table[1].grabMode, 3);
    EXPECT_EQ(table[1].window.width, 320);
    EXPECT_TRUE(pixels_of(table[1]).empty());

    // A file of only comments and blank lines is no error and yields no entries.
    EXPECT_EQ(read("# nothing here\n\n"), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(BadPixels, ErrorsNameTheLineOfTheWholeFile)
{
    std::string header = "[ 0 0 10 10 30\n";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {header + "1 1\n[ 1 0 20 20 30\n# comment\n20 3\n",
         "Number out of range.\nExpected 'coord x' an integer value in the range [0,19]\n"
         "Error in line 5:\r\n  20 3\n"},
        {header + "5\n", "Missing number.\nExpected 'coord y' an integer value in the range [0,9]\n"
                         "Error in line 2:\r\n  5\n"},
        {"\n1 2\n", "Missing camera information.\r\nError in line 2:\r\n  1 2\n"},
        {header + "1 1\n" + std::string(119, '1') + "\n",
         "Line longer than 100 characters\r\nError in line 3\r\n"},
        {"[ 11 0 10 10 30\n", "Number out of range.\nExpected 'grab mode' an integer value in the range "
                              "[0,10]\nError in line 1:\r\n  [ 11 0 10 10 30\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Any failure leaves the count at zero.
        EXPECT_EQ(read(c.text), ERR_CB_FILE_INVALID);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(message, "Error reading bad pixel file \"" + path + "\"\r\n" + c.expected);
    }
    // 99 characters and the line feed still fit.
    EXPECT_EQ(read(header + "1 1" + std::string(96, ' ') + "\n"), 0) << message;
}

TEST_F(BadPixels, SizesBeyondTheTablesAreRefused)
{
    // x = i % 100 and y = i / 100 stay inside the 100 by 100 window, so only the number of pixels,
    // one above BPIX_MAX_PIXELS, can fail.
    std::string many_pixels = "[ 0 0 100 100 30\n";
    for (int i = 0; i <= BPIX_MAX_PIXELS; ++i)
        many_pixels += std::to_string(i % 100) + " " + std::to_string(i / 100) + "\n";
    EXPECT_EQ(read(many_pixels), ERR_CB_FILE_INVALID);
    EXPECT_NE(message.find("Error in line 8194:"), std::string::npos) << message.substr(0, 200);

    std::string sections;
    for (int i = 0; i < BPIX_MAX_ENTRIES; ++i)
        sections += "[ 0 0 4 4 30\n1 1\n";
    // Exactly BPIX_MAX_ENTRIES sections of one pixel each fit; one more header is refused and the
    // count drops back to zero.
    EXPECT_EQ(read(sections), 0);
    EXPECT_EQ(count, BPIX_MAX_ENTRIES);
    EXPECT_EQ(read(sections + "[ 0 0 4 4 30\n"), ERR_CB_FILE_INVALID);
    EXPECT_EQ(count, 0);
}

TEST_F(BadPixels, TheLoadedTableIsSortedWithoutDuplicates)
{
    // The file name carries the serial number set below; the table has one entry whose pixels come
    // out in ascending order, with the repeated 3 4 kept once.
    dir.write("cfg/bpix_4711.dat", "[ 0 1 10 10 30\n3 4\n1 2\n3 4\n1 9\n");
    si.serialNumber = 4711;
    si.bpixFlag = 1;
    ASSERT_EQ(bpix_load_table(&si), 0) << capture.text();
    ASSERT_NE(si.badPixelTable, nullptr);
    EXPECT_EQ(si.nBadPixels, 1);
    EXPECT_EQ(pixels_of(si.badPixelTable[0]), (Pixels{{1, 2}, {1, 9}, {3, 4}}));

    // A failure leaves no table.
    dir.write("cfg/bad.dat", "[ 0 1 10 10 30\n10 0\n");
    // The record frees its texts through the hooks.
    si.bpixFile = static_cast<char*>(gl_MallocHook(8));
    std::memcpy(si.bpixFile, "bad.dat", 8);
    // With bpixFile set, the load reads that name from the configuration folder; its x of 10 lies
    // outside [0,9] for a width of 10.
    EXPECT_EQ(bpix_load_table(&si), ERR_CB_FILE_INVALID);
    EXPECT_EQ(si.badPixelTable, nullptr);
    EXPECT_EQ(si.nBadPixels, 0);
    std::string out = capture.text();
    EXPECT_NE(
        out.find("Error reading bad pixel file \"" + pf_path_join(dir.file("cfg"), "bad.dat") + "\"\r\n"),
        std::string::npos)
        << out;

    capture.clear();
    // An empty file loads without error and leaves no table.
    dir.write("cfg/bad.dat", "");
    EXPECT_EQ(bpix_load_table(&si), 0);
    EXPECT_EQ(si.badPixelTable, nullptr);
    std::filesystem::remove(dir.file("cfg/bad.dat"));
    // A missing file gives ERR_CANT_OPEN_FILE and its own message.
    EXPECT_EQ(bpix_load_table(&si), ERR_CANT_OPEN_FILE);
    EXPECT_NE(capture.text().find("Cannot open camera bad file \"" +
                                  pf_path_join(dir.file("cfg"), "bad.dat") + "\"\r\n"),
              std::string::npos);
}

TEST_F(BadPixels, WithoutAConfigurationDirectory)
{
    // With the variable empty and the lookup reset by u_forget_directories, the load has no folder
    // to build the file name from.
    pm_test::ScopedEnv none("HV_CONFIG_DIR", "");
    u_forget_directories();
    si.bpixFlag = 1;
    EXPECT_EQ(bpix_load_table(&si), ERR_INVALID_PARAM);
    EXPECT_NE(capture.text().find("gen_cam_ped_filename: invalid config directory.\n"), std::string::npos)
        << capture.text();
}

TEST_F(BadPixels, TheInlineListStaysTheSourceOnTheNextLoad)
{
    // x = 40 - i and y = i % 2, so the last entry has the smallest x and after sorting comes
    // first.
    for (int i = 0; i < SYS_MAX_BAD_PIXELS; ++i)
        si.badPixel[i] = {static_cast<std::uint16_t>(40 - i), static_cast<std::uint16_t>(i % 2)};
    si.acqInfo.measModeIndex = 1;
    si.acqInfo.measSubsample = 2;
    // With subsample 2 the 640 by 480 measurement gives the entry's 320 by 240 window; the mode
    // index and the subsample become grabMode and grabUnder.
    si.acqInfo.measSize = {640, 480};
    si.cameraRate = 60;
    // The first load clears bpixFlag; the second pass shows that the inline list is still read and
    // gives the same entry.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(bpix_load_table(&si), 0) << capture.text();
        ASSERT_NE(si.badPixelTable, nullptr);
        EXPECT_EQ(si.nBadPixels, 1);
        EXPECT_EQ(si.bpixFlag, 0);
        const bpix_cam_t& e = si.badPixelTable[0];
        EXPECT_EQ(e.pixels.count, SYS_MAX_BAD_PIXELS);
        EXPECT_EQ(pixels_of(e).front(), std::make_pair(1, 1));
        EXPECT_EQ(e.grabMode, 1);
        EXPECT_EQ(e.grabUnder, 2);
        EXPECT_EQ(e.window.width, 320);
        EXPECT_EQ(e.window.height, 240);
        EXPECT_FLOAT_EQ(e.frameRate, 60);
    }
    // A negative x ends the list; one at the start means no table.
    si.badPixel[2].x = 0xFFFF;
    // Only entries 0 and 1, (40,0) and (39,1), remain, and they sort to (39,1) then (40,0).
    ASSERT_EQ(bpix_load_table(&si), 0);
    EXPECT_EQ(pixels_of(si.badPixelTable[0]), (Pixels{{39, 1}, {40, 0}}));
    si.badPixel[0].x = 0x8000;
    ASSERT_EQ(bpix_load_table(&si), 0);
    EXPECT_EQ(si.badPixelTable, nullptr);
    EXPECT_EQ(si.nBadPixels, 0);
}

// Budgets 0 and 1 make an early allocation fail; either way no table and no live block may remain.
TEST_F(BadPixels, AFailedAllocationLeavesNoTable)
{
    dir.write("cfg/bpix_1.dat", "[ 0 1 10 10 30\n3 4\n");
    si.serialNumber = 1;
    si.bpixFlag = 1;
    for (long budget = 0; budget < 2; ++budget) {
        SCOPED_TRACE(budget);
        pm_test::CountingAllocator allocator;
        allocator.fail_after(budget);
        EXPECT_NE(bpix_load_table(&si), 0);
        EXPECT_EQ(si.badPixelTable, nullptr);
        EXPECT_EQ(allocator.live_blocks(), 0);
    }
}

} // namespace
