// Whole-program runs of the built Pellomar on files written by the test.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "measurement_bytes.h"
#include "platform/process.h"
#include "prediction.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

#ifndef PELLOMAR_EXE
#error "PELLOMAR_EXE must name the built program"
#endif

namespace {

using namespace pm_e2e;
using pm_test::ProgramRun;

// Writes the seven set fields, then each control value in index order, so control[6] lands in the
// fourteenth column.
std::string csv_line(const controls_row& s)
{
    std::ostringstream line;
    // Seventeen significant digits let a double such as 40.4 or 0.35 parse back to the same value.
    line.precision(17);
    line << s.zoom_mag << "," << s.zoom_tol << "," << s.cam_width << "," << s.cam_height << "," << s.center_x
         << "," << s.center_y << "," << s.radius;
    for (double c : s.control)
        line << "," << c;
    return line.str() + "\n";
}

// A tilted phase map with a little focus over the window, invalid outside a
// circle of the given radius about the window's middle and in a few holes.
data_set tilted_map(window w, double radius, double gx, double gy)
{
    data_set d;
    d.phase_window = w;
    d.inten_window = w;
    // For even sizes the middle falls between samples; window {10, 8, 120, 100} gives (70, 58).
    const double mx = w.x + w.width / 2.0, my = w.y + w.height / 2.0;
    for (int y = w.y; y < w.y + w.height; ++y) {
        for (int x = w.x; x < w.x + w.width; ++x) {
            double dx = x - mx, dy = y - my;
            bool inside = dx * dx + dy * dy <= radius * radius;
            // Holes sit on fixed coordinate patterns, for example (3, 5) and (0, 1).
            bool hole = (x % 17 == 3 && y % 13 == 5) || (x % 29 == 0 && y % 7 == 1);
            // Holes get 0x7FFFFFFF and points outside the circle BAD; both are at or above BAD, so
            // expect_corrected treats both as invalid. Valid points are tilt plus a quadratic term
            // plus 1000, so the middle itself reads 1000.
            d.phase.push_back(inside && !hole ? static_cast<std::int32_t>(std::lround(
                                                    gx * dx + gy * dy + 3.0 * (dx * dx + dy * dy) + 1000.0))
                                              : (hole ? 0x7FFFFFFF : BAD));
            // Inside the circle the intensity varies with x and y, so a copy that moves or drops
            // bytes would show.
            d.inten.push_back(static_cast<std::int16_t>(inside ? 2000 + x - y : 100));
        }
    }
    return d;
}

// A 64 x 48 camera whose map has data in a circle of radius 20 about its middle.
data_set small_map()
{
    // The radius-20 circle about (32, 24) stays inside the 64 x 48 window: 32 + 20 < 64 and 24 +
    // 20 < 48.
    data_set d = tilted_map({0, 0, 64, 48}, 20, 50.0, 30.0);
    d.camera_width = 64;
    d.camera_height = 48;
    return d;
}

// A set that matches small_map, with a circle of radius 15 about its middle.
controls_row small_set(double control6, double control7)
{
    // Fields not set here, the zoom among them, keep controls_row's defaults.
    controls_row s;
    s.cam_width = 64;
    s.cam_height = 48;
    s.center_x = 32;
    s.center_y = 24;
    s.radius = 15;
    s.control[6] = control6;
    s.control[7] = control7;
    return s;
}

// Each test gets its own temporary directory. run hands its path to run_program, and the tests
// pass bare names that the program resolves there.
class PellomarRun : public ::testing::Test {
  protected:
    pm_test::TempDir dir;

