/*
 * Checks mc_read_xy_pair_file, which parses a text file of number pairs into an arr_fpair_t, and
 * mc_write_xy_pair_file, which writes such a table back as text. Each test writes its input into a
 * TempDir and reads it into a Table that frees its data when the test ends. The test then compares
 * the pairs, the return code and the printed messages. CountingAllocator forces allocation
 * failures.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "motion/mc_xy_pair_file.h"
#include "tests/support/support.h"

namespace {

using pairs_t = std::vector<std::pair<float, float>>;

// A table owned by the test, released at its end.
struct Table {
    arr_fpair_t t{};
    Table() { arr_fpair_init(&t); }
    ~Table() { arr_fpair_free(&t); }
    pairs_t pairs() const
    {
        pairs_t out;
        for (int i = 0; i < t.count; ++i)
            out.emplace_back(t.data[i].a, t.data[i].b);
        return out;
    }
    void fill(const pairs_t& p)
    {
        ASSERT_EQ(arr_fpair_resize(&t, static_cast<int>(p.size()), false), 0);
        for (std::size_t i = 0; i < p.size(); ++i)
            t.data[i] = {p[i].first, p[i].second};
    }
};

TEST(XyPairFile, SeparatorsCommentsAndBlankLinesAndOrder)
{
    // Each line must yield the pair (1.5, 2.5). Commas, spaces and tabs separate the numbers,
    // doubled commas and a trailing carriage return are accepted, exponent notation parses, and
    // words after the pair are ignored. The header comment and the blank lines before the pair add
    // nothing.
    const char* lines[] = {"1.5,2.5",      "1.5 2.5",     "1.5\t,\t2.5", "1.5 2.5 further words",
                           "  1.5,,2.5\r", "1.5e0\t2.5e0"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        pm_test::TempDir dir;
        Table table;
        std::string path = dir.write("t.xy", std::string("# header\n\n \t\r\n") + line + "\n");
        ASSERT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), 0);
        EXPECT_EQ(table.pairs(), (pairs_t{{1.5f, 2.5f}}));
    }
    pm_test::TempDir dir;
    Table table;
    // Pairs keep file order without sorting. A line starting with # is skipped even when it holds
    // numbers, and a last line without a newline still counts.
    std::string path = dir.write("order.xy", "3 30\n1 10\n#2 20\n2 20"); // no end of line after the last
    ASSERT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), 0);
    EXPECT_EQ(table.pairs(), (pairs_t{{3, 30}, {1, 10}, {2, 20}}));
}

TEST(XyPairFile, BadLinesAreReportedWholeAndEmptyTheTable)
{
    std::string long_tail(600, 'x');
    struct Case {
        std::string text;
        std::string report;
    };
    // A line with one number, text where a number should be, or only separators is an error. The
    // report names the file, the 1-based line number and the whole line.
    const Case cases[] = {
        {"1 2\n3.0\n", "Line 2:\n3.0\n"},
        {"abc 1\n", "Line 1:\nabc 1\n"},
        {"1 abc\n", "Line 1:\n1 abc\n"},
        {",,,\n", "Line 1:\n,,,\n"},
        // A line beyond the old 511-character buffer is one line, named once.
        {"1 2\n" + long_tail + " 4 5\n", "Line 2:\n" + long_tail + " 4 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        pm_test::TempDir dir;
        std::string path = dir.write("bad.xy", c.text);
        Table table;
        // Filling the table first shows that a failed read empties it rather than keeping the old
        // pairs.
        table.fill({{9, 9}});
        pm_test::PrintCapture print;
        EXPECT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), ERR_CANT_READ_FILE);
        EXPECT_EQ(print.text(), "Error in data file " + path + "\n" + c.report);
        EXPECT_EQ(table.t.count, 0);
    }
}

TEST(XyPairFile, LongLineWithAPairAddsOnlyThatPair)
{
    pm_test::TempDir dir;
    // The 700-digit word after the first pair is ignored, and the rest of the long line is not
    // read as further lines, so only (1, 2) and (3, 4) result.
    std::string path = dir.write("long.xy", "1 2 " + std::string(700, '7') + " 8\n3 4\n");
    Table table;
    ASSERT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), 0);
    EXPECT_EQ(table.pairs(), (pairs_t{{1, 2}, {3, 4}}));
}

TEST(XyPairFile, NoPairsAndMissingFile)
{
    pm_test::TempDir dir;
    for (const char* text : {"# only\n# comments\n", ""}) {
        std::string path = dir.write("none.xy", text);
        Table table;
        pm_test::PrintCapture print;
        // Comment-only and empty files both give ERR_CANT_READ_FILE with two messages. A missing
        // file gives ERR_CANT_OPEN_FILE and prints nothing.
        EXPECT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), ERR_CANT_READ_FILE);
        EXPECT_EQ(print.text(), "No coordinate pair data found.\nError in data file " + path + "\n");
    }
    Table table;
    pm_test::PrintCapture print;
    EXPECT_EQ(mc_read_xy_pair_file(dir.file("missing.xy").c_str(), &table.t), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(print.text(), "");
}

TEST(XyPairFile, BufferGrowsByHundredPairsAndOutOfMemoryIsReported)
{
    std::string text;
    for (int i = 0; i < 250; ++i)
        text += std::to_string(i) + " " + std::to_string(2 * i) + "\n";
    pm_test::TempDir dir;
    std::string path = dir.write("many.xy", text);
    {
        // Three buffer steps (100, 200, 300 pairs) and the table itself.
        pm_test::CountingAllocator alloc;
        alloc.fail_after(4);
        Table table;
        ASSERT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), 0);
        ASSERT_EQ(table.t.count, 250);
        EXPECT_EQ(table.t.data[249].b, 498.0f);
    }
    pm_test::CountingAllocator alloc;
    // With only two allocations allowed, the 100- and 200-pair steps succeed and growing for pair
    // 201 fails. The report names that line, the table is left empty and no block stays live.
    alloc.fail_after(2);
    Table table;
    pm_test::PrintCapture print;
    EXPECT_EQ(mc_read_xy_pair_file(path.c_str(), &table.t), ERR_CANT_READ_FILE);
    EXPECT_EQ(print.text(), "Out of memory\nError in data file " + path + "\nLine 201:\n200 400\n");
    EXPECT_EQ(table.t.count, 0);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

TEST(XyPairFile, WriterTextAndRoundTrip)
{
    pm_test::TempDir dir;
    Table table;
    table.fill({{1.5f, -2.25f}, {123456.7f, 0.000123456f}});
    std::string path = dir.file("out.xy");
    ASSERT_EQ(mc_write_xy_pair_file(path.c_str(), &table.t), 0);
    // Each value is written with six significant digits, right-aligned in 13 columns with a space
    // before the second value, so 123456.7 is written and read back as 123457.
    EXPECT_EQ(pm_test::read_file(path), "          1.5         -2.25\n       123457   0.000123456\n");
    Table back;
    ASSERT_EQ(mc_read_xy_pair_file(path.c_str(), &back.t), 0);
    EXPECT_EQ(back.pairs(), (pairs_t{{1.5f, -2.25f}, {123457.0f, 0.000123456f}}));

    // A null table returns ERR_INVALID_PARAM, and a path in a missing directory returns
    // ERR_CANT_OPEN_FILE.
    EXPECT_EQ(mc_write_xy_pair_file(path.c_str(), nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(mc_write_xy_pair_file(dir.file("no_such_dir/out.xy").c_str(), &table.t), ERR_CANT_OPEN_FILE);
}

} // namespace
