// The control interface that every stand-in of a vendor library exports
// beside the vendor's entry points, under the name SIM_STAND_IN_CONTROL. A
// test reaches it through the library service, so it drives the very
// instance that the binding under test loaded. Plain C types only: the two
// sides are built as separate modules.
#pragma once

#include <cstdint>

// What an entry point does in place of its normal answer. The stand-in maps
// each kind to the vendor's form of it (a time-out code, an abort code in
// the reply, a refused request, a reply cut short).
enum sim_fault_kind_t : std::int32_t {
    SIM_FAULT_NONE = 0,
    SIM_FAULT_TIMEOUT = 1,
    // value: the abort code reported.
    SIM_FAULT_ABORT_CODE = 2,
    SIM_FAULT_NAK = 3,
    // value: the bytes of the reply that still come.
    SIM_FAULT_SHORT_REPLY = 4,
};

struct sim_fault_t {
    std::int32_t kind;
    std::int64_t value;
};

// Results of the control calls.
enum : std::int32_t { SIM_CONTROL_OK = 0, SIM_CONTROL_UNKNOWN = -1, SIM_CONTROL_BAD_VALUE = -2 };

struct sim_stand_in_control_t {
    // sizeof(sim_stand_in_control_t) as the stand-in was built; a test
    // refuses a control of another size.
    std::uint32_t size;
    // The system's file name of the library ("VornCANopen.dll").
    const char* library;
    // Sets one item of the simulated device ("node.64.present" = "1"); the
    // keys are the stand-in's own.
    std::int32_t (*set_scenario)(const char* key, const char* value);
    // The next `calls` calls of the entry point (-1: every later call; entry
    // "*": any entry point) answer with the fault.
    std::int32_t (*inject_fault)(const char* entry, std::int32_t kind, std::int64_t value,
                                 std::int32_t calls);
    // A hidden entry point is missing for a binding that binds afterwards
    // through the resolver of sim/stand_in_client.h (hidden 0: present again).
    std::int32_t (*hide_entry)(const char* entry, std::int32_t hidden);
    std::int32_t (*entry_hidden)(const char* entry);
    // The call log: one line per call, "NAME(arguments) = result", the
    // newest ones within sim_log_bound_bytes (sim/bounded_log.h). Each line
    // keeps the number it was logged under; log_count gives the lines logged
    // since loading, so it goes on growing past the bound and through clears
    // and serves as a cursor (the lines logged after it are numbered from it;
    // a call repeated at once counts on its own line, " xN", instead).
    std::uint64_t (*log_count)(void);
    // Copies line `number` with its terminating 0 when it fits, under one
    // hold of the lock; gives its length (a line is never empty), 0 for a
    // line that is gone or not yet logged.
    std::uint64_t (*log_line)(std::uint64_t number, char* buffer, std::uint64_t size);
    // Back to the state after loading: scenario, faults, hidden entries, log
    // (emptied as clear_log does).
    void (*reset)(void);
    // Empties the call log alone: scenario, faults and hidden entries stay.
    // The numbering goes on: log_count stays, log_first moves up to it.
    void (*clear_log)(void);
    // The number of the oldest line still kept (log_count when none is).
    std::uint64_t (*log_first)(void);
};

typedef const sim_stand_in_control_t* (*sim_stand_in_control_fn)(void);

#define SIM_STAND_IN_CONTROL "sim_stand_in_control"
