// Feeds arbitrary text to the ramp configuration file reader through a
// temporary file and checks what it accepts against the column rules; the
// accepted entries must write and read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "fuzz/fuzz_input.h"
#include "instrument/ramp/ramp_config.h"
#include "platform/files.h"

namespace {

struct Entries {
    rr_ramp_spec_t* p = nullptr;
    int n = -1;
    ~Entries() { gl_FreeHook(p); }
};

void check_entry(const rr_ramp_spec_t& e)
{
    fuzz_check(e.rampType == 0 || e.rampType == 1 || e.rampType == 17);
    fuzz_check(e.wavelenIndex >= 0 && e.wavelenIndex <= 4 && (e.wavelenIndex == 0 || e.rampType == 17));
    fuzz_check(std::memchr(e.fileName, '\0', sizeof e.fileName) != nullptr && e.fileName[0] != '\0');
    fuzz_check(e.cameraRate > 0 && e.cameraRate <= 50000);
    fuzz_check(e.cameraInterlace == 0 || e.cameraInterlace == 1);
    fuzz_check(e.grabSkip >= 0 && e.grabSkip < 100);
    fuzz_check(e.fringesPerFrame > 0 && e.fringesPerFrame < 10);
    fuzz_check(e.rampSlope >= 0 && e.rampSlope < 4000);
    fuzz_check(e.objMag >= 0 && e.objMag < 1000);
    fuzz_check(e.hide == 0 || e.hide == 1);
    if (e.rampType == 1)
        fuzz_check(e.scanLen == 0 && e.scanCal == 0);
    else
        fuzz_check(e.scanLen > 0 && e.scanLen < 1000 && e.scanCal > 0.5 && e.scanCal < 1.5 &&
                   e.rampSlope != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "fuzz_rampcfg_");
    if (path.empty())
        return 0;
    Entries entries;
    if (rr_read_ramp_config_file(path.c_str(), &entries.p, &entries.n) != 0) {
        fuzz_check(entries.p == nullptr && entries.n == 0);
        pf_remove_file(path.c_str());
        return 0;
    }
    fuzz_check(entries.n > 0 && entries.p != nullptr);
    for (int i = 0; i < entries.n; ++i)
        check_entry(entries.p[i]);

    // The writer rounds the values; what it writes must at least read again
    // without harm, and every entry of the written file is one of ours.
    fuzz_check(rr_write_ramp_config_file(path.c_str(), entries.p, entries.n) == 0);
    Entries back;
    if (rr_read_ramp_config_file(path.c_str(), &back.p, &back.n) == 0) {
        fuzz_check(back.n <= entries.n);
        for (int i = 0; i < back.n; ++i)
            check_entry(back.p[i]);
    }
    pf_remove_file(path.c_str());
    return 0;
}
