// The stand-in for the CAN bridge library "VornCANopen.dll": its 17 entry
// points over the simulated bridge and bus of sim/can/can_bus_model.h, the
// common control interface and the CAN one of sim/can_bus_control.h.
#include <cstdio>
#include <string>

#include "sim/can/can_bus_model.h"
#include "sim/stand_in.h"

namespace {

// The one model that every exported entry and every control lambda below works on; its own lock
// serialises them.
sim_can_bus_model bus;

std::int32_t set_item(const std::string& key, const std::string& value) { return bus.set_item(key, value); }

void reset_bus() { bus.clear(); }

// The last callable empties only the transfer log, so a clear of the common log reaches the
// transfers too while the scenario stays.
sim_stand_in stand_in("VornCANopen.dll", set_item, reset_bus, [] { bus.clear_transfers(); });

std::string hex(unsigned value)
{
    char text[16];
    // Upper case, zero-padded to four digits: 0x60 prints "0x0060" and 0x1018 prints "0x1018".
    // Wider values print all their digits, and 16 bytes hold "0x" plus eight digits plus the
    // terminator.
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string sdo_arguments(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, std::uint32_t length)
{
    // Node 5, index 0x6040, subindex 0 and length 2 give "5,0x6040,0,2".
    return std::to_string(node) + "," + hex(index) + "," + std::to_string(subindex) + "," +
           std::to_string(length);
}

// A common fault in the library's terms; CAN_DLL_OK for none.
int fault_result(const sim_fault_t& fault)
{
    // Entries that do not handle ABORT_CODE and SHORT_REPLY themselves get a plain result for them
    // here. CAN_GetPDO takes this mapping as its refusal.
    switch (fault.kind) {
    case SIM_FAULT_TIMEOUT:
        return CAN_DLL_TIMEOUT;
    case SIM_FAULT_NAK:
        return CAN_DLL_ERROR;
    case SIM_FAULT_ABORT_CODE:
        return CAN_DLL_ERROR;
    case SIM_FAULT_SHORT_REPLY:
        return CAN_DLL_TCP_TRANSMISSION_ERROR;
    // SIM_FAULT_NONE and any other kind let the entry do its work.
    default:
        return CAN_DLL_OK;
    }
}

// What an entry answers in place of its work: an injected result, or a
// common fault; CAN_DLL_OK to go on.
int answer_for(const char* entry, const sim_fault_t& fault)
{
    int forced = 0;
    // An injected result is checked first, so it wins over a common fault on the same call.
    if (bus.forced_result(entry, &forced))
        return forced;
    return fault_result(fault);
}

// The common shape of an entry without an SDO: log, faults, the work.
template <class Work> int run_entry(const char* entry, const std::string& arguments, Work work)
{
    sim_call_t call = stand_in.enter(entry, arguments);
    // The model's work runs only when neither an injected result nor a common fault answers, so a
    // faulted call leaves the bus untouched.
    int r = answer_for(entry, call.fault);
    if (r == CAN_DLL_OK)
        r = work();
    return stand_in.leave(call, r);
}

// The SDO entries handle the abort and the short reply themselves.
int sdo_answer_for(const char* entry, const sim_fault_t& fault)
{
    // For SDO entries an abort or a short reply is not a failure of the call. The fault is masked
    // here, so only an injected result can stop the call. The fault itself goes to the model, as
    // an abort code or a fill length, and shapes the transfer.
    if (fault.kind == SIM_FAULT_ABORT_CODE || fault.kind == SIM_FAULT_SHORT_REPLY)
        return answer_for(entry, sim_fault_t{SIM_FAULT_NONE, 0});
    return answer_for(entry, fault);
}

std::uint32_t abort_of(const sim_fault_t& fault)
{
    // fault.value carries the abort code, taken as unsigned; any other fault gives 0, which the
    // model reads as no abort.
    return fault.kind == SIM_FAULT_ABORT_CODE ? static_cast<std::uint32_t>(fault.value) : 0;
}

} // namespace

SIM_EXPORT int CAN_EnumerateBridges(can_bridge_addr_t* bridges, int capacity)
{
    sim_call_t call = stand_in.enter("CAN_EnumerateBridges", std::to_string(capacity));
    int r = 0;
    // The injected result is checked first, as in answer_for, but this entry maps the common
    // faults itself.
    if (bus.forced_result("CAN_EnumerateBridges", &r))
        return stand_in.leave(call, r);
    // A short reply still enumerates, capped at fault.value bridges; every other fault kind
    // collapses to -1.
    if (call.fault.kind == SIM_FAULT_NONE || call.fault.kind == SIM_FAULT_SHORT_REPLY)
        r = bus.enumerate_bridges(bridges, capacity,
                                  call.fault.kind == SIM_FAULT_SHORT_REPLY ? call.fault.value : -1);
    else
        r = CAN_DLL_ERROR; // the only failure this entry reports
    return stand_in.leave(call, r);
}

SIM_EXPORT int CAN_Connect(std::uint32_t ip)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    return run_entry("CAN_Connect", text, [&] { return bus.connect(ip); });
}

