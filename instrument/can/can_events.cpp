/*
 * Collects raw PDO and EMCY records from the bus callbacks into two queues, each with its own
 * lock. A drain then turns the EMCYs into CAN messages and decodes the PDOs into instrument event
 * codes, and both kinds go into output queues guarded by the event lock. A callback appends one
 * record under its queue's lock and then sets the arrival event, if one is set. can_process_events
 * holds the event lock while it swaps each raw queue out whole and fills the output queues, and
 * can_take_event and can_take_msg remove one output record at a time. One table per system type
 * chooses the subscribed PDOs and the decoders, whose zoom and ND-wheel state lives in atomics
 * that other threads read.
 */
#include "instrument/can/can_events.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <iterator>

#include "base/hooks.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dll.h"
#include "platform/events.h"
#include "platform/state_reset.h"

namespace {

// A field left at 0 means that lock could not be created; CanCreateSyncObjects reports it, and
// held treats it as a lock that is never taken.
struct can_locks_t {
    pf_event_t event = 0;
    pf_event_t pdo = 0;
    pf_event_t emcy = 0;
};

// Returns 0 rather than a half-made handle on failure, so a zero field is the only sign that
// creation failed.
pf_event_t make_lock(const char* name)
{
    pf_event_t lock = 0;
    if (!pf_event_create(&lock, false, true, name))
        return 0;
    return lock;
}

// Made once, on first use (the initialisation of a function's static is
// race-free), and kept for the life of the process.
const can_locks_t& locks()
{
    // A lock that failed to be created here stays 0 for the rest of the process, because later
    // calls return the same static and never retry.
    static const can_locks_t made{make_lock(CAN_EVENT_MUTEX_NAME), make_lock(CAN_PDO_QUEUE_MUTEX_NAME),
                                  make_lock(CAN_EMCY_QUEUE_MUTEX_NAME)};
    return made;
}

// Holds one of the three locks for a scope. An auto-reset event created
// signalled is a lock: the wait takes it, the set gives it back.
class held {
  public:
    // taken_ is false for a null handle or for a wait that does not return 0, so the destructor
    // then sets nothing; callers check the bool before touching a guarded queue.
    explicit held(pf_event_t lock) : lock_(lock), taken_(lock != 0 && pf_wait_one(lock, PF_WAIT_FOREVER) == 0)
    {
    }
    ~held()
    {
        if (taken_)
            pf_event_set(lock_);
    }
    held(const held&) = delete;
    held& operator=(const held&) = delete;
    explicit operator bool() const { return taken_; }

