/*
 * Finds a CAN bridge and its nodes through the CAN library and moves SDO data to and from the
 * nodes. find_bridge learns a bridge's IP address by matching its MAC address against the
 * library's list of bridges. get_operational_node chains find_node, wait_for_node_operational and
 * a product-ID read, and stops at the first step that fails. The two SDO wrappers call the
 * library, restart the sleep timer through one process-wide event, and turn the library's and the
 * node's results into error codes. That event stays 0, which means no restart, until
 * can_set_sleep_reset_event stores one, and the settings state reset clears it back to 0.
 */
#include "instrument/can/can_bus.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_dll.h"
#include "platform/modules.h"
#include "platform/state_reset.h"

namespace {

// Three enumerations 2 s apart, so a bridge that never appears costs about 4 s of sleeping before
// the MAC error.
constexpr int bridge_tries = 3;
constexpr unsigned bridge_retry_ms = 2000;
// Ten polls 200 ms apart; the first poll is immediate, so the wait is at most about 1.8 s of
// sleeping.
constexpr int node_state_polls = 10;
constexpr unsigned node_state_poll_ms = 200;

// 0 stands for no event; restart_sleep_timer skips the signal while it is 0.
std::atomic<pf_event_t> sleep_reset_event{0};

// Registered during static initialisation, so every settings reset puts the event back to 0.
[[maybe_unused]] const bool sleep_reset_event_registered = pf_state_register(
    "CAN sleep-timer reset event", [] { sleep_reset_event.store(0); }, PF_STATE_SETTINGS);

// The index of the first bridge with the MAC address, or -1.
int bridge_with_mac(const can_bridge_addr_t* bridges, int count, const std::uint8_t mac[6])
{
    // All 6 bytes must match, and the lowest index wins when two bridges share a MAC address.
    for (int i = 0; i < count; ++i)
        if (std::memcmp(bridges[i].mac, mac, 6) == 0)
            return i;
    return -1;
}

// Signals only when the caller passes exactly 1 and an event is stored; any other set_event value
// does nothing.
void restart_sleep_timer(std::uint8_t set_event)
{
    pf_event_t event = sleep_reset_event.load();
    if (set_event == 1 && event != 0)
        pf_event_set(event);
}

// Steps 3 to 5 of both transfers: the library's result, then the node's.
err_code_t sdo_outcome(const char* self, int (*print)(const char*, ...), int can_result,
                       const can_sdo_result_t& result, err_code_t node_error, const char* caller)
{
    // A null caller prints as an empty name.
    if (caller == nullptr)
        caller = "";
    // A library failure takes precedence and is mapped by can_err_to_err; the node's result is not
    // looked at then.
    if (can_result != CAN_DLL_OK) {
        err_code_t err = can_err_to_err(can_result);
        print("%s called by %s: err=%s\n", self, caller, err_name(err));
        return err;
    }
    // The library call worked but the node did not finish the transfer: the caller's node_error is
    // returned, and the abort code is printed as 8 hex digits.
    if (result.result != CAN_SDO_DONE) {
        print("%s called by %s: err=%s, result=%d, abortcode=%8.8lX\n", self, caller, err_name(node_error),
              result.result, static_cast<unsigned long>(result.abortCode));
        return node_error;
    }
    return 0;
}

} // namespace

err_code_t find_bridge(can_info_t* info)
{
    static const char* const self = "find_bridge";
    if (info == nullptr)
        return ERR_INVALID_PARAM;
    char mac_text[32];
    std::snprintf(mac_text, sizeof mac_text, "%2.2X %2.2X %2.2X %2.2X %2.2X %2.2X", info->mac[0],
                  info->mac[1], info->mac[2], info->mac[3], info->mac[4], info->mac[5]);
    std::fill(info->ip, info->ip + 4, 255);

    // The vector holds one entry more than the library is allowed to fill.
    std::vector<can_bridge_addr_t> bridges(CAN_MAX_BRIDGES + 1);
    for (int attempt = 0; attempt < bridge_tries; ++attempt) {
        if (attempt > 0)
            u_sleep(bridge_retry_ms);
        // A failed or empty enumeration ends at once without a retry; only a MAC address missing
        // from a non-empty list is tried again.
        int count = CAN_EnumerateBridges(bridges.data(), CAN_MAX_BRIDGES);
        if (count < 0) {
            u_print_time_msg("%s: CAN_EnumerateBridges failed\n", self);
            return ERR_CAN_FINDING_BRIDGE;
        }
        if (count == 0) {
            u_print_time_msg("%s: CAN_EnumerateBridges found no CAN bridges\n", self);
            return ERR_CAN_FINDING_BRIDGE;
        }
        // A library that claims more than it was allowed to store is not
        // believed past the array.
        int found = bridge_with_mac(bridges.data(), std::min(count, CAN_MAX_BRIDGES), info->mac);
        if (found >= 0) {
            std::copy(bridges[found].ip, bridges[found].ip + 4, info->ip);
            gl_PrintHook("Found CAN bridge\n");
            gl_PrintHook("MAC address: %s\n", mac_text);
            gl_PrintHook("IP  address: %d.%d.%d.%d\n", info->ip[0], info->ip[1], info->ip[2], info->ip[3]);
            return 0;
        }
    }
    u_print_time_msg("CAN bridge with MAC address %s not found on network\n", mac_text);
    return ERR_CAN_MACADDRESS_ERROR;
}

bool find_node(std::uint8_t node_id, const char* node_name)
{
    static const char* const self = "find_node";
    int status = 0;
    // Both the library's result and the node status must be good; each failure is printed with its
    // raw value.
    int r = CAN_FindNode(node_id, &status);
    if (r != CAN_DLL_OK) {
        u_print_time_msg("%s: Error finding node %s: CAN_FindNode canErr = %d\n", self, node_name, r);
        return false;
    }
    if (status != CAN_NODE_FOUND) {
        u_print_time_msg("%s: Error finding node %s: CAN_FindNode status = %d\n", self, node_name, status);
        return false;
    }
    return true;
}

