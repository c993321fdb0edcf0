// The symbolic variable accessors of a PMAC controller and the action
// handshake with the motion program that runs in it.
//
// An accessor checks the motion-info record (ERR_MC_NOT_AVAIL without a
// record or while closed, ERR_MC_WRONG_MC for another kind), maps the id by
// the record's firmware (and motor), requires the accessor's value kind
// (ERR_PMAC_WRONG_VAR_TYPE) and then reads or writes through the wrappers
// with the record's controller state. A get reads with the caller's value
// as the default, so a board that does not answer leaves it as it was.
// Every failure is printed as "<accessor>() failed - <error name>".
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

// The tag that a PMAC record's handle carries: the board number XOR the
// letters "PMAC".
inline constexpr std::int64_t MC_PMAC_HANDLE_TAG = 0x504D4143;
// The poll period of the action handshake.
inline constexpr int MC_PMAC_ACTION_POLL_MS = 250;
// How long the driver lets an action run before it counts as timed out.
inline constexpr int MC_PMAC_ACTION_TIMEOUT_MS = 5000;

// The board of an open PMAC record: ERR_MC_NOT_AVAIL without a record or
// while closed, ERR_MC_WRONG_MC for another kind.
err_code_t mc_pmac_get_device(const mc_info_t* m, std::int32_t* board);

err_code_t mc_pmac_get_action_var_long(mc_info_t* m, int id, long* value);
err_code_t mc_pmac_get_config_var_long(mc_info_t* m, int id, long* value);
// The four characters of a configuration-name variable, lowest byte first, then a NUL.
err_code_t mc_pmac_get_config_var_string(mc_info_t* m, int id, char text[5]);
err_code_t mc_pmac_get_general_var_long(mc_info_t* m, int id, long* value);
err_code_t mc_pmac_get_interrupt_var_long(mc_info_t* m, int id, long* value);
err_code_t mc_pmac_get_motor_config_var_long(mc_info_t* m, int id, int motor, long* value);
err_code_t mc_pmac_get_motor_var_double(mc_info_t* m, int id, int motor, double* value);
err_code_t mc_pmac_get_motor_var_long(mc_info_t* m, int id, int motor, long* value);
err_code_t mc_pmac_put_action_var_long(mc_info_t* m, int id, long value);
err_code_t mc_pmac_put_general_var_long(mc_info_t* m, int id, long value);
err_code_t mc_pmac_put_interrupt_var_long(mc_info_t* m, int id, long value);
err_code_t mc_pmac_put_joy_var_long(mc_info_t* m, int id, long value);
err_code_t mc_pmac_put_motor_var_double(mc_info_t* m, int id, int motor, double value);
err_code_t mc_pmac_put_motor_var_long(mc_info_t* m, int id, int motor, long value);

// Asks the motion program for an action: when the toggle P953 reads
// non-zero, writes P952 = 1, P951 = flag, P950 = action and polls the
// toggle every 250 ms until it changes (ERR_MC_RECV_TIMEOUT after
// timeout_ms / 250 polls); with wait, then waits for the action to end.
// A toggle that reads 0 ends the handshake without an error.
err_code_t mc_pmac_run_action(mc_info_t* m, int action, bool flag, bool wait, int timeout_ms);
// Polls the busy word P31 every 250 ms until it reads 0;
// ERR_MC_RECV_TIMEOUT once timeout_ms / 250 polls are done.
err_code_t mc_pmac_wait_for_action(mc_info_t* m, int timeout_ms);
