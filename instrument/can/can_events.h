// The CAN event queues: raw PDOs and EMCYs as the bridge library's (or the
// motion wrapper library's) callbacks deliver them, and the two output
// queues that draining fills: CAN messages (the EMCYs) and instrument events
// decoded from the PDOs of the nodes that the system type has.
//
// Locks: "VornCanEventMutex" guards both output queues and serialises
// draining; "VornPdoQueueMutex" and "VornEmcyQueueMutex" guard one raw queue
// each and are held only while one record goes in or out. The event lock is
// always taken first. The three exist from first use to the end of the
// process, so a callback, the sleep thread or a drain never meets a lock
// that is being replaced.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "instrument/can/can_dll_types.h"
#include "platform/events.h"

struct sysinfo_t;

constexpr const char* CAN_EVENT_MUTEX_NAME = "VornCanEventMutex";
constexpr const char* CAN_PDO_QUEUE_MUTEX_NAME = "VornPdoQueueMutex";
constexpr const char* CAN_EMCY_QUEUE_MUTEX_NAME = "VornEmcyQueueMutex";
// Set when the ND wheel reports the end of a move.
constexpr const char* CAN_NDWHEEL_STOPPED_NAME = "CAN_NDWHEEL_STOPPED";

// Instrument event codes; 0 to 2 and 11 are not produced here.
enum can_evt_code : std::int32_t {
    CAN_EVT_ZOOM_STOPPED = 3,
    CAN_EVT_ZOOM_POS_CHANGED = 4,
    CAN_EVT_WAND_KEY1 = 5,
    CAN_EVT_RS_KEY1 = 6,
    CAN_EVT_RS_KEY2 = 7,
    CAN_EVT_WAND_KEY2 = 8,
    CAN_EVT_WAND_KEY3 = 9,
    CAN_EVT_SLEEP_TICK = 10,
    CAN_EVT_ZOOM_MOVING = 12,
    CAN_EVT_FOCUS_NDW_PDO1 = 13,
    CAN_EVT_TURRET_CHANGED = 14,
};

struct can_emcy_t {
    std::int32_t nodeId;
    std::int32_t errorCode;
    std::uint8_t data[12];
    std::uint8_t flag;
};

// The only kind of CAN message.
constexpr std::int32_t CAN_MSG_EMCY = 2;

struct can_msg_t {
    std::int32_t kind;
    can_emcy_t emcy;
};

struct can_event_t {
    std::int32_t code; // can_evt_code
    can_pdo_t pdo;     // the PDO it was decoded from; zero for the sleep tick
};

// The most codes one PDO yields.
constexpr int CAN_EVT_MAX_PER_PDO = 8;

struct can_evt_list_t {
    std::int32_t code[CAN_EVT_MAX_PER_PDO];
    int count;
};

// Makes sure the three locks exist; they are never replaced.
err_code_t CanCreateSyncObjects();
// on 1: the callbacks, then the PDOs of the system type; on 0: no callbacks
// and no subscriptions.
err_code_t can_register_events(sysinfo_t* si, std::uint8_t on);
void can_events_free_resources();

void can_register_pdos(sysinfo_t* si);
void can_register_brmtr_pdos(sysinfo_t* si);
void can_register_wand_pdos(sysinfo_t* si);
void can_register_ndw_pdo1(sysinfo_t* si);
void can_register_ndw_pdo2(sysinfo_t* si);
void can_register_rs_pdo2(sysinfo_t* si);

// The callbacks of the CAN bridge library.
void ReceivePdoHandler(int count, int overrun);
void ReceiveEmcyHandler(int node_id, int error_code, const std::uint8_t* data, std::uint8_t flag);
// The callbacks of the motion wrapper library while it owns the bus.
void can_pdo_passthrough_callback(int cob_id, int word, const std::uint8_t* data);
void can_emcy_passthrough_callback(int node_id, int error_code, int word, std::uint8_t byte,
                                   const std::uint8_t* five, std::uint8_t flag);

// An event set whenever records enter a raw queue or the event queue, so
// that a waiting poller (the multiplexer's worker) need not wait out its
// pause; 0 for none. A handle closed meanwhile is refused by the set.
void can_set_arrival_event(pf_event_t event);

// Drains both raw queues into the output queues; true when an output queue
// holds a record.
bool can_process_events(sysinfo_t* si);
void can_post_event(const can_event_t* event);
void can_drain_emcy_queue();
void can_drain_pdo_queue(sysinfo_t* si);

// The oldest output record, taken out under the event lock; false when there is none.
bool can_take_event(can_event_t* event);
bool can_take_msg(can_msg_t* msg);

can_evt_list_t can_decode_pdo(sysinfo_t* si, const can_pdo_t& pdo);
// Each appends its codes to code[] and advances count.
void can_decode_brmtr_pdo(sysinfo_t* si, const can_pdo_t& pdo, std::int32_t* code, int& count);
void can_decode_wand_pdo(sysinfo_t* si, const can_pdo_t& pdo, std::int32_t* code, int& count);
void can_decode_ndw_pdo2(sysinfo_t* si, const can_pdo_t& pdo, std::int32_t* code, int& count);
void can_decode_rs_pdo2(sysinfo_t* si, const can_pdo_t& pdo, std::int32_t* code, int& count);
void can_decode_ndw_pdo1(sysinfo_t* si, const can_pdo_t& pdo, std::int32_t* code, int& count);

// Decoder state that other threads read: the ND wheel's home-status bits
// (0x18) and moving bit (0x02) of its last TPDO2, and the last mapped zoom
// code (255: none yet).
std::uint8_t can_ndw_home_status();
std::uint8_t can_ndw_moving();
// The ND-wheel homing primes these before it waits for the decoder or an
// SDO status read to refresh them.
void can_set_ndw_home_status(std::uint8_t status);
void can_set_ndw_moving(std::uint8_t moving);
std::uint8_t can_last_zoom_code();
// The position code of a raw zoom code of the node (0 to 7).
std::uint8_t can_zoom_code_of_raw(std::uint8_t raw);
void can_set_last_zoom_code(std::uint8_t code);
// Last zoom code 255 and the zoom idle, as a fresh bring-up has them.
void can_reset_zoom_decoder();
