/*
 * Simulates a CAN bridge and its nodes behind the CAN_* library calls, together with a control
 * surface that scripts and inspects them. All state sits behind lock_. set_item and the set/inject
 * methods script bridges, node objects, hooks and faults. The library-facing methods (connect,
 * sdo_read, get_pdo and the rest) check the connection and node presence, consume scripted values
 * and record each SDO transfer in transfers_. Because SDO hooks run without the lock, a transfer
 * takes the lock twice: once to validate and pick a hook, and once to read or store the object.
 * Injected PDOs and emergencies become notices that a worker thread, started by register_events,
 * hands to the registered callbacks outside the lock, counting them in owed_ so wait_delivered can
 * wait for delivery.
 */
#include "sim/can/can_bus_model.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/stand_in_control.h"

namespace {

// The bridge keeps this many PDOs for CAN_GetPDO unless the scenario says
// otherwise; more are dropped and reported as an overrun.
constexpr std::size_t default_pdo_buffer = 256;
// Upper bound for bridge.pdo_buffer: 1 << 24 is 16777216 PDOs.
constexpr long long largest_pdo_buffer = 1 << 24;
// The abort code of an object the node does not have.
constexpr std::uint32_t abort_no_object = 0x06020000;
constexpr std::uint8_t bridge_node = 127;

// Packs an object address into one map key, with the index above the subindex; index 0x1018 and
// subindex 2 give 0x101802.
std::uint32_t object_key(std::uint16_t index, std::uint8_t subindex)
{
    return static_cast<std::uint32_t>(index) << 8 | subindex;
}

// Accepts decimal, 0x-prefixed hex or 0-prefixed octal, as strtoll with base 0 does, so "010"
// yields 8. The whole text must be consumed, so "12a" and "" both fail.
bool parse_number(const std::string& text, long long* value)
{
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0')
        return false;
    *value = v;
    return true;
}

// Splits on whitespace and parses each word with parse_number; any bad word, or no words at all,
// fails. Each value is narrowed to int.
bool parse_numbers(const std::string& text, std::vector<int>* values)
{
    std::istringstream in(text);
    std::string word;
    values->clear();
    while (in >> word) {
        long long v = 0;
        if (!parse_number(word, &v))
            return false;
        values->push_back(static_cast<int>(v));
    }
    return !values->empty();
}

// "192.168.0.20 00:0A:1B:2C:3D:4E"
bool parse_bridge(const std::string& text, std::uint8_t ip[4], std::uint8_t mac[6])
{
    unsigned a[4], m[6];
    char tail = 0;
    // The trailing %c only matches if text follows the MAC, which makes the count 11 and rejects
    // the input; this includes a trailing space. %u and %x cannot reject large values, so each
    // byte is range-checked afterwards.
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u %x:%x:%x:%x:%x:%x%c", &a[0], &a[1], &a[2], &a[3], &m[0], &m[1],
                    &m[2], &m[3], &m[4], &m[5], &tail) != 10)
        return false;
    for (int i = 0; i < 4; ++i)
        if (a[i] > 255)
            return false;
    for (int i = 0; i < 6; ++i)
        if (m[i] > 255)
            return false;
    for (int i = 0; i < 4; ++i)
        ip[i] = static_cast<std::uint8_t>(a[i]);
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(m[i]);
    return true;
}

// Least significant byte first: 0x12345678 becomes 78 56 34 12.
sim_can_bytes le_bytes(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// SIM_CAN_ANY in a hook or fault pattern matches every index or subindex.
bool matches(std::int32_t pattern, std::int32_t value) { return pattern == SIM_CAN_ANY || pattern == value; }

// Holds the batch number of the PDO callback running on this thread; run sets it only around a PDO
// callback, so it is 0 everywhere else.
thread_local std::uint64_t batch_of_thread = 0;

} // namespace

// stop_ is set under the lock so run's wait predicate sees it before the notification arrives.
sim_can_bus_model::~sim_can_bus_model()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // Unloading the library while its thread still runs would pull its code
    // away; the control's reset stops the thread before the last release.
    // Waiting for it here could hold up the host's unloading for good.
    if (thread_.joinable())
        thread_.detach();
}

