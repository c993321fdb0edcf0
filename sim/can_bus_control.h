// The CAN side of the "VornCANopen.dll" stand-in's control interface,
// exported beside the common one of sim/stand_in_control.h under the name
// SIM_CAN_BUS_CONTROL. The common interface sets the simple scenario items
// (below), injects the per-entry faults and keeps the call log; this one
// holds what a CAN bus needs besides: object dictionaries, read scripts,
// hooks, SDO faults, PDO and EMCY injection, subscriptions and the log of
// transfers. Every call is thread-safe.
//
// Scenario items (set_scenario of the common interface):
//   "bridge.add"            "192.168.0.20 00:0A:1B:2C:3D:4E"  one more bridge on the network
//   "bridge.firmware"       "7.3"                             major.minor
//   "bridge.config"         "126 500"                         node id and bit rate in force
//   "bridge.errors"         "5 5 0"                           successive CAN_GetLastBridgeError words
//   "bridge.pdo_buffer"     "65536"                           PDOs kept for CAN_GetPDO (256)
//   "node.N.present"        "1" or "0"                        on the bus (node 127, the bridge, is)
//   "node.N.product"        "645010901"                       identity object 0x1018:2
//   "node.N.version"        "0x00020003"                      identity object 0x1018:3
//   "node.N.states"         "0 0 2"                           successive CAN_GetNodeState answers
//   "node.N.enumerated"     "2 0"                             successive CAN_EnumerateNodes bytes
// A script answers its values in turn and then keeps the last; without one a
// present node enumerates, is found and is operational (2), an absent one 0.
//
// The common faults mean, in the library's terms: SIM_FAULT_TIMEOUT -3,
// SIM_FAULT_NAK -1, SIM_FAULT_ABORT_CODE an SDO transfer aborted with that
// code (-1 for other entries), SIM_FAULT_SHORT_REPLY an SDO read that fills
// only `value` bytes of the buffer, or `value` bridges at most from
// CAN_EnumerateBridges (-4 for other entries). CAN_EnumerateBridges fails
// with -1 alone, whatever the fault.
#pragma once

#include <cstdint>

#include "instrument/can/can_dll_types.h"

// Matches every object index or subindex in hooks and SDO faults.
constexpr std::int32_t SIM_CAN_ANY = -1;

enum sim_can_access_t : std::int32_t { SIM_CAN_READ = 1, SIM_CAN_WRITE = 2, SIM_CAN_READ_WRITE = 3 };

// A node's behaviour, called on the thread of the SDO caller with no lock of
// the stand-in held, so it may use every call of this interface (update an
// object, inject a PDO). Each answers 0 to let the transfer go on against
// the dictionary, or an SDO abort code.
struct sim_can_hook_t {
    void* context;
    // Before a read of the object; may be null.
    std::uint32_t (*on_read)(void* context, std::uint8_t node, std::uint16_t index, std::uint8_t subindex);
    // Before the written bytes are stored; may be null.
    std::uint32_t (*on_write)(void* context, std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                              const std::uint8_t* data, std::uint32_t size);
};

// One SDO transfer as the stand-in saw it.
struct sim_can_transfer_t {
    std::int32_t access; // SIM_CAN_READ or SIM_CAN_WRITE
    std::uint8_t node;
    std::uint16_t index;
    std::uint8_t subindex;
    // The length the caller gave.
    std::uint32_t size;
    std::int32_t library_result;
    std::int32_t transfer_result;
    std::uint32_t abort_code;
};

struct sim_can_bridge_state_t {
    std::int32_t connected;
    std::uint32_t ip;
    // In force, and set to take effect at the next connection (-1: none).
    std::int32_t node_id, bit_rate;
    std::int32_t pending_node_id, pending_bit_rate;
    std::int32_t connects, resets;
    std::int32_t callbacks_registered;
};

struct sim_can_bus_control_t {
    // sizeof(sim_can_bus_control_t) as the stand-in was built.
    std::uint32_t size;

