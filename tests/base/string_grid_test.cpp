/*
 * Tests for the string grid reader. sg_split_line turns one line into a row of cells, where an
 * empty cell is a null pointer. sg_read_file reads a file into rows, records max_cells and whether
 * rows differ, and writes a message on failure. sg_free releases a grid and must leave it all
 * zero. The helpers turn rows into vectors of optional strings so whole grids compare at once. A
 * counting allocator fails chosen allocations to check that every failure path leaves no live
 * blocks and a zeroed grid.
 */
#include "base/string_grid.h"

#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "tests/support/support.h"

namespace {

using Cells = std::vector<std::optional<std::string>>;

// A null cell pointer becomes nullopt, so an empty cell stays distinct from a cell whose text is
// empty, as in the lone-quote case below.
Cells cells_of(const sg_row_t& row)
{
    Cells out;
    for (int i = 0; i < row.n_cells; ++i)
        out.push_back(row.cells[i] != nullptr ? std::optional<std::string>(row.cells[i]) : std::nullopt);
    return out;
}

std::vector<Cells> grid_cells(const sg_grid_t& grid)
{
    std::vector<Cells> out;
    for (int i = 0; i < grid.n_rows; ++i)
        out.push_back(cells_of(grid.rows[i]));
    return out;
}

// A split row is released by handing it to sg_free as a one-row grid.
void release(const sg_row_t& row)
{
    // The one-element row array comes from gl_MallocHook, and the row is copied into it by value.
    // The cell count doubles as max_cells, and irregular is false.
    sg_grid_t owner{1, row.n_cells, static_cast<sg_row_t*>(gl_MallocHook(sizeof(sg_row_t))), false};
    *owner.rows = row;
    sg_free(&owner);
}

// The state that sg_free, and every failed read, must leave: no rows, zero max_cells, a null row
// pointer and not irregular.
bool is_zero(const sg_grid_t& g)
{
    return g.n_rows == 0 && g.max_cells == 0 && g.rows == nullptr && !g.irregular;
}

std::string read_error(const std::string& path)
{
    return "Error reading string grid file \"" + path + "\"\n";
}

// Reason line shared by the failing cases below, each of which appends "Error in line N".
const std::string missing_end = "Missing line end character or line longer than 512 characters\n";

} // namespace