// Caller holds lock_. Only state is reset here, not the thread: stop_ = true makes a running
// worker return at its next wake-up, and clear() wakes it. batches_ is not reset, so batch numbers
// keep counting across resets.
void sim_can_bus_model::reset_locked()
{
    bridges_.clear();
    connected_ = false;
    ip_ = 0;
    firmware_[0] = firmware_[1] = 0;
    node_id_ = 127;
    bit_rate_ = 1000;
    pending_node_id_ = pending_bit_rate_ = -1;
    connects_ = resets_ = 0;
    errors_ = {};
    for (Node& n : nodes_)
        n = Node{};
    // Node bridge_node is present after every reset, while every other node starts absent.
    nodes_[bridge_node].present = true;
    hooks_.clear();
    sdo_faults_.clear();
    result_faults_.clear();
    transfers_.clear();
    subscribed_.clear();
    pdos_.clear();
    pdo_buffer_ = default_pdo_buffer;
    overrun_ = false;
    pdo_callback_ = nullptr;
    emcy_callback_ = nullptr;
    stop_ = true;
    notices_.clear();
    pdo_notice_queued_ = false;
    // Zeroing owed_ with the notices cleared lets any wait_delivered caller return 1 once
    // delivered_ is notified.
    owed_ = 0;
}

// Both condition variables are notified after the lock is released, so the worker sees stop_ and
// waiters recheck owed_.
void sim_can_bus_model::clear()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        reset_locked();
    }
    wake_.notify_all();
    delivered_.notify_all();
}

void sim_can_bus_model::stop_thread()
{
    // The thread is moved out under the lock but joined outside it, because run must reacquire
    // lock_ to see stop_ and return; joining while holding the lock would deadlock.
    std::thread ending;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        notices_.clear();
        pdo_notice_queued_ = false;
        owed_ = 0;
        // A callback that unregisters itself cannot wait for its own end.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            ending = std::move(thread_);
    }
    wake_.notify_all();
    delivered_.notify_all();
    // When called from inside a callback, thread_ stays in place and ends after the callback
    // returns; start_thread can reuse it if callbacks are registered again first.
    if (ending.joinable())
        ending.join();
}

std::int32_t sim_can_bus_model::set_item(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> hold(lock_);
    long long number = 0;
    std::vector<int> numbers;
    if (key == "bridge.add") {
        std::uint8_t ip[4], mac[6];
        if (!parse_bridge(value, ip, mac))
            return SIM_CONTROL_BAD_VALUE;
        // Duplicate addresses are kept; connect uses the first bridge whose ip matches.
        Bridge b{can_ip_value(ip), {}};
        std::memcpy(b.mac, mac, sizeof mac);
        bridges_.push_back(b);
        return SIM_CONTROL_OK;
    }
    if (key == "bridge.firmware") {
        unsigned major = 0, minor = 0;
        char tail = 0;
        if (std::sscanf(value.c_str(), "%u.%u%c", &major, &minor, &tail) != 2 || major > 255 || minor > 255)
            return SIM_CONTROL_BAD_VALUE;
        firmware_[0] = static_cast<std::uint8_t>(major);
        firmware_[1] = static_cast<std::uint8_t>(minor);
        return SIM_CONTROL_OK;
    }
    if (key == "bridge.config") {
        if (!parse_numbers(value, &numbers) || numbers.size() != 2)
            return SIM_CONTROL_BAD_VALUE;
        // Written directly as the current configuration, without range checks and without going
        // through the pending values that set_bridge_configuration uses.
        node_id_ = numbers[0];
        bit_rate_ = numbers[1];
        return SIM_CONTROL_OK;
    }
    if (key == "bridge.pdo_buffer") {
        // Accepted range is 1 to largest_pdo_buffer. Shrinking it keeps PDOs already buffered;
        // only new ones are refused.
        if (!parse_number(value, &number) || number < 1 || number > largest_pdo_buffer)
            return SIM_CONTROL_BAD_VALUE;
        pdo_buffer_ = static_cast<std::size_t>(number);
        return SIM_CONTROL_OK;
    }
    if (key == "bridge.errors") {
        if (!parse_numbers(value, &numbers))
            return SIM_CONTROL_BAD_VALUE;
        errors_.values = numbers;
        return SIM_CONTROL_OK;
    }
    // node.N.item
    if (key.rfind("node.", 0) != 0)
        return SIM_CONTROL_UNKNOWN;
    // For "node.5.states" the search starts after "node.", finds the dot at position 6 and parses
    // "5"; the node number goes through parse_number, so "node.0x05.states" names the same node.
    std::size_t dot = key.find('.', 5);
    if (dot == std::string::npos || !parse_number(key.substr(5, dot - 5), &number) || number < 0 ||
        number >= CAN_NODE_COUNT)
        return SIM_CONTROL_UNKNOWN;
    Node& node = nodes_[number];
    std::string item = key.substr(dot + 1);
    if (item == "present") {
        if (!parse_number(value, &number))
            return SIM_CONTROL_BAD_VALUE;
        node.present = number != 0;
        return SIM_CONTROL_OK;
    }
    if (item == "product" || item == "version") {
        if (!parse_number(value, &number) || number < 0 || number > 0xFFFFFFFFLL)
            return SIM_CONTROL_BAD_VALUE;
        // Product and version are served from object 0x1018 subindex 2 or 3 as one four-byte
        // little-endian value, replacing any sequence stored there.
        node.objects[object_key(0x1018, item == "product" ? 2 : 3)].values = {
            le_bytes(static_cast<std::uint32_t>(number))};
        return SIM_CONTROL_OK;
    }
    if (item == "states" || item == "enumerated") {
        if (!parse_numbers(value, &numbers))
            return SIM_CONTROL_BAD_VALUE;
        (item == "states" ? node.states : node.enumerated).values = numbers;
        return SIM_CONTROL_OK;
    }
    return SIM_CONTROL_UNKNOWN;
}

