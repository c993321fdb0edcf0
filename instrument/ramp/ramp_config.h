// The ramp configuration file: the ramps an instrument offers, in the order
// offered, each naming a ramp data file, an external profile of a PI digital
// scanner, or ("+") a ramp derived from the previous one, with the
// acquisition values that the ramp must match. Also the check of an entry
// against a ramp read for it, and the derivation of a shorter ramp.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/ramp_types.h"
#include "instrument/ramp/ramp_file.h"

struct sysinfo_t;

// Longest file name of an entry, without its terminating 0.
constexpr int RR_SPEC_FILE_NAME_MAX = 80;

struct rr_ramp_spec_t {
    // 0 SWLI, 1 PMI, 17 BTW.
    int rampType;
    // The X of "BTWX", 1 to 4; 0 when absent.
    int wavelenIndex;
    // A final '*' stands for the scanner's serial number.
    char fileName[RR_SPEC_FILE_NAME_MAX + 1];
    float scanLen;
    float cameraRate;
    int cameraInterlace;
    int grabSkip;
    float fringesPerFrame;
    float rampSlope;
    float objMag;
    float scanCal;
    int hide;
};

// Reads the entries of a configuration file into a new array from the
// allocation hooks (owned by the caller); *entries must be null on entry.
// Bad lines are reported and skipped; a line over 200 characters, the 21st
// bad line or a file without a usable entry fails with
// ERR_CORRUPT_RAMP_CFG_FILE, a missing file with ERR_CANT_OPEN_FILE.
err_code_t rr_read_ramp_config_file(const char* path, rr_ramp_spec_t** entries, int* count);
// Writes a configuration file: heading, format description, then the
// entries in groups of the same type, file name and camera rate.
err_code_t rr_write_ramp_config_file(const char* path, const rr_ramp_spec_t* entries, int count);
// Writes the system's ramp table as a configuration file.
err_code_t rr_export_ramp_config(const sysinfo_t* si, const char* path);
// 0 when a ramp read for an entry agrees with it; else prints the first
// mismatch and gives ERR_INVALID_PARAM.
err_code_t rr_check_ramp_spec(const rr_ramp_spec_t* entry, const rr_ramp_info_t* ramp);
// Builds in ramp (which holds no samples) a copy of the SWLI ramp base,
// rescaled to the entry's scan length and speed, with samples of its own.
// After a failure past the copy the new record may hold samples, which its
// owner releases.
err_code_t rr_derive_ramp(const rr_ramp_info_t* base, rr_ramp_info_t* ramp, const rr_ramp_spec_t* entry);
// Fills samples (new_hdr->nPoints of them) from the base ramp's, keeping the
// centred part of its linear run that the new scan length needs, and adjusts
// the new header's clock, updateRate, scanLen and nBuckets.
err_code_t rr_resample_ramp(const rr_ramp_hdr_t* base_hdr, const std::uint16_t* base_samples,
                            rr_ramp_hdr_t* new_hdr, std::uint16_t* samples, float scan_len);
