/*
 * Checks that the attributes of one or more data sets describe usable data: positive camera size
 * and scale values, square pixels, and a camera frame large enough to hold the data windows.
 * dat_check_attrs walks the sets, skips unselected ones and stops at the first failure, returning
 * its code while fail copies its text into the caller's message. In non-strict mode a non-positive
 * camera size is zeroed in the attributes, which also turns off the frame check for that set.
 */
#include <algorithm>
#include <cstring>

#include "data/data_file.h"

namespace {

// The message buffer size that dat_check_attrs requires of its callers, so at most 63 characters
// and a terminator are written.
constexpr std::size_t message_size = 64;

err_code_t fail(char* message, const char* text, err_code_t code)
{
    if (message != nullptr) {
        // strncpy leaves a text of 63 or more characters unterminated, so the last byte is set
        // explicitly.
        std::strncpy(message, text, message_size - 1);
        message[message_size - 1] = '\0';
    }
    return code;
}

err_code_t check_one(dat_attrs_t* a, const mat_inten_t* inten, const mat_i4_t* phase, bool strict,
                     char* message)
{
    // Cleared on each checked set, so after a run in which every checked set passes the message is
    // empty.
    if (message != nullptr)
        message[0] = '\0';
    if (a->CameraWidth <= 0 || a->CameraHeight <= 0) {
        if (strict)
            return fail(message, "Camera width or height less than or equal to zero.", ERR_IMPROPER_WINDOW);
        // Zero rather than the negative value, because the frame check below only compares
        // dimensions greater than zero.
        a->CameraWidth = 0;
        a->CameraHeight = 0;
    }
    if (a->CameraRes < 0)
        return fail(message, "Lateral resolution is less than zero.", ERR_INVALID_PARAM);
    // Written so that a value that is not a number counts as unequal.
    if (!(a->PixelWidth == a->PixelHeight))
        return fail(message, "Unequal camera pixel width and height.", ERR_INVALID_PARAM);

    bool has_phase = phase != nullptr && phase->matrix != nullptr;
    bool has_inten = inten != nullptr && inten->matrix != nullptr;
    if (has_phase) {
        if (a->IntfScaleFactor <= 0)
            return fail(message, "Interferometric scale factor less than or equal to zero.",
                        ERR_PARAM_OUT_OF_RANGE);
        if (a->WavelengthIn <= 0)
            return fail(message, "Wavelength-in less than or equal to zero.", ERR_PARAM_OUT_OF_RANGE);
        if (a->ObliquityFactor <= 0)
            return fail(message, "Obliquity factor less than or equal to zero.", ERR_PARAM_OUT_OF_RANGE);
    }

    // One past the furthest column and row that any data window reaches; a phase window at x 10,
    // width 640 gives right 650, which fails a CameraWidth of 640.
    int right = 0;
    int bottom = 0;
    if (has_phase) {
        right = phase->window.x + phase->window.width;
        bottom = phase->window.y + phase->window.height;
    }
    if (has_inten) {
        right = std::max(right, inten->window.x + inten->window.width);
        bottom = std::max(bottom, inten->window.y + inten->window.height);
    }
    if ((a->CameraWidth > 0 && a->CameraWidth < right) || (a->CameraHeight > 0 && a->CameraHeight < bottom))
        return fail(message, "Camera width or height inconsistent with data.", ERR_IMPROPER_WINDOW);
    return 0;
}

} // namespace

err_code_t dat_check_attrs(dat_attrs_t* attrs, const mat_inten_t* inten, const mat_i4_t* phase, bool strict,
                           int n, const std::uint8_t* selection, char* message)
{
    // A selection that picks no set leaves nothing that failed: the result is 0.
    for (int i = 0; i < n; ++i) {
        // Only a byte of exactly 1 selects a set; any other value skips it.
        if (selection != nullptr && selection[i] != 1)
            continue;
        // inten and phase are indexed in step with attrs, so each array that is given needs n
        // elements.
        err_code_t e = check_one(&attrs[i], inten != nullptr ? &inten[i] : nullptr,
                                 phase != nullptr ? &phase[i] : nullptr, strict, message);
        if (e != 0)
            return e;
    }
    return 0;
}

err_code_t dat_check_attrs1(dat_attrs_t* attrs, const mat_inten_t* inten, const mat_i4_t* phase, bool strict,
                            char* message)
{
    return dat_check_attrs(attrs, inten, phase, strict, 1, nullptr, message);
}
