/*
 * Corrects one measurement data file. process_data_file reads the file, checks its attributes and
 * height data, finds the window of valid phase points and chooses the control set that matches the
 * file's zoom and camera size. apply_correction then fits Zernike terms over that window and
 * removes a 16-term surface whose terms 6 and 7 are the fitted tilt scaled by the set. It crops
 * the matrix before the file is written. Each failure prints its message and returns false, and
 * data_set_matrices frees the matrices on every return.
 */
#include "tool/correction.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "data/data_file.h"
#include "data/matrix_ops.h"
#include "data/zernike.h"
#include "tool/options.h"
#include "tool/tool_error.h"

namespace {

constexpr int LABEL_WIDTH = 20;
constexpr int FIT_TERMS = 37;
constexpr int REMOVAL_TERMS = 16;

// Frees the matrices of one data set on every way out.
struct data_set_matrices {
    mat_inten_t inten;
    mat_i4_t phase;
    // Both matrices are initialised before dat_read, and copying is deleted, so the destructor
    // frees each one exactly once on any return path.
    data_set_matrices()
    {
        mat_inten_init(&inten);
        mat_i4_init(&phase);
    }
    ~data_set_matrices()
    {
        mat_inten_free(&inten);
        mat_i4_free(&phase);
    }
    data_set_matrices(const data_set_matrices&) = delete;
    data_set_matrices& operator=(const data_set_matrices&) = delete;
};

// Any code other than the low and high ones prints as Super, and phase_counts follows the same
// rule.
const char* phase_res_name(int phase_res)
{
    if (phase_res == PHASE_RES_LO)
        return "Normal";
    if (phase_res == PHASE_RES_HI)
        return "High";
    return "Super";
}

double phase_counts(int phase_res)
{
    if (phase_res == PHASE_RES_LO)
        return PHASE_COUNTS_LO;
    if (phase_res == PHASE_RES_HI)
        return PHASE_COUNTS_HI;
    return PHASE_COUNTS_SUPER;
}

void print_attributes(const dat_attrs_t& a, const wn_window_t& valid)
{
    // The stamp is 32 bits in the file; the calendar text is that of the 64-bit time.
    std::time_t stamp = static_cast<std::time_t>(static_cast<std::int64_t>(a.TimeStamp));
    const char* stamp_text = std::ctime(&stamp);
    std::printf("%-*s = %s", LABEL_WIDTH, "TimeStamp", stamp_text ? stamp_text : "\n");
    std::printf("%-*s = %d\n", LABEL_WIDTH, "CameraWidth", a.CameraWidth);
    std::printf("%-*s = %d\n", LABEL_WIDTH, "CameraHeight", a.CameraHeight);
    // Pixel sizes and CameraRes are multiplied by 1e6 to print in um, and the wavelength by 1e9 to
    // print in nm.
    std::printf("%-*s = %g um\n", LABEL_WIDTH, "PixelWidth", a.PixelWidth * 1e6);
    std::printf("%-*s = %g um\n", LABEL_WIDTH, "PixelHeight", a.PixelHeight * 1e6);
    std::printf("%-*s = %g um\n", LABEL_WIDTH, "CameraRes", a.CameraRes * 1e6);
    std::printf("%-*s = %d\n", LABEL_WIDTH, "WindowX", valid.x);
    std::printf("%-*s = %d\n", LABEL_WIDTH, "WindowY", valid.y);
    std::printf("%-*s = %d\n", LABEL_WIDTH, "WindowWidth", valid.width);
    std::printf("%-*s = %d\n", LABEL_WIDTH, "WindowHeight", valid.height);
    std::printf("%-*s = %g\n", LABEL_WIDTH, "IntfScaleFactor", static_cast<double>(a.IntfScaleFactor));
    std::printf("%-*s = %g nm\n", LABEL_WIDTH, "WavelengthIn", a.WavelengthIn * 1e9);
    std::printf("%-*s = %g\n", LABEL_WIDTH, "ObliquityFactor", static_cast<double>(a.ObliquityFactor));
    std::printf("%-*s = %s\n", LABEL_WIDTH, "PhaseRes", phase_res_name(a.PhaseRes));
    std::printf("%-*s = 1/%g fr\n", LABEL_WIDTH, "VornRes", phase_counts(a.PhaseRes));
    std::printf("%-*s = %g\n", LABEL_WIDTH, "ZoomMag", static_cast<double>(a.ZoomMag));
    std::printf("\n");
}

void print_aperture(const char* title, int center_x, int center_y, int radius2)
{
    std::printf("%s:\n", title);
    std::printf("center_x = %d\n", center_x);
    std::printf("center_y = %d\n", center_y);
    std::printf("radius2  = %d\n", radius2);
}

// A set whose sixteen control values are all zero has nothing to remove, so process_data_file
// refuses it.
bool all_controls_zero(const control_set_t& set)
{
    for (double c : set.control) {
        if (c != 0.0)
            return false;
    }
    return true;
}

} // namespace