bool sim_can_bus_model::forced_result(const char* entry, int* result)
{
    std::lock_guard<std::mutex> hold(lock_);
    return forced_result_locked(entry, result);
}

// Caller holds lock_. The first fault for entry whose calls is nonzero wins. A positive calls
// counts down to 0, after which the entry no longer matches; -1 never counts down and applies
// forever.
bool sim_can_bus_model::forced_result_locked(const char* entry, int* result)
{
    for (ResultFault& f : result_faults_) {
        if (f.calls != 0 && f.entry == entry) {
            *result = f.result;
            if (f.calls > 0)
                --f.calls;
            return true;
        }
    }
    return false;
}

int sim_can_bus_model::enumerate_bridges(can_bridge_addr_t* bridges, int capacity, std::int64_t short_reply)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (bridges == nullptr || capacity < 0)
        return CAN_DLL_ERROR;
    // The copy count is the smallest of the scripted bridges, capacity, and short_reply when
    // short_reply is non-negative; with 3 bridges, capacity 8 and short_reply 1, one address is
    // written.
    std::size_t n = std::min(bridges_.size(), static_cast<std::size_t>(capacity));
    if (short_reply >= 0)
        n = std::min(n, static_cast<std::size_t>(short_reply));
    for (std::size_t i = 0; i < n; ++i) {
        // The stored address is unpacked low byte first, so ip[0] receives bits 0 to 7.
        for (int b = 0; b < 4; ++b)
            bridges[i].ip[b] = static_cast<std::uint8_t>(bridges_[i].ip >> (8 * b));
        std::memcpy(bridges[i].mac, bridges_[i].mac, sizeof bridges[i].mac);
    }
    return static_cast<int>(n);
}

// An address with no scripted bridge reports a timeout rather than an error. Connecting while
// already connected still counts in connects_ and applies any pending configuration.
int sim_can_bus_model::connect(std::uint32_t ip)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(bridges_.begin(), bridges_.end(), [&](const Bridge& b) { return b.ip == ip; });
    if (it == bridges_.end())
        return CAN_DLL_TIMEOUT;
    connected_ = true;
    ip_ = ip;
    ++connects_;
    // A configuration set earlier takes effect when the bridge is reached again.
    if (pending_node_id_ >= 0) {
        node_id_ = pending_node_id_;
        bit_rate_ = pending_bit_rate_;
        pending_node_id_ = pending_bit_rate_ = -1;
    }
    return CAN_DLL_OK;
}

int sim_can_bus_model::firmware_version(std::uint8_t* major, std::uint8_t* minor)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (major == nullptr || minor == nullptr)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    *major = firmware_[0];
    *minor = firmware_[1];
    return CAN_DLL_OK;
}

int sim_can_bus_model::bridge_configuration(int* node_id, int* bit_rate)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (node_id == nullptr || bit_rate == nullptr)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    *node_id = node_id_;
    *bit_rate = bit_rate_;
    return CAN_DLL_OK;
}

// The new values are only held as pending; bridge_configuration keeps reporting the old ones until
// the next connect applies them.
int sim_can_bus_model::set_bridge_configuration(int node_id, int bit_rate)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    if (node_id < 0 || node_id >= CAN_NODE_COUNT || bit_rate <= 0)
        return CAN_DLL_ERROR;
    pending_node_id_ = node_id;
    pending_bit_rate_ = bit_rate;
    return CAN_DLL_OK;
}

int sim_can_bus_model::last_bridge_error(int* error)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (error == nullptr)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    // Scripted bridge.errors values are handed out through errors_; once none is available the
    // error reads as 0.
    if (!errors_.next(*error))
        *error = 0;
    return CAN_DLL_OK;
}

// Unlike disconnect, a reset keeps subscriptions, buffered PDOs and pending configuration.
int sim_can_bus_model::reset_bridge()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    // The bridge restarts: the caller connects again.
    ++resets_;
    connected_ = false;
    return CAN_DLL_OK;
}

