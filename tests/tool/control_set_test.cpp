/*
 * Checks how tool/control_set parses, prints, selects and range-checks control sets. Each parsing
 * case writes its lines to a temporary CSV file, reads that file into a string grid split on
 * commas and passes the grid to parse_control_sets, capturing stderr. The selection and range
 * cases build sets directly with make_set and capture stderr the same way. Error output is
 * compared whole, including the program-name line printed before each ERROR line.
 */
#include "tool/control_set.h"

#include <string>
#include <vector>

#include "tests/support/records.h"
#include "tests/support/support.h"

namespace {

// Everything one parse leaves behind: the return code, how many sets were used, all
// MAX_CONTROL_SETS slots and the captured stderr text.
struct parsed {
    int rc;
    int count;
    std::vector<control_set_t> sets;
    std::string message;
};

// Reads the lines as a controls file and turns them into sets.
parsed parse_lines(const std::vector<std::string>& lines)
{
    pm_test::TempDir dir;
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    std::string path = dir.write("controls.csv", text);
    pm_test::OwnedGrid grid;
    char message[SG_MSG_SIZE];
    // This is EXPECT rather than ASSERT, so a failed read reports the reader's message and the
    // parse still runs.
    EXPECT_EQ(sg_read_file(path.c_str(), ",", grid.get(), message), 0) << message;
    parsed p{};
    // Every slot exists because the parser zeroes all MAX_CONTROL_SETS of them before it reads any
    // row.
    p.sets.resize(MAX_CONTROL_SETS);
    p.sets[0].zoom_mag = 99; // must be cleared
    testing::internal::CaptureStderr();
    p.rc = parse_control_sets(grid.get(), p.sets.data(), &p.count);
    p.message = testing::internal::GetCapturedStderr();
    return p;
}

// A row of n cells: 1, 2, 3, ... with cell `at` (from 0) replaced by `cell`.
std::string row(int n, int at = -1, const std::string& cell = "")
{
    std::string line;
    for (int i = 0; i < n; ++i) {
        if (i)
            line += ",";
        // For example, row(4, 1, "x") gives "1,x,3,4" and row(3) gives "1,2,3".
        line += i == at ? cell : std::to_string(i + 1);
    }
    return line;
}

// Each case puts its text in cell 4, which lands in center_x, inside an otherwise valid 15-cell
// row. Leading blanks pass but trailing ones do not, and an exponent needs digits. 1e-400
// underflows to 0 and is kept, while 1e400 overflows and 3.4028236e38 lies above the largest
// float, so both of those are refused.
TEST(ControlSets, CellsAreWholeDecimalNumbersWithinTheFloatRange)
{
    struct {
        const char* cell;
        bool valid;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},
        {"  -2e3", true, -2000},
        {"+.5E-1", true, 0.05},
        {"7.", true, 7},
        {"", true, 0},
        {"-3.4028234663852886e38", true, -3.4028234663852886e38},
        {"1e-400", true, 0},
        {"1.5x", false, 0},
        {"1.5 ", false, 0},
        {" ", false, 0},
        {"1e", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"0x10", false, 0},
        {"inf", false, 0},
        {"NaN", false, 0},
        {"3.4028236e38", false, 0},
        {"1e400", false, 0},
    };
    for (const auto& c : cases) {
        parsed p = parse_lines({row(15, 4, c.cell)});
        if (c.valid) {
            EXPECT_EQ(p.rc, 0) << c.cell;
            EXPECT_EQ(p.count, 1) << c.cell;
            EXPECT_DOUBLE_EQ(p.sets[0].center_x, c.value) << c.cell;
            EXPECT_EQ(p.message, "") << c.cell;
        } else {
            // A refused cell gives rc -1 and a message that quotes the cell exactly as it was
            // written.
            EXPECT_EQ(p.rc, -1) << c.cell;
            EXPECT_EQ(p.message, std::string("Pellomar\nERROR: Controls file contains an invalid number \"") +
                                     c.cell + "\"\n");
        }
    }
}

