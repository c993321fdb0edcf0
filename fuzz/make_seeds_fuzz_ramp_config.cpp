// Writes the seed corpus of fuzz_ramp_config: configuration files made by
// rr_write_ramp_config_file, with every ramp kind and a derived entry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "instrument/ramp/ramp_config.h"

namespace {

// Starts from a zeroed spec; objMag is 20 only for type 17, scanCal is 0 only for type 1, and a
// name too long for fileName is cut by snprintf.
rr_ramp_spec_t entry(int type, int index, const char* name, float scan_len, float rate, float slope)
{
    rr_ramp_spec_t e{};
    e.rampType = type;
    e.wavelenIndex = index;
    std::snprintf(e.fileName, sizeof e.fileName, "%s", name);
    e.scanLen = scan_len;
    e.cameraRate = rate;
    e.fringesPerFrame = 0.25f;
    e.rampSlope = slope;
    e.objMag = type == 17 ? 20 : 0;
    e.scanCal = type == 1 ? 0 : 1;
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    // The entries use types 0, 17 and 1, and the second is named just "+".
    const std::vector<rr_ramp_spec_t> all = {
        entry(0, 0, "d10s81c25.b*", 10.2f, 25, 81),    entry(0, 0, "+", 5.1f, 25, 81),
        entry(17, 2, "d40s243c25m20.b*", 40, 25, 243), entry(1, 0, "p5c30.q*", 0, 30, 0),
        entry(0, 0, "extprofile3.bp", 20, 60, 162),
    };
    const std::vector<rr_ramp_spec_t> one = {entry(1, 0, "p13c30.p77", 0, 30, 0)};
    // Seed holds a reference, so the two vectors above must outlive the loop that reads through
    // it.
    struct Seed {
        const char* name;
        const std::vector<rr_ramp_spec_t>& entries;
    };
    int failures = 0;
    // Each seed's entries are written to a file of its own; a failure is reported and counted, and
    // the other seed is still written.
    for (const Seed& s : {Seed{"every_kind.txt", all}, Seed{"one_pmi.txt", one}}) {
        std::string path = std::string(argv[1]) + "/" + s.name;
        if (err_code_t e =
                rr_write_ramp_config_file(path.c_str(), s.entries.data(), static_cast<int>(s.entries.size()));
            e != 0) {
            std::fprintf(stderr, "%s: error %d\n", path.c_str(), e);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
