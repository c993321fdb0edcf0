// Writes the seed corpus of fuzz_data_file: small data sets in each header
// format, with and without intensity and phase data, made by dat_write.
#include <cstdio>
#include <cstring>
#include <string>

#include "data/data_file.h"

namespace {

// A file name, the header format (1 to 3), whether intensity and phase matrices go in, and the
// intensity bucket count.
struct Seed {
    const char* name;
    int format;
    bool inten;
    bool phase;
    int n_buckets;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    // Each of the three formats gets one seed with both data sets, one with phase only and one
    // with intensity only.
    const Seed seeds[] = {
        {"format1_both.dat", 1, true, true, 1},
        {"format1_phase_only.dat", 1, false, true, 1},
        {"format1_intensity_only.dat", 1, true, false, 2},
        {"format2_both.dat", 2, true, true, 2},
        {"format2_phase_only.dat", 2, false, true, 1},
        {"format2_intensity_only.dat", 2, true, false, 1},
        {"format3_both.dat", 3, true, true, 1},
        {"format3_intensity_only.dat", 3, true, false, 3},
        {"format3_phase_only.dat", 3, false, true, 1},
    };
    int failures = 0;
    for (const Seed& s : seeds) {
        // Identity and attributes are the same for every seed, apart from PhaseRes and ZoomMag
        // below.
        dat_ident_t ident{};
        ident.id_type = 1;
        std::memcpy(ident.id_text, "seed", 4);
        ident.id_version[0] = 3;
        dat_attrs_t attrs{};
        attrs.TimeStamp = 1700000000;
        attrs.CameraWidth = 8;
        attrs.CameraHeight = 6;
        attrs.CameraRes = attrs.PixelWidth = attrs.PixelHeight = 5e-6f;
        attrs.IntfScaleFactor = 0.5f;
        attrs.WavelengthIn = 633e-9f;
        attrs.ObliquityFactor = 1.0f;
        // Format 2 is written with PHASE_RES_SUPER, the others with PHASE_RES_HI.
        attrs.PhaseRes = static_cast<std::int16_t>(s.format == 2 ? PHASE_RES_SUPER : PHASE_RES_HI);
        // Only format 3 is given a zoom magnification; the others keep zero.
        if (s.format == 3)
            attrs.ZoomMag = 2.5f;

        mat_inten_t inten;
        mat_i4_t phase;
        // Both matrices are initialised even when unused, so an unused one is still passed to
        // dat_write and freed in its initial state.
        mat_inten_init(&inten);
        mat_i4_init(&phase);
        if (s.inten) {
            inten.window = {1, 1, 4, 3};
            inten.n_buckets = static_cast<std::int16_t>(s.n_buckets);
            inten.range = 4095;
            // Values run from -1000 up in steps of 300, so element 4 holds 200; if allocation
            // fails the matrix is written unfilled.
            if (mat_inten_alloc(&inten) == 0)
                for (std::int32_t i = 0; i < inten.size; ++i)
                    inten.matrix[i] = static_cast<std::int16_t>(i * 300 - 1000);
        }
        if (s.phase) {
            phase.window = {2, 1, 5, 4};
            if (mat_i4_alloc(&phase) == 0)
                for (std::int32_t i = 0; i < phase.size; ++i)
                    phase.matrix[i] = i % 7 == 3 ? BAD_DATA_I4 : i * 40000 - 300000;
        }
        std::string path = std::string(argv[1]) + "/" + s.name;
        err_code_t e = dat_write(path.c_str(), &ident, &attrs, &inten, &phase);
        if (e != 0) {
            std::fprintf(stderr, "%s: error %d\n", path.c_str(), e);
            ++failures;
        }
        // Both matrices are freed whether or not the write succeeded.
        mat_inten_free(&inten);
        mat_i4_free(&phase);
    }
    return failures == 0 ? 0 : 1;
}
