// The four command sets of the serial instrument boards (KX1 on YQKL, KX2 on
// KLV, KEZ, WGA): per set and code the request and reply LEN bytes and the
// command's name; the board error tables and their decoder.
#pragma once

#include <cstdint>

#include "base/errors.h"

enum kx_set_t { KX_SET_KX1, KX_SET_KX2, KX_SET_KEZ, KX_SET_WGA, KX_N_SETS };

// The set a board kind speaks; -1 for a board without a serial set.
int kx_set_of_board(int instrBdType);

// The commands as one vocabulary; each set numbers them its own way.
enum kx_cmd_t {
    KX_CMD_INVALID,
    KX_CMD_MOTOR_MOVE,
    KX_CMD_MOTOR_READ,
    KX_CMD_PZT_SET,
    KX_CMD_PZT_POWER,
    KX_CMD_LLC_SET,
    KX_CMD_LLC_READ,
    KX_CMD_LLC_MODE_SET,
    KX_CMD_LLC_MODE_READ,
    KX_CMD_RAMP_REQUEST,
    KX_CMD_EE_SERIAL_SET,
    KX_CMD_EE_SERIAL_READ,
    KX_CMD_EE_CAMERA_SET,
    KX_CMD_EE_CAMERA_READ,
    KX_CMD_EE_LIGHT_SET,
    KX_CMD_EE_LIGHT_READ,
    KX_CMD_EE_SYSTEM_SET,
    KX_CMD_EE_SYSTEM_READ,
    KX_CMD_EE_SYSDATE_SET,
    KX_CMD_EE_SYSDATE_READ,
    KX_CMD_EE_INSTRBD_SET,
    KX_CMD_EE_INSTRBD_READ,
    KX_CMD_ADC_P12_READ,
    KX_CMD_ADC_N15_READ,
    KX_CMD_ADC_P15_READ,
    KX_CMD_ADC_P200_READ,
    KX_CMD_SYSERR,
    KX_CMD_PZT_CHK,
    KX_CMD_RESET_UART,
    KX_CMD_READ_IO,
    KX_CMD_WRITE_IO,
    KX_CMD_SW_VERSION,
    KX_CMD_RAMP_LOAD,
    KX_CMD_RAMP_DAC,
    KX_CMD_RAMP_DATA,
    KX_CMD_RAMP_COMPLETE,
    KX_CMD_RAMP_ABORT,
    KX_CMD_RAMP_DELETE,
    KX_CMD_RAMP_IDLE,
    KX_CMD_RAMP_START,
    KX_CMD_PZT3_DISCONNECT,
    KX_CMD_POWER_CHK,
    KX_CMD_PIFOC_LEVEL,
    KX_CMD_PIFOC_RESET,
    KX_CMD_CAMERA_RES,
    KX_CMD_PZT_TYPE,
    KX_CMD_PC_READ,
    KX_CMD_PC_ADC_SET,
    KX_CMD_PC_ADC_READ,
    KX_CMD_RAMP_COMP_LOAD,
    KX_CMD_PC_RAMP_DONE,
    KX_CMD_EXPANSION_BD,
    KX_CMD_LCZDRIVE,
    KX_CMD_RAMP_UPDATERATE,
    KX_CMD_CUSTOM_CAMERA,
    KX_CMD_ZOOM_POSITION,
    KX_CMD_TURRET_POSITION,
    KX_CMD_ZOOMPOS_REPORT,
    KX_CMD_TURRETPOS_REPORT,
    KX_CMD_WAND,
    KX_CMD_TOLVAR_INIT,
    KX_CMD_TOLVAR_POS,
    KX_CMD_LLC_STABLE,
    KX_CMD_FKEY,
    KX_CMD_VIDEO_PR,
    KX_CMD_LOCK_POS,
    KX_CMD_WAND_MOTION,
    KX_CMD_WAND_MODE,
    KX_CMD_PZT3,
    KX_CMD_PZT3_RESET,
    KX_CMD_PZT3_STATUS,
    KX_CMD_PZT3_PWRCHK,
    KX_CMD_PZT3_RAMP,
    KX_CMD_TOLVAR,
    KX_CMD_DD_VOLTCHK,
    KX_CMD_ALIGN_VIEW,
    KX_CMD_RING_SPOT,
    KX_CMD_CHANGE_RINGSPOT,
    KX_CMD_CHANGE_ALIGNVIEW,
    KX_CMD_WAND_MODE2,
    KX_CMD_AV_MOVING,
    KX_CMD_RS_MOVING,
    KX_CMD_SHUTTER_STATE,
    KX_CMD_SHUTTER_OUTPUT,
    KX_CMD_READ_TDX_LOCKEDP,
    KX_CMD_READ_TDX_MEASERR,
    KX_CMD_RESET_TDX,
    KX_N_CMDS
};

// {request LEN, reply LEN}; a request LEN of 0 marks an item the board only
// reports (code + 100), a reply LEN of 0 a command answered by an ACK.
struct kx_cmd_len_t {
    std::uint8_t request;
    std::uint8_t reply;
};

// Per set, indexed by code: KX1 64 codes, KX2 64, KEZ 43, WGA 48.
extern const kx_cmd_len_t* const kx_cmd_len_table[KX_N_SETS];
extern const int kx_cmd_table_size[KX_N_SETS];
// Per set, indexed by code: the name ("KX1_POWER_CHK_CMD"), null for a code
// without a command. Same sizes as the length tables.
extern const char* const* const kx_cmd_name_table[KX_N_SETS];
// The highest named code of each set: KX1 58, KX2 62, KEZ 42, WGA 41.
extern const int kx_cmd_highest_code[KX_N_SETS];

// The code of a command in a set, -1 when the set lacks it.
int kx_cmd_code(int set, kx_cmd_t cmd);
// The command's name in the vocabulary ("POWER_CHK").
const char* kx_cmd_base_name(kx_cmd_t cmd);

// One row of a board error table.
struct kx_board_error_t {
    std::uint8_t byte;
    const char* message;
    err_code_t code;
};
// The rows of the table of a board kind (1, 3, 6, 7); null and 0 rows for
// any other kind.
const kx_board_error_t* kx_board_error_table(int instrBdType, int* rows);

// 0 for the byte 0; the row's code for a known byte (printing "Error: %s\n"
// when print is set); ERR_UNKNOWN otherwise.
err_code_t kx_decode_board_error(std::uint8_t error_byte, int instrBdType, int print);
