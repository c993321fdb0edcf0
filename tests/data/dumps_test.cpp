/*
 * Checks the exact text each dump routine writes for a record, captured through dump_text and
 * compared with literal strings. Each test builds a record with known field values, often pointing
 * into a local array, and address_line renders that array's address so the expected text matches
 * whatever address the run gets. The tests cover null records, CRC lines over matrix data and when
 * they are left out, name tables for type codes with out-of-range values, field widths and
 * rounding, and counts that exceed a record's capacity. The last two tests also allocate with
 * fblk_init and fblk_alloc, and must release each block set with fblk_free.
 */
#include "data/dumps.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dump_test_support.h"

namespace {

// Builds the expected line for a pointer field: the label, then "0x", then the address in
// upper-case hex and a newline. The 64-byte buffer holds the longest label used here ("matrix
// = ", 19 characters) plus 2 + 16 digits for a 64-bit address, the newline and the terminator.
std::string address_line(const char* label, const void* p)
{
    char text[64];
    // With an integer conversion, the ".8" precision sets a minimum of eight digits, zero padded.
    // A null pointer therefore prints as 0x00000000, and a 64-bit address prints all of its digits
    // without truncation.
    std::snprintf(text, sizeof text, "%s0x%8.8" PRIXPTR "\n", label, reinterpret_cast<std::uintptr_t>(p));
    return text;
}

// Expected block for the window {1, 2, 640, 480}: labels padded to six characters and values right
// aligned in four columns. The window, mask and unwrap tests share it.
const char* const window_1_2_640_480 = "x      =    1\n"
                                       "y      =    2\n"
                                       "width  =  640\n"
                                       "height =  480\n";

} // namespace

// Every dump routine must print only "NULL\n" for a null record. dump_regions also gets a count of
// 3, which shows that a nonzero count with a null array still yields only that line.
TEST(Dumps, NullRecordPrintsNullOnly)
{
    // std::function erases the different record types, so one loop can drive all seventeen
    // routines.
    const std::function<void(std::FILE*)> dumps[] = {
        [](std::FILE* s) { dump_window(s, nullptr); },
        [](std::FILE* s) { dump_mat_i2(s, nullptr); },
        [](std::FILE* s) { dump_mat_inten(s, nullptr); },
        [](std::FILE* s) { dump_mat_i4(s, nullptr); },
        [](std::FILE* s) { dump_mask(s, nullptr); },
        [](std::FILE* s) { dump_acq_params(s, nullptr); },
        [](std::FILE* s) { dump_unwrap_params(s, nullptr); },
        [](std::FILE* s) { dump_surface_fit(s, nullptr); },
        [](std::FILE* s) { dump_fit_offsets(s, nullptr); },
        [](std::FILE* s) { dump_line_fit(s, nullptr); },
        [](std::FILE* s) { dump_surface_stats(s, nullptr); },
        [](std::FILE* s) { dump_zn_coefs(s, nullptr); },
        [](std::FILE* s) { dump_fpairs(s, nullptr); },
        [](std::FILE* s) { dump_fblk(s, nullptr); },
        [](std::FILE* s) { dump_regions(s, nullptr, 3); },
        [](std::FILE* s) { dump_value_table(s, nullptr); },
        [](std::FILE* s) { dump_fid_xform(s, nullptr); },
    };
    int i = 0;
    for (const auto& dump : dumps)
        EXPECT_EQ(dump_text(dump), "NULL\n") << "dump " << i++;
}

TEST(Dumps, WindowValuesRightAlignedInFourColumns)
{
    // The aggregate order is x, y, width, height, which matches the order of the output lines.
    wn_window_t w{1, 2, 640, 480};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_window(s, &w); }), window_1_2_640_480);
}

