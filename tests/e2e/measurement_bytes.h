// Measurement data files built and taken apart byte by byte in the test, so
// that the whole-program runs do not depend on the program's own reader and
// writer to judge it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pm_e2e {

constexpr std::int32_t BAD = 0x7FFFFFF8;
constexpr int HEADER_SIZE = 4096;

struct window {
    int x, y, width, height;
};

struct data_set {
    std::int32_t time_stamp = 1700000000;
    float intf_scale = 0.5f;
    float wavelength = 632.8e-9f;
    float obliquity = 1.0f;
    float camera_res = 7.4e-6f;
    float pixel_width = 7.4e-6f;
    float pixel_height = 7.4e-6f;
    std::int16_t phase_res = 1;
    std::int16_t camera_width = 640;
    std::int16_t camera_height = 480;
    float zoom = 1.0f;
    window inten_window{0, 0, 0, 0}; // width 0: no intensity data
    std::vector<std::int16_t> inten;
    window phase_window{0, 0, 0, 0}; // width 0: no phase data
    std::vector<std::int32_t> phase;
};

// A file in the long header format (ZoomMag lies beyond the short header).
std::string encode(const data_set& d);

struct decoded {
    std::string header; // the whole header
    std::string inten;  // the intensity bytes as stored
    window phase_window;
    std::vector<std::int32_t> phase;
};

// False when the bytes are not a long-header file holding what they announce.
bool decode(const std::string& bytes, decoded* out);

} // namespace pm_e2e
