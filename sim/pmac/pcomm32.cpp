// The stand-in of the PMAC communication library "PComm32.dll": the 17
// entries of the calling contract (motion/drivers/pmac_library.h, whose
// types each entry is checked against below) over the simulated boards,
// with the generic control interface and the boards' own
// (sim/pmac_control.h) beside them.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "motion/drivers/pmac_library.h"
#include "sim/pmac/pmac_board.h"
#include "sim/pmac_control.h"
#include "sim/stand_in.h"

namespace {

// A single non-recursive lock guards the boards, the response table and the signaller. Each entry
// holds it only around its own state work, between stand_in.enter and leave.
std::mutex lock;
pmac_sim_t sim;
// The host callback fire_interrupt uses to signal a board's hooked event; null until
// set_signaller.
sim_pmac_signaller_t signaller = nullptr;

// Handed to stand_in below as its setting function; returns pmac_sim_t::set's status code.
std::int32_t set_item(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> hold(lock);
    return sim.set(key, value);
}

void reset_boards()
{
    std::lock_guard<std::mutex> hold(lock);
    // Drops every board, open state, queued character and scripted response, together with the
    // signaller.
    sim = pmac_sim_t{};
    signaller = nullptr;
}

sim_stand_in stand_in("PComm32.dll", set_item, reset_boards);

// A board that the library opened.
pmac_sim_board_t* open_board(std::int32_t board)
{
    auto it = sim.boards.find(board);
    return it != sim.boards.end() && it->second.open ? &it->second : nullptr;
}

// Answers fallback under any fault, on a board that is not open, or for a missing variable;
// otherwise it converts the stored value to T. The read goes through the board's read, so each
// call also moves that board's poll countdowns on.
template <class T>
T get_variable(const char* entry, std::int32_t board, char letter, std::uint16_t number, T fallback)
{
    sim_call_t call = stand_in.enter(entry, sim_args(board, std::string(1, letter), number, fallback));
    T result = fallback;
    {
        std::lock_guard<std::mutex> hold(lock);
        pmac_value_t v;
        pmac_sim_board_t* b = open_board(board);
        if (call.fault.kind == SIM_FAULT_NONE && b != nullptr && b->read(letter, number, &v)) {
            if constexpr (std::is_same_v<T, double>)
                result = v.as_double();
            else
                result = v.as_long();
        }
    }
    return stand_in.leave(call, result);
}

// Stores the value in both long and double form, flagged with the type the caller passed, and
// answers 1. Example: PmacSetVariableDouble with 2.7 stores l 2 and d 2.7. Under a fault or on a
// board that is not open, nothing is written and it answers 0.
template <class T>
int set_variable(const char* entry, std::int32_t board, char letter, std::uint16_t number, T value)
{
    sim_call_t call = stand_in.enter(entry, sim_args(board, std::string(1, letter), number, value));
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        pmac_sim_board_t* b = open_board(board);
        if (call.fault.kind == SIM_FAULT_NONE && b != nullptr) {
            pmac_value_t v;
            v.is_double = std::is_same_v<T, double>;
            v.l = static_cast<long>(value);
            v.d = static_cast<double>(value);
            b->write(letter, number, v);
            result = 1;
        }
    }
    return stand_in.leave(call, result);
}

// An entry that answers 1 when act succeeds; 0 under any fault.
template <class Act> int board_call(const char* entry, const std::string& arguments, Act act)
{
    sim_call_t call = stand_in.enter(entry, arguments);
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (call.fault.kind == SIM_FAULT_NONE)
            result = act() ? 1 : 0;
    }
    return stand_in.leave(call, result);
}

// The entries the system binds but never calls.
int unused_entry(const char* entry, std::int32_t board)
{
    return board_call(entry, sim_args(board), [] { return false; });
}

} // namespace

SIM_EXPORT long PmacGetVariableLong(std::int32_t board, char letter, std::uint16_t number, long fallback)
{
    return get_variable("PmacGetVariableLong", board, letter, number, fallback);
}

SIM_EXPORT double PmacGetVariableDouble(std::int32_t board, char letter, std::uint16_t number,
                                        double fallback)
{
    return get_variable("PmacGetVariableDouble", board, letter, number, fallback);
}

SIM_EXPORT int PmacSetVariableLong(std::int32_t board, char letter, std::uint16_t number, long value)
{
    return set_variable("PmacSetVariableLong", board, letter, number, value);
}

SIM_EXPORT int PmacSetVariableDouble(std::int32_t board, char letter, std::uint16_t number, double value)
{
    return set_variable("PmacSetVariableDouble", board, letter, number, value);
}

