/*
 * Keeps a table of PMAC boards with an open count and firmware version each, and routes variable
 * reads, writes and commands through mc_pmac_entry_points. The first open of a board loads the
 * library if needed, opens the board, reads its firmware and applies its automatic clamp and focus
 * defaults. The last close applies them again and closes the board; once no board remains, it
 * unloads the library. Before each library call, pending characters are drained so reset and
 * emergency-stop characters reach the caller's state word.
 */
#include "motion/drivers/pmac_comm.h"

#include <cstring>
#include <string_view>

#include "base/hooks.h"
#include "motion/drivers/pmac_library.h"
#include "motion/drivers/pmac_vars.h"
#include "motion/mc_info.h"
#include "platform/process.h"
#include "platform/state_reset.h"
#include "platform/text_case.h"

mc_pmac_device_t mc_pmac_devices[MC_PMAC_MAX_BOARDS];

namespace {

constexpr mc_pmac_device_t FREE_ENTRY = {-1, 0, 0, 0};

void reset_devices()
{
    for (mc_pmac_device_t& d : mc_pmac_devices)
        d = FREE_ENTRY;
}

// The reset runs once during static initialization so the table starts free, and is registered so
// that a settings reset frees every entry again.
[[maybe_unused]] const bool devices_registered =
    (reset_devices(), pf_state_register("PMAC boards", reset_devices, PF_STATE_SETTINGS));

struct pmac_var_t {
    char letter = 0;
    std::uint16_t number = MC_PMAC_NO_VAR;
};

pmac_var_t general_var(int id, const mc_pmac_device_t& d)
{
    pmac_var_t v;
    mc_pmac_general_var_map(id, &v.letter, &v.number, nullptr, d.fw_major, d.fw_minor);
    return v;
}

bool from_fw(const mc_pmac_device_t& d, std::uint16_t major, std::uint16_t minor)
{
    // Tests for a version at or above major.minor: with 3.0 as the bound, 3.0 and 4.0 pass and 2.9
    // fails.
    return d.fw_major > major || (d.fw_major == major && d.fw_minor >= minor);
}

long get_long(std::int32_t board, pmac_var_t v, long fallback, std::int32_t* state)
{
    // The returned error is ignored, so a read without the library yields the fallback.
    long value = fallback;
    mc_pmac_get_var_long(board, v.letter, v.number, fallback, state, &value);
    return value;
}

// From firmware 3.0 the board keeps defaults for automatic clamp and focus
// (M1008 bits 0 and 1), which the host puts into effect.
void apply_auto_defaults(std::int32_t board, const mc_pmac_device_t& d, std::int32_t* state)
{
    if (!from_fw(d, 3, 0))
        return;
    pmac_var_t defaults;
    mc_pmac_config_var_map(MC_PMAC_CFG_AUTO_DEFAULTS, &defaults.letter, &defaults.number, nullptr, d.fw_major,
                           d.fw_minor);
    // Bit 0 goes to the clamp variable and bit 1 to focus: bits = 2 writes clamp 0 and focus 1. A
    // read without the library falls back to 0 for both.
    long bits = get_long(board, defaults, 0, state);
    pmac_var_t clamp = general_var(MC_PMAC_GEN_AUTO_CLAMP, d);
    pmac_var_t focus = general_var(MC_PMAC_GEN_AUTO_FOCUS, d);
    mc_pmac_set_var_long(board, clamp.letter, clamp.number, bits & 1, state);
    mc_pmac_set_var_long(board, focus.letter, focus.number, (bits >> 1) & 1, state);
}

bool all_free()
{
    for (const mc_pmac_device_t& d : mc_pmac_devices)
        if (d.board != -1)
            return false;
    return true;
}

// The wrappers: drain, then the one library call; the fallback without the library.
template <class T>
err_code_t get_var(T (*read)(std::int32_t, char, std::uint16_t, T), std::int32_t board, char letter,
                   std::uint16_t number, T fallback, std::int32_t* state, T* value)
{
    T result = fallback;
    err_code_t err = ERR_MC_NOT_AVAIL;
    // Draining first folds reset and emergency-stop characters already waiting into state before
    // the read. Without the library the read is skipped, but value still receives the fallback
    // along with ERR_MC_NOT_AVAIL.
    if (mc_pmac_library_loaded()) {
        mc_pmac_drain_state(board, state);
        result = read(board, letter, number, fallback);
        err = 0;
    }
    if (value != nullptr)
        *value = result;
    return err;
}

template <class T>
err_code_t set_var(int (*write)(std::int32_t, char, std::uint16_t, T), std::int32_t board, char letter,
                   std::uint16_t number, T value, std::int32_t* state)
{
    if (!mc_pmac_library_loaded())
        return ERR_MC_NOT_AVAIL;
    mc_pmac_drain_state(board, state);
    write(board, letter, number, value);
    return 0;
}

} // namespace

