// The HBDMI board's registers as its driver reaches them: opening and
// closing the board with its data, the set-up, and the readings of
// positions, statuses and signal strengths.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "position/hbdmi_config.h"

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
