// The primitives of every CAN operation: finding the bridge and the nodes,
// the bridge reset, the library version, the translation of library results
// into error codes, and the one SDO access path of the node operations.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "instrument/can/can_dll_types.h"
#include "platform/events.h"

struct can_info_t;
struct sysinfo_t;

// Node ids of the instrument's CAN nodes.
enum can_node_id : std::uint8_t {
    CAN_NODE_ID_DMI = 48,
    CAN_NODE_ID_LARGEAP = 52,
    CAN_NODE_ID_LED = 61,
    CAN_NODE_ID_TRIPLEPZT = 62,
    CAN_NODE_ID_BRUSHMOTOR = 63,
    CAN_NODE_ID_FOCUS_NDW = 64,
    CAN_NODE_ID_AUX_MOTOR = 66,
    CAN_NODE_ID_DD_RS = 68,
    CAN_NODE_ID_DD_ZOOM = 70,
    CAN_NODE_ID_WAND = 72,
    CAN_NODE_ID_WAND2 = 73,
    CAN_NODE_ID_RAMP = 127,
};

// Looks on the network for the bridge whose MAC address the record holds
// and stores its IP address there.
err_code_t find_bridge(can_info_t* info);
// True when the node answers on the bus.
bool find_node(std::uint8_t node_id, const char* node_name);
// True once the node reports the operational state; gives up after ten polls.
bool wait_for_node_operational(std::uint8_t node_id, const char* node_name);
// find_node, wait_for_node_operational and the product code read together.
bool get_operational_node(sysinfo_t* si, std::uint8_t node_id, const char* node_name,
                          std::int32_t* product_id);
// The node's product code from its identity object.
err_code_t can_read_productID(sysinfo_t* si, std::uint8_t node_id, std::int32_t* product_id);
err_code_t can_reset_bridge(sysinfo_t* si);

err_code_t can_err_to_err(int can_result);
// The product version of the loaded library; the outputs stay as they are
// when it carries none.
void can_get_dll_version(int* major, int* minor);

// The SDO transfers of every node operation. node_error is what the caller
// answers when the node refuses the transfer; a set_event of 1 restarts the
// instrument's sleep timer whatever the outcome.
err_code_t can_sdo_read2(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, void* buffer,
                         std::uint32_t length, std::uint8_t set_event, err_code_t node_error,
                         const char* caller);
err_code_t can_sdo_write2(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex,
                          const void* buffer, std::uint32_t length, std::uint8_t set_event,
                          err_code_t node_error, const char* caller);

// The Reset event of the sleep-mode timer, 0 while there is none. The sleep
// mode publishes its event here when it creates it and 0 before it closes it.
pf_event_t can_sleep_reset_event();
void can_set_sleep_reset_event(pf_event_t event);
