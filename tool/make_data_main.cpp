// pm_make_data: writes a measurement data file for trying and timing the
// program: a phase map with tilt, some coma and a little focus inside a
// centred circular aperture, one intensity frame, and attributes that a
// control set can match.
//
//   pm_make_data OutFile Width Height Diameter [ZoomMag]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/data_file.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: pm_make_data OutFile Width Height Diameter [ZoomMag]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6)
        return usage();
    const char* out_name = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const double diameter = std::atof(argv[4]);
    const double zoom = argc == 6 ? std::atof(argv[5]) : 1.0;
    if (width < 1 || height < 1 || width > 32767 || height > 32767 || diameter <= 0)
        return usage();

    dat_ident_t ident{};
    ident.id_type = 1;
    std::memcpy(ident.id_text, "pm_make_data", 12);
    static dat_attrs_t attrs{};
    attrs.TimeStamp = 1700000000;
    attrs.IntfScaleFactor = 0.5f;
    attrs.WavelengthIn = 632.8e-9f;
    attrs.ObliquityFactor = 1.0f;
    attrs.CameraRes = 5.5e-6f;
    attrs.PixelWidth = 5.5e-6f;
    attrs.PixelHeight = 5.5e-6f;
    attrs.PhaseRes = PHASE_RES_HI;
    attrs.CameraWidth = static_cast<std::int16_t>(width);
    attrs.CameraHeight = static_cast<std::int16_t>(height);
    attrs.ZoomMag = static_cast<float>(zoom);

    mat_inten_t inten;
    mat_inten_init(&inten);
    inten.window = {0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
    inten.n_buckets = 1;
    inten.range = 4095;
    mat_i4_t phase;
    mat_i4_init(&phase);
    phase.window = inten.window;
    if (mat_inten_alloc(&inten) != 0 || mat_i4_alloc(&phase) != 0) {
        std::fprintf(stderr, "pm_make_data: out of memory\n");
        return 1;
    }

    // Heights in phase counts (32768 per fringe): about three fringes of tilt
    // across the aperture, half a fringe of coma, a quarter of focus.
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double r = diameter / 2.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x - cx) / r;
            const double v = (y - cy) / r;
            const double rho2 = u * u + v * v;
            const std::size_t k = static_cast<std::size_t>(y) * width + x;
            inten.matrix[k] = static_cast<std::int16_t>(rho2 <= 1.0 ? 3000 - 1000 * rho2 : 200);
            if (rho2 > 1.0) {
                phase.matrix[k] = BAD_DATA_I4;
                continue;
            }
            const double h =
                60000.0 * u - 35000.0 * v + 16384.0 * (3.0 * rho2 - 2.0) * u + 8192.0 * (2.0 * rho2 - 1.0);
            phase.matrix[k] = static_cast<std::int32_t>(std::lround(h));
        }
    }
    err_code_t err = dat_write(pf_narrow_name(out_name), &ident, &attrs, &inten, &phase);
    mat_inten_free(&inten);
    mat_i4_free(&phase);
    if (err != 0) {
        std::fprintf(stderr, "pm_make_data: cannot write \"%s\" (error %d)\n", out_name, err);
        return 1;
    }
    return 0;
}