// states must have room for CAN_NODE_COUNT entries, since one is written for every node id.
int sim_can_bus_model::enumerate_nodes(std::uint8_t* states)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (states == nullptr)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    for (int id = 0; id < CAN_NODE_COUNT; ++id) {
        int state = nodes_[id].present ? CAN_NODE_PRESENT : 0;
        // A scripted value from the node's enumerated sequence, when available, replaces the
        // present/absent default in state.
        nodes_[id].enumerated.next(state);
        states[id] = static_cast<std::uint8_t>(state);
    }
    return CAN_DLL_OK;
}

int sim_can_bus_model::find_node(std::uint8_t node, int* status)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (status == nullptr || node >= CAN_NODE_COUNT)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    *status = nodes_[node].present ? CAN_NODE_FOUND : 0;
    return CAN_DLL_OK;
}

int sim_can_bus_model::node_state(std::uint8_t node, int* state)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (state == nullptr || node >= CAN_NODE_COUNT)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    // Scripted states take precedence; without one, a present node reads as operational and an
    // absent one as 0.
    if (!nodes_[node].states.next(*state))
        *state = nodes_[node].present ? CAN_NODE_OPERATIONAL : 0;
    return CAN_DLL_OK;
}

// Caller holds lock_. Faults are searched in the order they were injected, and access is tested as
// a bit mask, so a read/write fault catches both directions. calls follows the same countdown as
// forced_result_locked.
bool sim_can_bus_model::sdo_fault_locked(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                         std::int32_t access, std::int32_t* library_result,
                                         std::uint32_t* abort_code)
{
    for (SdoFault& f : sdo_faults_) {
        if (f.calls != 0 && f.node == node && matches(f.index, index) && matches(f.subindex, subindex) &&
            (f.access & access) != 0) {
            *library_result = f.library_result;
            *abort_code = f.abort_code;
            if (f.calls > 0)
                --f.calls;
            return true;
        }
    }
    return false;
}

// The hook is copied out so the caller can invoke it after releasing lock_.
bool sim_can_bus_model::hook_locked(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                    sim_can_hook_t* hook) const
{
    // The most specific hook of the node: the object, then its index, then
    // the whole node.
    const Hook* best = nullptr;
    int best_rank = -1;
    for (const Hook& h : hooks_) {
        if (h.node != node || !matches(h.index, index) || !matches(h.subindex, subindex))
            continue;
        // Rank 3 means an exact object, 2 a whole index, 1 a subindex on any index, and 0 the
        // whole node. set_hook keeps one hook per pattern, so two matching hooks never share a
        // rank.
        int rank = (h.index != SIM_CAN_ANY ? 2 : 0) + (h.subindex != SIM_CAN_ANY ? 1 : 0);
        if (rank > best_rank) {
            best = &h;
            best_rank = rank;
        }
    }
    if (best == nullptr)
        return false;
    *hook = best->hook;
    return true;
}

// Caller holds lock_. Validation failures return before result is touched; past validation, result
// is zeroed so not-connected and timeout replies leave it clean.
int sim_can_bus_model::sdo_start_locked(std::uint8_t node, const void* buffer, std::uint32_t length,
                                        can_sdo_result_t* result)
{
    if (result == nullptr || (buffer == nullptr && length > 0) || node >= CAN_NODE_COUNT)
        return CAN_DLL_ERROR;
    // Zeroed here because later steps fill only the fields that apply.
    result->result = 0;
    result->abortCode = 0;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    // Nobody answers for a node that is not on the bus.
    if (!nodes_[node].present)
        return CAN_DLL_TIMEOUT;
    return CAN_DLL_OK;
}

int sim_can_bus_model::log_transfer(std::int32_t access, std::uint8_t node, std::uint16_t index,
                                    std::uint8_t subindex, std::uint32_t size, int library_result,
                                    const can_sdo_result_t* result, sim_can_bytes data)
{
    sim_can_transfer_t t{access, node, index, subindex, size, library_result, 0, 0};
    // Result fields are recorded only for calls the library reports as OK; other records keep 0
    // and 0.
    if (result != nullptr && library_result == CAN_DLL_OK) {
        t.transfer_result = result->result;
        t.abort_code = result->abortCode;
    }
    // Takes lock_ itself, so callers must release it first. It returns library_result so a caller
    // can end with return log_transfer(...).
    std::lock_guard<std::mutex> hold(lock_);
    transfers_.push({t, std::move(data)});
    return library_result;
}

// An SDO abort is still a successful library call: the return is CAN_DLL_OK, and the abort shows
// only in result->abortCode with result->result 0.
int sim_can_bus_model::finish_aborted(std::int32_t access, std::uint8_t node, std::uint16_t index,
                                      std::uint8_t subindex, std::uint32_t size, can_sdo_result_t* result,
                                      std::uint32_t abort_code)
{
    result->result = 0;
    result->abortCode = abort_code;
    return log_transfer(access, node, index, subindex, size, CAN_DLL_OK, result, {});
}