err_code_t apply_correction(mat_i4_t* phase, const wn_window_t* valid, const control_set_t* set)
{
    // process_data_file names such a value before it gets here; a direct call
    // is refused too rather than let the value wrap in the record.
    double misfit = 0.0;
    // The range check comes before the fit, so a refused set leaves the matrix and its window
    // untouched.
    if (control_set_misfit(set, &misfit))
        return ERR_PARAM_OUT_OF_RANGE;

    zn_fit_t fit{};
    err_code_t err = zn_fit(phase, valid, -1, -1, 1, FIT_TERMS, &fit, nullptr, nullptr);
    if (err != 0)
        return err;
    if (opt_verbose)
        print_aperture("Fit", fit.center_x, fit.center_y, fit.radius2);

    // The coma to remove grows with the fitted tilt, scaled from the fitted
    // aperture radius to the set's.
    const double a = std::sqrt(static_cast<double>(fit.radius2));
    const double r = set->radius;
    const double tx = fit.coef[0][1];
    const double ty = fit.coef[0][2];
    zn_coefs_t removal{};
    removal.nterms = REMOVAL_TERMS;
    // The misfit check has already ensured that both values fit int16 after the cast. center_y
    // becomes a row counted from the top: height 480 and center_y 100 give row 379.
    removal.center_x = static_cast<std::int16_t>(static_cast<int>(set->center_x));
    removal.center_y = static_cast<std::int16_t>(static_cast<int>(set->cam_height - set->center_y - 1.0));
    // The square is rounded to nearest: a radius of 100.3 gives 10060.09 + 0.5, stored as 10060.
    removal.radius2 = static_cast<std::int32_t>(r * r + 0.5);
    removal.coef[6] = tx * (r / a * set->control[6]);
    removal.coef[7] = ty * (r / a * set->control[7]);
    if (opt_verbose)
        print_aperture("Remove", removal.center_x, removal.center_y, removal.radius2);

    // The surface is taken from the map point by point as it is formed, and
    // the map is cropped within its own block: no block of the map's size is
    // taken besides the map itself. The removal only takes points away, so
    // the valid points left lie within the valid window found before.
    err = zn_synth_remove(phase, &removal, CORRECTION_LO, CORRECTION_HI);
    if (err != 0)
        return err;
    return mat_i4_crop_valid_in_place_within(phase, valid);
}

bool process_data_file(const char* in_name, const char* out_name, const control_set_t* sets, int count)
{
    if (opt_verbose) {
        std::printf("%-*s = \"%s\"\n", LABEL_WIDTH, "InputFile", in_name);
        std::printf("%-*s = \"%s\"\n", LABEL_WIDTH, "OutputFile", out_name);
    }

    dat_ident_t ident{};
    dat_attrs_t attrs{};
    data_set_matrices data;
    // Every early return below comes before dat_write, so no output is written for a file that
    // fails a check.
    err_code_t err = dat_read(pf_narrow_name(in_name), &ident, &attrs, &data.inten, &data.phase);
    if (err != 0) {
        tool_error("Error reading input data file: %s\n", err_name(err));
        return false;
    }
    char message[256] = "";
    if (dat_check_attrs1(&attrs, &data.inten, &data.phase, true, message) != 0) {
        tool_error("Invalid attribute information in input data file\n%s\n", message);
        return false;
    }
    if (!data.phase.matrix) {
        tool_error("Input data file contains no height data\n");
        return false;
    }
    wn_window_t valid{};
    err = mat_i4_valid_window(&data.phase, nullptr, &valid);
    // A matrix with no valid point gets its own message; any other error prints just the code's
    // name.
    if (err == ERR_ALL_BAD_DATA) {
        tool_error("Input data file contains no valid height points\n");
        return false;
    }
    if (err != 0) {
        tool_error("%s\n", err_name(err));
        return false;
    }
    if (opt_verbose)
        print_attributes(attrs, valid);

    // ZoomMag is the file's float value widened to double, so each set's tolerance is compared
    // against the value as stored.
    int chosen = select_control_set(sets, count, attrs.ZoomMag, attrs.CameraWidth, attrs.CameraHeight);
    if (chosen < 0)
        return false;
    const control_set_t& set = sets[chosen];
    if (opt_verbose)
        print_control_set(&set);
    // The zero-controls refusal comes before the centre and radius range check, and both come
    // before any change to the phase data.
    if (all_controls_zero(set)) {
        tool_error("The correction control values are all zero\n");
        return false;
    }
    if (!check_control_set_fields(&set))
        return false;

    err = apply_correction(&data.phase, &valid, &set);
    if (err != 0) {
        tool_error("%s\n", err_name(err));
        return false;
    }
    err = dat_write(pf_narrow_name(out_name), &ident, &attrs, &data.inten, &data.phase);
    if (err != 0) {
        tool_error("Error writing output data file: %s\n", err_name(err));
        return false;
    }
    if (opt_verbose)
        std::printf("\nWrote file \"%s\"\n\n", out_name);
    return true;
}
