// The motion wrapper library "Quorantix.dll", which runs VDX controllers and,
// through them, the CAN bus and a DMI position instrument: the calling
// contract of its _QTX entry points, the process-wide table they are bound
// into, and the translation of its statuses into our error codes.
//
// Every entry but InitQuorantix, CloseQuorantix and OpenComm takes first the
// communication handle that OpenComm gave out. An entry answers a status (0
// success, else a value for mc_qtx_status_to_err), except GetErrorString
// and GetConfigurationFile, which answer a text, HasEvent, which answers
// non-zero while an event waits, and RegisterCanEvents, which answers
// non-zero once the callbacks are registered. Axes are numbered 0 to 7.
#pragma once

#include <cstdint>

#include "base/entry_table.h"
#include "base/errors.h"

// The CAN callbacks that the library calls, on a thread of its own, when CAN
// events arrive while a VDX controller owns the bus: a PDO (COB-ID, a word,
// 8 data bytes) and an emergency message (node id, error code, a word, the
// error register byte, 5 data bytes, a flag byte).
typedef void (*mc_qtx_pdo_callback_t)(int cob_id, int word, const std::uint8_t* data);
typedef void (*mc_qtx_emcy_callback_t)(int node, int error_code, int word, std::uint8_t error_register,
                                       const std::uint8_t* data, std::uint8_t flag);

// How a library without an entry is treated: a required entry missing
// refuses the library; of the position entries one form must be complete
// (GetPosition alone, or GetActualPosition with GetCommandedPosition); an
// optional group is bound whole or not at all.
enum mc_qtx_group_t {
    MC_QTX_REQUIRED,
    MC_QTX_POSITION,
    MC_QTX_CAN_EVENTS,
    MC_QTX_DMI,
    MC_QTX_ALIGN_VIEW,
    MC_QTX_CONFIG_FILE,
};

