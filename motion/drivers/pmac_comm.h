// Communication with PMAC boards through the PMAC communication library:
// the process-wide table of open boards, the variable and command wrappers
// that first drain the board's unsolicited characters into the controller
// state, and the board's interrupt hooked to an event.
//
// The board sends single characters outside command replies; here only 3
// (needs reset) and 5 (emergency stop) mean something, and they set the
// controller state (MC_STATE_RESET, MC_STATE_ESTOP) wherever they turn up.
// Every other character is dropped. Nothing here sets the state back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "platform/events.h"

struct mc_pmac_device_t {
    // The library's board number; -1 for a free entry.
    std::int32_t board;
    // Opens of this board outstanding.
    std::int32_t open_count;
    // Read from the board when it is first opened.
    std::uint16_t fw_major;
    std::uint16_t fw_minor;
};

inline constexpr int MC_PMAC_MAX_BOARDS = 3;
extern mc_pmac_device_t mc_pmac_devices[MC_PMAC_MAX_BOARDS];

// The controller states that the drained characters set.
inline constexpr std::int32_t MC_PMAC_CHAR_RESET = 3;
inline constexpr std::int32_t MC_PMAC_CHAR_ESTOP = 5;
// The reply and drain buffers of the library calls.
inline constexpr std::size_t MC_PMAC_LINE_MAX = 1024;
// The most characters one drain reads. The board sends a character for an
// event; a board that keeps them coming would otherwise hold every variable
// access and command for as long as it sends. What is left waits for the
// next drain.
inline constexpr std::size_t MC_PMAC_DRAIN_MAX = 4 * MC_PMAC_LINE_MAX;

// The board number of a device text: the number after a leading "pmac" in
// any case, or else the whole text as a number, read as atol reads (no
// digits: 0), so "PMAC1", "pmac1" and "1" all name board 1 and "PMAC"
// board 0. False for a negative number or one beyond the int32 range.
bool mc_pmac_parse_device(const char* text, std::int32_t* board);

// What a run of characters from the board says about the controller: 3
// sets the state to MC_STATE_RESET, 5 to MC_STATE_ESTOP, the last of them
// wins; every other character leaves it.
void mc_pmac_note_chars(const char* chars, std::size_t count, std::int32_t* state);

// The table entry of an open board, or null.
mc_pmac_device_t* mc_pmac_find_device(std::int32_t board);

// Opens the board (loading the library first when it is not loaded); a
// board opened before only counts. The first open sets I64 to 0, reads the
// firmware into the entry and, from firmware 3.0, copies the board's
// automatic clamp and focus defaults into effect. state receives what the
// drained characters say. ERR_PMAC_TOO_MANY_PMAC_BOARDS with three other
// boards open, ERR_PMAC_OPEN_DEVICE when the library cannot open it.
err_code_t mc_pmac_open_device(std::int32_t board, std::int32_t* state);
// Counts one open off; the last closes the board, and the close that
// leaves no board open unloads the library. ERR_PMAC_DEVICE_STILL_OPEN
// when some board stays open (the library stays loaded),
// ERR_PMAC_DEVICE_NOT_OPENED for a board not in the table,
// ERR_PMAC_CLOSE_DEVICE when the library refuses (nothing changes).
err_code_t mc_pmac_close_device(std::int32_t board);

// Fills buffer (max + 1 bytes) with up to max waiting characters, NUL
// ended, and gives their count. A non-empty read clears the board's
// characters-waiting flag where its firmware has one.
std::size_t mc_pmac_read_lines(std::int32_t board, char* buffer, std::size_t max);
// Reads waiting characters until none is left, or MC_PMAC_DRAIN_MAX of
// them; state may be null.
void mc_pmac_drain_state(std::int32_t board, std::int32_t* state);

// The variable wrappers: drain, then one library call. A read gives the
// fallback where the board has no value. ERR_MC_NOT_AVAIL (a read then
// gives the fallback) while the library is not loaded; otherwise 0, also
// when the board ignored a write.
err_code_t mc_pmac_get_var_long(std::int32_t board, char letter, std::uint16_t number, long fallback,
                                std::int32_t* state, long* value);
err_code_t mc_pmac_get_var_double(std::int32_t board, char letter, std::uint16_t number, double fallback,
                                  std::int32_t* state, double* value);
err_code_t mc_pmac_set_var_long(std::int32_t board, char letter, std::uint16_t number, long value,
                                std::int32_t* state);
err_code_t mc_pmac_set_var_double(std::int32_t board, char letter, std::uint16_t number, double value,
                                  std::int32_t* state);

// Sends a command; the reply's characters 3 and 5 set the state too. With
// reply given, *reply receives a copy of the reply from the allocation
// hooks that the caller frees (null when memory ran out: ERR_NO_MEM).
err_code_t mc_pmac_send_cmd(std::int32_t board, const char* command, char** reply, std::int32_t* state);

// Hooks the board's interrupts to the event: 1 when the library took it,
// else 0. The process priority class is kept as it was.
int mc_pmac_intr_init(std::int32_t board, pf_event_t event);
void mc_pmac_intr_term(std::int32_t board);