// Cell 1 goes to zoom_mag and so on through cell 23 to control[15]. The 15-cell row reaches only
// control[7], so its control[8] to control[15] stay 0. Cells 24 to 30 of the third row are
// dropped.
TEST(ControlSets, CellsFillTheSetInOrderAndShortRowsLeaveZeros)
{
    parsed p = parse_lines({row(23), row(15), row(30)});
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.count, 3);
    const control_set_t& full = p.sets[0];
    EXPECT_EQ(full.zoom_mag, 1);
    EXPECT_EQ(full.zoom_tol, 2);
    EXPECT_EQ(full.cam_width, 3);
    EXPECT_EQ(full.cam_height, 4);
    EXPECT_EQ(full.center_x, 5);
    EXPECT_EQ(full.center_y, 6);
    EXPECT_EQ(full.radius, 7);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(full.control[k], 8 + k);
    for (int k = 8; k < 16; ++k)
        EXPECT_EQ(p.sets[1].control[k], 0) << k;
    EXPECT_EQ(p.sets[1].control[7], 15);
    // Cells past the 23rd are ignored.
    EXPECT_EQ(p.sets[2].control[15], 23);
    // A slot past the last used row reads as zeros.
    EXPECT_EQ(p.sets[3].zoom_mag, 0);
}

// A first cell beginning with '#' skips its row, and a quoted "#x" counts the same way. The parser
// checks every cell, even ones it does not store, so the bad 25th cell fails the whole parse.
TEST(ControlSets, WhichRowsAreUsed)
{
    parsed p = parse_lines({
        row(14),             // too short
        "#" + row(20),       // comment
        "",                  // empty line
        "\"#x\"," + row(14), // a quoted comment is still one
        row(15, 0, ""),      // empty first cell: used
        row(25, 24, "bad"),  // a bad cell past the 23rd still counts
    });
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.message, "Pellomar\nERROR: Controls file contains an invalid number \"bad\"\n");

    // The '#' row is skipped before its junk cell is read, so a file with no usable row parses to
    // rc 0 and count 0.
    parsed none = parse_lines({row(14), "#" + row(15, 3, "junk"), ""});
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.count, 0);

    // Two rows are used. The empty first cell gives zoom_mag 0, and the 16th cell of row(16) lands
    // in control[8].
    parsed some = parse_lines({row(14), row(15, 0, ""), "#", row(16)});
    EXPECT_EQ(some.rc, 0);
    ASSERT_EQ(some.count, 2);
    EXPECT_EQ(some.sets[0].zoom_mag, 0);
    EXPECT_EQ(some.sets[0].zoom_tol, 2);
    EXPECT_EQ(some.sets[1].control[8], 16);
}

// Once 99 sets are filled the loop stops, so the bad cell in the 100th row is never read and
// nothing is printed.
TEST(ControlSets, RowsAfterTheNinetyNinthAreNotEvenChecked)
{
    std::vector<std::string> lines;
    for (int i = 0; i < MAX_CONTROL_SETS; ++i)
        lines.push_back(row(15, 0, std::to_string(i)));
    lines.push_back(row(15, 2, "not a number"));
    parsed p = parse_lines(lines);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.count, MAX_CONTROL_SETS);
    EXPECT_EQ(p.sets[98].zoom_mag, 98);
    EXPECT_EQ(p.message, "");
}

// zoom_mag (2.5) is not printed. The other 22 values use %g, so 1e-7 shows as 1e-07 and 123456789
// is cut to six significant digits, 1.23457e+08.
TEST(ControlSets, PrintShowsEveryValueButTheZoom)
{
    parsed p = parse_lines({"2.5,0.05,640,480,320.5,100,1e-7,0.5,-0.25"
                            ",0,0,0,0,0,0,0,0,0,0,0,0,0,123456789"});
    ASSERT_EQ(p.count, 1);
    testing::internal::CaptureStdout();
    print_control_set(&p.sets[0]);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Control values:\n0.05\n640\n480\n320.5\n100\n1e-07\n0.5\n-0.25\n"
                    "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n1.23457e+08\n");
}

// Only the four values that selection reads are set; all other fields are zero.
control_set_t make_set(double zoom, double tol, double width, double height)
{
    control_set_t s{};
    s.zoom_mag = zoom;
    s.zoom_tol = tol;
    s.cam_width = width;
    s.cam_height = height;
    return s;
}

// Returns the index that select_control_set gives over the vector, and stores whatever it printed
// to stderr in message.
int select(const std::vector<control_set_t>& sets, float zoom, int width, int height, std::string* message)
{
    testing::internal::CaptureStderr();
    int i = select_control_set(sets.data(), static_cast<int>(sets.size()), zoom, width, height);
    *message = testing::internal::GetCapturedStderr();
    return i;
}