SIM_EXPORT int CAN_GetFirmwareVersion(std::uint8_t* major, std::uint8_t* minor)
{
    return run_entry("CAN_GetFirmwareVersion", "", [&] { return bus.firmware_version(major, minor); });
}

SIM_EXPORT int CAN_GetBridgeConfiguration(int* node_id, int* bit_rate)
{
    return run_entry("CAN_GetBridgeConfiguration", "",
                     [&] { return bus.bridge_configuration(node_id, bit_rate); });
}

SIM_EXPORT int CAN_SetBridgeConfiguration(int node_id, int bit_rate)
{
    return run_entry("CAN_SetBridgeConfiguration", std::to_string(node_id) + "," + std::to_string(bit_rate),
                     [&] { return bus.set_bridge_configuration(node_id, bit_rate); });
}

SIM_EXPORT int CAN_GetLastBridgeError(int* error)
{
    return run_entry("CAN_GetLastBridgeError", "", [&] { return bus.last_bridge_error(error); });
}

SIM_EXPORT int CAN_ResetBridge(void)
{
    return run_entry("CAN_ResetBridge", "", [] { return bus.reset_bridge(); });
}

SIM_EXPORT int CAN_EnumerateNodes(std::uint8_t* states)
{
    return run_entry("CAN_EnumerateNodes", "", [&] { return bus.enumerate_nodes(states); });
}

SIM_EXPORT int CAN_FindNode(std::uint8_t node_id, int* status)
{
    return run_entry("CAN_FindNode", std::to_string(node_id), [&] { return bus.find_node(node_id, status); });
}

SIM_EXPORT int CAN_GetNodeState(std::uint8_t node_id, int* state)
{
    return run_entry("CAN_GetNodeState", std::to_string(node_id),
                     [&] { return bus.node_state(node_id, state); });
}

SIM_EXPORT int CAN_SDORead(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, void* buffer,
                           std::uint32_t length, can_sdo_result_t* result)
{
    sim_call_t call = stand_in.enter("CAN_SDORead", sdo_arguments(node_id, index, subindex, length));
    int r = sdo_answer_for("CAN_SDORead", call.fault);
    if (r == CAN_DLL_OK)
        r = bus.sdo_read(node_id, index, subindex, buffer, length, result, abort_of(call.fault),
                         call.fault.kind == SIM_FAULT_SHORT_REPLY ? call.fault.value : -1);
    return stand_in.leave(call, r);
}

SIM_EXPORT int CAN_SDOWrite(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex,
                            const void* buffer, std::uint32_t length, can_sdo_result_t* result)
{
    std::string arguments = sdo_arguments(node_id, index, subindex, length);
    // Short writes show their bytes, so a log line says what was sent.
    if (buffer != nullptr && length <= 8) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        for (std::uint32_t i = 0; i < length; ++i) {
            char text[4];
            // The first byte is preceded by a comma and later ones by a space: bytes 2F 00 extend
            // "5,0x6040,0,2" to "5,0x6040,0,2,2F 00". Four bytes fit ",FF" and the terminator.
            std::snprintf(text, sizeof text, i == 0 ? ",%02X" : " %02X", bytes[i]);
            arguments += text;
        }
    }
    sim_call_t call = stand_in.enter("CAN_SDOWrite", arguments);
    int r = sdo_answer_for("CAN_SDOWrite", call.fault);
    if (r == CAN_DLL_OK)
        r = bus.sdo_write(node_id, index, subindex, buffer, length, result, abort_of(call.fault));
    return stand_in.leave(call, r);
}

SIM_EXPORT int CAN_RegisterEvents(can_pdo_callback_t pdo, can_emcy_callback_t emcy)
{
    // Only whether each callback is set is logged, not its address.
    std::string arguments =
        std::string(pdo != nullptr ? "pdo" : "null") + "," + (emcy != nullptr ? "emcy" : "null");
    return run_entry("CAN_RegisterEvents", arguments, [&] { return bus.register_events(pdo, emcy); });
}

SIM_EXPORT int CAN_RegisterPDO(can_pdo_t pdo)
{
    return run_entry("CAN_RegisterPDO", hex(static_cast<unsigned>(pdo.cobId)),
                     [&] { return bus.register_pdo(pdo); });
}