bool wait_for_node_operational(std::uint8_t node_id, const char* node_name)
{
    static const char* const self = "wait_for_node_operational";
    int state = 0;
    // On a timeout the message shows the state from the last poll.
    for (int poll = 0; poll < node_state_polls; ++poll) {
        if (poll > 0)
            u_sleep(node_state_poll_ms);
        int r = CAN_GetNodeState(node_id, &state);
        if (r != CAN_DLL_OK) {
            u_print_time_msg("%s: Error waiting for node %s operational: CAN_GetNodeState canErr = %d\n",
                             self, node_name, r);
            return false;
        }
        if (state == CAN_NODE_OPERATIONAL)
            return true;
    }
    u_print_time_msg("%s: Timeout waiting for node %s operational: CAN_GetNodeState status = %d\n", self,
                     node_name, state);
    return false;
}

err_code_t can_read_productID(sysinfo_t* si, std::uint8_t node_id, std::int32_t* product_id)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (product_id == nullptr)
        return ERR_INVALID_PARAM;
    // Object 0x1018, subindex 2, read into the 4 bytes of *product_id; set_event 0 leaves the
    // sleep timer alone, and a node-side failure becomes ERR_CAN_ERROR.
    return can_sdo_read2(node_id, 0x1018, 2, product_id, sizeof *product_id, 0, ERR_CAN_ERROR,
                         "can_read_productID");
}

bool get_operational_node(sysinfo_t* si, std::uint8_t node_id, const char* node_name,
                          std::int32_t* product_id)
{
    // Short-circuit order: the node must be found before it is polled, and be operational before
    // its product ID is read.
    if (!find_node(node_id, node_name) || !wait_for_node_operational(node_id, node_name))
        return false;
    err_code_t err = can_read_productID(si, node_id, product_id);
    if (err != 0) {
        u_print_time_msg("%s: Error getting node %s product ID: %s\n", "get_operational_node", node_name,
                         err_name(err));
        return false;
    }
    return true;
}

err_code_t can_reset_bridge(sysinfo_t* si)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    // Any library failure becomes ERR_HW_FAIL, with the library's own code printed.
    int r = CAN_ResetBridge();
    if (r != CAN_DLL_OK) {
        u_print_time_msg("CAN_ResetBridge canErr %d\n", r);
        return ERR_HW_FAIL;
    }
    return 0;
}

err_code_t can_err_to_err(int can_result)
{
    switch (can_result) {
    case CAN_DLL_OK:
        return 0;
    case CAN_DLL_ERROR:
        return ERR_CAN_ERROR;
    case CAN_DLL_NOT_CONNECTED:
        return ERR_CAN_NOT_CONNECTED;
    case CAN_DLL_TIMEOUT:
        return ERR_CAN_TIMEOUT;
    case CAN_DLL_TCP_TRANSMISSION_ERROR:
        return ERR_CAN_TCP_TRANSMISSION_ERROR;
    case CAN_DLL_BUFFER_TOO_SMALL:
        return ERR_CAN_BUFFER_TOO_SMALL;
    case CAN_DLL_NO_PDO:
        return ERR_CAN_NO_PDO;
    default:
        return ERR_UNKNOWN;
    }
}

void can_get_dll_version(int* major, int* minor)
{
    std::vector<std::string> paths;
    bool too_many = false;
    // Lists at most 1000 loaded modules; if listing fails, *major and *minor keep their values.
    if (pf_loaded_modules(paths, 1000, &too_many) != PF_MODULES_OK)
        return;
    const std::string module = std::string(CAN_DLL_MODULE) + ".";
    for (const std::string& path : paths) {
        // When there is no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the
        // whole path is the name.
        std::string name = path.substr(path.find_last_of("/\\") + 1);
        // A module matches when its file name starts with CAN_DLL_MODULE followed by a dot,
        // compared without regard to case.
        if (name.size() < module.size() ||
            !std::equal(module.begin(), module.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        int version[4] = {};
        // Only the first matching module is used; if its version cannot be read, the outputs are
        // not touched.
        if (!pf_module_version(path, version))
            return;
        // The most significant word of the product version is its first two numbers.
        if (major != nullptr)
            *major = version[0];
        if (minor != nullptr)
            *minor = version[1];
        return;
    }
}

err_code_t can_sdo_read2(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, void* buffer,
                         std::uint32_t length, std::uint8_t set_event, err_code_t node_error,
                         const char* caller)
{
    // Zeroed so that fields the library leaves unset read as 0.
    can_sdo_result_t result{};
    int r = CAN_SDORead(node_id, index, subindex, buffer, length, &result);
    // The timer is restarted after the transfer whatever its outcome.
    restart_sleep_timer(set_event);
    return sdo_outcome("can_sdo_read2", gl_PrintHook, r, result, node_error, caller);
}

err_code_t can_sdo_write2(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex,
                          const void* buffer, std::uint32_t length, std::uint8_t set_event,
                          err_code_t node_error, const char* caller)
{
    can_sdo_result_t result{};
    int r = CAN_SDOWrite(node_id, index, subindex, buffer, length, &result);
    restart_sleep_timer(set_event);
    // Write failures are printed with u_print_time_msg, while read failures use gl_PrintHook.
    return sdo_outcome("can_sdo_write2", u_print_time_msg, r, result, node_error, caller);
}

pf_event_t can_sleep_reset_event() { return sleep_reset_event.load(); }

void can_set_sleep_reset_event(pf_event_t event) { sleep_reset_event.store(event); }