// Accepts an optional case-insensitive "pmac" prefix, whitespace and a sign, then digits; anything
// after the digits is ignored. "PMAC 3" and "pmac3" give 3, "pmac" gives 0 and "-0" is accepted.
// "-2" and values above INT32_MAX are refused, and board is written only on success.
bool mc_pmac_parse_device(const char* text, std::int32_t* board)
{
    if (text == nullptr || board == nullptr)
        return false;
    const char* p = text;
    if (pf_equal_nocase(std::string_view(p).substr(0, 4), "pmac"))
        p += 4;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    std::int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX)
            return false;
    }
    if (negative && n != 0)
        return false;
    *board = static_cast<std::int32_t>(n);
    return true;
}

void mc_pmac_note_chars(const char* chars, std::size_t count, std::int32_t* state)
{
    if (chars == nullptr || state == nullptr)
        return;
    // Every character is scanned, so the last reset or emergency-stop character in the batch
    // decides the state; other characters leave it unchanged.
    for (std::size_t i = 0; i < count; ++i) {
        if (chars[i] == MC_PMAC_CHAR_RESET)
            *state = MC_STATE_RESET;
        else if (chars[i] == MC_PMAC_CHAR_ESTOP)
            *state = MC_STATE_ESTOP;
    }
}

mc_pmac_device_t* mc_pmac_find_device(std::int32_t board)
{
    if (board < 0)
        return nullptr;
    for (mc_pmac_device_t& d : mc_pmac_devices)
        if (d.board == board)
            return &d;
    return nullptr;
}

err_code_t mc_pmac_open_device(std::int32_t board, std::int32_t* state)
{
    mc_pmac_device_t* d = mc_pmac_find_device(board);
    if (d == nullptr) {
        // A board not yet in the table takes the first free entry. Its board field stays -1 until
        // the open succeeds, so a failed first open leaves the entry free.
        for (mc_pmac_device_t& free_entry : mc_pmac_devices) {
            if (free_entry.board == -1) {
                d = &free_entry;
                d->open_count = 0;
                break;
            }
        }
    }
    if (d == nullptr)
        return ERR_PMAC_TOO_MANY_PMAC_BOARDS;
    if (!mc_pmac_library_loaded()) {
        if (err_code_t err = mc_pmac_load_library())
            return err;
    }
    if (d->open_count == 0) {
        if (mc_pmac_entry_points.OpenPmacDevice(board) == 0) {
            gl_PrintHook("Failed to open PMAC Device %d\n", board);
            return ERR_PMAC_OPEN_DEVICE;
        }
        // The variable numbers of these three do not depend on the firmware.
        mc_pmac_device_t unknown = FREE_ENTRY;
        pmac_var_t i64 = general_var(MC_PMAC_GEN_I64, unknown);
        mc_pmac_set_var_long(board, i64.letter, i64.number, 0, state);
        d->fw_major =
            static_cast<std::uint16_t>(get_long(board, general_var(MC_PMAC_GEN_FW_MAJOR, unknown), 0, state));
        d->fw_minor =
            static_cast<std::uint16_t>(get_long(board, general_var(MC_PMAC_GEN_FW_MINOR, unknown), 0, state));
        apply_auto_defaults(board, *d, state);
    }
    ++d->open_count;
    d->board = board;
    return 0;
}

err_code_t mc_pmac_close_device(std::int32_t board)
{
    if (!mc_pmac_library_loaded())
        return 0;
    mc_pmac_device_t* d = mc_pmac_find_device(board);
    if (d == nullptr)
        return ERR_PMAC_DEVICE_NOT_OPENED;
    // The last close writes the automatic defaults again using a scratch state word, stops
    // interrupt events and closes the board. If closing fails, the entry stays in the table with a
    // count of 1.
    if (d->open_count == 1) {
        std::int32_t scratch = 0;
        apply_auto_defaults(board, *d, &scratch);
        mc_pmac_entry_points.PmacINTRTerminate(board);
        if (mc_pmac_entry_points.ClosePmacDevice(board) == 0) {
            gl_PrintHook("Failed to close PMAC Device %d\n", board);
            return ERR_PMAC_CLOSE_DEVICE;
        }
        d->board = -1;
    }
    --d->open_count;
    // ERR_PMAC_DEVICE_STILL_OPEN is returned while any board remains in the table, even after a
    // successful close, and this board stays in while its count is above one. The library is
    // unloaded only when every entry is free.
    if (!all_free())
        return ERR_PMAC_DEVICE_STILL_OPEN;
    mc_pmac_unload_library();
    return 0;
}

