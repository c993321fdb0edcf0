/*
 * Tests dat_check_attrs1 and dat_check_attrs, which check a dat_attrs_t against the windows of the
 * phase and intensity data and return an error code with a short message. Each Case changes one
 * field of a valid set, says which data blocks are present, and runs in strict mode, lenient mode
 * or both. The blocks point at one-element static arrays, since only their presence and windows
 * matter.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "data/data_file.h"

namespace {

// A 640 × 480 camera holds the phase window (0, 0, 640, 480) and the intensity window (0, 100, 10,
// 400), which reaches row 100 + 400 = 500.
dat_attrs_t valid_attrs()
{
    dat_attrs_t a{};
    a.CameraWidth = 640;
    a.CameraHeight = 480;
    a.CameraRes = 1e-6f;
    a.PixelWidth = a.PixelHeight = 5e-6f;
    a.IntfScaleFactor = 0.5f;
    a.WavelengthIn = 633e-9f;
    a.ObliquityFactor = 1.0f;
    return a;
}

// The checks look only at the windows and whether a block is present.
std::int32_t phase_block[1];
std::int16_t inten_block[1];

// A non-null matrix marks the phase block as present.
mat_i4_t phase_with_data(wn_window_t w)
{
    mat_i4_t m{};
    m.window = w;
    m.matrix = phase_block;
    return m;
}

// A non-null matrix with one bucket marks the intensity block as present.
mat_inten_t inten_with_data(wn_window_t w)
{
    mat_inten_t m{};
    m.window = w;
    m.n_buckets = 1;
    m.matrix = inten_block;
    return m;
}

enum class modes { both, strict_only, lenient_only };

struct Case {
    const char* what;
    void (*change)(dat_attrs_t&);
    bool phase_data;  // phase (0, 0, 640, 480) holds data
    bool inten_given; // intensity (0, 100, 10, 400) holds data
    modes mode;
    err_code_t expected;
    const char* message;
};

// NaN pixel sides fail the equality check because NaN never equals NaN. Camera height 499 is one
// row short of the intensity window's 500, and 500 passes.
const Case cases[] = {
    {"valid", [](dat_attrs_t&) {}, true, false, modes::both, 0, ""},
    {"camera width 0", [](dat_attrs_t& a) { a.CameraWidth = 0; }, true, false, modes::strict_only,
     ERR_IMPROPER_WINDOW, "Camera width or height less than or equal to zero."},
    {"camera height negative", [](dat_attrs_t& a) { a.CameraHeight = -1; }, true, false, modes::strict_only,
     ERR_IMPROPER_WINDOW, "Camera width or height less than or equal to zero."},
    // Non-strict: both dimensions become 0, so the consistency check has nothing to compare.
    {"camera width 0, lenient", [](dat_attrs_t& a) { a.CameraWidth = 0; }, true, true, modes::lenient_only, 0,
     ""},
    {"negative lateral resolution", [](dat_attrs_t& a) { a.CameraRes = -1e-6f; }, true, true, modes::both,
     ERR_INVALID_PARAM, "Lateral resolution is less than zero."},
    {"unequal pixel sides", [](dat_attrs_t& a) { a.PixelHeight = 6e-6f; }, true, true, modes::both,
     ERR_INVALID_PARAM, "Unequal camera pixel width and height."},
    {"pixel sides not numbers", [](dat_attrs_t& a) { a.PixelWidth = a.PixelHeight = std::nanf(""); }, true,
     true, modes::both, ERR_INVALID_PARAM, "Unequal camera pixel width and height."},
    {"scale factor 0", [](dat_attrs_t& a) { a.IntfScaleFactor = 0; }, true, false, modes::both,
     ERR_PARAM_OUT_OF_RANGE, "Interferometric scale factor less than or equal to zero."},
    {"wavelength negative", [](dat_attrs_t& a) { a.WavelengthIn = -1; }, true, false, modes::both,
     ERR_PARAM_OUT_OF_RANGE, "Wavelength-in less than or equal to zero."},
    {"obliquity 0", [](dat_attrs_t& a) { a.ObliquityFactor = 0; }, true, false, modes::both,
     ERR_PARAM_OUT_OF_RANGE, "Obliquity factor less than or equal to zero."},
    // Without phase data the phase scale factors are not looked at.
    {"scale factors 0 without phase data",
     [](dat_attrs_t& a) { a.IntfScaleFactor = a.WavelengthIn = a.ObliquityFactor = 0; }, false, false,
     modes::both, 0, ""},
    {"camera narrower than the phase data", [](dat_attrs_t& a) { a.CameraWidth = 320; }, true, false,
     modes::both, ERR_IMPROPER_WINDOW, "Camera width or height inconsistent with data."},
    {"camera lower than the intensity data", [](dat_attrs_t& a) { a.CameraHeight = 499; }, false, true,
     modes::both, ERR_IMPROPER_WINDOW, "Camera width or height inconsistent with data."},
    {"camera just holds both", [](dat_attrs_t& a) { a.CameraHeight = 500; }, true, true, modes::both, 0, ""},
};

// Each case runs in each mode it allows, once with a message buffer and once without.
TEST(DatCheckAttrs, EachCheckAndItsMessage)
{
    for (const Case& c : cases) {
        for (bool strict : {true, false}) {
            if ((c.mode == modes::strict_only && !strict) || (c.mode == modes::lenient_only && strict))
                continue;
            SCOPED_TRACE(std::string(c.what) + (strict ? ", strict" : ", lenient"));
            dat_attrs_t a = valid_attrs();
            c.change(a);
            mat_i4_t phase = c.phase_data ? phase_with_data({0, 0, 640, 480}) : mat_i4_t{};
            phase.window = {0, 0, 640, 480}; // a window without a block does not count
            mat_inten_t inten = inten_with_data({0, 100, 10, 400});
            // Prefilled text shows the buffer is overwritten, with an empty string on success.
            char message[64] = "left over";
            EXPECT_EQ(dat_check_attrs1(&a, c.inten_given ? &inten : nullptr, &phase, strict, message),
                      c.expected);
            EXPECT_STREQ(message, c.message);
            // The code comes without a message buffer too.
            dat_attrs_t b = valid_attrs();
            c.change(b);
            EXPECT_EQ(dat_check_attrs1(&b, c.inten_given ? &inten : nullptr, &phase, strict, nullptr),
                      c.expected);
        }
    }
}

// A negative height in lenient mode zeroes the width too, and the check passes.
TEST(DatCheckAttrs, LenientModeZeroesBothCameraDimensions)
{
    dat_attrs_t a = valid_attrs();
    a.CameraHeight = -5;
    EXPECT_EQ(dat_check_attrs1(&a, nullptr, nullptr, false, nullptr), 0);
    EXPECT_EQ(a.CameraWidth, 0);
    EXPECT_EQ(a.CameraHeight, 0);
}

TEST(DatCheckAttrs, SeveralSetsAndASelection)
{
    // Set 1 has a negative resolution, set 2 unequal pixel sides and no phase block.
    dat_attrs_t attrs[3] = {valid_attrs(), valid_attrs(), valid_attrs()};
    attrs[1].CameraRes = -1;
    attrs[2].PixelWidth = 1;
    mat_i4_t phase[3] = {phase_with_data({0, 0, 10, 10}), phase_with_data({0, 0, 10, 10}), mat_i4_t{}};
    char message[64] = "";

    // The first failing set ends the call.
    EXPECT_EQ(dat_check_attrs(attrs, nullptr, phase, true, 3, nullptr, message), ERR_INVALID_PARAM);
    EXPECT_STREQ(message, "Lateral resolution is less than zero.");

    const std::uint8_t skip_middle[3] = {1, 0, 1};
    // Skipping set 1 lets the check reach set 2, which fails on its pixel sides.
    EXPECT_EQ(dat_check_attrs(attrs, nullptr, phase, true, 3, skip_middle, message), ERR_INVALID_PARAM);
    EXPECT_STREQ(message, "Unequal camera pixel width and height.");

    // Only a byte of 1 selects; the message of a passing set is empty.
    const std::uint8_t first_only[3] = {1, 2, 0};
    EXPECT_EQ(dat_check_attrs(attrs, nullptr, phase, true, 3, first_only, message), 0);
    EXPECT_STREQ(message, "");

    const std::uint8_t none[3] = {0, 0, 0};
    // With no set selected the call returns 0.
    EXPECT_EQ(dat_check_attrs(attrs, nullptr, phase, true, 3, none, message), 0);
}

} // namespace