// Each case gives the line, the separator set, the expected cells, whether a null cell occurs and
// max_len, the longest cell text. For "a;b,cde" with separators ",;" the cells are a, b and cde,
// so max_len is 3. An empty separator set keeps "a,b" as one cell of length 3, and an empty line
// gives no cells and max_len 0.
TEST(StringGridSplit, CellRules)
{
    const auto null = std::nullopt;
    struct Case {
        const char* line;
        const char* seps;
        Cells cells;
        bool has_empty;
        std::uint64_t max_len;
    };
    const Case cases[] = {
        {"1,2,3", ",", {"1", "2", "3"}, false, 1},
        {"1,,3", ",", {"1", null, "3"}, true, 1},
        {"1,2,", ",", {"1", "2", null}, true, 1},
        {",", ",", {null, null}, true, 0},
        {"\"a\",b", ",", {"a", "b"}, false, 1},
        // The comma inside the quotes still ends the first cell.
        {"\"a,b\"", ",", {"a", "b\""}, false, 2},
        // Everything from the last quote on is dropped; a lone quote leaves
        // an empty text, which is not an empty cell.
        {"\"x\"y,\"", ",", {"x", ""}, false, 1},
        {"ab\"c\"", ",", {"ab\"c\""}, false, 5},
        {"a;b,cde", ",;", {"a", "b", "cde"}, false, 3},
        {"a,b", "", {"a,b"}, false, 3},
        {"", ",", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sg_row_t row;
        ASSERT_EQ(sg_split_line(c.line, c.seps, &row), 0);
        EXPECT_EQ(cells_of(row), c.cells);
        EXPECT_EQ(row.has_empty_cell, c.has_empty);
        EXPECT_EQ(row.max_len, c.max_len);
        // Each row is released before the next case, so its cells do not outlive the case.
        release(row);
    }
}

// With budgets 0, 1 and 2 the split fails at an early allocation. Each must return ERR_NO_MEM,
// leave the row with no cells and a null array, and hold no block.
TEST(StringGridSplit, OutOfMemoryLeavesNothing)
{
    pm_test::CountingAllocator alloc;
    for (long budget = 0; budget < 3; ++budget) {
        alloc.fail_after(budget);
        sg_row_t row;
        EXPECT_EQ(sg_split_line("a,b,c", ",", &row), ERR_NO_MEM);
        EXPECT_EQ(row.n_cells, 0);
        EXPECT_EQ(row.cells, nullptr);
        EXPECT_EQ(alloc.live_blocks(), 0);
    }
}

// irregular is set when rows differ in cell count, when a row is empty or when a row holds a null
// cell. max_cells is the largest count. A carriage return cuts the rest of its line, so CRLF files
// read like LF files. 510 characters plus the line end still fit, while 511 fail in the next test.
TEST(StringGridRead, RowsAndRegularity)
{
    pm_test::TempDir dir;
    const auto null = std::nullopt;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Cells> rows;
        int max_cells;
        bool irregular;
    };
    const Case cases[] = {
        {"regular", "1,2\n3,4\n", {{"1", "2"}, {"3", "4"}}, 2, false},
        {"short row", "1,2\n3\n", {{"1", "2"}, {"3"}}, 2, true},
        {"long row", "3\n1,2\n", {{"3"}, {"1", "2"}}, 2, true},
        {"empty row", "1\n\n2\n", {{"1"}, {}, {"2"}}, 1, true},
        {"empty cell", "1,\n2,3\n", {{"1", null}, {"2", "3"}}, 2, true},
        {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, 2, false},
        // Everything from the first carriage return on is cut.
        {"inner cr", "a\r,x\nb\n", {{"a"}, {"b"}}, 1, false},
        {"longest line",
         std::string(510, 'x') + "\n" + std::string(510, 'y') + "\r\n",
         {{std::string(510, 'x')}, {std::string(510, 'y')}},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("grid.csv", c.bytes);
        sg_grid_t grid;
        char message[SG_MSG_SIZE];
        // On failure the message is streamed for diagnosis. On success it must be empty.
        ASSERT_EQ(sg_read_file(path.c_str(), ",", &grid, message), 0) << message;
        EXPECT_STREQ(message, "");
        EXPECT_EQ(grid_cells(grid), c.rows);
        EXPECT_EQ(grid.max_cells, c.max_cells);
        EXPECT_EQ(grid.irregular, c.irregular);
        sg_free(&grid);
        // sg_free must reset the grid, not only release its blocks.
        EXPECT_TRUE(is_zero(grid));
    }
}

TEST(StringGridRead, FailuresExplainThemselves)
{
    pm_test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string after_heading;
    };
    const Case cases[] = {
        {"empty file", "", "File is empty.\n"},
        {"only empty rows", "\n\r\n", "File contains only empty rows.\n"},
        {"last line without end", "1,2\n3", missing_end + "Error in line 2\n"},
        {"line of 511", "a\n" + std::string(511, 'x') + "\n", missing_end + "Error in line 2\n"},
        {"line of 511 before crlf", std::string(511, 'x') + "\r\n", missing_end + "Error in line 1\n"},
        {"zero byte", std::string("a,b\n1\0,2\n", 9), missing_end + "Error in line 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("grid.csv", c.bytes);
        sg_grid_t grid{5, 5, nullptr, true};
        char message[SG_MSG_SIZE];
        EXPECT_EQ(sg_read_file(path.c_str(), ",", &grid, message), ERR_CANT_READ_FILE);
        EXPECT_EQ(message, read_error(path) + c.after_heading);
        EXPECT_TRUE(is_zero(grid));
    }
}

// Opening fails with a message distinct from the read heading. For a 600-character name the
// message is cut to SG_MSG_SIZE - 1 characters, which drops the closing quote and newline.
TEST(StringGridRead, MissingFileAndLongMessages)
{
    pm_test::TempDir dir;
    std::string path = dir.file("absent.csv");
    sg_grid_t grid;
    char message[SG_MSG_SIZE];
    EXPECT_EQ(sg_read_file(path.c_str(), ",", &grid, message), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(message, "Cannot open string grid file \"" + path + "\"\n");
    EXPECT_TRUE(is_zero(grid));

    std::string long_name = dir.file(std::string(600, 'n'));
    EXPECT_EQ(sg_read_file(long_name.c_str(), ",", &grid, message), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(message, ("Cannot open string grid file \"" + long_name).substr(0, SG_MSG_SIZE - 1));
}

TEST(StringGridRead, WideNames)
{
    pm_test::TempDir dir;
    std::string path = dir.write("gr\xC3\xBC"
                                 "d.csv",
                                 "1,2\n");
    sg_grid_t grid;
    char message[SG_MSG_SIZE];
    // wide_name gives the wide form of the non-ASCII path, and sg_read_file must open it like a
    // narrow one.
    ASSERT_EQ(sg_read_file(pm_test::wide_name(path), ",", &grid, message), 0) << message;
    EXPECT_EQ(grid_cells(grid), (std::vector<Cells>{{"1", "2"}}));
    sg_free(&grid);

    // A message names the path itself, not the bytes of its wide form.
    std::string absent = dir.file("gone.csv");
    EXPECT_EQ(sg_read_file(pm_test::wide_name(absent), ",", &grid, message), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(message, "Cannot open string grid file \"" + absent + "\"\n");

    // A mark before narrow bytes names no file, and the message shows the bytes given.
    auto broken = pm_test::heap_string("\xFF\xFE"
                                       "ab");
    // The leading mark is followed by narrow bytes, not by a wide name, so it names no file.
    EXPECT_EQ(sg_read_file(broken.get(), ",", &grid, message), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(message, std::string("Cannot open string grid file \"\xFF\xFE"
                                   "ab\"\n"));
}

// First counts the allocations a successful read needs, then fails each one in turn.
TEST(StringGridRead, EveryBlockReleasedEvenWhenMemoryRunsOut)
{
    pm_test::TempDir dir;
    std::string path = dir.write("grid.csv", "1,2\n\n3,\"4\"\n");
    pm_test::CountingAllocator alloc;
    sg_grid_t grid;
    char message[SG_MSG_SIZE];
    // The file holds a two-cell line, an empty line and a line with a quoted cell.
    ASSERT_EQ(sg_read_file(path.c_str(), ",", &grid, message), 0);
    const long needed = alloc.allocations();
    EXPECT_GT(needed, 0);
    sg_free(&grid);
    EXPECT_EQ(alloc.live_blocks(), 0);

    // The row array, then for each line with cells its cell array and cells.
    ASSERT_EQ(needed, 7);
    for (long budget = 0; budget < needed; ++budget) {
        SCOPED_TRACE(budget);
        alloc.fail_after(budget);
        EXPECT_EQ(sg_read_file(path.c_str(), ",", &grid, message), ERR_CANT_READ_FILE);
        EXPECT_TRUE(is_zero(grid));
        EXPECT_EQ(alloc.live_blocks(), 0);
        std::string where = budget < 4 ? "1:\n  1,2\n" : "3:\n  3,\"4\"\n";
        EXPECT_EQ(message, read_error(path) + "Error in line " + where);
    }
}