SIM_EXPORT int PmacGetResponseA(std::int32_t board, char* reply, std::uint32_t size, const char* command)
{
    sim_call_t call = stand_in.enter("PmacGetResponseA", sim_args(board, size, command));
    std::string text;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The reply is the scripted response for exactly this command text. A null or unknown
        // command, or a board that is not open, gives an empty reply.
        auto it = command == nullptr ? sim.responses.end() : sim.responses.find(command);
        if (open_board(board) != nullptr && it != sim.responses.end())
            text = it->second;
    }
    // A short-reply fault whose length is below the text length cuts the text to that length; any
    // other fault, or a length not below it, empties it. Example: text "ok 123" with length 2
    // gives "ok".
    if (call.fault.kind == SIM_FAULT_SHORT_REPLY && call.fault.value >= 0 &&
        static_cast<std::uint64_t>(call.fault.value) < text.size())
        text.resize(static_cast<std::size_t>(call.fault.value));
    else if (call.fault.kind != SIM_FAULT_NONE)
        text.clear();
    int n = 0;
    // Copies at most size-1 characters and always terminates. Answers the count copied, or 0 when
    // reply is null or size is 0.
    if (reply != nullptr && size > 0) {
        std::size_t fit = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(reply, text.data(), fit);
        reply[fit] = '\0';
        n = static_cast<int>(fit);
    }
    return stand_in.leave(call, n);
}

SIM_EXPORT int OpenPmacDevice(std::int32_t board)
{
    return board_call("OpenPmacDevice", sim_args(board), [&] {
        // sim.board is used here because open_board would refuse a board that is not open yet.
        sim.board(board).open = true;
        return true;
    });
}

SIM_EXPORT int ClosePmacDevice(std::int32_t board)
{
    return board_call("ClosePmacDevice", sim_args(board), [&] {
        pmac_sim_board_t* b = open_board(board);
        if (b == nullptr)
            return false;
        b->open = false;
        // Closing also unhooks the interrupt event, so it must be hooked again after a reopen.
        b->event = 0;
        return true;
    });
}

SIM_EXPORT int PmacGetLineA(std::int32_t board, char* line, std::uint32_t size)
{
    return board_call("PmacGetLineA", sim_args(board, size), [&] {
        pmac_sim_board_t* b = open_board(board);
        // The line is made empty before the queue is checked, so a failed call still leaves an
        // ended string. Size 1 has no room for a character and answers 0 without taking one.
        if (line == nullptr || size == 0)
            return false;
        line[0] = '\0';
        if (b == nullptr || b->chars.empty() || size < 2)
            return false;
        line[0] = b->chars.front();
        line[1] = '\0';
        b->chars.pop_front();
        return true;
    });
}

SIM_EXPORT int PmacReadReady(std::int32_t board)
{
    // Goes through enter_repeated rather than enter; answers 1 while the open board has characters
    // queued.
    sim_repeated_call_t call = stand_in.enter_repeated("PmacReadReady", static_cast<std::uint32_t>(board));
    int ready = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        pmac_sim_board_t* b = open_board(board);
        ready = call.fault.kind == SIM_FAULT_NONE && b != nullptr && !b->chars.empty() ? 1 : 0;
    }
    return stand_in.leave_repeated(call, ready);
}

SIM_EXPORT int PmacINTRFireEventInit(std::int32_t board, pf_event_t event, std::uint32_t mask)
{
    return board_call("PmacINTRFireEventInit", sim_args(board, mask), [&] {
        pmac_sim_board_t* b = open_board(board);
        if (b == nullptr || event == 0)
            return false;
        b->event = event;
        return true;
    });
}

SIM_EXPORT int PmacINTRFuncCallInit(std::int32_t board, mc_pmac_intr_callback_t, std::uint32_t)
{
    return unused_entry("PmacINTRFuncCallInit", board);
}

SIM_EXPORT int PmacINTRTerminate(std::int32_t board)
{
    return board_call("PmacINTRTerminate", sim_args(board), [&] {
        pmac_sim_board_t* b = open_board(board);
        if (b != nullptr)
            b->event = 0;
        // Answers 1 for any open board, whether or not an event was hooked.
        return b != nullptr;
    });
}

SIM_EXPORT int PmacFlush(std::int32_t board)
{
    // Leaves the queued characters in place; it only reports whether the board is open.
    return board_call("PmacFlush", sim_args(board), [&] { return open_board(board) != nullptr; });
}