TEST(Dumps, Int16MatrixCrcCoversWidthTimesHeightElements)
{
    // Little-endian bytes of 1..6; the CRC values were computed independently.
    std::int16_t data[6] = {1, 2, 3, 4, 5, 6};
    // The window is 3 by 2, so the CRC takes all six int16 values (12 bytes). The size field, 24,
    // is printed as it stands and does not set the CRC length.
    mat_i2_t m{24, {1, 2, 3, 2}, 0, 0, data};
    std::string expected = std::string("size   = 24\n") + "x      =    1\ny      =    2\nwidth  =    3\n" +
                           "height =    2\n" + address_line("matrix = ", data) + "crc    = 0xEBCA8E13\n";
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_mat_i2(s, &m); }), expected);

    // The intensity header dumps the same way; its CRC covers the first plane only.
    mat_inten_t planes{24, {1, 2, 2, 1}, 3, 0, data};
    // Width 2 by height 1 limits the CRC to the first two values of data, so the result differs
    // from the 3 by 2 case above even though the pointer is the same.
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_mat_inten(s, &planes); }),
              std::string("size   = 24\n") + "x      =    1\ny      =    2\nwidth  =    2\nheight =    1\n" +
                  address_line("matrix = ", data) + "crc    = 0x8A8A05E7\n");
}

TEST(Dumps, Int32MatrixCrcAndNoCrcWithoutData)
{
    // -2 and a value near INT32_MAX put sign bytes and high bytes into the CRC input, so the test
    // fails if the routine checksums anything other than the raw 32-bit elements.
    std::int32_t data[4] = {1, -2, 3, 0x7FFFFFF8};
    // A 2 by 2 window over four int32 values means the CRC covers 16 bytes.
    mat_i4_t m{16, {0, 0, 2, 2}, 0, 0, data};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_mat_i4(s, &m); }),
              std::string("size   = 16\n") + "x      =    0\ny      =    0\nwidth  =    2\nheight =    2\n" +
                  address_line("matrix = ", data) + "crc    = 0x91BC78F7\n");

    // Without data the output ends at the matrix line, where the null pointer shows as eight zero
    // digits.
    const std::string no_crc_tail = "matrix = 0x00000000\n";
    mat_i4_t empty{0, {0, 0, 2, 2}, 0, 0, nullptr};
    std::string text = dump_text([&](std::FILE* s) { dump_mat_i4(s, &empty); });
    // Only the tail is compared, because the header lines have the same format as in the case
    // above.
    EXPECT_EQ(text.substr(text.size() - no_crc_tail.size()), no_crc_tail);
    // A zero or negative width with valid data also drops the CRC line. For example, -2 by 2 gives
    // an element count of -4, and no checksum is attempted over it.
    for (wn_window_t w : {wn_window_t{0, 0, 0, 2}, wn_window_t{0, 0, -2, 2}}) {
        mat_i4_t flat{16, w, 0, 0, data};
        EXPECT_EQ(dump_text([&](std::FILE* s) { dump_mat_i4(s, &flat); }).find("crc"), std::string::npos);
    }
}

TEST(Dumps, Mask)
{
    std::uint8_t data[16] = {};
    // The mask layout uses a one-space "size =" label, the shared window block and the matrix
    // address, then bits as two lowercase hex digits. No CRC line follows.
    mat_u1_t m{16, {1, 2, 640, 480}, 1, 0, 0, data};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_mask(s, &m); }),
              std::string("size = 16\n") + window_1_2_640_480 + address_line("matrix = ", data) +
                  "bits = 0x01\n");
}

TEST(Dumps, AcquisitionParameters)
{
    // Nineteen positional values, one for each output line and in the same order. The mask prints
    // as six lowercase hex digits, and the two doubles print with three decimals, so 0.1234
    // becomes 0.123.
    acq_params_t p{0x1F, 5, 1, 2, -3, 4, 600, 0.75, 0.1234, 1, 42, 7, 100, 2, 3, 1, 16, 0, 1};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_acq_params(s, &p); }), "mask           = 0x00001f\n"
                                                                        "n_buckets      = 5\n"
                                                                        "ramp_mux       = 1\n"
                                                                        "ramp_cal       = 2\n"
                                                                        "ramp_gain      = -3\n"
                                                                        "ramp_gain_dflt = 4\n"
                                                                        "sfac_limit     = 600\n"
                                                                        "target_intens  = 0.750\n"
                                                                        "target_range   = 0.123\n"
                                                                        "sw_llc         = 1\n"
                                                                        "light_level    = 42\n"
                                                                        "min_mod        = 7\n"
                                                                        "min_mod_count  = 100\n"
                                                                        "n_sat_skip     = 2\n"
                                                                        "n_bright_skip  = 3\n"
                                                                        "do_avg         = 1\n"
                                                                        "avg_count      = 16\n"
                                                                        "avg_keep_sat   = 0\n"
                                                                        "awm_enable     = 1\n");
}