// A nonzero abort_code from the caller takes precedence over injected faults and hooks.
// short_reply, when non-negative, truncates the value delivered.
int sim_can_bus_model::sdo_read(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, void* buffer,
                                std::uint32_t length, can_sdo_result_t* result, std::uint32_t abort_code,
                                std::int64_t short_reply)
{
    sim_can_hook_t hook{};
    bool hooked = false;
    {
        std::unique_lock<std::mutex> hold(lock_);
        int r = sdo_start_locked(node, buffer, length, result);
        std::int32_t injected = CAN_DLL_OK;
        std::uint32_t injected_abort = 0;
        // Injected faults are consulted only when the call would otherwise proceed and the caller
        // forced no abort.
        if (r == CAN_DLL_OK && abort_code == 0 &&
            sdo_fault_locked(node, index, subindex, SIM_CAN_READ, &injected, &injected_abort)) {
            r = injected;
            // A fault with a library error yields that return code and no abort; a fault with
            // CAN_DLL_OK yields its abort code instead.
            abort_code = injected != CAN_DLL_OK ? 0 : injected_abort;
        }
        if (r != CAN_DLL_OK) {
            hold.unlock();
            return log_transfer(SIM_CAN_READ, node, index, subindex, length, r, result, {});
        }
        // The hook is chosen under the lock but called after the lock is released, so a hook may
        // call back into this model, for example set_object, without deadlocking.
        hooked = hook_locked(node, index, subindex, &hook);
    }
    // A hook's nonzero return is treated as an SDO abort code.
    if (abort_code == 0 && hooked && hook.on_read != nullptr)
        abort_code = hook.on_read(hook.context, node, index, subindex);
    if (abort_code != 0)
        return finish_aborted(SIM_CAN_READ, node, index, subindex, length, result, abort_code);

    sim_can_bytes value;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = nodes_[node].objects.find(object_key(index, subindex));
        bool found = it != nodes_[node].objects.end() && !it->second.values.empty();
        // Oversized values are checked before anything is consumed. This path already holds lock_,
        // so it pushes the record directly instead of calling log_transfer.
        if (found && it->second.values.front().size() > length) {
            // The value stays for the next read.
            transfers_.push(
                {{SIM_CAN_READ, node, index, subindex, length, CAN_DLL_BUFFER_TOO_SMALL, 0, 0}, {}});
            return CAN_DLL_BUFFER_TOO_SMALL;
        }
        if (found)
            it->second.next(value);
        else
            abort_code = abort_no_object;
    }
    if (abort_code != 0)
        return finish_aborted(SIM_CAN_READ, node, index, subindex, length, result, abort_code);
    // With a 4-byte value and short_reply 2, only the first two bytes are copied and logged; the
    // logged size stays the caller's length.
    if (short_reply >= 0 && static_cast<std::uint64_t>(short_reply) < value.size())
        value.resize(static_cast<std::size_t>(short_reply));
    if (!value.empty())
        std::memcpy(buffer, value.data(), value.size());
    result->result = CAN_SDO_DONE;
    return log_transfer(SIM_CAN_READ, node, index, subindex, length, CAN_DLL_OK, result, std::move(value));
}

int sim_can_bus_model::sdo_write(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                 const void* buffer, std::uint32_t length, can_sdo_result_t* result,
                                 std::uint32_t abort_code)
{
    sim_can_hook_t hook{};
    bool hooked = false;
    sim_can_bytes data;
    {
        std::unique_lock<std::mutex> hold(lock_);
        int r = sdo_start_locked(node, buffer, length, result);
        // Data is kept for not-connected and timeout replies too, so the log shows what was
        // attempted; only on CAN_DLL_ERROR can buffer be null, and then nothing is copied.
        if (r != CAN_DLL_ERROR && length > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            data.assign(bytes, bytes + length);
        }
        std::int32_t injected = CAN_DLL_OK;
        std::uint32_t injected_abort = 0;
        // Same fault precedence as sdo_read, but matched against write access.
        if (r == CAN_DLL_OK && abort_code == 0 &&
            sdo_fault_locked(node, index, subindex, SIM_CAN_WRITE, &injected, &injected_abort)) {
            r = injected;
            abort_code = injected != CAN_DLL_OK ? 0 : injected_abort;
        }
        if (r != CAN_DLL_OK) {
            hold.unlock();
            return log_transfer(SIM_CAN_WRITE, node, index, subindex, length, r, result, std::move(data));
        }
        hooked = hook_locked(node, index, subindex, &hook);
    }
    // The hook sees the bytes before they are stored, and its nonzero return aborts the write, so
    // the object keeps its old value.
    if (abort_code == 0 && hooked && hook.on_write != nullptr)
        abort_code = hook.on_write(hook.context, node, index, subindex, data.data(), length);
    if (abort_code != 0) {
        result->result = 0;
        result->abortCode = abort_code;
    } else {
        std::lock_guard<std::mutex> hold(lock_);
        // A write creates the object, so a test need not declare every one.
        nodes_[node].objects[object_key(index, subindex)].values = {data};
        result->result = CAN_SDO_DONE;
    }
    return log_transfer(SIM_CAN_WRITE, node, index, subindex, length, CAN_DLL_OK, result, std::move(data));
}