  private:
    pf_event_t lock_;
    bool taken_;
};

// The callbacks fill the pdo and emcy queues, each under its own lock; draining fills the msg and
// event queues, which share the event lock.
std::deque<can_pdo_t> can_pdo_queue;
std::deque<can_emcy_t> can_emcy_queue;
std::deque<can_msg_t> can_msg_queue;
std::deque<can_event_t> can_event_queue;

// No entry of zoom_code_table is 255, so after a reset the first valid zoom PDO always reports a
// position change.
constexpr std::uint8_t zoom_none = 255;
// Moves from idle to moving when status bit 0x08 is seen, from moving to stopping when that bit
// clears, and from stopping back to idle, emitting CAN_EVT_ZOOM_STOPPED, once bit 0x20 is clear as
// well.
enum zoom_state_t : std::uint8_t { zoom_idle = 0, zoom_moving = 1, zoom_stopping = 2 };
// Raw zoom code of the brush-motor node to zoom position.
constexpr std::uint8_t zoom_code_table[8] = {0, 6, 5, 4, 3, 2, 1, 7};

// Atomics, because the decoders write them during draining while other threads read and prime them
// through the accessors at the end of the file.
std::atomic<std::uint8_t> last_zoom_code{zoom_none};
std::atomic<std::uint8_t> zoom_state{zoom_idle};
std::atomic<std::uint8_t> ndw_home_status{0};
std::atomic<std::uint8_t> ndw_moving{0};
std::atomic<bool> ndw_was_moving{false};

// Stored with release order and loaded with acquire order, so a callback thread sees the handle
// that the poller stored.
std::atomic<pf_event_t> arrival_event{0};

// Does nothing while no arrival event is set (value 0).
void announce_arrival()
{
    if (pf_event_t e = arrival_event.load(std::memory_order_acquire); e != 0)
        pf_event_set(e);
}

// Brush-motor product ids that can_register_brmtr_pdos compares against to decide whether the
// node's TPDO2 is subscribed.
constexpr std::int32_t brmtr_product_a = 645010901;
constexpr std::int32_t brmtr_product_b = 645010903;

// Clears all four queues while taking the locks in the documented order (event, then pdo, then
// emcy), then resets the decoder state. The arrival event is only forgotten here; the handle is
// not closed.
void reset_state()
{
    {
        held event(locks().event);
        can_msg_queue.clear();
        can_event_queue.clear();
        {
            held pdo(locks().pdo);
            can_pdo_queue.clear();
        }
        held emcy(locks().emcy);
        can_emcy_queue.clear();
    }
    can_reset_zoom_decoder();
    ndw_home_status.store(0);
    ndw_moving.store(0);
    ndw_was_moving.store(false);
    arrival_event.store(0);
}

// Runs the registration at static initialisation; the bool exists only so that the call is made.
[[maybe_unused]] const bool can_event_queues_registered =
    pf_state_register("CAN event queues", reset_state, PF_STATE_SETTINGS);

// The record is lost, never appended unguarded, when the lock is 0 or the wait fails.
template <class T> void append_record(pf_event_t lock, std::deque<T>& queue, const T& record)
{
    held taken(lock);
    if (taken)
        queue.push_back(record);
}

// The oldest record, removed under the lock alone.
template <class T> bool take_first(pf_event_t lock, std::deque<T>& queue, T* record)
{
    held taken(lock);
    if (!taken || queue.empty())
        return false;
    *record = queue.front();
    queue.pop_front();
    return true;
}

// Every waiting record at once: the lock is held for one exchange of
// queues, shorter than the removal of a single record, and the records come
// out in their order.
template <class T> std::deque<T> take_all(pf_event_t lock, std::deque<T>& queue)
{
    std::deque<T> taken;
    held hold(lock);
    // When the lock cannot be taken, the queue is left as it is and an empty deque comes back.
    if (hold)
        taken.swap(queue);
    return taken;
}

// Only the COB id is filled in; the rest of the registered PDO record stays zero.
void subscribe(std::int32_t function, int node)
{
    can_pdo_t pdo{};
    pdo.cobId = can_cob_id(function, node);
    CAN_RegisterPDO(pdo);
}

bool is_pdo_of(const can_pdo_t& pdo, int node, std::int32_t function)
{
    return can_cob_node(pdo.cobId) == node && can_cob_function(pdo.cobId) == function;
}

// Codes beyond CAN_EVT_MAX_PER_PDO are dropped, so several decoders writing into one list cannot
// run past its array.
void emit(std::int32_t* code, int& count, std::int32_t value)
{
    if (count < CAN_EVT_MAX_PER_PDO)
        code[count++] = value;
}

// The PDOs that a system type subscribes to and the decoders it runs on
// them, each in its order.
typedef void (*registration_t)(sysinfo_t*);
typedef void (*decoder_t)(sysinfo_t*, const can_pdo_t&, std::int32_t*, int&);
// Slots that are not listed stay null because the aggregate is value-initialised, and both loops
// skip null entries. For the four-node types, the subscription order differs from the decoding
// order.
struct type_pdos_t {
    registration_t registration[4];
    decoder_t decoder[4];
};

// Any system type not listed gets an empty table, so nothing is subscribed for it and nothing is
// decoded.
type_pdos_t pdos_of(const sysinfo_t* si)
{
    switch (si->systemType) {
    case SYS_TYPE_RELLONYQUWO:
    case SYS_TYPE_RELLONYQKLUWO:
    case SYS_TYPE_TH41:
    case SYS_TYPE_TH42P:
    case SYS_TYPE_TH51:
    case SYS_TYPE_TH52P:
        return {{can_register_brmtr_pdos}, {can_decode_brmtr_pdo}};
    case SYS_TYPE_KLVCAN:
    case SYS_TYPE_RHW_CAN:
    case SYS_TYPE_WSKLVCAN:
    case SYS_TYPE_KEZ_CAN:
        return {{can_register_ndw_pdo1, can_register_wand_pdos, can_register_ndw_pdo2, can_register_rs_pdo2},
                {can_decode_wand_pdo, can_decode_ndw_pdo2, can_decode_rs_pdo2, can_decode_ndw_pdo1}};
    case SYS_TYPE_TAVIKPH:
        return {{can_register_wand_pdos, can_register_ndw_pdo2, can_register_rs_pdo2},
                {can_decode_wand_pdo, can_decode_ndw_pdo2, can_decode_rs_pdo2}};
    case SYS_TYPE_LWPCAN:
        return {{can_register_wand_pdos, can_register_ndw_pdo2}, {can_decode_wand_pdo, can_decode_ndw_pdo2}};
    default:
        return {};
    }
}

void print_can_error(const char* self, int can_result)
{
    u_print_time_msg("%s canErr = %d\n", self, can_result);
}

} // namespace

