// The HBDMI board data, the reader of the HBDMI configuration file that
// sets up its three channels, and the diagnostic texts of the board: its
// configuration, its general status and a channel's status.
//
// The file is text, lines of at most 100 characters with their line end,
// words separated by blanks, tabs and line ends; '#' starts a comment line.
// "Version 2" or "Version 3" comes first; then, in any order,
//   Channel id disabled output polarity resolution filter rate scale label
//   DiagOpts n ...      (option n sets bit n-1 of the flags)
//   AvgChannels c ...   (averages the readings of channels c)
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/errors.h"

constexpr int HBDMI_CHANNELS = 3;
constexpr int HBDMI_LABEL_CHARS = 10;
// The room the board's open gives the reader's message; every message is
// cut to it.
constexpr int HBDMI_CONFIG_MSG_SIZE = 1008;
// The room of the log forms of the texts.
constexpr int HBDMI_LOG_ROOM = 999;

// DiagOpts options.
constexpr std::int32_t HBDMI_DIAG_READ_ERRORS = 0x1;
constexpr std::int32_t HBDMI_DIAG_CONFIG = 0x2;

struct hbdmi_channel_cfg_t {
    std::int32_t chanId;       // 0 until a Channel statement names the channel
    std::int32_t disabled;     // 0/1
    std::int32_t averaged;     // named in AvgChannels
    std::int32_t outputType;   // 0/1
    std::int32_t polarity;     // 0/1
    std::int32_t resolution;   // 0-3
    std::int32_t filterCutoff; // 0-7
    std::int32_t dataRate;     // 0-3
    double scaleFactor;        // -99 to 99
    char label[16];            // up to HBDMI_LABEL_CHARS characters
};

// The part of the board data that the configuration file fills.
struct hbdmi_settings_t {
    std::int32_t diagOpts;
    std::int32_t averaging;
    std::int32_t primaryChanId; // the first enabled channel of the file; 0 none
    hbdmi_channel_cfg_t chan[HBDMI_CHANNELS];
};

// Indexes of the general status flags.
enum : int {
    HBDMI_GS_INT_PENDING,
    HBDMI_GS_DLL0_LOCKED,
    HBDMI_GS_DLL1_LOCKED,
    HBDMI_GS_PLL_LOCKED,
    HBDMI_GS_REF_PRESENT,
    HBDMI_GS_PLL_ERROR,
    HBDMI_GS_MEAS_ERROR,
    HBDMI_GS_FLAGS
};

struct hbdmi_chan_status_t {
    std::int32_t chanId;
    std::int32_t disabled;
    std::int32_t averaged;
    std::uint8_t pllError;
    std::uint8_t velocityError;
    std::uint8_t filterOverflow;
    std::uint8_t glitchDetected;
    std::uint8_t measSigLost;
    std::uint8_t refSigLost;
    std::uint8_t phaseOverflow;
    std::uint8_t anyError;
};

// The board data, kept in posInstrData.
struct hbdmi_config_t {
    hbdmi_settings_t cfg;
    std::uint16_t setupWord[HBDMI_CHANNELS]; // as last written
    std::uint8_t genStatusRaw;
    std::uint8_t chanStatusRaw[HBDMI_CHANNELS];
    std::uint32_t lastPos[HBDMI_CHANNELS]; // INT_MAX until read
    std::uint8_t genStatus[HBDMI_GS_FLAGS];
    hbdmi_chan_status_t chanStatus[HBDMI_CHANNELS];
};

// Clears the configuration part of the board data and fills it from the
// file. message (HBDMI_CONFIG_MSG_SIZE bytes) receives the error text, or
// stays empty. ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE, ERR_HBDMI_CONFIG.
err_code_t hbdmi_read_config(const char* path, hbdmi_config_t* config, char* message);

// Append the text at *position when it fits in *room with its terminator,
// moving both on; false, with nothing written, when it does not.
bool hbdmi_append_text(const char* text, char** position, int* room);

// Fill the buffer with the text; false when it does not fit the room, with
// the text as far as it went.
bool hbdmi_format_config(const hbdmi_config_t* config, char* buffer, int room);
bool hbdmi_format_general_status(const std::uint8_t flags[HBDMI_GS_FLAGS], char* buffer, int room);
// strength may be null: the signal strength line is left out.
bool hbdmi_format_channel_status(const hbdmi_chan_status_t* status, const std::uint16_t* strength,
                                 char* buffer, int room);

// The same texts written to a file.
void hbdmi_log_config(std::FILE* file, const hbdmi_config_t* config);
void hbdmi_log_general_status(std::FILE* file, const std::uint8_t flags[HBDMI_GS_FLAGS]);
void hbdmi_log_channel_status(std::FILE* file, const hbdmi_chan_status_t* status,
                              const std::uint16_t* strength);