// hold must be locked on entry; it may be released and retaken while a stopped thread is joined,
// and it is locked again on return.
void sim_can_bus_model::start_thread(std::unique_lock<std::mutex>& hold)
{
    while (thread_.joinable()) {
        // A callback that switched the callbacks off and on again keeps its
        // thread running.
        if (!stop_ || thread_.get_id() == std::this_thread::get_id()) {
            stop_ = false;
            return;
        }
        // A thread told to stop ends by itself without the lock; wait for it.
        std::thread ending = std::move(thread_);
        hold.unlock();
        wake_.notify_all();
        ending.join();
        // The loop rechecks after relocking, since another caller may have started a thread while
        // the lock was free.
        hold.lock();
    }
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

// Passing null for both callbacks unregisters them and joins the worker; any other pair replaces
// the callbacks, which run reads afresh for each notice.
int sim_can_bus_model::register_events(can_pdo_callback_t pdo, can_emcy_callback_t emcy)
{
    if (pdo == nullptr && emcy == nullptr) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            pdo_callback_ = nullptr;
            emcy_callback_ = nullptr;
        }
        stop_thread();
        return CAN_DLL_OK;
    }
    std::unique_lock<std::mutex> hold(lock_);
    pdo_callback_ = pdo;
    emcy_callback_ = emcy;
    start_thread(hold);
    return CAN_DLL_OK;
}

int sim_can_bus_model::register_pdo(const can_pdo_t& pdo)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    // Only cobId is used, and each id is stored once however often it is registered.
    if (std::find(subscribed_.begin(), subscribed_.end(), pdo.cobId) == subscribed_.end())
        subscribed_.push_back(pdo.cobId);
    return CAN_DLL_OK;
}

// refusal lets the caller fail the fetch; a forced result scripted for "CAN_GetPDO" overrides it.
int sim_can_bus_model::get_pdo(can_pdo_t* pdo, int refusal)
{
    std::lock_guard<std::mutex> hold(lock_);
    int forced = 0;
    if (forced_result_locked("CAN_GetPDO", &forced))
        refusal = forced;
    // The refusal is checked before the null, connection and empty checks, so even a refused fetch
    // with a null pdo drops the front PDO.
    if (refusal != CAN_DLL_OK) {
        // A fetch that fails loses the PDO it would have brought.
        if (!pdos_.empty())
            pdos_.pop_front();
        return refusal;
    }
    if (pdo == nullptr)
        return CAN_DLL_ERROR;
    if (!connected_)
        return CAN_DLL_NOT_CONNECTED;
    if (pdos_.empty())
        return CAN_DLL_NO_PDO;
    *pdo = pdos_.front();
    // PDOs are handed out oldest first.
    pdos_.pop_front();
    return CAN_DLL_OK;
}

// Buffered PDOs stay available to get_pdo; only future injections are refused.
int sim_can_bus_model::unregister_pdos()
{
    std::lock_guard<std::mutex> hold(lock_);
    subscribed_.clear();
    return CAN_DLL_OK;
}

// Callbacks and queued notices are kept; a queued PDO notice delivered afterwards finds no PDOs
// and no overrun, so run skips the callback.
int sim_can_bus_model::disconnect()
{
    std::lock_guard<std::mutex> hold(lock_);
    connected_ = false;
    subscribed_.clear();
    pdos_.clear();
    overrun_ = false;
    return CAN_DLL_OK;
}

std::int32_t sim_can_bus_model::set_object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                           std::vector<sim_can_bytes> values)
{
    if (node >= CAN_NODE_COUNT || values.empty())
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock_);
    // values is a sequence for successive reads; an empty one is rejected above, since a read of
    // an empty entry would report no object.
    nodes_[node].objects[object_key(index, subindex)].values = std::move(values);
    return SIM_CONTROL_OK;
}