err_code_t CanCreateSyncObjects()
{
    const can_locks_t& made = locks();
    // Names only the first missing lock, checked in the order event, pdo, emcy. Because locks() is
    // made only once, a failure here repeats on every later call.
    const char* missing = made.event == 0  ? "CanEventMutex"
                          : made.pdo == 0  ? "PdoQueueMutex"
                          : made.emcy == 0 ? "EmcyQueueMutex"
                                           : nullptr;
    if (missing == nullptr)
        return 0;
    u_print_time_msg("CanCreateSyncObjects: Cannot create %s\n", missing);
    return ERR_UNKNOWN;
}

err_code_t can_register_events(sysinfo_t* si, std::uint8_t on)
{
    static const char* const self = "can_register_events";
    // Switching on goes locks, then callbacks, then subscriptions; a failure at the callbacks
    // returns before any PDO is subscribed.
    if (on) {
        err_code_t err = CanCreateSyncObjects();
        if (err != 0)
            return err;
        int r = CAN_RegisterEvents(ReceivePdoHandler, ReceiveEmcyHandler);
        if (r != CAN_DLL_OK) {
            print_can_error(self, r);
            return can_err_to_err(r);
        }
        can_register_pdos(si);
        return 0;
    }
    // Switch-off drops the subscriptions even when the callbacks could not
    // be stopped; the first failure is the result.
    err_code_t result = 0;
    // The braced list evaluates both calls, left to right, before the loop looks at either result,
    // so the unsubscribe runs even when stopping the callbacks fails.
    for (int r : {CAN_RegisterEvents(nullptr, nullptr), CAN_UnregisterPDOs()}) {
        if (r == CAN_DLL_OK)
            continue;
        print_can_error(self, r);
        if (result == 0)
            result = can_err_to_err(r);
    }
    return result;
}

void can_events_free_resources()
{
    // Only drops the subscriptions and logs a failure; it neither stops the callbacks nor clears
    // the queues.
    int r = CAN_UnregisterPDOs();
    if (r != CAN_DLL_OK)
        print_can_error("can_events_free_resources", r);
}

void can_register_pdos(sysinfo_t* si)
{
    // A system that is not CAN subscribes nothing.
    if (!sys_is_can(si))
        return;
    for (registration_t registration : pdos_of(si).registration)
        if (registration != nullptr)
            registration(si);
}

void can_register_brmtr_pdos(sysinfo_t* si)
{
    // TPDO1 is subscribed only when turret[0] is 2. TPDO2 is subscribed only for the listed
    // zoom/product pairs: zoom 1 with product b subscribes, but zoom 2 with product b does not. A
    // null canInfo counts as product 0, which matches neither product.
    if (si->turret[0] == 2)
        subscribe(CAN_FUNCTION_TPDO1, CAN_NODE_ID_BRUSHMOTOR);
    std::int32_t product = si->canInfo != nullptr ? si->canInfo->brMotorProductId : 0;
    bool zoom_reports = (si->zoom == 2 && product == brmtr_product_a) ||
                        (si->zoom == 1 && (product == brmtr_product_a || product == brmtr_product_b));
    if (zoom_reports)
        subscribe(CAN_FUNCTION_TPDO2, CAN_NODE_ID_BRUSHMOTOR);
}

