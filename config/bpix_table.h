// The camera bad-pixel table of a system record: one entry per camera mode,
// each with the defective pixels of that mode. Its owner is the record, so
// the table type and its release live here, below the acquisition code that
// builds it.
#pragma once

#include <cstdint>

#include "data/matrix.h"
#include "data/window.h"

struct sysinfo_t;

// One defective pixel; the value is always 0.
typedef arr_point_elem_t bpix_coord_t;

constexpr int BPIX_MAX_ENTRIES = 100;
constexpr int BPIX_MAX_PIXELS = 8192;

struct bpix_cam_t {
    std::int32_t grabMode;
    std::int32_t grabUnder;
    // x and y are 0; width and height are the mode's image size.
    wn_window_t window;
    float frameRate;
    arr_point_t pixels;
};

// A process-wide bad-pixel mask that goes with the table; nothing fills it
// yet, but releasing the table releases it as well.
extern mat_u1_t gl_BpixMask;
extern bool gl_BpixMaskValid;

// A table always has BPIX_MAX_ENTRIES entries, zero-filled past the ones in
// use. Frees every entry's pixel list and the table; afterwards the record has
// no table (badPixelTable null, nBadPixels 0) and the mask is gone.
void bpix_free_table(sysinfo_t* si);