// Peeks at the value the next read would return without consuming it. The full size is returned,
// so with a 6-byte value and capacity 4, four bytes are copied and 6 is returned. A null buffer
// only queries the size, and -1 means no value.
std::int64_t sim_can_bus_model::get_object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                           void* buffer, std::uint32_t capacity)
{
    if (node >= CAN_NODE_COUNT)
        return -1;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = nodes_[node].objects.find(object_key(index, subindex));
    if (it == nodes_[node].objects.end() || it->second.values.empty())
        return -1;
    const sim_can_bytes& value = it->second.values.front();
    if (buffer != nullptr && !value.empty())
        std::memcpy(buffer, value.data(), std::min<std::size_t>(value.size(), capacity));
    return static_cast<std::int64_t>(value.size());
}

// index and subindex range from SIM_CAN_ANY up to 0xFFFF and 0xFF.
std::int32_t sim_can_bus_model::set_hook(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                                         const sim_can_hook_t* hook)
{
    if (node >= CAN_NODE_COUNT || index < SIM_CAN_ANY || index > 0xFFFF || subindex < SIM_CAN_ANY ||
        subindex > 0xFF)
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock_);
    // A pattern holds at most one hook: the old one is removed before the new one is added.
    std::erase_if(
        hooks_, [&](const Hook& h) { return h.node == node && h.index == index && h.subindex == subindex; });
    // A null hook only removes the hook for that pattern.
    if (hook != nullptr)
        hooks_.push_back({node, index, subindex, *hook});
    return SIM_CONTROL_OK;
}

std::int32_t sim_can_bus_model::inject_sdo_fault(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                                                 std::int32_t access, std::int32_t library_result,
                                                 std::uint32_t abort_code, std::int32_t calls)
{
    // A fault with CAN_DLL_OK and abort 0 would leave the transfer unchanged, so it is refused.
    // calls accepts -1 for an unlimited fault and 0, which is stored but never matches.
    if (node >= CAN_NODE_COUNT || index < SIM_CAN_ANY || index > 0xFFFF || subindex < SIM_CAN_ANY ||
        subindex > 0xFF || access < SIM_CAN_READ || access > SIM_CAN_READ_WRITE || calls < -1 ||
        (library_result == CAN_DLL_OK && abort_code == 0))
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock_);
    sdo_faults_.push_back({node, index, subindex, access, library_result, abort_code, calls});
    return SIM_CONTROL_OK;
}

std::int32_t sim_can_bus_model::inject_result(const char* entry, std::int32_t result, std::int32_t calls)
{
    if (entry == nullptr || calls < -1)
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock_);
    // Appended after earlier faults, so an older fault for the same entry with calls left is used
    // first.
    result_faults_.push_back({entry, result, calls});
    return SIM_CONTROL_OK;
}

// Caller holds lock_. Each queued notice raises owed_, and run lowers it once per notice, so
// wait_delivered waits for every one of them.
void sim_can_bus_model::queue_locked(const Notice& notice)
{
    // Without callbacks nothing is announced; the PDOs stay for CAN_GetPDO.
    if (stop_ || (notice.emcy ? emcy_callback_ == nullptr : pdo_callback_ == nullptr))
        return;
    // The announcement owed already covers this PDO.
    if (!notice.emcy && pdo_notice_queued_)
        return;
    // pdo_notice_queued_ is cleared by run when it takes the notice, so a PDO injected while a
    // callback runs queues a new announcement.
    if (!notice.emcy)
        pdo_notice_queued_ = true;
    notices_.push_back(notice);
    ++owed_;
    wake_.notify_all();
}

std::int32_t sim_can_bus_model::inject_pdo(const can_pdo_t& pdo)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_ || std::find(subscribed_.begin(), subscribed_.end(), pdo.cobId) == subscribed_.end())
        return 0;
    // With a buffer of 2 holding two PDOs, a third is dropped: overrun_ becomes true and 0 is
    // returned, yet a notice is still queued so the callback can report the overrun.
    bool kept = pdos_.size() < pdo_buffer_;
    if (kept)
        pdos_.push_back(pdo);
    else
        overrun_ = true;
    // An injection that is not subscribed or not connected returns before this point and queues
    // nothing.
    queue_locked(Notice{});
    return kept ? 1 : 0;
}

std::int32_t sim_can_bus_model::inject_emcy(std::int32_t node, std::int32_t error_code,
                                            const std::uint8_t* data12, std::uint8_t flag)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!connected_)
        return 0;
    Notice n;
    n.emcy = true;
    n.node = node;
    n.error_code = error_code;
    // data12 must hold sizeof n.data bytes; a null pointer leaves the notice's default data.
    if (data12 != nullptr)
        std::memcpy(n.data, data12, sizeof n.data);
    n.flag = flag;
    queue_locked(n);
    // Returns 1 whenever connected, even if no emergency callback is registered and queue_locked
    // drops the notice.
    return 1;
}

