// The PIFOC focus scanner of the serial instrument boards: its ageing model
// (effective time on, kept in the information file "pifoc.<serial>" of the
// ramps directory), its level, its conditioning (cook and cycle), its
// start-up, the leakage measurement, the compensation gain of compensated
// scans and the size-limited diagnostic log "pifoclog.<serial>".
//
// Every operation takes the system record first. On a CAN board they answer
// ERR_WRONG_INSTR_BOARD, or ERR_INVALID_PARAM where noted; a record without
// a scanner description (pifocInfo) is refused where the model is needed.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Cook the scanner at start-up (default 1).
extern std::uint8_t gl_PifocCook;
// Run the compensation deglitch scan at start-up (default 1).
extern std::uint8_t gl_PifocDeglitch;
// Size limit of the diagnostic log in bytes (default 1000000): 0 disables
// the log, below 0 it grows without limit.
extern int gl_PifocLogLimit;

// Progress of a long operation: the caller's value and the seconds still to go.
using yq_progress_fn = void (*)(void* user, int seconds_left);

// Micro-amperes per leakage count of the board's ADC.
constexpr double YQ_PIFOC_UA_PER_COUNT = 4.4793068e-7;

// The ageing model.
// a + b log10(x); a when x is 0 or less.
double yq_log_law(double a, double b, std::int64_t x);
// The gain of the model at the current effective time on; *gain is 0 on
// every failure. No record (or CAN): ERR_INVALID_PARAM.
err_code_t yq_calc_pifoc_time_gain(sysinfo_t* si, double* gain);
// Charges the time since t1 to the state in force: on, te grows with it;
// off, te relaxes by the logarithmic law. now 0 or less is the current time.
// No record: nothing.
err_code_t yq_update_pifoc_time_on(sysinfo_t* si, std::int64_t now);
// state 1 when the instrument is on and the level is at least the b level, else -1.
void yq_update_pifoc_state(sysinfo_t* si);
// "Pifoc effective time on: %d days, %s (%d secs)\n".
void yq_print_pifoc_time_on(sysinfo_t* si);

// Level and scanner kind.
// Switches the board to scanner kind mode (pztKind) and, with a PIFOC,
// sets the level of kind 1 (b) or 2 (u), 0 for any other kind.
err_code_t yq_set_pifoc_level_mode(sysinfo_t* si, int mode, int kind);
// Writes a level (0 to 65535); with wait, waits for it to settle.
err_code_t yq_set_pifoc_level(sysinfo_t* si, int level, bool wait);
// Waits until 0.131 s after the last level change.
err_code_t yq_wait_pifoc_settle(sysinfo_t* si);

// The information file, "te t1 leakage" on its first line that is neither
// blank nor a '#' comment. The load stores the values only when all are
// sound; the save replaces the file only once it is completely written.
err_code_t yq_load_pifoc_info(sysinfo_t* si);
err_code_t yq_save_pifoc_info(sysinfo_t* si);
// The load's reading and checks, from a file of any name.
err_code_t yq_read_pifoc_info(sysinfo_t* si, const char* path);
// Where the information file and the diagnostic log of a scanner are: the
// ramps directory, else the current directory. The texts stay valid until
// the next call of the same function.
const char* yq_pifoc_info_path(const sysinfo_t* si);
const char* yq_pifoc_log_path(const sysinfo_t* si);

// Conditioning. The progress callback may be null; without one the cook
// cannot be aborted.
err_code_t yq_pifoc_cook(sysinfo_t* si, yq_progress_fn progress, void* user);
err_code_t yq_pifoc_cycle_ramp(sysinfo_t* si, int count, yq_progress_fn progress, void* user);
// Starts the loaded ramp of a table index and notes when it started.
err_code_t yq_start_ramp_slot(sysinfo_t* si, int ramp);
// Stops the ramp, waits for the board to be idle and puts the level back.
err_code_t yq_end_ramp_slot(sysinfo_t* si, bool wait);

// Start-up, leakage and compensation.
err_code_t yq_init_pifoc(sysinfo_t* si);
// Measures the leakage when the scanner has been at its b level for a
// minute and prepares the prefix of the next log line; force prepares it
// even without a measurement and leaves the line to the compensation gain.
err_code_t yq_update_pifoc_leakage(sysinfo_t* si, bool force);
// Appends text to the diagnostic log; null writes the column header.
err_code_t yq_log_pifoc_diagnostic(sysinfo_t* si, const char* text);
bool yq_pifoc_comp_enabled(const sysinfo_t* si);
err_code_t yq_load_pifoc_comp_ramp(sysinfo_t* si);
err_code_t yq_get_pifoc_comp_gain(sysinfo_t* si, double* gain);
err_code_t yq_pifoc_comp_deglitch(sysinfo_t* si);
