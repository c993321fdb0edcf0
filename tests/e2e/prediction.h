// What a correction should produce, worked out in the test from first
// principles: a least-squares fit of piston and tilts, the coma surface of
// the control set, the subtraction and the crop.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "measurement_bytes.h"

namespace pm_e2e {

// The 23 values of one controls-file row.
struct controls_row {
    double zoom_mag = 1.0, zoom_tol = 0.01, cam_width = 640, cam_height = 480;
    double center_x = 320, center_y = 240, radius = 100;
    std::array<double, 16> control{};
};

struct prediction {
    int fit_cx, fit_cy, fit_r2; // centre and squared radius of the fit
    int remove_cx, remove_cy, remove_r2;
    window valid;                  // bounding window of the input's valid points
    window out_window;             // of the corrected map
    std::vector<std::int32_t> out; // the corrected map over out_window
};

prediction predict(const data_set& d, const controls_row& s);

} // namespace pm_e2e
