/*
 * Forwards each CAN_* operation to a function pointer held in a named entry table, and binds the
 * bridge library on the first call that needs it. The entry_index enum and the entries array share
 * one order, so an index picks the matching name. call() asks entry() for the pointer, and entry()
 * runs can_dll_bind while the bound flag is clear; a failed bind gives a null pointer, which
 * call() turns into CAN_DLL_ERROR. release_all clears the flag and releases the table under the
 * lock that binding takes, so the next call binds again.
 */
#include "instrument/can/can_dll.h"

#include <atomic>
#include <iterator>
#include <mutex>

#include "base/hooks.h"
#include "platform/library.h"
#include "platform/state_reset.h"

namespace {

// Each value indexes entries below, so the two lists must keep the same order; the static_assert
// only checks that their lengths agree.
enum entry_index {
    E_ENUMERATE_BRIDGES,
    E_CONNECT,
    E_GET_FIRMWARE_VERSION,
    E_GET_BRIDGE_CONFIGURATION,
    E_SET_BRIDGE_CONFIGURATION,
    E_GET_LAST_BRIDGE_ERROR,
    E_RESET_BRIDGE,
    E_ENUMERATE_NODES,
    E_FIND_NODE,
    E_GET_NODE_STATE,
    E_SDO_READ,
    E_SDO_WRITE,
    E_REGISTER_EVENTS,
    E_REGISTER_PDO,
    E_GET_PDO,
    E_UNREGISTER_PDOS,
    E_DISCONNECT,
};

// Every operation is required: the library is linked as a whole.
u_entry_t entries[] = {
    {"CAN_EnumerateBridges", true},
    {"CAN_Connect", true},
    {"CAN_GetFirmwareVersion", true},
    {"CAN_GetBridgeConfiguration", true},
    {"CAN_SetBridgeConfiguration", true},
    {"CAN_GetLastBridgeError", true},
    {"CAN_ResetBridge", true},
    {"CAN_EnumerateNodes", true},
    {"CAN_FindNode", true},
    {"CAN_GetNodeState", true},
    {"CAN_SDORead", true},
    {"CAN_SDOWrite", true},
    {"CAN_RegisterEvents", true},
    {"CAN_RegisterPDO", true},
    {"CAN_GetPDO", true},
    {"CAN_UnregisterPDOs", true},
    {"CAN_Disconnect", true},
};
static_assert(std::size(entries) == E_DISCONNECT + 1);

u_entry_table_t table = {CAN_DLL_FILE, entries, std::size(entries)};

// Binding happens once, on whichever thread calls first; afterwards the
// entries are only read, so a call needs no lock.
std::mutex bind_lock;
// Stored with release after a successful bind and read with acquire outside the lock, so a thread
// that sees true also sees the pointers that the bind wrote.
std::atomic<bool> bound{false};

void release_all()
{
    // The bind lock keeps a release from interleaving with a bind in progress; the flag drops
    // first, so later entry() calls go through can_dll_bind again.
    std::lock_guard<std::mutex> hold(bind_lock);
    bound.store(false, std::memory_order_release);
    u_entry_release(&table);
}

// A test that bound the library or replaced an operation leaves the next one
// a library that is not loaded yet and its own operations.
[[maybe_unused]] const bool binding_registered = pf_state_register(
    "CAN bridge library",
    [] {
        // Release comes before restore, so the restored table starts unloaded and the next call
        // binds it afresh.
        release_all();
        u_entry_restore(&table);
    },
    PF_STATE_SETTINGS);

template <class F> F entry(entry_index e)
{
    // Two threads may both see the flag clear here; can_dll_bind checks it again under the lock,
    // so only one of them binds.
    if (!bound.load(std::memory_order_acquire) && can_dll_bind() != 0)
        return nullptr;
    return u_entry_fn<F>(entries[e]);
}

template <class F, class... A> int call(entry_index e, A... arguments)
{
    // F must spell the library's own signature for that entry; nothing checks the cast against it.
    F f = entry<F>(e);
    // An unbound library answers the same CAN_DLL_ERROR as a generic library failure, so a caller
    // cannot tell the two apart.
    return f != nullptr ? f(arguments...) : CAN_DLL_ERROR;
}

} // namespace

