// The PMAC boards' part of the control interface of the PMAC communication
// library stand-in ("PComm32.dll"), exported beside sim_stand_in_control
// under the name SIM_PMAC_CONTROL. Plain C types only: the two sides are
// built as separate modules.
//
// The generic control (sim/stand_in_control.h) serves the rest:
// - scenario items, as text, per board n:
//   "board.<n>.var.<letter><number>" (a variable's value: a long, or a
//   double when the text has a '.' or an exponent; "" removes it, so that
//   reads answer the caller's default), "board.<n>.toggle" (how the motion
//   program answers a request: "toggle" takes it at once, "late" after
//   "board.<n>.late_polls" reads of the toggle, "never" not at all, "zero"
//   turns the toggle to 0), "board.<n>.busy_polls" (reads of the busy word
//   that stay non-zero after a request was taken), "board.<n>.move_polls"
//   (reads of a motor's status word that a move shows moving, 2 at first).
//   A board starts with firmware 3.2 (P1, P2), the toggle P953 at 1 and no
//   other variable;
// - faults: any fault makes OpenPmacDevice, ClosePmacDevice and
//   PmacINTRFireEventInit answer 0 and a variable read answer the caller's
//   default; SIM_FAULT_SHORT_REPLY cuts a command's reply to its value of
//   bytes, any other fault makes the reply empty;
// - the call log, one line per call: "PmacGetVariableLong(0,P,1,0) = 3",
//   doubles in their shortest exact form, control characters of a command
//   as \xNN; runs of PmacReadReady with one answer keep one line.
//
// A taken request runs the action at once: 14 homes the motors of the home
// mask P21 (P22 := 0, then after the home polls M(100m+45) := 1, P22 and
// P23 := the mask), 9 sets the joystick
// state P(100m+51) of the motors in P72 from their bit in P71 (2 on, 0 off), 24 clamps
// the motors in P74 whose bit in P73 is set and unclamps the others (bit 1
// of M(100m+97) set: not clamped), 5 and 6 stop every motor (P(100m+63) := 0).
//
// A move finishes by itself, so that a wait for it ends: the go flag
// P(100m+63) set to 1 makes the motor's status P(100m+59) 1 (moving) for the
// move polls' reads of it; the next read finds it 2 (stopped) with the
// position P(100m+67) at the target P(100m+50), or that far on unless the
// mode P(100m+52) is 1 (absolute). The go flag set to 0, or a stop action,
// stops it where it is (status 2). A motor whose status or position a
// scenario item set is left to the script: no move of it changes either.
#pragma once

#include <cstdint>

// Signals an event that the library was given (the host's event handle).
typedef std::int32_t (*sim_pmac_signaller_t)(std::intptr_t event);

struct sim_pmac_control_t {
    // sizeof(sim_pmac_control_t) as the stand-in was built.
    std::uint32_t size;
    // Queues unsolicited characters of a board; PmacReadReady and
    // PmacGetLineA hand them out in order.
    std::int32_t (*push_chars)(std::int32_t board, const char* chars, std::uint64_t count);
    std::uint64_t (*chars_pending)(std::int32_t board);
    // The reply of every board to a command from now on (count bytes).
    std::int32_t (*set_response)(const char* command, const char* reply, std::uint64_t count);
    // How the library signals a hooked event.
    std::int32_t (*set_signaller)(sim_pmac_signaller_t signaller);
    // Signals the event hooked to the board's interrupt; SIM_CONTROL_UNKNOWN
    // when none is hooked.
    std::int32_t (*fire_interrupt)(std::int32_t board);
    // The event hooked to the board, 0 for none.
    std::intptr_t (*hooked_event)(std::int32_t board);
    // A variable's value as a double: 1 when the board has it, else 0.
    std::int32_t (*read_var)(std::int32_t board, char letter, std::uint16_t number, double* value);
    // 1 while the board is open.
    std::int32_t (*board_open)(std::int32_t board);
};

typedef const sim_pmac_control_t* (*sim_pmac_control_fn)(void);

#define SIM_PMAC_CONTROL "sim_pmac_control"