// A callback fetches its whole batch: the log counts the fetches of a batch
// on one line.
SIM_EXPORT int CAN_GetPDO(can_pdo_t* pdo)
{
    // The fetches are grouped by the batch whose callback runs on this thread, 0 outside one, so
    // all fetches of one announcement share a log line.
    sim_repeated_call_t call = stand_in.enter_repeated("CAN_GetPDO", sim_can_bus_model::current_batch());
    // There is no answer_for here. The common fault's result goes to get_pdo as a refusal, where
    // an injected result still comes first and a refused fetch still loses its PDO.
    return stand_in.leave_repeated(call, bus.get_pdo(pdo, fault_result(call.fault)));
}

SIM_EXPORT int CAN_UnregisterPDOs(void)
{
    return run_entry("CAN_UnregisterPDOs", "", [] { return bus.unregister_pdos(); });
}

SIM_EXPORT int CAN_Disconnect(void)
{
    return run_entry("CAN_Disconnect", "", [] { return bus.disconnect(); });
}

SIM_STAND_IN_EXPORTS(stand_in)

SIM_EXPORT const sim_can_bus_control_t* sim_can_bus_control(void)
{
    // Built once on first use. The members follow sim_can_bus_control_t's declared order, because
    // clients read them by offset and check only the size. Capture-less lambdas convert to the
    // function pointers.
    static const sim_can_bus_control_t control = {
        sizeof(sim_can_bus_control_t),
        [](std::uint8_t n, std::uint16_t i, std::uint8_t s, const void* data, std::uint32_t size) {
            // set_object: a null pointer is accepted only with size 0, which stores an empty
            // value. The bytes become a one-value script.
            if (data == nullptr && size > 0)
                return std::int32_t{SIM_CONTROL_BAD_VALUE};
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            return bus.set_object(n, i, s, {sim_can_bytes(bytes, bytes + size)});
        },
        [](std::uint8_t n, std::uint16_t i, std::uint8_t s, const void* values, std::uint32_t size,
           std::uint32_t count) {
            // script_reads slices one flat array into count values: size 2 and count 3 give bytes
            // [0,2), [2,4) and [4,6). The size_t arithmetic keeps k * size from wrapping at 32
            // bits.
            if (values == nullptr || size == 0 || count == 0)
                return std::int32_t{SIM_CONTROL_BAD_VALUE};
            const auto* bytes = static_cast<const std::uint8_t*>(values);
            std::vector<sim_can_bytes> script;
            for (std::uint32_t k = 0; k < count; ++k)
                script.emplace_back(bytes + std::size_t{k} * size, bytes + (std::size_t{k} + 1) * size);
            return bus.set_object(n, i, s, std::move(script));
        },
        [](std::uint8_t n, std::uint16_t i, std::uint8_t s, void* buffer, std::uint32_t capacity) {
            return bus.get_object(n, i, s, buffer, capacity);
        },
        [](std::uint8_t n, std::int32_t i, std::int32_t s, const sim_can_hook_t* hook) {
            return bus.set_hook(n, i, s, hook);
        },
        [](std::uint8_t n, std::int32_t i, std::int32_t s, std::int32_t access, std::int32_t result,
           std::uint32_t abort_code,
           std::int32_t calls) { return bus.inject_sdo_fault(n, i, s, access, result, abort_code, calls); },
        [](const char* entry, std::int32_t result, std::int32_t calls) {
            return bus.inject_result(entry, result, calls);
        },
        [](const can_pdo_t* pdo) { return pdo != nullptr ? bus.inject_pdo(*pdo) : std::int32_t{0}; },
        [](std::int32_t n, std::int32_t error, const std::uint8_t* data, std::uint8_t flag) {
            return bus.inject_emcy(n, error, data, flag);
        },
        [] { return bus.signal_overrun(); },
        [](std::int64_t timeout_ms) { return bus.wait_delivered(timeout_ms); },
        [](std::int32_t* ids, std::uint32_t capacity) { return bus.subscriptions(ids, capacity); },
        [] { return bus.pdos_waiting(); },
        [](sim_can_bridge_state_t* state) { return bus.bridge_state(state); },
        [] { return bus.transfer_count(); },
        [](std::uint64_t i, sim_can_transfer_t* t, void* data, std::uint32_t capacity) {
            return bus.transfer_at(i, t, data, capacity);
        },
        [] {
            // The thread is stopped first, outside any lock of the model, so a callback in
            // progress can finish its calls into the library before the common reset runs.
            bus.stop_thread();
            stand_in.reset();
        },
        [] { return bus.transfer_first(); },
    };
    // A pointer to the static table, so every caller shares one table for as long as the library
    // stays loaded.
    return &control;
}