err_code_t can_dll_bind()
{
    std::lock_guard<std::mutex> hold(bind_lock);
    // A relaxed load is enough because the lock orders it against every store of the flag.
    if (bound.load(std::memory_order_relaxed))
        return 0;
    const char* missing = nullptr;
    int host_error = 0;
    switch (u_entry_bind(&table, &missing, &host_error)) {
    case U_BIND_OK:
    // A table that reports itself already bound also counts as bound, and the flag catches up with
    // it.
    case U_BIND_ALREADY_BOUND:
        bound.store(true, std::memory_order_release);
        return 0;
    // The library loaded but lacks one of the required names; the message names that entry.
    case U_BIND_MISSING_ENTRY:
        u_print_time_msg("can_dll_bind: %s has no entry point %s\n", CAN_DLL_FILE, missing);
        return ERR_CAN_NOT_AVAIL;
    // Both load failures fall through to the shared message, which carries the host's error code.
    case U_BIND_MISSING_LIBRARY:
    case U_BIND_INVALID_LIBRARY:
        break;
    }
    u_print_time_msg("can_dll_bind: cannot load %s, host error %d\n", CAN_DLL_FILE, host_error);
    return ERR_CAN_NOT_AVAIL;
}

void can_dll_release() { release_all(); }

bool can_dll_is_bound() { return bound.load(std::memory_order_acquire); }

u_entry_table_t* can_dll_table() { return &table; }

int CAN_EnumerateBridges(can_bridge_addr_t* bridges, int capacity)
{
    return call<int (*)(can_bridge_addr_t*, int)>(E_ENUMERATE_BRIDGES, bridges, capacity);
}

int CAN_Connect(std::uint32_t ip) { return call<int (*)(std::uint32_t)>(E_CONNECT, ip); }

int CAN_GetFirmwareVersion(std::uint8_t* major, std::uint8_t* minor)
{
    return call<int (*)(std::uint8_t*, std::uint8_t*)>(E_GET_FIRMWARE_VERSION, major, minor);
}

int CAN_GetBridgeConfiguration(int* node_id, int* bit_rate)
{
    return call<int (*)(int*, int*)>(E_GET_BRIDGE_CONFIGURATION, node_id, bit_rate);
}

int CAN_SetBridgeConfiguration(int node_id, int bit_rate)
{
    return call<int (*)(int, int)>(E_SET_BRIDGE_CONFIGURATION, node_id, bit_rate);
}

int CAN_GetLastBridgeError(int* error) { return call<int (*)(int*)>(E_GET_LAST_BRIDGE_ERROR, error); }

int CAN_ResetBridge() { return call<int (*)()>(E_RESET_BRIDGE); }

int CAN_EnumerateNodes(std::uint8_t* states)
{
    return call<int (*)(std::uint8_t*)>(E_ENUMERATE_NODES, states);
}

int CAN_FindNode(std::uint8_t node_id, int* status)
{
    return call<int (*)(std::uint8_t, int*)>(E_FIND_NODE, node_id, status);
}

int CAN_GetNodeState(std::uint8_t node_id, int* state)
{
    return call<int (*)(std::uint8_t, int*)>(E_GET_NODE_STATE, node_id, state);
}

int CAN_SDORead(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, void* buffer,
                std::uint32_t length, can_sdo_result_t* result)
{
    return call<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, void*, std::uint32_t, can_sdo_result_t*)>(
        E_SDO_READ, node_id, index, subindex, buffer, length, result);
}

int CAN_SDOWrite(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, const void* buffer,
                 std::uint32_t length, can_sdo_result_t* result)
{
    return call<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, const void*, std::uint32_t,
                        can_sdo_result_t*)>(E_SDO_WRITE, node_id, index, subindex, buffer, length, result);
}

int CAN_RegisterEvents(can_pdo_callback_t pdo, can_emcy_callback_t emcy)
{
    return call<int (*)(can_pdo_callback_t, can_emcy_callback_t)>(E_REGISTER_EVENTS, pdo, emcy);
}

int CAN_RegisterPDO(can_pdo_t pdo) { return call<int (*)(can_pdo_t)>(E_REGISTER_PDO, pdo); }

int CAN_GetPDO(can_pdo_t* pdo) { return call<int (*)(can_pdo_t*)>(E_GET_PDO, pdo); }

int CAN_UnregisterPDOs() { return call<int (*)()>(E_UNREGISTER_PDOS); }

int CAN_Disconnect() { return call<int (*)()>(E_DISCONNECT); }
