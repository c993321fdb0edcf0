// What the PIFOC files share among themselves: the board and record checks
// every operation starts with, and the clock in the model's units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "instrument/ramp/pifoc.h"

struct sysinfo_t;

// The check of an operation: 0 to go on, or its refusal, printed once. A CAN
// board answers can_error; with need_record, a record without a scanner
// description (or no record at all) answers ERR_INVALID_PARAM.
err_code_t yq_pifoc_gate(const sysinfo_t* si, const char* function, err_code_t can_error, bool need_record);
// Whole seconds since 1970, as te and t1 count them.
std::int64_t yq_pifoc_now();
// Tells the callback, when there is one, how many seconds are left.
void yq_pifoc_progress(yq_progress_fn progress, void* user, int seconds_left);
// The host's abort hook asked once: true when it asks to stop.
bool yq_pifoc_aborted();

// The cook and the scans count their time in steps of a second.
constexpr unsigned YQ_PIFOC_STEP_MS = 1000;

// The leakage current a sound scanner shows, in micro-amperes.
constexpr double YQ_LEAKAGE_MIN_UA = -14;
constexpr double YQ_LEAKAGE_MAX_UA = 0;
bool yq_leakage_in_range(double microamps);

// The start-up's record of one system: when the scanner was started first
// and last in this process, and the prefix and date that the next line of
// the diagnostic log takes, as the last leakage update prepared them.
struct yq_pifoc_run_t {
    std::int64_t first_init = 0;
    std::int64_t latest_init = 0;
    bool pending = false;
    char prefix[64] = {};
    char date[32] = {};
};
yq_pifoc_run_t& yq_pifoc_run(const sysinfo_t* si);
// Points the board link's diagnostic seam at this module's log.
void yq_pifoc_attach_log();
// A log line's parts: "%8d %7.4f   %1d " from the seconds since the first
// start-up, the leakage and the measurement flag; the values of a scan (all
// 0 on a leakage line); the local date and time now.
void yq_pifoc_prefix(const sysinfo_t* si, double leakage_ua, int measured, char* out, std::size_t size);
void yq_pifoc_values(double key, double first, double mid, double last, double gain, char* out,
                     std::size_t size);
void yq_pifoc_date(char* out, std::size_t size);
// Appends "prefix values date\n" to the diagnostic log.
void yq_pifoc_log_line(sysinfo_t* si, const char* prefix, const char* values, const char* date);