void can_register_wand_pdos(sysinfo_t*)
{
    subscribe(CAN_FUNCTION_TPDO1, CAN_NODE_ID_WAND);
    subscribe(CAN_FUNCTION_TPDO1, CAN_NODE_ID_WAND2);
}

void can_register_ndw_pdo1(sysinfo_t*) { subscribe(CAN_FUNCTION_TPDO1, CAN_NODE_ID_FOCUS_NDW); }

void can_register_ndw_pdo2(sysinfo_t*) { subscribe(CAN_FUNCTION_TPDO2, CAN_NODE_ID_FOCUS_NDW); }

void can_register_rs_pdo2(sysinfo_t*) { subscribe(CAN_FUNCTION_TPDO2, CAN_NODE_ID_DD_RS); }

// Fetches count PDOs from the library one at a time. A failed fetch is logged and skipped, so
// fewer than count records may be queued. An overrun is only logged.
void ReceivePdoHandler(int count, int overrun)
{
    if (overrun != 0)
        u_print_time_msg("ReceivePdo overrun.\n");
    bool arrived = false;
    for (int i = 0; i < count; ++i) {
        can_pdo_t pdo{};
        int r = CAN_GetPDO(&pdo);
        if (r != CAN_DLL_OK) {
            print_can_error("ReceivePdoHandler", r);
            continue;
        }
        append_record(locks().pdo, can_pdo_queue, pdo);
        arrived = true;
    }
    // Once per batch: the poller drains the whole batch in one go.
    if (arrived)
        announce_arrival();
}

void ReceiveEmcyHandler(int node_id, int error_code, const std::uint8_t* data, std::uint8_t flag)
{
    can_emcy_t emcy{};
    emcy.nodeId = node_id;
    emcy.errorCode = error_code;
    // Copies sizeof emcy.data (12) bytes, so a non-null data must hold that many; when data is
    // null those bytes stay zero.
    if (data != nullptr)
        std::memcpy(emcy.data, data, sizeof emcy.data);
    emcy.flag = flag;
    append_record(locks().emcy, can_emcy_queue, emcy);
    announce_arrival();
}

void can_pdo_passthrough_callback(int cob_id, int word, const std::uint8_t* data)
{
    // Wraps the wrapper library's pieces in a can_pdo_t and queues it the same way
    // ReceivePdoHandler does, so the drain and the decoders cannot tell the two sources apart.
    can_pdo_t pdo{};
    pdo.cobId = cob_id;
    pdo.word2 = word;
    if (data != nullptr)
        std::memcpy(pdo.data, data, sizeof pdo.data);
    append_record(locks().pdo, can_pdo_queue, pdo);
    announce_arrival();
}

void can_emcy_passthrough_callback(int node_id, int error_code, int word, std::uint8_t byte,
                                   const std::uint8_t* five, std::uint8_t flag)
{
    can_emcy_t emcy{};
    emcy.nodeId = node_id;
    emcy.errorCode = error_code;
    // The data layout is the in-memory bytes of word first, then byte at index 4, then the five
    // bytes at indexes 5 to 9; any bytes after those stay zero.
    std::memcpy(emcy.data, &word, sizeof word);
    emcy.data[4] = byte;
    if (five != nullptr)
        std::memcpy(emcy.data + 5, five, 5);
    emcy.flag = flag;
    append_record(locks().emcy, can_emcy_queue, emcy);
    announce_arrival();
}

void can_drain_emcy_queue()
{
    // Pushes onto the msg queue without a lock of its own, so it expects the event lock to be
    // held, as can_process_events holds it.
    for (const can_emcy_t& emcy : take_all(locks().emcy, can_emcy_queue))
        can_msg_queue.push_back(can_msg_t{CAN_MSG_EMCY, emcy});
}