TEST(Dumps, PhaseUnwrapParametersWithReferenceMask)
{
    // Value initialisation zeroes every field that is not set below, including the nested mask.
    unwrap_params_t p{};
    p.algorithm = 2;
    p.type = 1;
    // phase_res prints through phase_res_name, as the name followed by the number.
    p.phase_res = 1;
    p.min_area_pixels = 10;
    p.max_area_pixels = 307200;
    // Float fields print in short form followed by their bit pattern from u_float_hex, so 1.0f
    // shows as "1 (0x3F800000)".
    p.pre_filter = 1.0f;
    p.discon_action = 3;
    p.discon_filter = 0.5f;
    p.noise_thresh = -2.5f;
    p.order_by_size = 1;
    // The reference mask is dumped inside "ref_mask:[" and "]" with dump_mask's own format. Here
    // that gives size 0, the shared window, a zero address and bits "0xff".
    p.ref_mask = mat_u1_t{0, {1, 2, 640, 480}, 0xFF, 0, 0, nullptr};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_unwrap_params(s, &p); }),
              std::string("algorithm       = 2\n"
                          "type            = 1\n"
                          "phase_res       = HI (1)\n"
                          "min_area_pixels = 10\n"
                          "max_area_pixels = 307200\n"
                          "pre_filter      = 1 (0x3F800000)\n"
                          "discon_action   = 3\n"
                          "discon_filter   = 0.5 (0x3F000000)\n"
                          "noise_thresh    = -2.5 (0xC0200000)\n"
                          "order_by_size   = 1\n"
                          "ref_mask:[\n"
                          "size = 0\n") +
                  window_1_2_640_480 + "matrix = 0x00000000\nbits = 0xff\n]\n");
}

TEST(Dumps, SurfaceFitAndItsTypeNames)
{
    // Type 2 prints as "sphere". Coefficients use four decimals right aligned in ten columns:
    // 12345.6789 fills the ten columns exactly, and 1e-5 rounds to 0.0000. The centers print as
    // integers in the same width.
    surface_fit_t fit{2, 1.5, -0.25, 0.125, 12345.6789, 0, 1e-5, -3, 320, -240};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_surface_fit(s, &fit); }), "type      =     sphere\n"
                                                                           "offset    =     1.5000\n"
                                                                           "x_coef    =    -0.2500\n"
                                                                           "y_coef    =     0.1250\n"
                                                                           "x2y2_coef = 12345.6789\n"
                                                                           "xy_coef   =     0.0000\n"
                                                                           "x2_coef   =     0.0000\n"
                                                                           "y2_coef   =    -3.0000\n"
                                                                           "center_x  =        320\n"
                                                                           "center_y  =       -240\n");
    struct Case {
        int type;
        const char* line;
    };
    // Codes 0, 1 and 3 have names. Both 4 and -1 print "unknown", so the lookup rejects values
    // past either end of the table.
    for (const Case& c : {Case{0, "type      =     piston\n"}, Case{1, "type      =      plane\n"},
                          Case{3, "type      =   cylinder\n"}, Case{4, "type      =    unknown\n"},
                          Case{-1, "type      =    unknown\n"}}) {
        fit.type = c.type;
        // Each first line is 23 characters long: a 12-character label, a 10-column value and the
        // newline.
        EXPECT_EQ(dump_text([&](std::FILE* s) { dump_surface_fit(s, &fit); }).substr(0, 23), c.line);
    }
}

