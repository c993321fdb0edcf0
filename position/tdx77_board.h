// What the TDX77 drivers share, on the CAN DMI node and behind a VDX
// controller: the device string, the status word's checks and texts, and
// the channel steps over a board's own reaches.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Reads the two characters of the device string; prints what is wrong.
err_code_t tdx77_parse_device(const char* device, int* chan_id, int* chan_select);
// ok is 1 when the status word reports no error; with log 1 an error is
// described for the general part and each channel of the set.
err_code_t tdx77_check_status(int chan_select, std::uint8_t log, std::uint8_t* ok);
void tdx77_print_general_errors(std::uint32_t status);
void tdx77_print_channel_errors(int channel, std::uint32_t status);

// What the TDX77 behind a VDX controller shares with the CAN one. device_name
// names the device parameter in the lines ("TDX77", "VDXTDX77").
err_code_t tdx77_parse_device_as(const char* device_name, const char* device, int* chan_id, int* chan_select);

// How one kind of TDX77 board is reached; the channel steps around these
// reaches are the same for every board.
struct tdx77_board_t {
    // Heads the status lines ("TDX77", "VDX TDX77").
    const char* name;
    // The channels of an open instrument of the board's type.
    err_code_t (*ready)(const sysinfo_t* si, int* chan_id, int* chan_select);
    err_code_t (*read_status)(const sysinfo_t* si, std::uint32_t* status);
    err_code_t (*reset)(sysinfo_t* si);
    // After a reset that the status then confirms; none when null.
    err_code_t (*after_reset)(sysinfo_t* si);
    err_code_t (*preset)(const sysinfo_t* si, int channel);
    err_code_t (*read_counts)(const sysinfo_t* si, int chan_id, std::int32_t* counts);
    // The number of captured samples, then count of them read into samples
    // (which holds size).
    err_code_t (*capture_size)(const sysinfo_t* si, int* size);
    err_code_t (*capture_read)(const sysinfo_t* si, std::int32_t* samples, int size, int* count);
};

// The steps of pi_tdx77_init, pi_tdx77_read_pos and pi_tdx77_read_buffer on
// a board; they print nothing of their own beyond the status lines.
err_code_t tdx77_board_init(const tdx77_board_t& board, sysinfo_t* si, std::uint8_t reset);
err_code_t tdx77_board_read_pos(const tdx77_board_t& board, const sysinfo_t* si, double n, double* mm);
err_code_t tdx77_board_read_buffer(const tdx77_board_t& board, const sysinfo_t* si, double n, double values[],
                                   int capacity);