void can_drain_pdo_queue(sysinfo_t* si)
{
    // Each PDO yields from 0 to CAN_EVT_MAX_PER_PDO events, and each event carries its own copy of
    // that PDO.
    for (const can_pdo_t& pdo : take_all(locks().pdo, can_pdo_queue)) {
        can_evt_list_t codes = can_decode_pdo(si, pdo);
        for (int i = 0; i < codes.count; ++i)
            can_event_queue.push_back(can_event_t{codes.code[i], pdo});
    }
}

bool can_process_events(sysinfo_t* si)
{
    // Returns false without draining anything when the event lock cannot be taken. Holding that
    // lock across both drains keeps can_take_event and can_take_msg out until the whole batch is
    // in.
    held event(locks().event);
    if (!event)
        return false;
    can_drain_emcy_queue();
    bool messages = !can_msg_queue.empty();
    can_drain_pdo_queue(si);
    return messages || !can_event_queue.empty();
}

void can_post_event(const can_event_t* event)
{
    if (event == nullptr)
        return;
    // Puts an event straight into the output queue without decoding and wakes the poller.
    append_record(locks().event, can_event_queue, *event);
    announce_arrival();
}

void can_set_arrival_event(pf_event_t event) { arrival_event.store(event, std::memory_order_release); }

bool can_take_event(can_event_t* event)
{
    return event != nullptr && take_first(locks().event, can_event_queue, event);
}

bool can_take_msg(can_msg_t* msg) { return msg != nullptr && take_first(locks().event, can_msg_queue, msg); }

can_evt_list_t can_decode_pdo(sysinfo_t* si, const can_pdo_t& pdo)
{
    // Runs every decoder of the system type on the PDO, and each decoder ignores PDOs that are not
    // from its node and function. A system that is not CAN gets an empty list.
    can_evt_list_t codes{};
    if (!sys_is_can(si))
        return codes;
    for (decoder_t decoder : pdos_of(si).decoder)
        if (decoder != nullptr)
            decoder(si, pdo, codes.code, codes.count);
    return codes;
}

void can_decode_brmtr_pdo(sysinfo_t* si, const can_pdo_t& pdo, std::int32_t* code, int& count)
{
    if (is_pdo_of(pdo, CAN_NODE_ID_BRUSHMOTOR, CAN_FUNCTION_TPDO1)) {
        // Reports a turret change only when the byte differs from the stored turretPdo1, which is
        // updated first, so a repeated PDO yields no event.
        if (si->turret[0] == 2 && pdo.data[0] != si->turretPdo1) {
            si->turretPdo1 = pdo.data[0];
            emit(code, count, CAN_EVT_TURRET_CHANGED);
        }
        return;
    }
    if (!is_pdo_of(pdo, CAN_NODE_ID_BRUSHMOTOR, CAN_FUNCTION_TPDO2))
        return;
    const std::uint8_t status = pdo.data[0];
    std::uint8_t state = zoom_state.load();
    // The moving bit clears first; the move has ended once bit 0x20 has too.
    if (state == zoom_stopping) {
        if ((status & 0x20) == 0) {
            emit(code, count, CAN_EVT_ZOOM_STOPPED);
            state = zoom_idle;
        }
    } else if (state == zoom_moving && (status & 0x08) == 0) {
        state = zoom_stopping;
    }
    // The moving bit is checked after the stop logic, so a PDO that both ends a stop and shows
    // 0x08 emits STOPPED and then MOVING, and the state ends as moving.
    if ((status & 0x08) != 0) {
        emit(code, count, CAN_EVT_ZOOM_MOVING);
        state = zoom_moving;
    }
    zoom_state.store(state);
    // A code outside the table is a fault of the node, not a position.
    const std::uint8_t raw = pdo.data[1];
    // Example: raw 1 maps to code 6 and emits a position change; a second PDO with raw 1 emits
    // nothing; a raw value of 8 or more is ignored and keeps the last code.
    if (raw < std::size(zoom_code_table) && zoom_code_table[raw] != last_zoom_code.load()) {
        last_zoom_code.store(zoom_code_table[raw]);
        emit(code, count, CAN_EVT_ZOOM_POS_CHANGED);
    }
}