// Every entry point in the order the binding looks them up: the required
// ones alphabetically (GetPosition among them, checked with its split form
// afterwards), then the split position form and the optional groups.
// X(name, group, result, parameters)
#define MC_QTX_ENTRY_LIST(X)                                                                                 \
    X(CheckForEStopEvent, MC_QTX_REQUIRED, int, (std::int64_t handle, std::uint8_t * estop))                 \
    X(CloseComm, MC_QTX_REQUIRED, int, (std::int64_t handle))                                                \
    X(CloseQuorantix, MC_QTX_REQUIRED, int, (void))                                                          \
    X(DisableAxisJoystick, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis))                            \
    X(DisableJoystick, MC_QTX_REQUIRED, int, (std::int64_t handle))                                          \
    X(DisablePositionReports, MC_QTX_REQUIRED, int, (std::int64_t handle))                                   \
    X(EnableAxisJoystick, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis))                             \
    X(EnableJoystick, MC_QTX_REQUIRED, int, (std::int64_t handle))                                           \
    X(EnablePositionReports, MC_QTX_REQUIRED, int, (std::int64_t handle))                                    \
    X(FindHome, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis))                                       \
    X(GetAcceleration, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, int* accel))                    \
    X(GetAxisError, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, int* error))                       \
    X(GetAxisStatus, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, int* status))                     \
    X(GetError, MC_QTX_REQUIRED, int, (std::int64_t handle, int* error))                                     \
    X(GetErrorString, MC_QTX_REQUIRED, const char*, (std::int64_t handle))                                   \
    X(GetEvent, MC_QTX_REQUIRED, int, (std::int64_t handle, int* code))                                      \
    X(GetHomeState, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, std::uint8_t* homed))              \
    X(GetHomeType, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, int* home_type))                    \
    X(GetIsJoystickEnabled, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, std::uint8_t* enabled))    \
    X(GetLabel, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, char* label))                          \
    X(GetNodeId, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, int* node))                           \
    X(GetPitch, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double* pitch))                        \
    X(GetPosition, MC_QTX_POSITION, int, (std::int64_t handle, int axis, double* counts))                    \
    X(GetStatus, MC_QTX_REQUIRED, int, (std::int64_t handle, int* status))                                   \
    X(GetTravelMax, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double* travel))                   \
    X(GetTravelMin, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double* travel))                   \
    X(GetTravelZero, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double* travel))                  \
    X(GetVelocity, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, int* velocity))                     \
    X(HasEvent, MC_QTX_REQUIRED, int, (std::int64_t handle))                                                 \
    X(InitQuorantix, MC_QTX_REQUIRED, int, (void))                                                           \
    X(Move, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double counts))                            \
    X(OpenComm, MC_QTX_REQUIRED, int,                                                                        \
      (const char* device, const std::uint8_t* mac, std::int64_t* handle, std::uint8_t open_flag, int form)) \
    X(SetAcceleration, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double accel))                  \
    X(SetMoveMode, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, std::uint16_t mode))                \
    X(SetPositionReport, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, std::uint8_t on))             \
    X(SetVelocity, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis, double velocity))                   \
    X(Stop, MC_QTX_REQUIRED, int, (std::int64_t handle))                                                     \
    X(StopAxis, MC_QTX_REQUIRED, int, (std::int64_t handle, int axis))                                       \
    X(GetActualPosition, MC_QTX_POSITION, int, (std::int64_t handle, int axis, double* counts))              \
    X(GetCommandedPosition, MC_QTX_POSITION, int, (std::int64_t handle, int axis, double* counts))           \
    X(RegisterCanEvents, MC_QTX_CAN_EVENTS, int,                                                             \
      (std::int64_t handle, mc_qtx_pdo_callback_t pdo, mc_qtx_emcy_callback_t emcy))                         \
    X(UnregisterCanEvents, MC_QTX_CAN_EVENTS, int, (std::int64_t handle))                                    \
    X(DmiReset, MC_QTX_DMI, int, (std::int64_t handle))                                                      \
    X(GetDmiCaptureBufferSize, MC_QTX_DMI, int, (std::int64_t handle, int* size))                            \
    X(GetDmiCaptureBuffer, MC_QTX_DMI, int,                                                                  \
      (std::int64_t handle, std::int32_t * buffer, int size, int* count))                                    \
    X(GetDmiPosition, MC_QTX_DMI, int, (std::int64_t handle, int channel, std::int32_t* counts))             \
    X(GetDmiPreset, MC_QTX_DMI, int, (std::int64_t handle, int channel, std::int32_t* preset))               \
    X(GetDmiStatus, MC_QTX_DMI, int, (std::int64_t handle, std::uint32_t * status))                          \
    X(GetExternalClosedLoopAmplifierFault, MC_QTX_DMI, int,                                                  \
      (std::int64_t handle, int axis, std::uint8_t* fault))                                                  \
    X(GetExternalClosedLoopEnabled, MC_QTX_DMI, int, (std::int64_t handle, int axis, std::uint8_t* enabled)) \
    X(GetIsDmiBufferReady, MC_QTX_DMI, int, (std::int64_t handle, std::uint8_t * ready))                     \
    X(GetSupportsExternalClosedLoop, MC_QTX_DMI, int,                                                        \
      (std::int64_t handle, int axis, std::uint8_t* supported))                                              \
    X(SetDmiCaptureTrigger, MC_QTX_DMI, int, (std::int64_t handle, int trigger))                             \
    X(SetDmiPreset, MC_QTX_DMI, int, (std::int64_t handle, int channel, std::int32_t preset))                \
    X(SetExternalClosedLoopEnabled, MC_QTX_DMI, int, (std::int64_t handle, int axis, std::uint8_t on))       \
    X(SetAlignViewIndicator, MC_QTX_ALIGN_VIEW, int, (std::int64_t handle, std::uint8_t indicator))          \
    X(GetConfigurationFile, MC_QTX_CONFIG_FILE, const char*, (std::int64_t handle))

// mc_qtx_<name>_fn: the type of one entry point.
#define MC_QTX_FN_TYPE(name, group, result, parameters) typedef result(*mc_qtx_##name##_fn) parameters;
MC_QTX_ENTRY_LIST(MC_QTX_FN_TYPE)
#undef MC_QTX_FN_TYPE

// One function pointer per entry point, null while unbound (and for every
// entry of an optional group that the library does not offer whole).
struct mc_qtx_entry_points_t {
#define MC_QTX_MEMBER(name, group, result, parameters) mc_qtx_##name##_fn name;
    MC_QTX_ENTRY_LIST(MC_QTX_MEMBER)
#undef MC_QTX_MEMBER
};

extern mc_qtx_entry_points_t mc_qtx_entry_points;

// The system's file name of the library.
inline constexpr const char* MC_QTX_LIBRARY = "Quorantix.dll";

// Loads the library and binds its entries; the messages are printed here.
// ERR_VDX_NO_DLL without a loadable library, ERR_VDX_FUNCTION_MAP when a
// required entry or both position forms are missing; either clears the
// table. A library bound before is loaded and bound again.
err_code_t mc_qtx_load_library();
// Nulls every entry and releases the library held beside the table.
void mc_qtx_clear_entry_points();
// Whether the table holds a library whose load succeeded: only then is any
// required entry set.
bool mc_qtx_is_bound();
// 0 stays 0; the library's statuses become our codes; any other is ERR_MC_MISC.
err_code_t mc_qtx_status_to_err(int status);

// For tests: the entry of that name ("GetStatus_QTX") calls address from
// now on, across loads too (null: the library's own again). False without
// such an entry.
bool mc_qtx_replace_entry(const char* name, void* address);
// The named table behind mc_qtx_entry_points.
const u_entry_table_t& mc_qtx_entry_table();