SIM_EXPORT int PmacDownloadA(std::int32_t board, const char*, int, int, int, int)
{
    return unused_entry("PmacDownloadA", board);
}

SIM_EXPORT int PmacAbortDownload(std::int32_t board) { return unused_entry("PmacAbortDownload", board); }

SIM_EXPORT int PmacSetMaxDownloadErrors(std::int32_t board, std::uint32_t)
{
    return unused_entry("PmacSetMaxDownloadErrors", board);
}

SIM_EXPORT int PmacConfigure(std::int32_t board, void*) { return unused_entry("PmacConfigure", board); }

// Each listed entry must have exactly the function type the contract header declares, so a
// signature that drifts fails to compile.
#define PMAC_SAME_TYPE(name, result, parameters)                                                             \
    static_assert(std::is_same_v<decltype(&name), mc_pmac_##name##_fn>, #name);
MC_PMAC_ENTRY_LIST(PMAC_SAME_TYPE)
#undef PMAC_SAME_TYPE

namespace {

std::int32_t push_chars(std::int32_t board, const char* chars, std::uint64_t count)
{
    // A null pointer with count 0 counts as an empty push. The board is created if needed but not
    // opened.
    if (chars == nullptr && count != 0)
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock);
    sim.board(board).chars.insert(sim.board(board).chars.end(), chars, chars + count);
    return SIM_CONTROL_OK;
}

std::uint64_t chars_pending(std::int32_t board)
{
    std::lock_guard<std::mutex> hold(lock);
    auto it = sim.boards.find(board);
    // Looks the board up without creating it; an unknown board has 0.
    return it == sim.boards.end() ? 0 : it->second.chars.size();
}

std::int32_t set_response(const char* command, const char* reply, std::uint64_t count)
{
    if (command == nullptr || (reply == nullptr && count != 0))
        return SIM_CONTROL_BAD_VALUE;
    std::lock_guard<std::mutex> hold(lock);
    // Keeps count bytes, so a reply may hold zero bytes inside it; a later call for the same
    // command replaces the reply.
    sim.responses[command] = std::string(reply == nullptr ? "" : reply, static_cast<std::size_t>(count));
    return SIM_CONTROL_OK;
}

std::int32_t set_signaller(sim_pmac_signaller_t s)
{
    std::lock_guard<std::mutex> hold(lock);
    signaller = s;
    return SIM_CONTROL_OK;
}

std::int32_t fire_interrupt(std::int32_t board)
{
    // The event and the signaller are copied under the lock, and the signaller is called after the
    // lock is released, so a signaller that calls back into these entries does not find it held.
    // Unknown means no open board with a hooked event, or no signaller; bad value means the
    // signaller returned 0.
    std::intptr_t event = 0;
    sim_pmac_signaller_t signal = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        pmac_sim_board_t* b = open_board(board);
        event = b == nullptr ? 0 : b->event;
        signal = signaller;
    }
    if (event == 0 || signal == nullptr)
        return SIM_CONTROL_UNKNOWN;
    return signal(event) != 0 ? SIM_CONTROL_OK : SIM_CONTROL_BAD_VALUE;
}

std::intptr_t hooked_event(std::int32_t board)
{
    std::lock_guard<std::mutex> hold(lock);
    pmac_sim_board_t* b = open_board(board);
    return b == nullptr ? 0 : b->event;
}

// Reads the map directly rather than through the board's read, so it moves no countdown on, and it
// also works on closed boards; it answers 1 only when the variable exists.
std::int32_t read_var(std::int32_t board, char letter, std::uint16_t number, double* value)
{
    std::lock_guard<std::mutex> hold(lock);
    auto it = sim.boards.find(board);
    if (it == sim.boards.end())
        return 0;
    auto v = it->second.vars.find({letter, number});
    if (v == it->second.vars.end())
        return 0;
    if (value != nullptr)
        *value = v->second.as_double();
    return 1;
}

std::int32_t board_open(std::int32_t board)
{
    std::lock_guard<std::mutex> hold(lock);
    return open_board(board) != nullptr ? 1 : 0;
}

} // namespace

SIM_EXPORT const sim_pmac_control_t* sim_pmac_control(void)
{
    // Built once; its first field holds the table's own size.
    static const sim_pmac_control_t control = {
        sizeof(sim_pmac_control_t),
        push_chars,
        chars_pending,
        set_response,
        set_signaller,
        fire_interrupt,
        hooked_event,
        read_var,
        board_open,
    };
    return &control;
}

SIM_STAND_IN_EXPORTS(stand_in)