void can_decode_wand_pdo(sysinfo_t*, const can_pdo_t& pdo, std::int32_t* code, int& count)
{
    if (!is_pdo_of(pdo, CAN_NODE_ID_WAND, CAN_FUNCTION_TPDO1) &&
        !is_pdo_of(pdo, CAN_NODE_ID_WAND2, CAN_FUNCTION_TPDO1))
        return;
    // Only byte values 1 to 3 yield key events; any other value, including 0, yields none.
    switch (pdo.data[0]) {
    case 1:
        emit(code, count, CAN_EVT_WAND_KEY1);
        break;
    case 2:
        emit(code, count, CAN_EVT_WAND_KEY2);
        break;
    case 3:
        emit(code, count, CAN_EVT_WAND_KEY3);
        break;
    default:
        break;
    }
}

void can_decode_ndw_pdo2(sysinfo_t*, const can_pdo_t& pdo, std::int32_t*, int&)
{
    if (!is_pdo_of(pdo, CAN_NODE_ID_FOCUS_NDW, CAN_FUNCTION_TPDO2))
        return;
    // Both values are stored on every matching PDO, whether or not the wheel is moving.
    ndw_home_status.store(pdo.data[0] & 0x18);
    const std::uint8_t moving = pdo.data[0] & 0x02;
    ndw_moving.store(moving);
    if (moving != 0) {
        ndw_was_moving.store(true);
        return;
    }
    // exchange makes the stop signal fire once per move: only the first non-moving PDO after a
    // moving one reaches the set.
    if (!ndw_was_moving.exchange(false))
        return;
    pf_event_t stopped = 0;
    // The event is opened by name each time and closed after the set. If no one holds it open, the
    // open fails and the stop goes unsignalled.
    if (pf_event_open(&stopped, CAN_NDWHEEL_STOPPED_NAME)) {
        pf_event_set(stopped);
        pf_event_close(stopped);
    }
}

void can_decode_rs_pdo2(sysinfo_t*, const can_pdo_t& pdo, std::int32_t* code, int& count)
{
    // Any PDO with bit 0x02 of byte 0 set is ignored; otherwise a byte 2 of 1 or 2 gives the
    // matching key event.
    if (!is_pdo_of(pdo, CAN_NODE_ID_DD_RS, CAN_FUNCTION_TPDO2) || (pdo.data[0] & 0x02) != 0)
        return;
    if (pdo.data[2] == 1)
        emit(code, count, CAN_EVT_RS_KEY1);
    else if (pdo.data[2] == 2)
        emit(code, count, CAN_EVT_RS_KEY2);
}

void can_decode_ndw_pdo1(sysinfo_t*, const can_pdo_t& pdo, std::int32_t* code, int& count)
{
    if (is_pdo_of(pdo, CAN_NODE_ID_FOCUS_NDW, CAN_FUNCTION_TPDO1))
        emit(code, count, CAN_EVT_FOCUS_NDW_PDO1);
}

std::uint8_t can_ndw_home_status() { return ndw_home_status.load(); }

std::uint8_t can_ndw_moving() { return ndw_moving.load(); }

void can_set_ndw_home_status(std::uint8_t status) { ndw_home_status.store(status); }

void can_set_ndw_moving(std::uint8_t moving) { ndw_moving.store(moving); }

std::uint8_t can_last_zoom_code() { return last_zoom_code.load(); }

// Masks to three bits so any raw value indexes the table, unlike the decoder, which ignores values
// of 8 or more. Example: raw 9 gives table[1], which is 6.
std::uint8_t can_zoom_code_of_raw(std::uint8_t raw) { return zoom_code_table[raw & 7]; }

void can_set_last_zoom_code(std::uint8_t code) { last_zoom_code.store(code); }

// The 255 makes the next valid zoom PDO report a position, and idle means a PDO with the moving
// bit clear is not taken as the end of a move.
void can_reset_zoom_decoder()
{
    last_zoom_code.store(zoom_none);
    zoom_state.store(zoom_idle);
}
