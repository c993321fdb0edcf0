/*
 * Tests the WGA materials reader wga_read_materials, its help texts and wga_check_mags, feeding
 * the reader temporary files and comparing what it prints. MaterialsRead writes the contents to a
 * temp file and clears the print capture before each read. It also frees whatever table is left at
 * the end, so a test can hand it a pre-allocated table and check whether the reader kept or
 * replaced it. The tests pin the reader's rules: a format-1 heading before any material, and
 * single-hash comment lines kept as records with index -1. Bad lines are reported and skipped up
 * to ten reports, fatal errors leave the caller's table alone, and the table ends with a
 * zero-filled record. CountingAllocator's live block count shows what each path leaves allocated.
 */
#include "config/wga_materials.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "tests/support/support.h"

namespace {

// The heading every accepted file needs; other lines that start with two hashes are dropped, as
// the first test shows.
const std::string heading = "## Veridane WGA Materials File - Format 1\n";
// A valid spec used as the one accepted material in many cases: quoted name, N 23, K 85, PCOR
// 0.035766, four Disper values of 0, and a trailing comment stored as the record's comment.
const std::string good = "\"Aluminum\"  23.0 85.0 0.035766 0 0 0 0 # 606\n";

// Reads a file and frees the table at the end.
struct MaterialsRead {
    // Members are built before this body runs, so dir exists when the file is written and print
    // already captures output.
    explicit MaterialsRead(const std::string& contents) { path = dir.write("WgaMaterials.txt", contents); }
    // The table may be the reader's new table or one a test put here beforehand, so the
    // live_blocks counts assume whichever is left is freed here.
    ~MaterialsRead()
    {
        if (table != nullptr)
            gl_FreeHook(table);
    }
    err_code_t read()
    {
        // Clearing here makes messages() see only this read's output.
        print.clear();
        // On success the reader replaces the pointer; the fatal-error and out-of-memory tests
        // expect it unchanged on failure.
        return wga_read_materials(path.c_str(), &table);
    }
    // What was printed after the opening line.
    std::string messages() const
    {
        // The reader prints this line first whenever it opens the file; stripping it leaves only
        // the reports, and a missing line makes every comparison fail while showing the whole
        // output.
        std::string opening = "Reading WGA materials file \"" + path + "\"\n";
        const std::string& text = print.text();
        if (text.compare(0, opening.size(), opening) != 0)
            return "missing opening line: " + text;
        return text.substr(opening.size());
    }
    pm_test::TempDir dir;
    pm_test::PrintCapture print;
    std::string path;
    wga_material_t* table = nullptr;
};

// The terminator is compared byte for byte with a value-initialized record, so its padding must be
// zero as well.
bool all_zero(const wga_material_t& m)
{
    static const wga_material_t zero{};
    return std::memcmp(&m, &zero, sizeof m) == 0;
}

TEST(WgaMaterials, ReadsMaterialsAndCommentsInFileOrder)
{
    // Mixes a comment before the heading, CRLF endings, a dropped double-hash line, empty and
    // blank-only lines, tab separators, a single-quoted name and placeholder tokens that read as
    // HUGE_VAL.
    MaterialsRead r("# Materials of the lab\r\n" + heading +
                    "## ignored\n"
                    "\n"
                    "   \t\n"
                    "\"Fused Silica\"\t1.45 0 -0.5 0.1 0.2 ? 0.4\r\n"
                    "# kept comment\n" +
                    good +
                    "'It' * 1e1 -6.28 -6.283 6.283 0x1p-2 *unknown\n"
                    "\"\" 0 100 0 0 0 0 0 #\n");
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(r.messages(), "");
    ASSERT_NE(r.table, nullptr);
    const wga_material_t* t = r.table;

    // Comment records carry index -1 and an empty name; indexes count only materials, so record 3
    // holds index 1.
    EXPECT_EQ(t[0].index, -1);
    EXPECT_STREQ(t[0].name, "");
    EXPECT_STREQ(t[0].comment, "# Materials of the lab");

    EXPECT_EQ(t[1].index, 0);
    EXPECT_STREQ(t[1].name, "Fused Silica");
    EXPECT_EQ(t[1].n, 1.45);
    EXPECT_EQ(t[1].k, 0.0);
    EXPECT_EQ(t[1].pcor, -0.5);
    EXPECT_EQ(t[1].disper[0], 0.1);
    EXPECT_EQ(t[1].disper[1], 0.2);
    // A "?" field is stored as HUGE_VAL.
    EXPECT_EQ(t[1].disper[2], HUGE_VAL);
    EXPECT_EQ(t[1].disper[3], 0.4);
    EXPECT_STREQ(t[1].comment, "");

    EXPECT_EQ(t[2].index, -1);
    EXPECT_STREQ(t[2].comment, "# kept comment");

    EXPECT_EQ(t[3].index, 1);
    EXPECT_STREQ(t[3].name, "Aluminum");
    EXPECT_EQ(t[3].n, 23.0);
    EXPECT_EQ(t[3].k, 85.0);
    EXPECT_EQ(t[3].pcor, 0.035766);
    EXPECT_STREQ(t[3].comment, "# 606");

    // The quote that opens a name closes it.
    EXPECT_EQ(t[4].index, 2);
    EXPECT_STREQ(t[4].name, "It");
    // "*" reads as HUGE_VAL, 1e1 as 10, the hex float 0x1p-2 as 1 × 2^-2 = 0.25, and "*unknown" as
    // HUGE_VAL; -6.283 and 6.283 lie inside ±6.28319.
    EXPECT_EQ(t[4].n, HUGE_VAL);
    EXPECT_EQ(t[4].k, 10.0);
    EXPECT_EQ(t[4].pcor, -6.28);
    EXPECT_EQ(t[4].disper[1], 6.283);
    EXPECT_EQ(t[4].disper[2], 0.25);
    EXPECT_EQ(t[4].disper[3], HUGE_VAL);

    // An empty quoted name is accepted, K of exactly 100 sits on the inclusive bound, and a lone
    // "#" is kept as the comment.
    EXPECT_EQ(t[5].index, 3);
    EXPECT_STREQ(t[5].name, "");
    EXPECT_EQ(t[5].k, 100.0);
    EXPECT_STREQ(t[5].comment, "#");
    // The table ends with a zero-filled record.
    EXPECT_TRUE(all_zero(t[6]));
}

TEST(WgaMaterials, ABadLineIsReportedAndSkipped)
{
    struct Case {
        const char* line;
        const char* report;
    };
    // A 21-character name exceeds the 20 limit, and an unclosed quote is reported only up to the
    // first blank. Range reports name inclusive bounds (N and K 0 to 100, the rest ±6.28319), and
    // nan and trailing junk fail as not numbers. A missing field names the first absent one
    // without a hint line; an extra token before the comment is field 9.
    const Case cases[] = {
        {"\"ABCDEFGHIJKLMNOPQRSTU\" 1 1 0 0 0 0 0",
         "\tInvalid Name value \"\"ABCDEFGHIJKLMNOPQRSTU\"\" (field 1)\n"
         "\tError in line 3:\n  \"ABCDEFGHIJKLMNOPQRSTU\" 1 1 0 0 0 0 0\n"
         "\tThe Name must be quoted text up to 20 characters long\n"},
        {"Aluminum 1 1 0 0 0 0 0", "\tInvalid Name value \"Aluminum\" (field 1)\n"
                                   "\tError in line 3:\n  Aluminum 1 1 0 0 0 0 0\n"
                                   "\tThe Name must be quoted text up to 20 characters long\n"},
        {"\"Fused Silica 1 1 0 0 0 0 0", "\tInvalid Name value \"\"Fused\" (field 1)\n"
                                         "\tError in line 3:\n  \"Fused Silica 1 1 0 0 0 0 0\n"
                                         "\tThe Name must be quoted text up to 20 characters long\n"},
        {"\"Gold\" 1 100.5 0 0 0 0 0",
         "\tInvalid K value \"100.5\" (field 3)\n"
         "\tError in line 3:\n  \"Gold\" 1 100.5 0 0 0 0 0\n"
         "\t\tThe K value must be a number\n\tgreater than or equal to 0 and\n\tless than or equal to 100\n"},
        {"\"Gold\" -0.1 1 0 0 0 0 0",
         "\tInvalid N value \"-0.1\" (field 2)\n"
         "\tError in line 3:\n  \"Gold\" -0.1 1 0 0 0 0 0\n"
         "\t\tThe N value must be a number\n\tgreater than or equal to 0 and\n\tless than or equal to 100\n"},
        {"\"Gold\" 1 1 6.3 0 0 0 0",
         "\tInvalid PCOR value \"6.3\" (field 4)\n"
         "\tError in line 3:\n  \"Gold\" 1 1 6.3 0 0 0 0\n"
         "\t\tThe PCOR value must be a number\n\tgreater than or equal to -6.28319 and\n"
         "\tless than or equal to 6.28319\n"},
        {"\"Gold\" 1 1 0 0 0 nan 0",
         "\tInvalid Disper[2] value \"nan\" (field 7)\n"
         "\tError in line 3:\n  \"Gold\" 1 1 0 0 0 nan 0\n"
         "\t\tThe Disper[2] value must be a number\n\tgreater than or equal to -6.28319 and\n"
         "\tless than or equal to 6.28319\n"},
        {"\"Gold\" 1 1 0 1.5x 0 0 0",
         "\tInvalid Disper[0] value \"1.5x\" (field 5)\n"
         "\tError in line 3:\n  \"Gold\" 1 1 0 1.5x 0 0 0\n"
         "\t\tThe Disper[0] value must be a number\n\tgreater than or equal to -6.28319 and\n"
         "\tless than or equal to 6.28319\n"},
        {"\"Gold\" 1 1 0 0 0 0", "\tMissing Disper[3] value (field 8)\n"
                                 "\tError in line 3:\n  \"Gold\" 1 1 0 0 0 0\n"},
        {"\"Gold\"", "\tMissing N value (field 2)\n"
                     "\tError in line 3:\n  \"Gold\"\n"},
        {"\"Gold\" 1 1 0 0 0 0 0 extra # comment",
         "\tUnexpected token \"extra\" (field 9)\n"
         "\tError in line 3:\n  \"Gold\" 1 1 0 0 0 0 0 extra # comment\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MaterialsRead r(heading + good + c.line + "\n");
        ASSERT_EQ(r.read(), 0);
        // The count includes the rejected spec but not the heading, hence 1 of 2.
        EXPECT_EQ(r.messages(), std::string("Error(s) reading WGA materials file:\n") + c.report +
                                    "Accepted 1 of 2 material specs\n");
        ASSERT_NE(r.table, nullptr);
        EXPECT_STREQ(r.table[0].name, "Aluminum");
        // A rejected line leaves no record, so the terminator follows Aluminum directly.
        EXPECT_TRUE(all_zero(r.table[1]));
    }
}

TEST(WgaMaterials, FiveGoodLinesAndOneBad)
{
    std::string text = heading;
    for (int i = 0; i < 5; ++i)
        text += "\"M" + std::to_string(i) + "\" 1 1 0 0 0 0 0\n";
    text += "\"Bad\" 1 1 0 0 0 0 0 x\n";
    MaterialsRead r(text);
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(r.messages(), "Error(s) reading WGA materials file:\n"
                            "\tUnexpected token \"x\" (field 9)\n"
                            "\tError in line 7:\n  \"Bad\" 1 1 0 0 0 0 0 x\n"
                            "Accepted 5 of 6 material specs\n");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.table[i].index, i);
    EXPECT_TRUE(all_zero(r.table[5]));
}

// Fatal errors return ERR_WGA_CORRUPT_MATLS_FILE without an "Accepted" summary, and the caller's
// table pointer stays as it was.
TEST(WgaMaterials, FatalErrorsRefuseTheFileAndKeepTheOldTable)
{
    // Two plus 199 characters make 201, one over the limit.
    const std::string long_line = "# " + std::string(199, 'x');
    struct Case {
        const char* what;
        std::string contents;
        std::string report;
    };
    // A material before the heading, or with none at all, is reported as a missing heading. A
    // format other than 1 is refused; a missing, non-decimal or unlabelled format number counts as
    // no format. The overlong line is reported without a colon or an echo.
    const std::vector<Case> cases = {
        {"no heading before a material", good, "\tMissing heading\n"},
        {"heading after a material", good + heading, "\tMissing heading\n"},
        {"format 2", "## Veridane WGA Materials File - Format 2\n" + good,
         "\tFile format 2 is not supported\n"
         "\tError in line 1:\n  ## Veridane WGA Materials File - Format 2\n"},
        {"no format number", "# Veridane WGA Materials File - Format\n" + good,
         "\tHeading is missing a file format specification\n"
         "\tError in line 1:\n  # Veridane WGA Materials File - Format\n"},
        {"format not decimal", "# Veridane WGA Materials File Format 1a\n" + good,
         "\tHeading is missing a file format specification\n"
         "\tError in line 1:\n  # Veridane WGA Materials File Format 1a\n"},
        {"no Format word", "# Veridane WGA Materials File 1\n" + good,
         "\tHeading is missing a file format specification\n"
         "\tError in line 1:\n  # Veridane WGA Materials File 1\n"},
        {"line of 201 characters", heading + long_line + "\r\n" + good,
         "\tLine longer than 200 characters\n\tError in line 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A live count of 1 after the read means the old table is the only block left, so the
        // reader freed anything it allocated.
        pm_test::CountingAllocator counter;
        MaterialsRead r(c.contents);
        // Five zeroed records stand for a table from an earlier read that a failed read must not
        // touch.
        wga_material_t* old = static_cast<wga_material_t*>(gl_CallocHook(5, sizeof(wga_material_t)));
        r.table = old;
        EXPECT_EQ(r.read(), ERR_WGA_CORRUPT_MATLS_FILE);
        EXPECT_EQ(r.messages(), "Error(s) reading WGA materials file:\n" + c.report);
        EXPECT_EQ(r.table, old);
        EXPECT_EQ(counter.live_blocks(), 1);
    }
    // 200 characters are allowed, the line end not counted.
    MaterialsRead r(heading + "# " + std::string(198, 'x') + "\r\n" + good);
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(std::strlen(r.table[0].comment), 100u);
    EXPECT_EQ(r.table[1].index, 0);
}

// Ten reported lines still let the read succeed. The eleventh report ends it with
// ERR_WGA_CORRUPT_MATLS_FILE and "Too many errors", prints no summary, and leaves the table
// pointer null.
TEST(WgaMaterials, ElevenReportsEndTheRead)
{
    std::string bad = "\"Bad\" 1 1 0 0 0 0\n";
    std::string report = "\tMissing Disper[3] value (field 8)\n\tError in line %d:\n  \"Bad\" 1 1 0 0 0 0\n";
    auto reports = [&](int count) {
        std::string text = "Error(s) reading WGA materials file:\n";
        for (int line = 2; line < 2 + count; ++line) {
            std::string one = report;
            one.replace(one.find("%d"), 2, std::to_string(line));
            text += one;
        }
        return text;
    };
    std::string ten = heading;
    for (int i = 0; i < 10; ++i)
        ten += bad;
    {
        MaterialsRead r(ten + good);
        ASSERT_EQ(r.read(), 0);
        EXPECT_EQ(r.messages(), reports(10) + "Accepted 1 of 11 material specs\n");
    }
    // Eleven bad lines: the good spec after them is never reached.
    MaterialsRead r(ten + bad + good);
    EXPECT_EQ(r.read(), ERR_WGA_CORRUPT_MATLS_FILE);
    EXPECT_EQ(r.messages(), reports(11) + "Too many errors reading WGA materials file\n");
    EXPECT_EQ(r.table, nullptr);
}

// A heading alone, an empty file, comments only, or only rejected specs each fail and end with the
// help text, leaving no block allocated.
TEST(WgaMaterials, NoAcceptableSpecPrintsTheHelp)
{
    // The expected help is built from wga_materials_format(), after wga_materials_format_text()
    // has returned 0.
    ASSERT_EQ(wga_materials_format_text(), 0);
    // The sample line shows every value at a fixed width, e.g. 23 as 023.000000.
    const std::string help =
        std::string("No acceptable material specs found\n"
                    "File heading (required):\n\n"
                    "## Veridane WGA Materials File - Format 1\n"
                    "Line format description:\n\n") +
        wga_materials_format() +
        "\n"
        "Sample line:\n\n"
        "\"Aluminum\"  023.000000  085.000000  00.035766  00.000000  00.000000  00.000000  "
        "00.000000  # 606\n";
    for (const std::string& contents :
         {heading, std::string(), heading + "# only a comment\n\n", heading + "\"Bad\" 1 1 0 0 0 0\n"}) {
        SCOPED_TRACE(contents);
        pm_test::CountingAllocator counter;
        MaterialsRead r(contents);
        EXPECT_EQ(r.read(), ERR_WGA_CORRUPT_MATLS_FILE);
        std::string text = r.messages();
        // Only the tail is compared, because reports of rejected specs come before the help.
        ASSERT_GE(text.size(), help.size());
        EXPECT_EQ(text.substr(text.size() - help.size()), help);
        EXPECT_EQ(r.table, nullptr);
        EXPECT_EQ(counter.live_blocks(), 0);
    }
}

// The format text must mention the limits the reader enforces and the allowed magnifications with
// their lengths. Every line must start with "##" so the reader drops it, and heading, format and
// sample together must read without messages.
TEST(WgaMaterials, TheHelpTextsDescribeWhatTheReaderAccepts)
{
    ASSERT_EQ(wga_materials_format_text(), 0);
    std::string format = wga_materials_format();
    for (const char* part : {"20 characters", "0 to 100", "-6.28319 to 6.28319", "100 characters", "0.8X",
                             "75 mm", "1.0X", "65 mm", "1.7X", "35 mm", "4.0X", "15 mm"})
        EXPECT_NE(format.find(part), std::string::npos) << part;
    std::size_t start = 0;
    // Walks the text line by line; a last line without a newline ends the walk at the text's end.
    while (start < format.size()) {
        EXPECT_EQ(format.compare(start, 2, "##"), 0) << format.substr(start);
        std::size_t end = format.find('\n', start);
        start = end == std::string::npos ? format.size() : end + 1;
    }
    // The heading and the sample line, as the help shows them, make a good file,
    // and the format text can stand in it.
    MaterialsRead r(
        heading + format + "\n" +
        "\"Aluminum\"  023.000000  085.000000  00.035766  00.000000  00.000000  00.000000  00.000000  "
        "# 606\n");
    ASSERT_EQ(r.read(), 0);
    EXPECT_EQ(r.messages(), "");
    // Zero-padded fields such as 00.035766 parse to the same values as plain ones.
    EXPECT_EQ(r.table[0].pcor, 0.035766);
}

TEST(WgaMaterials, BadArgumentsAndMissingFile)
{
    pm_test::PrintCapture print;
    wga_material_t* table = nullptr;
    // A null path, an empty path and a null output pointer each return ERR_INVALID_PARAM with one
    // failure line and no opening line.
    EXPECT_EQ(wga_read_materials(nullptr, &table), ERR_INVALID_PARAM);
    EXPECT_EQ(wga_read_materials("", &table), ERR_INVALID_PARAM);
    EXPECT_EQ(wga_read_materials("WgaMaterials.txt", nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "wga_read_materials() failed - ERR_INVALID_PARAM\n"
                            "wga_read_materials() failed - ERR_INVALID_PARAM\n"
                            "wga_read_materials() failed - ERR_INVALID_PARAM\n");
    pm_test::TempDir dir;
    std::string missing = dir.file("none.txt");
    print.clear();
    // A file that cannot be opened gives ERR_CANT_OPEN_FILE and leaves the output pointer null.
    EXPECT_EQ(wga_read_materials(missing.c_str(), &table), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(print.text(), "Cannot open WGA materials file \"" + missing + "\"\n");
    EXPECT_EQ(table, nullptr);
}

// Twelve specs go into a new table returned in place of the five-record old one, and a single live
// block afterwards shows the old table was freed.
TEST(WgaMaterials, TheTableGrowsAndOutOfMemoryLosesNothing)
{
    std::string text = heading;
    for (int i = 0; i < 12; ++i)
        text += "\"M" + std::to_string(i) + "\" 1 1 0 0 0 0 0\n";
    {
        pm_test::CountingAllocator counter;
        MaterialsRead r(text);
        wga_material_t* old = static_cast<wga_material_t*>(gl_CallocHook(5, sizeof(wga_material_t)));
        r.table = old;
        ASSERT_EQ(r.read(), 0);
        EXPECT_NE(r.table, old);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(r.table[i].index, i);
        EXPECT_TRUE(all_zero(r.table[12]));
        // Only the new table is left.
        EXPECT_EQ(counter.live_blocks(), 1);
    }
    // For each allocation budget from 0 to 2 the read returns ERR_NO_MEM, prints nothing after the
    // opening line, keeps the old table and frees what it allocated.
    for (long budget = 0; budget < 3; ++budget) {
        SCOPED_TRACE(budget);
        pm_test::CountingAllocator counter;
        MaterialsRead r(text);
        wga_material_t* old = static_cast<wga_material_t*>(gl_CallocHook(5, sizeof(wga_material_t)));
        r.table = old;
        counter.fail_after(budget);
        EXPECT_EQ(r.read(), ERR_NO_MEM);
        EXPECT_EQ(r.messages(), "");
        EXPECT_EQ(r.table, old);
        EXPECT_EQ(counter.live_blocks(), 1);
    }
}

TEST(WgaCheckMags, MatchesTheAllowedMagnifications)
{
    struct Case {
        const char* what;
        std::vector<double> mags;
        err_code_t result;
        std::vector<int> indexes;
        const char* message;
    };
    // The cases imply the allowed list 0.8, 1.0, 1.7, 4.0 at indexes 0 to 3. Differences of 0.0005
    // and 0.0009 match, while 1.701 (0.001 off) does not. The first failure ends the scan, so 4.0
    // after it stays -1, and the message shows the value to one decimal.
    const Case cases[] = {
        {"within the tolerance", {1.0, 1.7005}, 0, {1, 2}, ""},
        {"all four", {4.0, 0.8, 0.7991, 1.0}, 0, {3, 0, 0, 1}, ""},
        {"none", {}, 0, {}, ""},
        {"not allowed",
         {2.0},
         ERR_WGA_INVALID_MAGNIFICATION,
         {-1},
         "Magnification 2.0 is not allowed on an WGA system\n"},
        {"at the tolerance",
         {1.0, 1.701, 4.0},
         ERR_WGA_INVALID_MAGNIFICATION,
         {1, -1, -1},
         "Magnification 1.7 is not allowed on an WGA system\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sysinfo_t si{};
        wga_info_t wi{};
        // Prefilling with 7 shows that every slot is written, unused ones included, which get -1.
        for (int i = 0; i < SYS_MAX_MAGS; ++i)
            wi.magIndex[i] = 7;
        si.nMags = static_cast<int>(c.mags.size());
        for (std::size_t i = 0; i < c.mags.size(); ++i)
            si.nomMag[i] = c.mags[i];
        pm_test::PrintCapture print;
        EXPECT_EQ(wga_check_mags(&si, &wi), c.result);
        EXPECT_EQ(print.text(), c.message);
        for (int i = 0; i < SYS_MAX_MAGS; ++i)
            EXPECT_EQ(wi.magIndex[i], i < static_cast<int>(c.indexes.size()) ? c.indexes[i] : -1) << i;
    }
    sysinfo_t si{};
    wga_info_t wi{};
    // A null system info and a null WGA info each have their own error code.
    EXPECT_EQ(wga_check_mags(nullptr, &wi), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(wga_check_mags(&si, nullptr), ERR_WGA_NO_WGA_INFO);
}

} // namespace