TEST(Dumps, FitOffsetsInFourGroups)
{
    // Fourteen values in output order. Blank lines separate the piston, plane, sphere and cylinder
    // groups, which hold 1, 3, 4 and 6 values.
    fit_offsets_t o{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -14};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_fit_offsets(s, &o); }), "pst_offset    =     1.0000\n"
                                                                         "\n"
                                                                         "pln_offset    =     2.0000\n"
                                                                         "pln_x_coef    =     3.0000\n"
                                                                         "pln_y_coef    =     4.0000\n"
                                                                         "\n"
                                                                         "sph_offset    =     5.0000\n"
                                                                         "sph_x_coef    =     6.0000\n"
                                                                         "sph_y_coef    =     7.0000\n"
                                                                         "sph_x2y2_coef =     8.0000\n"
                                                                         "\n"
                                                                         "cyl_offset    =     9.0000\n"
                                                                         "cyl_x_coef    =    10.0000\n"
                                                                         "cyl_y_coef    =    11.0000\n"
                                                                         "cyl_xy_coef   =    12.0000\n"
                                                                         "cyl_x2_coef   =    13.0000\n"
                                                                         "cyl_y2_coef   =   -14.0000\n");
}

TEST(Dumps, LineFit)
{
    // Type 2 prints as "parabola". The five coefficients use the four-decimal format, and the ten
    // point fields print as integers in ten columns.
    line_fit_t fit{2, 0.5, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17, 300, 299};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_line_fit(s, &fit); }), "type      =   parabola\n"
                                                                        "offset    =     0.5000\n"
                                                                        "x_coef    =     1.0000\n"
                                                                        "x2_coef   =     2.0000\n"
                                                                        "x3_coef   =     3.0000\n"
                                                                        "x4_coef   =     4.0000\n"
                                                                        "x0        =         10\n"
                                                                        "y0        =         11\n"
                                                                        "x1        =         12\n"
                                                                        "y1        =         13\n"
                                                                        "x2        =         14\n"
                                                                        "y2        =         15\n"
                                                                        "xn        =         16\n"
                                                                        "yn        =         17\n"
                                                                        "length    =        300\n"
                                                                        "npoints   =        299\n");
    // Code 3 has no name in the line-fit table.
    fit.type = 3;
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_line_fit(s, &fit); }).substr(0, 23),
              "type      =    unknown\n");
}

TEST(Dumps, Statistics)
{
    // Every value is right aligned in eight columns. The mean is printed in short form, so 12.5
    // shows without trailing zeros.
    surface_stats_t st{1500, 1000, -500, 12.5, 10, 20, 30, 40, 307200};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_surface_stats(s, &st); }), "pv       =     1500\n"
                                                                            "peak     =     1000\n"
                                                                            "valley   =     -500\n"
                                                                            "mean     =     12.5\n"
                                                                            "peak_x   =       10\n"
                                                                            "peak_y   =       20\n"
                                                                            "valley_x =       30\n"
                                                                            "valley_y =       40\n"
                                                                            "npoints  =   307200\n");
}

TEST(Dumps, ZernikeCoefficientsUpToNterms)
{
    zn_coefs_t z{};
    z.nterms = 4;
    z.coef[0] = 1.5;
    z.coef[1] = -0.25;
    z.coef[2] = 123.45678;
    z.coef[3] = 0;
    z.coef[4] = 99; // beyond nterms: not printed
    z.center_x = 320;
    z.center_y = 7;
    z.radius2 = 40000;
    // Indices are two wide inside the brackets, and 123.45678 rounds to 123.4568. center_x and
    // center_y use a width of three, so 7 is padded while 40000 for radius2 simply runs past the
    // width.
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_zn_coefs(s, &z); }), "coef[ 0] =     1.5000\n"
                                                                      "coef[ 1] =    -0.2500\n"
                                                                      "coef[ 2] =   123.4568\n"
                                                                      "coef[ 3] =     0.0000\n"
                                                                      "center_x = 320\n"
                                                                      "center_y =   7\n"
                                                                      "radius2  = 40000\n");
    // A count beyond the record's 37 coefficients stops at the last one.
    z.nterms = 500;
    // With nterms at 500, the loop is clamped to the coefficient array, so index 36 appears and
    // index 37 does not.
    std::string text = dump_text([&](std::FILE* s) { dump_zn_coefs(s, &z); });
    EXPECT_NE(text.find("coef[36] ="), std::string::npos);
    EXPECT_EQ(text.find("coef[37]"), std::string::npos);
}