// 2.04f lies within 0.05 of set 0's 2.0, but 2.06f does not. At zoom 1.0, set 1 matches with
// tolerance 0 and its 640.9 truncates to 640, so it wins over the later set 2. At width 641 no set
// matches. Zoom 1.25 is 0.25 away from set 2's 1.0, inside 0.5. Set 3's tolerance of -1 fails even
// at an exact zoom.
TEST(ControlSets, TheFirstMatchingSetIsChosen)
{
    const std::string none =
        "Pellomar\nERROR: Cannot find control values that match the input data attributes\n";
    std::vector<control_set_t> sets = {
        make_set(2.0, 0.05, 640, 480),  // 0
        make_set(1.0, 0.0, 640.9, 480), // 1: width truncates to 640
        make_set(1.0, 0.5, 640, 480),   // 2: also matches 1.0, later
        make_set(3.0, -1, 640, 480),    // 3: a negative tolerance never matches
        make_set(5.0, 0.1, 1e10, 480),  // 4: width beyond int
        make_set(6.0, 0.1, 640, -3e9),  // 5: height beyond int
    };
    std::string message;
    // The file's zoom is a float: 2.04f and 2.06f as stored.
    EXPECT_EQ(select(sets, 2.04f, 640, 480, &message), 0);
    EXPECT_EQ(select(sets, 2.06f, 640, 480, &message), -1);
    EXPECT_EQ(message, none);
    EXPECT_EQ(select(sets, 1.0f, 640, 480, &message), 1);
    EXPECT_EQ(select(sets, 1.0f, 641, 480, &message), -1);
    EXPECT_EQ(select(sets, 1.25f, 640, 480, &message), 2);
    EXPECT_EQ(select(sets, 3.0f, 640, 480, &message), -1);
    EXPECT_EQ(select(sets, 2.0f, 640, 479, &message), -1);

    // A camera size that cannot be truncated to an int is named, but only
    // once the set's zoom matches.
    EXPECT_EQ(select(sets, 5.0f, 640, 480, &message), -1);
    EXPECT_EQ(message, "Pellomar\nERROR: Control value cam_width = 1e+10 is out of range\n");
    EXPECT_EQ(select(sets, 6.0f, 640, 480, &message), -1);
    EXPECT_EQ(message, "Pellomar\nERROR: Control value cam_height = -3e+09 is out of range\n");
    // 641 differs from set 5's width, so that set is passed over before its height is checked and
    // only the no-match message appears.
    EXPECT_EQ(select(sets, 6.0f, 641, 480, &message), -1);
    EXPECT_EQ(message, none);
}

// With cam_height 480, the row 479 - center_y must fit 16 bits: -32288 gives 32767 and fits, while
// -32289 gives 32768 and does not. For the radius, 46340.9 squared plus 0.5 is about 2147479013,
// under 2^31, while 46341 squared is 2147488281.
TEST(ControlSets, CentreAndRadiusMustFitTheRemovalRecord)
{
    struct {
        double center_x, center_y, radius;
        const char* message; // null: fits
    } cases[] = {
        {32767.9, 100, 100, nullptr},
        {-32768.9, 100, 100, nullptr},
        {32768, 100, 100, "center_x = 32768"},
        {-32769, 100, 100, "center_x = -32769"},
        // Rows count from the bottom of a 480-row camera: row 479 - center_y.
        {0, -32288, 100, nullptr},
        {0, -32289, 100, "center_y = -32289"},
        {0, 33247, 100, nullptr},
        {0, 33248, 100, "center_y = 33248"},
        // The rounded square of the radius must stay within int32.
        {0, 0, 46340.9, nullptr},
        {0, 0, 46341, "radius = 46341"},
        {0, 0, -46341, "radius = -46341"},
    };
    for (const auto& c : cases) {
        control_set_t s = make_set(1, 0.1, 640, 480);
        s.center_x = c.center_x;
        s.center_y = c.center_y;
        s.radius = c.radius;
        testing::internal::CaptureStderr();
        bool fits = check_control_set_fields(&s);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fits, c.message == nullptr) << c.center_x << " " << c.center_y << " " << c.radius;
        std::string expected =
            c.message ? std::string("Pellomar\nERROR: Control value ") + c.message + " is out of range\n"
                      : "";
        EXPECT_EQ(message, expected);
    }
}

} // namespace
