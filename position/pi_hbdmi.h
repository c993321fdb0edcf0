// The HBDMI interferometer board (position-instrument type 4) over port
// I/O. The port-I/O device of the board number (the last digit of
// posInstrDevice) is the board's own port window, so the register offsets
// below go to the driver as they are. posInstrConfig names the HBDMI
// configuration file that sets up the channels; the board data lives in
// posInstrData.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "position/hbdmi_config.h"

struct sysinfo_t;

err_code_t pi_hbdmi_open(sysinfo_t* si);
// Programs the channels' set-up words from the configuration.
err_code_t pi_hbdmi_init(sysinfo_t* si);
// channel 1-3, or 0 for the primary channel; with AvgChannels in the
// configuration the mean of the averaged channels. n is the refractive
// index of the air.
err_code_t pi_hbdmi_read_pos(sysinfo_t* si, int channel, double n, double* mm);
err_code_t pi_hbdmi_close(sysinfo_t* si);

// The helpers take a handle of -1 or a missing pointer as ERR_INVALID_PARAM
// and a channel outside 1-3 as ERR_PARAM_OUT_OF_RANGE.
err_code_t hbdmi_open_board(int board, std::int64_t* handle, hbdmi_config_t** data);
// Writes the set-up from source's configuration; a source other than data
// has its configuration copied into data once the set-up is written.
err_code_t hbdmi_setup_registers(std::int64_t handle, hbdmi_config_t* data, const hbdmi_config_t* source);
// Closes the device and frees the board data, leaving both cleared.
err_code_t hbdmi_close_board(std::int64_t* handle, hbdmi_config_t** data);
err_code_t hbdmi_read_channel_pos(std::int64_t handle, hbdmi_config_t* data, int channel,
                                  std::int32_t* counts);
err_code_t hbdmi_read_channel_status(std::int64_t handle, hbdmi_config_t* data, int channel,
                                     hbdmi_chan_status_t* status);
err_code_t hbdmi_read_signal_strength(std::int64_t handle, hbdmi_config_t* data, int channel,
                                      std::uint16_t* strength);
err_code_t hbdmi_read_general_status(std::int64_t handle, hbdmi_config_t* data,
                                     std::uint8_t flags[HBDMI_GS_FLAGS]);
err_code_t hbdmi_write_control(std::int64_t handle, std::uint8_t enable, int selector);
// The set-up word of a channel's configuration.
std::uint16_t hbdmi_setup_word(const hbdmi_channel_cfg_t* chan);