TEST(Dumps, ValuePairsWithNoDataAsAsterisks)
{
    // FLT_MAX and infinity both count as "no data" and print as 20 asterisks instead of a number.
    arr_fpair_elem_t e[3] = {{1.5f, -2.25f}, {FLT_MAX, 3.0f}, {0.0f, INFINITY}};
    arr_fpair_t pairs{3, 3, e};
    const std::string stars(20, '*');
    // Each value fills 20 columns; the second follows five blanks.
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_fpairs(s, &pairs); }),
              std::string(14, ' ') + "1.5000" + std::string(5 + 13, ' ') + "-2.2500\n" + stars +
                  std::string(5 + 14, ' ') + "3.0000\n" + std::string(14, ' ') + "0.0000" +
                  std::string(5, ' ') + stars + "\n");
    // A value just below the largest float still prints as a number.
    e[0].a = std::nextafter(FLT_MAX, 0.0f);
    // A count of 1 limits the dump to the changed first pair. nextafter gives the largest float
    // below FLT_MAX, which shows that the asterisk cutoff is at FLT_MAX itself.
    pairs.count = 1;
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_fpairs(s, &pairs); }).find('*'), std::string::npos);
}

TEST(Dumps, Regions)
{
    // 12345 fills the five-column npoints field. Every other field is three wide, and two spaces
    // separate the fields.
    region_t r[2] = {{1, 12345, 2, 3, 400, 500, 7}, {2, 1, 0, 0, 0, 0, 0}};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_regions(s, r, 2); }),
              "region=  1  npoints=12345  xmin=  2  ymin=  3  xmax=400  ymax=500  dist=  7\n"
              "region=  2  npoints=    1  xmin=  0  ymin=  0  xmax=  0  ymax=  0  dist=  0\n");
}

TEST(Dumps, ValueTableRowsTakeOneValueOfEachColumn)
{
    value_table_t t{};
    // Column c of row i holds i + c / 10, so each row prints i.0000, i.1000, i.2000 and i.3000.
    for (int i = 0; i < VALUE_TABLE_ROWS; ++i)
        for (int c = 0; c < 4; ++c)
            t.column[c][i] = i + c / 10.0;
    t.unity = 1024;
    std::string text = dump_text([&](std::FILE* s) { dump_value_table(s, &t); });
    std::string expected = "unity  =   1024\n";
    char line[80];
    for (int i = 0; i < VALUE_TABLE_ROWS; ++i) {
        // "%5d.0000" produces the same ten characters as a "%10.4f" of the stored value, so the
        // expected text is built without float formatting of its own.
        std::snprintf(line, sizeof line, "%2d  %5d.0000 %5d.1000 %5d.2000 %5d.3000\n", i, i, i, i, i);
        expected += line;
    }
    EXPECT_EQ(text, expected);
}

TEST(Dumps, FiducialTransform)
{
    // These fields use %g-style output: 1e-7 becomes 1e-07, and 123456789 is cut to six
    // significant digits, 1.23457e+08. The rmserr label has no space before its '='.
    fid_xform_t x{0.5, 0.866025, 1, 2, 3, 4, -1.25, 1e-7, 0.001, 123456789, 4};
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_fid_xform(s, &x); }), "Asin  = 0.5\n"
                                                                       "Acos  = 0.866025\n"
                                                                       "r1    = 1\n"
                                                                       "r2    = 2\n"
                                                                       "r3    = 3\n"
                                                                       "r4    = 4\n"
                                                                       "xoff  = -1.25\n"
                                                                       "yoff  = 1e-07\n"
                                                                       "pverr = 0.001\n"
                                                                       "rmserr= 1.23457e+08\n"
                                                                       "nfids = 4\n");
}