    std::string write_data(const std::string& name, const data_set& d) { return dir.write(name, encode(d)); }
    std::string write_controls(const std::string& name, const std::vector<controls_row>& rows)
    {
        // Rows follow in the given order, which matters: the tests show the first row whose
        // attributes match is the one used.
        std::string text = "# zoom,tol,width,height,cx,cy,radius,controls 0-15\n";
        for (const auto& r : rows)
            text += csv_line(r);
        return dir.write(name, text);
    }
    // input is fed to standard input; the empty default lets a prompt read end of input.
    ProgramRun run(const std::vector<std::string>& args, const std::string& input = "")
    {
        return pm_test::run_program(PELLOMAR_EXE, args, input, dir.path().string());
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
};

// Pads the name to 20 characters as the verbose report does; "CameraWidth" has 11 letters, so 9
// spaces come before " = ".
std::string label(const char* name, const std::string& value)
{
    std::string line = name;
    line.resize(20, ' ');
    return line + " = " + value + "\n";
}

// Compares the written file with the prediction: header and intensity as read,
// the phase map value by value. A surface value that lands next to a half may
// round either way in the program and in the test, so values may differ by 1.
void expect_corrected(const std::string& in_bytes, const std::string& out_bytes, const prediction& p)
{
    decoded in, out;
    ASSERT_TRUE(decode(in_bytes, &in));
    ASSERT_TRUE(decode(out_bytes, &out));
    // Only the phase descriptor (offsets 64 to 75) changes in the header.
    EXPECT_EQ(out.header.substr(0, 64), in.header.substr(0, 64));
    EXPECT_EQ(out.header.substr(76), in.header.substr(76));
    EXPECT_EQ(out.inten, in.inten);
    // Asserts stop here, since the indexing below depends on the output window's width.
    ASSERT_EQ(out.phase_window.x, p.out_window.x);
    ASSERT_EQ(out.phase_window.y, p.out_window.y);
    ASSERT_EQ(out.phase_window.width, p.out_window.width);
    ASSERT_EQ(out.phase_window.height, p.out_window.height);
    ASSERT_EQ(out.phase.size(), p.out.size());
    int off_by_one = 0, moved = 0;
    const window& ow = p.out_window;
    for (std::size_t i = 0; i < p.out.size(); ++i) {
        // A point invalid on either side must match exactly, so a point that is valid on one side
        // and invalid on the other fails here.
        if (p.out[i] >= BAD || out.phase[i] >= BAD) {
            ASSERT_EQ(out.phase[i], p.out[i]) << "point " << i;
            continue;
        }
        ASSERT_LE(std::abs(out.phase[i] - p.out[i]), 1) << "point " << i;
        off_by_one += out.phase[i] != p.out[i];
        // Turns the output index into camera coordinates to find the same point in the input map,
        // whose window may be larger.
        int x = ow.x + static_cast<int>(i) % ow.width, y = ow.y + static_cast<int>(i) / ow.width;
        std::int32_t before =
            in.phase[static_cast<std::size_t>(y - in.phase_window.y) * in.phase_window.width +
                     (x - in.phase_window.x)];
        moved += std::abs(out.phase[i] - before) > 100;
    }
    // At most about one percent may round differently; with 8000 points fewer than 81.
    EXPECT_LT(off_by_one, static_cast<int>(p.out.size() / 100 + 1));
    // The case must remove a coma worth seeing, or it would prove little.
    EXPECT_GT(moved, static_cast<int>(p.out.size() / 4));
}

// Usage goes to standard output with status 1, leaving standard error empty.
TEST_F(PellomarRun, WithoutArgumentsPrintsTheUsageText)
{
    ProgramRun r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // Exactly 36 lines; only the first, the command line and the last are checked word for word.
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[0], "Pellomar");
    EXPECT_EQ(lines[14], "Pellomar [Options] InFile OutFile");
    EXPECT_EQ(lines[35], "Otherwise, the exit status is 1 and an error message is output to the console.");
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(PellomarRun, CorrectsBothComaTermsAndReportsEachStep)
{
    data_set d = tilted_map({10, 8, 120, 100}, 47, 95.0, -60.0);
    d.camera_width = 160;
    d.camera_height = 120;
    d.zoom = 2.5f;
    controls_row other; // first row, wrong zoom
    other.zoom_mag = 1.0;
    controls_row s;
    s.zoom_mag = 2.5;
    s.zoom_tol = 0.01;
    s.cam_width = 160;
    s.cam_height = 120;
    s.center_x = 72;
    s.center_y = 62; // row 57 from the top
    s.radius = 40.4;
    s.control = {9, 9, 9, 9, 9, 9, 0.35, -0.2, 9, 9, 9, 9, 9, 9, 9, 9}; // only 6 and 7 count
    std::string in_bytes = encode(d);
    dir.write("in.dat", in_bytes);
    write_controls("set.csv", {other, s});

    // -Controls takes the next argument as the controls file name.
    ProgramRun r = run({"-Verbose", "-Controls", "set.csv", "in.dat", "out.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // remove_cy of 57 shows the set's row 62 is counted from the bottom of the 120-row camera: 120
    // - 1 - 62 = 57.
    prediction p = predict(d, s);
    EXPECT_EQ(p.remove_cy, 57);
    expect_corrected(in_bytes, pm_test::read_file(dir.file("out.dat")), p);

    // std::ctime gives local time and ends its text with a newline, so the TimeStamp line needs
    // none added.
    std::time_t stamp = d.time_stamp;
    std::string expected =
        "Controls file is \"set.csv\"\n"
        "Read 2 sets of values from controls file\n" +
        label("InputFile", "\"in.dat\"") + label("OutputFile", "\"out.dat\"") +
        "TimeStamp            = " + std::string(std::ctime(&stamp)) + label("CameraWidth", "160") +
        label("CameraHeight", "120") + label("PixelWidth", "7.4 um") + label("PixelHeight", "7.4 um") +
        label("CameraRes", "7.4 um") + label("WindowX", std::to_string(p.valid.x)) +
        label("WindowY", std::to_string(p.valid.y)) + label("WindowWidth", std::to_string(p.valid.width)) +
        label("WindowHeight", std::to_string(p.valid.height)) + label("IntfScaleFactor", "0.5") +
        label("WavelengthIn", "632.8 nm") + label("ObliquityFactor", "1") + label("PhaseRes", "High") +
        label("VornRes", "1/32768 fr") + label("ZoomMag", "2.5") + "\n" +
        "Control values:\n0.01\n160\n120\n72\n62\n40.4\n9\n9\n9\n9\n9\n9\n0.35\n-0.2\n"
        "9\n9\n9\n9\n9\n9\n9\n9\n" +
        "Fit:\ncenter_x = " + std::to_string(p.fit_cx) + "\ncenter_y = " + std::to_string(p.fit_cy) +
        "\nradius2  = " + std::to_string(p.fit_r2) + "\n" +
        "Remove:\ncenter_x = 72\ncenter_y = 57\nradius2  = 1632\n"
        "\nWrote file \"out.dat\"\n\nDone\n";
    // The whole report is compared. The control list starts at the tolerance and leaves out the
    // zoom. The fit lines come from predict. The Remove lines use the set's centre with its row
    // flipped and the radius squared: 40.4 * 40.4 = 1632.16, shown as 1632.
    EXPECT_EQ(r.out, expected);
}

TEST_F(PellomarRun, RemovesOnlyTheXComaAboutARowCountedFromTheBottom)
{
    // The set's centre row 100 on a 480-row camera is row 379 from the top.
    data_set d = tilted_map({250, 300, 140, 140}, 75, -120.0, 40.0);
    // The other fields keep controls_row's defaults, so this run passes only if they match the
    // data's 640 x 480 camera and zoom 1.
    controls_row s;
    s.center_x = 320;
    s.center_y = 100;
    s.radius = 100;
    s.control[6] = 0.5;
    std::string in_bytes = encode(d);
    dir.write("in.dat", in_bytes);
    write_controls("Pellomar.csv", {s});

    // With no -Controls the program reads Pellomar.csv. The lowercase -verbose after the input
    // name shows options ignore case and may come between file names.
    ProgramRun r = run({"in.dat", "-verbose", "out.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Controls file is \"Pellomar.csv\"\n"), std::string::npos);
    // Radius 100 squared is 10000; row 100 flips to 480 - 1 - 100 = 379.
    EXPECT_NE(r.out.find("Remove:\ncenter_x = 320\ncenter_y = 379\nradius2  = 10000\n"), std::string::npos);
    prediction p = predict(d, s);
    // The circle reaches past the window's bottom rows, so the map is cut there.
    EXPECT_EQ(p.out_window.y + p.out_window.height, 440);
    expect_corrected(in_bytes, pm_test::read_file(dir.file("out.dat")), p);
}

TEST_F(PellomarRun, ReportsThePhaseResolution)
{
    data_set d = small_map();
    write_controls("Pellomar.csv", {small_set(0.2, 0)});
    // Codes 0 to 2 each have a name and resolution; -3, outside that range, is reported as Super.
    struct {
        std::int16_t phase_res;
        const char* name;
        const char* counts;
    } cases[] = {{0, "Normal", "1/4096 fr"},
                 {1, "High", "1/32768 fr"},
                 {2, "Super", "1/131072 fr"},
                 {-3, "Super", "1/131072 fr"}};
    for (const auto& c : cases) {
        d.phase_res = c.phase_res;
        write_data("in.dat", d);
        // -Overwrite lets each round replace the previous round's out.dat without a prompt.
        ProgramRun r = run({"-Verbose", "-Overwrite", "in.dat", "out.dat"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(label("PhaseRes", c.name) + label("VornRes", c.counts)), std::string::npos)
            << r.out;
    }
}

TEST_F(PellomarRun, EachFailureEndsWithItsMessageAndNoOutput)
{
    data_set good = small_map();
    controls_row s = small_set(0.2, 0.1);
    write_data("good.dat", good);
    write_controls("good.csv", {s});

    data_set no_camera = good;
    no_camera.camera_width = 0;
    write_data("no_camera.dat", no_camera);
    data_set no_phase = good;
    no_phase.phase_window = {0, 0, 0, 0};
    no_phase.phase.clear();
    write_data("no_phase.dat", no_phase);
    data_set all_bad = good;
    // Valid values become BAD and invalid ones 0x7FFFFFFF, so no valid point remains.
    for (auto& v : all_bad.phase)
        v = v < BAD ? BAD : 0x7FFFFFFF;
    write_data("all_bad.dat", all_bad);
    data_set overflowing = good;
    // Row 24, column 38 is six columns right of the middle, inside small_set's radius-15 circle.
    overflowing.phase[24 * 64 + 38] = 100000000; // inside the circle
    write_data("overflow.dat", overflowing);
    data_set sparse = good; // fewer valid points than the fit has terms
    for (std::size_t i = 0; i < sparse.phase.size(); ++i)
        if (i % 97 != 0)
            sparse.phase[i] = BAD;
    write_data("sparse.dat", sparse);
    // Longer than a header, but it is not a data file.
    dir.write("junk.dat", std::string(5000, 'x'));

    controls_row zero = s; // matches, but removes nothing
    zero.control = {};
    controls_row off_zoom = s;
    off_zoom.zoom_mag = 3;
    controls_row far_centre = s;
    far_centre.center_x = 40000;
    controls_row beside = s; // a circle that misses every valid point
    beside.center_x = 2;
    beside.center_y = 45;
    beside.radius = 1;
    controls_row wide = s;
    // The message prints this width as 1e+10.
    wide.cam_width = 1e10;
    write_controls("zero_first.csv", {zero, s});
    write_controls("off_zoom.csv", {off_zoom});
    write_controls("far.csv", {far_centre});
    write_controls("beside.csv", {beside});
    write_controls("wide.csv", {wide});
    // The first row has 14 cells, too few for a set, and the second begins with '#', so no row is
    // usable.
    dir.write("short_rows.csv", "1,2,3,4,5,6,7,8,9,10,11,12,13,14\n#1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n");
    // The fourteenth cell, control[6], has text after its number and must be named in the message.
    dir.write("bad_cell.csv", "1,0.01,64,48,32,24,15,0,0,0,0,0,0,1.5x,0,0\n");
    dir.write("empty.csv", "");
    // A directory given as input must be refused like a missing file.
    std::filesystem::create_directory(dir.file("folder"));

    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-x", "good.dat", "out.dat"}, "Unknown option \"-x\"\n"},
        {{"missing.dat", "out.dat"}, "Cannot access input data file \"missing.dat\"\n"},
        {{"folder", "out.dat"}, "Cannot access input data file \"folder\"\n"},
        {{"good.dat", "out.dat"}, "Cannot access controls file \"Pellomar.csv\"\n"},
        {{"-Controls", "empty.csv", "good.dat", "out.dat"},
         "Error reading string grid file \"empty.csv\"\nFile is empty.\n\n"},
        {{"-Controls", "bad_cell.csv", "good.dat", "out.dat"},
         "Controls file contains an invalid number \"1.5x\"\n"},
        {{"-Controls", "short_rows.csv", "good.dat", "out.dat"}, "Controls file contains no usable values\n"},
        {{"-Controls", "good.csv", "junk.dat", "out.dat"},
         "Error reading input data file: ERR_NOT_A_DATA_FILE\n"},
        {{"-Controls", "good.csv", "no_camera.dat", "out.dat"},
         "Invalid attribute information in input data file\nCamera width or height less than or equal to "
         "zero.\n"},
        {{"-Controls", "good.csv", "no_phase.dat", "out.dat"}, "Input data file contains no height data\n"},
        {{"-Controls", "good.csv", "all_bad.dat", "out.dat"},
         "Input data file contains no valid height points\n"},
        {{"-Controls", "off_zoom.csv", "good.dat", "out.dat"},
         "Cannot find control values that match the input data attributes\n"},
        {{"-Controls", "zero_first.csv", "good.dat", "out.dat"},
         "The correction control values are all zero\n"},
        {{"-Controls", "far.csv", "good.dat", "out.dat"}, "Control value center_x = 40000 is out of range\n"},
        {{"-Controls", "wide.csv", "good.dat", "out.dat"},
         "Control value cam_width = 1e+10 is out of range\n"},
        {{"-Controls", "good.csv", "overflow.dat", "out.dat"}, "ERR_SUBTRACT_OVERFLOW\n"},
        {{"-Controls", "good.csv", "sparse.dat", "out.dat"}, "ERR_NO_UNIQUE_SOLUTION\n"},
        {{"-Controls", "beside.csv", "good.dat", "out.dat"}, "ERR_ALL_BAD_DATA\n"},
    };
    // Each case must exit with status 1, put the program name and an ERROR line on standard error
    // only, and leave no out.dat.
    for (const auto& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "Pellomar\nERROR: " + c.message);
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_FALSE(exists("out.dat")) << c.message;
    }
    // The same correction that works when the set fits.
    ProgramRun ok = run({"-Controls", "good.csv", "good.dat", "out.dat"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");
}

TEST_F(PellomarRun, AFailedRunLeavesAnExistingOutputAsItWas)
{
    data_set d = small_map();
    // This spike makes the subtraction overflow after -Overwrite has already cleared the way to
    // replace out.dat.
    d.phase[24 * 64 + 30] = 100000000;
    write_data("in.dat", d);
    write_controls("Pellomar.csv", {small_set(0.2, 0)});
    dir.write("out.dat", "precious");

    ProgramRun r = run({"-Overwrite", "in.dat", "out.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Pellomar\nERROR: ERR_SUBTRACT_OVERFLOW\n");
    EXPECT_EQ(pm_test::read_file(dir.file("out.dat")), "precious");

    // A write that cannot happen names the writer's error.
    d.phase[24 * 64 + 30] = 1000;
    write_data("in.dat", d);
    ProgramRun w = run({"in.dat", "no_such_dir/out.dat"});
    EXPECT_EQ(w.status, 1);
    // Only the message's start is fixed; the code after ERR_ may vary.
    EXPECT_EQ(w.err.rfind("Pellomar\nERROR: Error writing output data file: ERR_", 0), 0u) << w.err;
    // The program must not create the missing directory.
    EXPECT_FALSE(exists("no_such_dir"));
}

TEST_F(PellomarRun, FileArgumentsAreNarrowNamesWhateverTheirFirstBytes)
{
    // Windows hands a program its arguments in its code page, in which these
    // bytes are not the ones the test writes.
    if (pf_host_is_windows())
        GTEST_SKIP() << "narrow arguments are bytes only on POSIX hosts";
    // The names begin with 0xFF 0xFE or 0xFE 0xFF, bytes that never occur in UTF-8, so only a
    // program that passes names through as bytes finds these files.
    const std::string in = "\xFF\xFE"
                           "in.dat";
    const std::string out = "\xFF\xFE"
                            "out.dat";
    const std::string controls = "\xFE\xFF"
                                 "c.csv";
    write_data(in, small_map());
    write_controls(controls, {small_set(0.2, 0)});
    ProgramRun r = run({"-Controls", controls, in, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(out));

    // A missing one is named as given; nothing after it is taken for part of it.
    ProgramRun m = run({"\xFF\xFE"
                        "ab",
                        "cd"});
    // A missing input is echoed byte for byte, and the output named after it is never created.
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "Pellomar\nERROR: Cannot access input data file \"\xFF\xFE"
                     "ab\"\n");
    EXPECT_FALSE(exists("cd"));
}

TEST_F(PellomarRun, AnExistingOutputIsReplacedOnlyAfterAYes)
{
    write_data("in.dat", small_map());
    write_controls("Pellomar.csv", {small_set(0, -0.3)});
    // A name with conversions in it is shown as it is written.
    const std::string out = "out%s%d%n.dat";
    // The prompt goes to standard output with the name as written and (n) as the default answer.
    const std::string question = "Overwrite output file \"" + out + "\" (n) ? ";

    // Only y, Yes and 1 replace the file. End of input, an empty line, x, n and 0 keep it and end
    // with status 1.
    struct {
        std::string answer;
        bool replaced;
    } cases[] = {
        {"", false},    {"\n", false}, {"x\n", false},  {"n\n", false},
        {"0\n", false}, {"y\n", true}, {"Yes\n", true}, {"1\n", true},
    };
    for (const auto& c : cases) {
        // Resetting before each case keeps a replacement in one case from hiding a refusal in the
        // next.
        dir.write(out, "old");
        ProgramRun r = run({"in.dat", out}, c.answer);
        EXPECT_EQ(r.out, question) << c.answer;
        EXPECT_EQ(r.err, "") << c.answer;
        EXPECT_EQ(r.status, c.replaced ? 0 : 1) << c.answer;
        std::string now = pm_test::read_file(dir.file(out));
        // A replaced file starts with the same four-byte tag that encode writes.
        if (c.replaced)
            EXPECT_EQ(now.substr(0, 4), "\x88\x1B\x03\x71") << c.answer;
        else
            EXPECT_EQ(now, "old") << c.answer;
    }
    // -Overwrite asks nothing.
    dir.write(out, "old");
    // The option matches in capitals too, and it asks nothing, so standard output stays empty.
    ProgramRun quiet = run({"-OVERWRITE", "in.dat", out});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(pm_test::read_file(dir.file(out)), "old");
}

} // namespace
