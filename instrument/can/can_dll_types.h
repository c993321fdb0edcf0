// The records, result codes and callback types of the CAN bridge library
// "VornCANopen.dll", laid out as the library passes them. The library is
// built apart from us, so every size and offset here is part of the
// contract and is pinned by a static_assert.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the library's operations: 1 for success, a negative code
// otherwise (CAN_EnumerateBridges answers a count or -1 instead).
enum can_dll_result : std::int32_t {
    CAN_DLL_OK = 1,
    CAN_DLL_ERROR = -1,
    CAN_DLL_NOT_CONNECTED = -2,
    CAN_DLL_TIMEOUT = -3,
    CAN_DLL_TCP_TRANSMISSION_ERROR = -4,
    CAN_DLL_BUFFER_TOO_SMALL = -5,
    CAN_DLL_NO_PDO = -6,
};

// The answers of CAN_EnumerateNodes, CAN_FindNode and CAN_GetNodeState that
// the callers look for.
constexpr std::int32_t CAN_NODE_PRESENT = 2;
constexpr std::int32_t CAN_NODE_FOUND = 2;
constexpr std::int32_t CAN_NODE_OPERATIONAL = 2;
// The transfer result of a completed SDO transfer; anything else means the
// node aborted it, with the abort code beside.
constexpr std::int32_t CAN_SDO_DONE = 1;

// The most bridges CAN_EnumerateBridges is told it may store, and the node
// ids of a bus (CAN_EnumerateNodes fills one byte per id).
constexpr int CAN_MAX_BRIDGES = 127;
constexpr int CAN_NODE_COUNT = 128;

// One bridge found on the network.
struct can_bridge_addr_t {
    std::uint8_t ip[4];
    std::uint8_t mac[6];
};
static_assert(sizeof(can_bridge_addr_t) == 10);
static_assert(offsetof(can_bridge_addr_t, mac) == 4);

// A process data object. Only the COB-ID and the data are ours to read; the
// two words between them are the library's.
struct can_pdo_t {
    std::int32_t cobId;
    std::int32_t word1;
    std::int32_t word2;
    std::uint8_t data[8];
};
static_assert(sizeof(can_pdo_t) == 20);
static_assert(offsetof(can_pdo_t, data) == 12);

// The outcome of an SDO transfer that the library ran.
struct can_sdo_result_t {
    std::int32_t result;
    std::uint32_t abortCode;
};
static_assert(sizeof(can_sdo_result_t) == 8);

// Called on the library's own thread: `count` PDOs wait for CAN_GetPDO;
// `overrun` is non-zero when the library had to drop some.
typedef void (*can_pdo_callback_t)(int count, int overrun);
// Called on the library's own thread for an emergency message; `data` points
// to 12 bytes that live for the call only.
typedef void (*can_emcy_callback_t)(int node_id, int error_code, const std::uint8_t* data, std::uint8_t flag);

// COB-IDs: bits 0-6 the node id, bits 7-10 the function code.
constexpr std::int32_t CAN_FUNCTION_TPDO1 = 3;
constexpr std::int32_t CAN_FUNCTION_TPDO2 = 5;
constexpr int can_cob_node(std::int32_t cob_id) { return cob_id & 0x7F; }
constexpr int can_cob_function(std::int32_t cob_id) { return (cob_id >> 7) & 0x0F; }
constexpr std::int32_t can_cob_id(std::int32_t function, int node) { return (function << 7) | (node & 0x7F); }

// CAN_Connect takes the bridge's address as one 32-bit value holding the
// four IP bytes in their order in memory, the first byte lowest.
constexpr std::uint32_t can_ip_value(const std::uint8_t ip[4])
{
    return static_cast<std::uint32_t>(ip[0]) | static_cast<std::uint32_t>(ip[1]) << 8 |
           static_cast<std::uint32_t>(ip[2]) << 16 | static_cast<std::uint32_t>(ip[3]) << 24;
}