TEST(Dumps, FrameBlockFieldsWindowsAndCrc)
{
    std::uint8_t data[48];
    // Bytes 0 to 47 hold their own index, so the CRC result depends on which bytes the routine
    // reads.
    for (int i = 0; i < 48; ++i)
        data[i] = static_cast<std::uint8_t>(i);
    fblk_t f{};
    f.alloc_size = 96;
    f.alloc_win = {0, 0, 8, 8};
    f.alloc_blocks = 3;
    f.alloc_blocksize = 32;
    f.alloc_elem_size = 2;
    f.elem_size = 2;
    f.elem_res = 12;
    f.size = 24;
    f.blocksize = 8; // makes the CRC cover bytes 0 to 23
    f.n_blocks = 3;
    f.window = {1, 2, 2, 2};
    f.stored = {0, 0, 4, 4};
    f.matrix = data;
    f.qsize = 4;
    f.n_buckets = 3;
    // Nested windows are bracketed by "[ name" and "] name" lines. The matrix label is padded to
    // the 16-character field column used by the other lines.
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_fblk(s, &f); }),
              std::string("alloc_size       = 96\n"
                          "[ alloc_win\n"
                          "x      =    0\ny      =    0\nwidth  =    8\nheight =    8\n"
                          "] alloc_win\n"
                          "alloc_blocks     = 3\n"
                          "alloc_blocksize  = 32\n"
                          "alloc_elem_size  = 2\n"
                          "elem_size        = 2\n"
                          "elem_res         = 12\n"
                          "size             = 24\n"
                          "blocksize        = 8\n"
                          "n_blocks         = 3\n"
                          "[ window\n"
                          "x      =    1\ny      =    2\nwidth  =    2\nheight =    2\n"
                          "] window\n"
                          "[ stored\n"
                          "x      =    0\ny      =    0\nwidth  =    4\nheight =    4\n"
                          "] stored\n") +
                  address_line("matrix           = ", data) +
                  "qsize            = 4\n"
                  "n_buckets        = 3\n"
                  "crc    = 0x21546CB6\n");
    // Without a matrix pointer, the CRC line is left out.
    f.matrix = nullptr;
    EXPECT_EQ(dump_text([&](std::FILE* s) { dump_fblk(s, &f); }).find("crc"), std::string::npos);
}

TEST(Dumps, FrameBlockCrcIsTheSameWhenBlocksAreSeparate)
{
    // Three 4 x 2 byte frames stored on 4 x 4: the CRC covers 24 bytes, which
    // in separate mode run from block 0 into block 1.
    const wn_window_t window{0, 0, 4, 2};
    for (int separate : {0, 1}) {
        fblk_t f;
        fblk_init(&f);
        f.separate = separate;
        // The arguments are 3 blocks of 1-byte elements at resolution 8. The 4 by 2 window is
        // stored as 4 by 4, so each block holds 16 bytes.
        ASSERT_EQ(fblk_alloc(&f, &window, 3, 1, 8), 0);
        ASSERT_EQ(f.alloc_blocksize, 16);
        // A running count across the three blocks makes block 1 start at 16. The bytes 0 to 23
        // then have the same values whether the blocks are adjacent or separate.
        for (int b = 0, value = 0; b < 3; ++b)
            for (int i = 0; i < 16; ++i)
                static_cast<std::uint8_t*>(f.blocks[b])[i] = static_cast<std::uint8_t>(value++);
        std::string text = dump_text([&](std::FILE* s) { dump_fblk(s, &f); });
        // The leading newline anchors the match to a whole line. The expected CRC is the one from
        // the previous test, which covered the same 24 byte values.
        EXPECT_NE(text.find("\ncrc    = 0x21546CB6\n"), std::string::npos) << "separate " << separate;
        // Each mode releases its blocks before the next pass, because f is set up again from
        // scratch on every iteration.
        fblk_free(&f);
    }
}
