// The two-channel TDX77 interferometer on the CAN DMI node (position-
// instrument type 8). posInstrDevice is two characters: the channel read
// ('1' or '2'), then the set of channels preset and checked ('1', '2' or
// '3', bit value 1 for channel 1 and 2 for channel 2).
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

err_code_t pi_tdx77_open(sysinfo_t* si);
// reset 1 resets the node, 0 only when its status reports an error; the
// selected channels are preset to 0.
err_code_t pi_tdx77_init(sysinfo_t* si, std::uint8_t reset);
// n is the refractive index of the air.
err_code_t pi_tdx77_read_pos(sysinfo_t* si, double n, double* mm);
// The node's capture buffer in millimetres; the values past the captured
// ones, and all of them on a failure, are HUGE_VAL.
err_code_t pi_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity);
err_code_t pi_tdx77_close(sysinfo_t* si);

// Reads the two characters of the device string; prints what is wrong.
err_code_t tdx77_parse_device(const char* device, int* chan_id, int* chan_select);
// ok is 1 when the status word reports no error; with log 1 an error is
// described for the general part and each channel of the set.
err_code_t tdx77_check_status(int chan_select, std::uint8_t log, std::uint8_t* ok);
void tdx77_print_general_errors(std::uint32_t status);
void tdx77_print_channel_errors(int channel, std::uint32_t status);

// What the TDX77 behind a VDX controller shares with this one. name heads
// the lines ("TDX77", "VDX TDX77"); device_name names the device parameter
// ("TDX77", "VDXTDX77").
err_code_t tdx77_parse_device_as(const char* device_name, const char* device, int* chan_id, int* chan_select);
// ok is 1 when the status word reports no error; with log 1 an error is
// described for the general part and each channel of the set.
std::uint8_t tdx77_judge_status(const char* name, std::uint32_t status, int chan_select, std::uint8_t log);
// Millimetres of counts at the refractive index n.
double tdx77_counts_to_mm(double n, double counts);
