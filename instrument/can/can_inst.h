// Switching a CAN instrument on and off: the bridge found by its MAC
// address, connected and brought to the bus configuration, cleared of
// errors; the nodes of the system's family discovered, checked against what
// the record expects and set up; scanner, sync generator, supplies, turret
// and zoom; the event queues registered with the device event multiplexer;
// sleep mode started.
//
// A switch-on that fails takes back what it had set up (multiplexer entry,
// callbacks and subscriptions, threads, the ND-wheel event, the wave
// monitor's port, the connection), so that it can be tried again and a
// switch-off after it has nothing to undo. Both run on the caller's thread.
#pragma once

#include "base/errors.h"

struct can_info_t;
struct sysinfo_t;

err_code_t can_inst_on(sysinfo_t* si);
// Frees the record's can_info_t: a later switch-on needs the calibration
// file read again.
err_code_t can_inst_off(sysinfo_t* si);
// ERR_INST_POWER on a bridge supply fault or a fault of the PZT node that
// rampMux selects. The flag is not used.
err_code_t can_check_bridge_status(sysinfo_t* si, int flag);

// Node bring-up of the three CAN families.
err_code_t can_th41_th51_on(sysinfo_t* si, can_info_t* info);
err_code_t can_th42P_or_th52p_on(sysinfo_t* si, can_info_t* info);
err_code_t can_klv_on(sysinfo_t* si, can_info_t* info);
// Which of the ramper, LED, dual brush motor and triple PZT nodes answer.
err_code_t can_init_th_node_availability(sysinfo_t* si);
