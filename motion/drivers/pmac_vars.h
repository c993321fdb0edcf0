// The symbolic variables of a PMAC board: seven families of small integer
// ids, each mapped by the board's firmware version (and, for the motor
// families, the motor number 1 to 8) to the board's variable letter, number
// and value kind. Variable numbers moved between firmware releases, so some
// ids exist only for a range of versions.
#pragma once

#include <cstdint>

#include "base/errors.h"

// The value kind of a variable; 0 for an id without a variable.
enum mc_pmac_var_kind : char {
    MC_PMAC_KIND_NONE = 0,
    MC_PMAC_KIND_LONG = 'L',
    MC_PMAC_KIND_DOUBLE = 'D',
    // Four characters held in one long, the first in the lowest byte.
    MC_PMAC_KIND_STRING = 'S',
};

// The number an id without a variable yields.
inline constexpr std::uint16_t MC_PMAC_NO_VAR = 0xFFFF;

// The action variables of the handshake with the motion program.
enum mc_pmac_action {
    MC_PMAC_ACTION_CODE = 0,
    MC_PMAC_ACTION_BUSY = 1,
    MC_PMAC_ACTION_SPARE = 2,
    MC_PMAC_ACTION_NUMBER = 3,
    MC_PMAC_ACTION_FLAG = 4,
    MC_PMAC_ACTION_PENDING = 5,
    MC_PMAC_ACTION_TOGGLE = 6,
};

// The ids that the communication layer uses.
enum {
    MC_PMAC_GEN_CONTROLLER_WORD = 1,
    MC_PMAC_GEN_STAND_ALONE = 2,
    MC_PMAC_GEN_FW_MAJOR = 33,
    MC_PMAC_GEN_FW_MINOR = 34,
    MC_PMAC_GEN_I64 = 48,
    MC_PMAC_GEN_AUTO_FOCUS = 58,
    MC_PMAC_GEN_AUTO_CLAMP = 59,
    MC_PMAC_INTR_CHARS_WAITING = 8,
    MC_PMAC_INTR_HOST_LINK = 9,
    MC_PMAC_CFG_AUTO_DEFAULTS = 15,
};

// The motor ids that more than one part of the driver reads.
enum {
    MC_PMAC_MOTOR_HOME_STATE = 14,
    MC_PMAC_MOTOR_POSITION = 67,
};

// Each map fills whichever of letter, number and kind it is given. Results:
// 0; ERR_MC_VAR_NOT_DEFINED for an id outside the family;
// ERR_MC_WRONG_VERSION for an id that the firmware lacks (the outputs are
// filled all the same); ERR_PARAM_OUT_OF_RANGE for a motor outside 1 to 8,
// checked before the id.
err_code_t mc_pmac_action_var_map(int id, char* letter, std::uint16_t* number, char* kind);
err_code_t mc_pmac_general_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                                   std::uint16_t fw_major, std::uint16_t fw_minor);
err_code_t mc_pmac_interrupt_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                                     std::uint16_t fw_major, std::uint16_t fw_minor);
err_code_t mc_pmac_joy_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                               std::uint16_t fw_major, std::uint16_t fw_minor);
err_code_t mc_pmac_config_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                                  std::uint16_t fw_major, std::uint16_t fw_minor);
err_code_t mc_pmac_motor_var_map(int id, int motor, char* letter, std::uint16_t* number, char* kind,
                                 std::uint16_t fw_major, std::uint16_t fw_minor);
err_code_t mc_pmac_motor_config_var_map(int id, int motor, char* letter, std::uint16_t* number, char* kind,
                                        std::uint16_t fw_major, std::uint16_t fw_minor);