// overrun_ is set even without callbacks and stays set until a PDO callback reports it or
// disconnect clears it.
std::int32_t sim_can_bus_model::signal_overrun()
{
    std::lock_guard<std::mutex> hold(lock_);
    overrun_ = true;
    queue_locked(Notice{});
    return SIM_CONTROL_OK;
}

std::int32_t sim_can_bus_model::wait_delivered(std::int64_t timeout_ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    // Returns 1 as soon as owed_ is 0, counting notices whose callback has returned and notices
    // dropped by stop_thread or clear, and 0 if the timeout passes first.
    return delivered_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return owed_ == 0; })
               ? 1
               : 0;
}

// Nonzero only when called from inside a PDO callback on the worker thread.
std::uint64_t sim_can_bus_model::current_batch() { return batch_of_thread; }

// The worker loop. It holds lock_ except while a callback runs and returns once stop_ is set.
void sim_can_bus_model::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stop_ || !notices_.empty(); });
        if (stop_)
            return;
        Notice n = notices_.front();
        notices_.pop_front();
        if (!n.emcy)
            pdo_notice_queued_ = false;
        can_pdo_callback_t pdo = pdo_callback_;
        can_emcy_callback_t emcy = emcy_callback_;
        // Count and overrun are taken when the notice is delivered, not when it was queued: three
        // PDOs injected before the worker wakes produce one callback with count 3.
        int count = static_cast<int>(pdos_.size());
        int overrun = overrun_ ? 1 : 0;
        // Announcements made while earlier PDOs were fetched have nothing
        // left to announce.
        bool call = n.emcy ? emcy != nullptr : pdo != nullptr && (count > 0 || overrun != 0);
        // The overrun is reported once; the next PDO callback sees 0 unless another overrun
        // occurs.
        if (call && !n.emcy)
            overrun_ = false;
        if (call) {
            // Each PDO delivery gets the next number from batches_; emergencies get batch 0.
            std::uint64_t batch = n.emcy ? 0 : ++batches_;
            // Callbacks run unlocked, so they may call get_pdo or register_events on this model.
            hold.unlock();
            if (n.emcy) {
                emcy(n.node, n.error_code, n.data, n.flag);
            } else {
                batch_of_thread = batch;
                pdo(count, overrun);
                batch_of_thread = 0;
            }
            hold.lock();
        }
        // Guarded because stop_thread or clear may have zeroed owed_ while a callback ran; the
        // decrement follows the callback, so wait_delivered also waits for the callback to return.
        if (owed_ > 0)
            --owed_;
        delivered_.notify_all();
    }
}

std::uint32_t sim_can_bus_model::subscriptions(std::int32_t* cob_ids, std::uint32_t capacity)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (cob_ids != nullptr)
        std::copy_n(subscribed_.begin(), std::min<std::size_t>(capacity, subscribed_.size()), cob_ids);
    // Returns the full number of subscriptions even when capacity limits how many ids are copied.
    return static_cast<std::uint32_t>(subscribed_.size());
}

std::uint32_t sim_can_bus_model::pdos_waiting()
{
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<std::uint32_t>(pdos_.size());
}

// The last field is 1 when either callback is registered.
std::int32_t sim_can_bus_model::bridge_state(sim_can_bridge_state_t* state)
{
    if (state == nullptr)
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock_);
    *state = {connected_ ? 1 : 0,
              ip_,
              node_id_,
              bit_rate_,
              pending_node_id_,
              pending_bit_rate_,
              connects_,
              resets_,
              pdo_callback_ != nullptr || emcy_callback_ != nullptr ? 1 : 0};
    return SIM_CONTROL_OK;
}

std::uint64_t sim_can_bus_model::transfer_count()
{
    std::lock_guard<std::mutex> hold(lock_);
    return transfers_.next();
}

std::uint64_t sim_can_bus_model::transfer_first()
{
    std::lock_guard<std::mutex> hold(lock_);
    return transfers_.first();
}

void sim_can_bus_model::clear_transfers()
{
    std::lock_guard<std::mutex> hold(lock_);
    transfers_.clear();
}

// Copies up to capacity bytes of the recorded data and returns its full size, or -1 when no
// transfer with that number is held; null transfer or data pointers skip that part.
std::int64_t sim_can_bus_model::transfer_at(std::uint64_t number, sim_can_transfer_t* transfer, void* data,
                                            std::uint32_t capacity)
{
    std::lock_guard<std::mutex> hold(lock_);
    const Transfer* t = transfers_.find(number);
    if (t == nullptr)
        return -1;
    if (transfer != nullptr)
        *transfer = t->record;
    if (data != nullptr && !t->data.empty())
        std::memcpy(data, t->data.data(), std::min<std::size_t>(t->data.size(), capacity));
    return static_cast<std::int64_t>(t->data.size());
}
