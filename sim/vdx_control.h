// The VDX controller's part of the control interface of the motion wrapper
// stand-in ("Quorantix.dll"), exported beside sim_stand_in_control under the
// name SIM_VDX_CONTROL. Plain C types only: the two sides are built as
// separate modules.
//
// The generic control (sim/stand_in_control.h) serves the rest:
// - scenario items, as text: "handle" (what OpenComm gives out, 1 at
//   first), "status" and "error" (the controller's GetStatus and GetError
//   answers), "config_file" (GetConfigurationFile; the device that OpenComm
//   opened when not set), "dmi.status", "dmi.<channel>.position",
//   "dmi.buffer" (samples, comma-separated), and per axis 0-7
//   "axis.<n>.<item>" with the items label (a letter; no label, no axis),
//   node, pitch, home_type, travel_zero, travel_min, travel_max, accel,
//   velocity, status (a comma-separated sequence: each GetAxisStatus takes
//   the next, the last one stays), error, homed, joystick, position,
//   ext_supported, ext_enabled, ext_amp_fault, home_polls (after a
//   FindHome the axis reports moving for that many status reads, then
//   stopped), home_found (its home state after a FindHome, 1 at first) and
//   move_polls (after a Move the axis reports moving (1) for that many
//   status reads, 2 at first, then stopped (2); an axis whose status a test
//   set keeps that sequence through moves);
// - faults: SIM_FAULT_ABORT_CODE answers its value as the status,
//   SIM_FAULT_TIMEOUT and SIM_FAULT_NAK answer SIM_QTX_TIMEOUT and
//   SIM_QTX_NOT_OPEN, SIM_FAULT_SHORT_REPLY cuts a text answer to its value
//   of bytes; HasEvent and RegisterCanEvents answer 0 under any fault, a text
//   entry the empty text;
// - the call log, one line per call: "Move_QTX(1,2,1500) = 0", doubles in
//   their shortest exact form; the text entries log no result.
//
// Where an axis is: a Move makes its target the commanded position
// (GetPosition_QTX, GetCommandedPosition_QTX) at once, and the actual
// position (GetActualPosition_QTX) travels there in equal steps, one at each
// status read of the move, so that the read that finds the axis stopped
// finds it at the target: with move_polls n, a move from a to b is at
// a + (b - a) * k / (n + 1) after its k-th read. An axis whose status a test
// set is at each target at once; setting an axis's position ends its move
// there. StopAxis_QTX, and Stop_QTX for every axis, end a running move where
// the axis is: the next status read finds it stopped (2) and the commanded
// position is the actual one. A FindHome is not a move: it runs its home
// polls out.
#pragma once

#include <cstdint>

// Statuses that the simulated controller answers by itself.
enum : std::int32_t {
    SIM_QTX_OK = 0,
    // A null result pointer.
    SIM_QTX_BAD_ARGUMENT = 1,
    // A move of an axis under joystick control.
    SIM_QTX_JOYSTICK_ON = 22,
    // A handle that OpenComm did not give out, or OpenComm before InitQuorantix.
    SIM_QTX_NOT_OPEN = 256,
    // An axis number without an axis.
    SIM_QTX_NO_AXIS = 267,
    SIM_QTX_TIMEOUT = 275,
};

struct sim_vdx_control_t {
    // sizeof(sim_vdx_control_t) as the stand-in was built.
    std::uint32_t size;
    // Queues a controller event: HasEvent reports it, GetEvent hands the
    // queued events out in order (code 0 once none is left).
    std::int32_t (*push_event)(std::int32_t code);
    std::int32_t (*events_pending)(void);
    // The text that GetErrorString answers from now on; null gives back the
    // library's own, the last failure's ("" after a success).
    std::int32_t (*set_error_text)(const char* text);
    // Hands a CAN record to the callbacks registered with RegisterCanEvents,
    // on a thread of the library's own, and returns once the callback has
    // run. SIM_CONTROL_UNKNOWN when no callback is registered.
    std::int32_t (*can_pdo)(std::int32_t cob_id, std::int32_t word, const std::uint8_t* data8);
    std::int32_t (*can_emcy)(std::int32_t node, std::int32_t error_code, std::int32_t word,
                             std::uint8_t error_register, const std::uint8_t* data5, std::uint8_t flag);
};

typedef const sim_vdx_control_t* (*sim_vdx_control_fn)(void);

#define SIM_VDX_CONTROL "sim_vdx_control"
