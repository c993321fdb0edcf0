// Writes the seed corpus of fuzz_ramp_file: small ramps of each kind made by
// rr_write_ramp_file, one without samples.
#include <cstdio>
#include <string>
#include <vector>

#include "instrument/ramp/ramp_file.h"

namespace {

// A file name, the ramp type and the number of samples written after the header.
struct Seed {
    const char* name;
    int type;
    int n_points;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    // Types 0, 17 and 5 each get a seed, and one type-0 seed has no points.
    const Seed seeds[] = {
        {"swli.ramp", 0, 64},
        {"btw.ramp", 17, 40},
        {"pmi.ramp", 5, 24},
        {"no_samples.ramp", 0, 0},
    };
    int failures = 0;
    for (const Seed& s : seeds) {
        rr_ramp_hdr_t h{};
        h.rampType = s.type;
        h.pztID = 12345;
        h.nPoints = s.n_points;
        h.sampleClkFreq = 2.0f;
        h.cameraRate = 25;
        h.updateRate = 63536;
        // Type 5 gets zero slope, zero scan length and 5 buckets, the others slope 81, scan length
        // 10.2 and 24 buckets.
        h.rampSlope = s.type == 5 ? 0 : 81;
        // The trigger window drops an eighth from each end: 64 points give 8 and 56, and zero
        // points give 0 and 0.
        h.trigStartAddr = s.n_points / 8;
        h.trigEndAddr = s.n_points - s.n_points / 8;
        h.rampGainDflt = 2048;
        h.rampTriple[0] = h.rampTriple[1] = h.rampTriple[2] = 1;
        h.scanLen = s.type == 5 ? 0 : 10.2f;
        h.polar = 'b';
        h.offset = 0x8000;
        h.nBuckets = s.type == 5 ? 5 : 24;
        h.compFilter = 1;
        h.compGain = 1;
        h.adcMin = 100;
        h.adcMax = 4000;
        h.scanCal = 1;
        h.fringesPerFrame = 0.25f;
        h.objMag = s.type == 17 ? 20 : 0;
        h.wavelenSelect = s.type == 17 ? 2 : 0;
        h.rampDir = 1;
        // One spare element, so even the seed with no points passes a pointer to a real element;
        // the spare stays 0.
        std::vector<std::uint16_t> samples(s.n_points + 1);
        for (int i = 0; i < s.n_points; ++i)
            samples[i] = static_cast<std::uint16_t>(2000 + 60000 * i / s.n_points);
        std::string path = std::string(argv[1]) + "/" + s.name;
        if (err_code_t e = rr_write_ramp_file(path.c_str(), &h, samples.data()); e != 0) {
            std::fprintf(stderr, "%s: error %d\n", path.c_str(), e);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