std::size_t mc_pmac_read_lines(std::int32_t board, char* buffer, std::size_t max)
{
    if (buffer == nullptr)
        return 0;
    std::size_t n = 0;
    buffer[0] = '\0';
    if (!mc_pmac_library_loaded())
        return 0;
    // Each PmacGetLineA call uses a two-byte buffer, so it hands back at most one character.
    // Reading stops at max characters or at an empty result, and buffer must hold max + 1 bytes
    // for the terminator.
    while (n < max && mc_pmac_entry_points.PmacReadReady(board) != 0) {
        char line[2] = {0, 0};
        mc_pmac_entry_points.PmacGetLineA(board, line, sizeof line);
        if (line[0] != '\0')
            buffer[n++] = line[0];
        else
            break;
    }
    buffer[n] = '\0';
    if (n == 0)
        return 0;
    // Once characters have been read, the board's characters-waiting interrupt variable is
    // cleared, if the board is in the table and its firmware maps that variable.
    if (const mc_pmac_device_t* d = mc_pmac_find_device(board)) {
        pmac_var_t flag;
        if (mc_pmac_interrupt_var_map(MC_PMAC_INTR_CHARS_WAITING, &flag.letter, &flag.number, nullptr,
                                      d->fw_major, d->fw_minor) == 0)
            mc_pmac_entry_points.PmacSetVariableLong(board, flag.letter, flag.number, 0);
    }
    return n;
}

void mc_pmac_drain_state(std::int32_t board, std::int32_t* state)
{
    char buffer[MC_PMAC_LINE_MAX + 1];
    // Reads batches of up to MC_PMAC_LINE_MAX until nothing waits or at least MC_PMAC_DRAIN_MAX
    // characters have been drained, so a board that keeps sending cannot hold the caller
    // indefinitely.
    for (std::size_t drained = 0; drained < MC_PMAC_DRAIN_MAX;) {
        std::size_t n = mc_pmac_read_lines(board, buffer, MC_PMAC_LINE_MAX);
        if (n == 0)
            return;
        mc_pmac_note_chars(buffer, n, state);
        drained += n;
    }
}

err_code_t mc_pmac_get_var_long(std::int32_t board, char letter, std::uint16_t number, long fallback,
                                std::int32_t* state, long* value)
{
    return get_var(mc_pmac_entry_points.PmacGetVariableLong, board, letter, number, fallback, state, value);
}

err_code_t mc_pmac_get_var_double(std::int32_t board, char letter, std::uint16_t number, double fallback,
                                  std::int32_t* state, double* value)
{
    return get_var(mc_pmac_entry_points.PmacGetVariableDouble, board, letter, number, fallback, state, value);
}

err_code_t mc_pmac_set_var_long(std::int32_t board, char letter, std::uint16_t number, long value,
                                std::int32_t* state)
{
    return set_var(mc_pmac_entry_points.PmacSetVariableLong, board, letter, number, value, state);
}

err_code_t mc_pmac_set_var_double(std::int32_t board, char letter, std::uint16_t number, double value,
                                  std::int32_t* state)
{
    return set_var(mc_pmac_entry_points.PmacSetVariableDouble, board, letter, number, value, state);
}

err_code_t mc_pmac_send_cmd(std::int32_t board, const char* command, char** reply, std::int32_t* state)
{
    if (reply != nullptr)
        *reply = nullptr;
    if (!mc_pmac_library_loaded())
        return ERR_MC_NOT_AVAIL;
    if (command == nullptr)
        return ERR_INVALID_PARAM;
    mc_pmac_drain_state(board, state);
    char buffer[MC_PMAC_LINE_MAX + 1] = {};
    mc_pmac_entry_points.PmacGetResponseA(board, buffer, MC_PMAC_LINE_MAX, command);
    // The library's text ends within the length it was given.
    buffer[MC_PMAC_LINE_MAX] = '\0';
    // Reset or emergency-stop characters in the reply update state just as the drained ones did.
    std::string_view text(buffer);
    mc_pmac_note_chars(text.data(), text.size(), state);
    if (reply == nullptr)
        return 0;
    // The caller receives the copy allocated through gl_MallocHook. Without a reply pointer, the
    // text is only scanned.
    auto* copy = static_cast<char*>(gl_MallocHook(text.size() + 1));
    if (copy == nullptr)
        return ERR_NO_MEM;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *reply = copy;
    return 0;
}

int mc_pmac_intr_init(std::int32_t board, pf_event_t event)
{
    if (!mc_pmac_library_loaded())
        return 0;
    mc_pmac_entry_points.PmacINTRTerminate(board);
    int before = 0;
    // The priority class is noted before the interrupt init and restored only if both readings
    // succeed and the class changed during the call.
    bool noted = pf_priority_class(&before);
    int hooked = mc_pmac_entry_points.PmacINTRFireEventInit(board, event, MC_PMAC_INTR_MASK);
    int after = 0;
    if (noted && pf_priority_class(&after) && after != before)
        pf_set_priority_class(before);
    return hooked != 0 ? 1 : 0;
}

void mc_pmac_intr_term(std::int32_t board)
{
    if (mc_pmac_library_loaded())
        mc_pmac_entry_points.PmacINTRTerminate(board);
}