    // The object's value: reads answer it, writes replace it. Creates it.
    std::int32_t (*set_object)(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                               const void* data, std::uint32_t size);
    // count values of size bytes each, answered by successive reads; the
    // last stays the object's value.
    std::int32_t (*script_reads)(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                 const void* values, std::uint32_t size, std::uint32_t count);
    // Copies the object's current value; gives its size, -1 for no object.
    std::int64_t (*get_object)(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, void* buffer,
                               std::uint32_t capacity);
    // Installs the behaviour of a node's objects (index and subindex may be
    // SIM_CAN_ANY; the most specific hook wins); a null hook removes it.
    std::int32_t (*set_hook)(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                             const sim_can_hook_t* hook);
    // The next `calls` transfers of the object (-1: every one) fail: with a
    // library result other than 1 the call answers it, else the transfer is
    // aborted with the abort code.
    std::int32_t (*inject_sdo_fault)(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                                     std::int32_t access, std::int32_t library_result,
                                     std::uint32_t abort_code, std::int32_t calls);
    // The next `calls` calls of the entry (-1: every one) answer `result`
    // without doing anything, except that a failed CAN_GetPDO loses the PDO
    // it would have fetched, as a failed common fault on it does.
    std::int32_t (*inject_result)(const char* entry, std::int32_t result, std::int32_t calls);

    // A PDO arriving from the bus: kept for CAN_GetPDO and announced through
    // the PDO callback on the library's thread; PDOs that arrive while an
    // announcement is owed join it, so one callback tells of them all (the
    // call log shows its fetches on one line, "CAN_GetPDO() = 1 x3"). 1 when
    // kept; 0 when the library drops it (not connected, not subscribed,
    // buffer full, which sets the overrun flag).
    std::int32_t (*inject_pdo)(const can_pdo_t* pdo);
    // An emergency message, handed to the EMCY callback on the library's
    // thread; 0 when not connected.
    std::int32_t (*inject_emcy)(std::int32_t node, std::int32_t error_code, const std::uint8_t* data12,
                                std::uint8_t flag);
    // The next PDO callback reports an overrun, and one is made even when no
    // PDO waits.
    std::int32_t (*signal_overrun)(void);
    // Waits until every callback owed so far has returned; 1 then, 0 when
    // that takes longer than timeout_ms (a guard against a hung test only).
    std::int32_t (*wait_delivered)(std::int64_t timeout_ms);
    // The subscribed COB-IDs in the order of subscription; gives their count.
    std::uint32_t (*subscriptions)(std::int32_t* cob_ids, std::uint32_t capacity);
    // PDOs kept and not yet fetched.
    std::uint32_t (*pdos_waiting)(void);

    std::int32_t (*bridge_state)(sim_can_bridge_state_t* state);
    // The transfer log keeps the newest transfers within sim_log_bound_bytes
    // (sim/bounded_log.h), numbered as the call log's lines are: the count
    // is of the transfers logged since loading and serves as a cursor; the
    // common control's clear_log empties the log and keeps the numbering.
    std::uint64_t (*transfer_count)(void);
    // Transfer `number` of the log, and its data (what was written, or what
    // a read answered) as far as capacity allows, under one hold of the
    // lock; gives the data's size, -1 for a transfer gone or not yet logged.
    std::int64_t (*transfer_at)(std::uint64_t number, sim_can_transfer_t* transfer, void* data,
                                std::uint32_t capacity);

    // Stops the library's thread (outside every lock, so a callback in
    // progress can finish its calls) and brings the whole stand-in back to
    // its state after loading, the common interface included (the logs
    // emptied as clear_log does).
    void (*reset)(void);
    // The number of the oldest transfer still kept (transfer_count when none is).
    std::uint64_t (*transfer_first)(void);
};

typedef const sim_can_bus_control_t* (*sim_can_bus_control_fn)(void);

#define SIM_CAN_BUS_CONTROL "sim_can_bus_control"
