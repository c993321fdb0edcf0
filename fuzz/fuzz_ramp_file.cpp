// Feeds arbitrary bytes to the ramp data file reader through a temporary
// file. A ramp that reads must write and read back unchanged, dump, name
// itself or refuse to, and serve as the base of a derived ramp, whose
// resampling must stay within both sample buffers whatever the header says.
// The same bytes as the one file of a ramps directory go through the
// switch-on's table set-up, its checks and its timing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/directories.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "fuzz/fuzz_input.h"
#include "instrument/ramp/ramp_config.h"
#include "instrument/ramp/ramp_file.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Owns the sample buffer of one ramp and frees it through gl_FreeHook when it leaves scope.
struct Ramp {
    rr_ramp_info_t r{};
    ~Ramp() { gl_FreeHook(r.samples); }
};

// Two bytes per point, and none for a count that is not positive: nPoints 300 gives 600 bytes, and
// -5 gives 0.
std::size_t sample_bytes(const rr_ramp_hdr_t& h) { return h.nPoints > 0 ? 2 * std::size_t(h.nPoints) : 0; }

// Writes the ramp to a fresh temporary file and reads it back. The header must match byte for
// byte, and the samples must match in presence and content.
void round_trip(const Ramp& ramp)
{
    std::string path;
    std::FILE* f = pf_create_temp_file(pf_temp_dir(), "fuzz_ramp_", path);
    if (f == nullptr)
        return;
    // Only the path is kept; the writer opens the file by its path.
    std::fclose(f);
    // Gives the writer a non-null pointer when the ramp has no samples.
    static const std::uint16_t no_samples[1] = {};
    const std::uint16_t* samples = ramp.r.samples != nullptr ? ramp.r.samples : no_samples;
    // A header that counts points but has no samples is not written, since the writer would get
    // only the one-element buffer.
    if (ramp.r.samples != nullptr || ramp.r.hdr.nPoints <= 0) {
        fuzz_check(rr_write_ramp_file(path.c_str(), &ramp.r.hdr, samples) == 0);
        Ramp back;
        fuzz_check(rr_read_ramp_file(path.c_str(), &back.r.hdr, &back.r.samples) == 0);
        fuzz_check(std::memcmp(&back.r.hdr, &ramp.r.hdr, sizeof back.r.hdr) == 0);
        fuzz_check((back.r.samples == nullptr) == (ramp.r.samples == nullptr));
        if (back.r.samples != nullptr)
            fuzz_check(std::memcmp(back.r.samples, ramp.r.samples, sample_bytes(ramp.r.hdr)) == 0);
    }
    pf_remove_file(path.c_str());
}

void derive_from(const Ramp& base)
{
    // The derived scan length is the base's times each fraction: scanLen 200 gives 200, 100 and 2.
    for (float fraction : {1.0f, 0.5f, 0.01f}) {
        rr_ramp_spec_t entry{};
        entry.rampType = 0;
        entry.scanLen = base.r.hdr.scanLen * fraction;
        entry.cameraRate = base.r.hdr.cameraRate;
        entry.grabSkip = 1;
        entry.fringesPerFrame = 0.25f;
        entry.rampSlope = base.r.hdr.rampSlope / 2;
        entry.scanCal = 1;
        Ramp made;
        rr_derive_ramp(&base.r, &made.r, &entry);
        // The derived ramp must have its own buffer. Both Ramp objects free theirs, so a shared
        // buffer would be freed twice.
        fuzz_check(made.r.samples != base.r.samples);
    }
}

// A ramps directory of this process's own, removed at exit.
const std::string& ramps_dir()
{
    // A unique name comes from a temporary file that is removed at once and made into a directory
    // at the same path. An empty string on any failure makes set_up_table skip its work.
    static const std::string dir = [] {
        std::string path;
        std::FILE* f = pf_create_temp_file(pf_temp_dir(), "fuzz_ramps_", path);
        if (f == nullptr)
            return std::string();
        std::fclose(f);
        pf_remove_file(path.c_str());
        if (pf_make_dir(path.c_str()) != 0)
            return std::string();
        return path;
    }();
    // Registered once. remove_all with an error_code reports failure without throwing during exit.
    static const bool removed_at_exit = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ramps_dir(), ignored);
        });
        return true;
    }();
    (void)removed_at_exit;
    return dir;
}

void set_up_table(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = ramps_dir();
    if (dir.empty())
        return;
    // The input becomes the directory's only file, r.b7.
    const std::string file = (std::filesystem::path(dir) / "r.b7").string();
    std::FILE* f = pf_fopen(file.c_str(), "wb");
    if (f == nullptr)
        return;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return;
    // The directory is named in HV_RAMPS_DIR before u_forget_directories runs and before the table
    // is set up.
    pf_set_env("HV_RAMPS_DIR", dir.c_str());
    u_forget_directories();
    pifoc_info_t pifoc{};
    pifoc.serial = 7;
    sysinfo_t si;
    // The record is started first; the fields set after it override what it put there.
    sys_start_record(&si);
    si.acqInfo.acqInitDone = 1;
    si.systemType = SYS_TYPE_RELLONYQKL;
    si.instrBdType = INSTR_BD_PARDO;
    si.serialNumber = 7;
    si.pifocInfo = &pifoc;
    // Success must give exactly one ramp with at least one frame, and samples exactly when its
    // header has points. Failure must leave no ramps and a null table.
    if (rr_get_ramp_info(&si) == 0) {
        fuzz_check(si.nRamps == 1 && si.ramps[0].nFrames >= 1);
        fuzz_check((si.ramps[0].samples != nullptr) == (si.ramps[0].hdr.nPoints > 0));
    } else {
        fuzz_check(si.nRamps == 0 && si.ramps == nullptr);
    }
    // The table is freed on both paths.
    rr_free_ramp_info(&si);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "fuzz_ramp_");
    if (path.empty())
        return 0;

    set_up_table(data, size);

    Ramp ramp;
    err_code_t e = rr_read_ramp_file(path.c_str(), &ramp.r.hdr, &ramp.r.samples);
    // The input is removed before the checks, so a failing check leaves no file behind.
    pf_remove_file(path.c_str());
    if (e != 0) {
        fuzz_check(ramp.r.samples == nullptr);
        return 0;
    }
    // Samples come back exactly when the header counts points.
    fuzz_check((ramp.r.samples != nullptr) == (ramp.r.hdr.nPoints > 0));
    round_trip(ramp);

    char* name = nullptr;
    // A name that is given must be shorter than 96 characters. On refusal the pointer must stay
    // null.
    if (rr_get_std_ramp_filename(&ramp.r.hdr, &name) == 0)
        fuzz_check(name != nullptr && std::strlen(name) < 96);
    else
        fuzz_check(name == nullptr);

    std::string dump_path;
    std::FILE* dump = pf_create_temp_file(pf_temp_dir(), "fuzz_ramp_", dump_path);
    if (dump != nullptr) {
        // A long ramp's samples would make the dump the slowest part by far.
        rr_print_ramp_hdr(dump, &ramp.r.hdr, ramp.r.hdr.nPoints <= 4096 ? ramp.r.samples : nullptr, size & 1);
        // Only that printing completes is tested; the dump is closed and deleted unread. The
        // input's parity, size & 1, picks the last argument.
        std::fclose(dump);
        pf_remove_file(dump_path.c_str());
    }

    // Only a type 0 ramp with samples serves as a base.
    if (ramp.r.samples != nullptr && ramp.r.hdr.rampType == 0)
        derive_from(ramp);
    return 0;
}
