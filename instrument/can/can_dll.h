// The binding of the CAN bridge library "VornCANopen.dll". The instrument
// code calls the library's operations by their own names, as it would
// through the vendor's import library; each call goes through a named entry
// table (base/entry_table.h), which the first call binds. A library that
// cannot be bound makes every operation answer CAN_DLL_ERROR.
//
// The library accepts calls from several threads at once; its callbacks come
// on a thread of its own.
#pragma once

#include <cstdint>

#include "base/entry_table.h"
#include "base/errors.h"
#include "instrument/can/can_dll_types.h"

// The system's file name of the library, and its module name among the
// process's loaded modules.
constexpr const char* CAN_DLL_FILE = "VornCANopen.dll";
constexpr const char* CAN_DLL_MODULE = "VornCANopen";

// Loads and binds the library now; 0 when it is bound (also when it was
// already). Otherwise ERR_CAN_NOT_AVAIL, printed once by this call.
err_code_t can_dll_bind();
// Lets the library go; the next call binds it again.
void can_dll_release();
bool can_dll_is_bound();
// For tests: the entry table, to replace single operations.
u_entry_table_t* can_dll_table();

int CAN_EnumerateBridges(can_bridge_addr_t* bridges, int capacity);
int CAN_Connect(std::uint32_t ip);
int CAN_GetFirmwareVersion(std::uint8_t* major, std::uint8_t* minor);
int CAN_GetBridgeConfiguration(int* node_id, int* bit_rate);
int CAN_SetBridgeConfiguration(int node_id, int bit_rate);
int CAN_GetLastBridgeError(int* error);
int CAN_ResetBridge();
// states[CAN_NODE_COUNT]: CAN_NODE_PRESENT for every node on the bus.
int CAN_EnumerateNodes(std::uint8_t* states);
int CAN_FindNode(std::uint8_t node_id, int* status);
int CAN_GetNodeState(std::uint8_t node_id, int* state);
int CAN_SDORead(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, void* buffer,
                std::uint32_t length, can_sdo_result_t* result);
int CAN_SDOWrite(std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex, const void* buffer,
                 std::uint32_t length, can_sdo_result_t* result);
// Two nulls stop the callbacks.
int CAN_RegisterEvents(can_pdo_callback_t pdo, can_emcy_callback_t emcy);
// Subscribes to the PDO whose COB-ID is set; the rest of the record is unused.
int CAN_RegisterPDO(can_pdo_t pdo);
int CAN_GetPDO(can_pdo_t* pdo);
int CAN_UnregisterPDOs();
int CAN_Disconnect();
