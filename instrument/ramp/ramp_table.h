// The ramp table of a per-system record: its set-up at switch-on from the
// ramp configuration file or the ramps directory, the checks that decide
// whether a ramp file suits the instrument, and the timing that is derived
// for each ramp (frames, sort key, offset crossing).
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/ramp_types.h"
#include "instrument/ramp/ramp_config.h"

struct sysinfo_t;

// The most ramps a table holds, and the most candidates that a
// configuration file or a directory scan offers.
constexpr int RR_MAX_RAMPS = 254;
// Size of the message buffer that rr_load_extprofile_ramp fills.
constexpr int RR_MESSAGE_MAX = 256;

// Indexed by ramp type, 0 to 19.
constexpr int RR_RAMP_TYPE_NAMES = 20;
extern const char* const rr_ramp_type_names[RR_RAMP_TYPE_NAMES];
// The name of any type: "?" outside the table.
const char* rr_ramp_type_name(int type);

bool rr_is_pmi_type(int type);

// Builds the record's table (the previous one is released first) and sets
// up the instrument's slots for it.
err_code_t rr_get_ramp_info(sysinfo_t* si);
// Releases every record's samples and the table; nRamps and nPmiRamps 0.
void rr_free_ramp_info(sysinfo_t* si);

// -1, 0, 1 by sortKey, ascending.
int rr_compare_ramps(const rr_ramp_info_t* a, const rr_ramp_info_t* b);
// Whether a ramp file suits the instrument; corrects pztID to the scanner's
// serial and fills a default fringesPerFrame.
err_code_t rr_check_ramp_compat(rr_ramp_hdr_t* hdr, const char* name, int instrBdType, int pifoc_serial,
                                int pzt_serial);
err_code_t rr_check_fringes_per_frame(rr_ramp_hdr_t* hdr, const char* name);
// A ramp that a PI digital scanner keeps in its own memory, described by a
// configuration entry named "extprofile<N>.<polarity><direction>". On false,
// message (RR_MESSAGE_MAX bytes) says why.
bool rr_load_extprofile_ramp(sysinfo_t* si, const rr_ramp_spec_t* entry, rr_ramp_info_t* ramp, char* message);
// Compares the PI scanner's stored ramp of the ramp's ID with the record.
err_code_t rr_check_pi_ramp(sysinfo_t* si, const rr_ramp_info_t* ramp);
// 1 or 2.
int rr_get_ramp_direction(const sysinfo_t* si, int rampDir);
// Fill timeTilOffsetCrossing: from the samples played at khz kHz, or from
// the scan length for a scanner that plays its own ramp.
err_code_t rr_calc_time_til_offset_crossing(rr_ramp_info_t* ramp, double khz);
err_code_t rr_calc_time_til_offset_crossing_pi(rr_ramp_info_t* ramp, double unused);
// The scan distance until the offset crossing, without the direction's sign.
err_code_t rr_get_offset_crossing_distance(const rr_ramp_info_t* ramp, double* distance);
