// The PMAC driver's pendant display and controller events.
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/hooks.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_access.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/drivers/pmac_vars.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"
#include "platform/state_reset.h"

namespace {

// Columns of one pendant line. The second line starts at column 40, so the display holds two lines
// of 40.
constexpr int LINE = MC_PMAC_DISPLAY_COLS / 2;
// The interrupt variable ids used below: the event code, the function key number and the
// characters-waiting flag.
constexpr int INTR_EVENT = 2;
constexpr int INTR_FKEY = 3;
constexpr int INTR_CHARS_WAITING = 8;
// The feature number that mc_feature_supported checks to choose between reading the board's event
// characters and polling the event variable.
constexpr int FEATURE_EVENT_CHARS = 5;
// When position reports were turned on less than 3 s ago, mc_get_event_pmac still passes on a
// position report event but does not read the positions.
constexpr double PMAC_REPORTS_SETTLE_S = 3.0;
constexpr double REPEAT_WINDOW_S = 0.5;

// The event codes. The board's characters 1, 3, 4 and 5 and the event variable use these same
// numbers.
enum { PMAC_EV_POS_REPORT = 1, PMAC_EV_FKEY = 2, PMAC_EV_RESET = 3, PMAC_EV_OTHER = 4, PMAC_EV_ESTOP = 5 };
// The function key character from firmware 2 on. Before firmware 2 the board sends 2 instead.
constexpr char CHAR_FKEY_NEW = 14;

// The filter of repeated event codes for firmware without event characters.
struct repeat_filter_t {
    // Stays false until read_event_var first runs. That first call starts the window at that
    // moment, with last set to 0.
    bool started = false;
    // The last code passed on, and the time it was passed on. Both change only when a code is
    // passed on, so the window always counts from the last reported code, not from the last read.
    int last = 0;
    double at = 0;
};
repeat_filter_t repeat_filter;

// Clears the filter through the state registration below, so the next read_event_var starts a
// fresh window.
void reset_filter() { repeat_filter = {}; }

// Registers the reset at static initialisation. The flag itself is never read.
const bool event_filter_registered = pf_state_register("PMAC event filter", reset_filter, PF_STATE_SETTINGS);

// Places text[0..length) from column at, never beyond the line's end.
void place(char* out, int at, int end, const char* text, int length)
{
    // Characters that would land at or past end are dropped, so a line never runs beyond the given
    // column.
    for (int i = 0; i < length && at + i < end; ++i)
        out[at + i] = text[i];
}

// Only a space counts as a blank. Tabs and other control characters are not split points;
// make_quotable turns them into blanks later.
bool is_blank(char c) { return c == ' '; }

// The split of one long line: at the first blank from the middle, else the
// last blank before it; -1 for none.
int split_point(const char* text, int length)
{
    // For example, with 50 characters the search runs from index 25 to 49 first. Only when none of
    // those is a blank does it run from 24 down to 0.
    for (int i = length / 2; i < length; ++i)
        if (is_blank(text[i]))
            return i;
    for (int i = length / 2 - 1; i >= 0; --i)
        if (is_blank(text[i]))
            return i;
    return -1;
}

// Writes text into 80 columns that already hold blanks. The first newline splits the text into two
// lines as they stand. A longer text without a newline is trimmed of outer blanks and, when still
// over 40, split at split_point. Each line is then centred in its 40 columns.
void lay_out(char* out, const char* text, int length)
{
    const char* line1 = text;
    int len1 = length;
    const char* line2 = nullptr;
    int len2 = 0;
    if (const void* lf = std::memchr(text, '\n', static_cast<std::size_t>(length))) {
        len1 = static_cast<int>(static_cast<const char*>(lf) - text);
        line2 = line1 + len1 + 1;
        len2 = length - len1 - 1;
    } else if (length > LINE) {
        while (len1 > 0 && is_blank(line1[0])) {
            ++line1;
            --len1;
        }
        while (len1 > 0 && is_blank(line1[len1 - 1]))
            --len1;
        // A trimmed text of 40 or fewer stays on one line. When there is no blank, at is -1 and
        // the whole text stays line one, running on through column 79.
        int at = len1 > LINE ? split_point(line1, len1) : -1;
        if (at >= 0) {
            line2 = line1 + at + 1;
            len2 = len1 - at - 1;
            len1 = at;
        }
    }
    // For example, len1 10 starts at column (40 - 10) / 2 = 15. A line longer than 40 gives a
    // negative column, which is clamped to 0.
    int col1 = (LINE - len1) / 2;
    place(out, col1 < 0 ? 0 : col1, MC_PMAC_DISPLAY_COLS, line1, len1);
    if (line2 != nullptr) {
        // Line two is cut to 40 characters so it stays within columns 40 to 79. For example, len2
        // 20 starts at 40 + 10 = 50.
        if (len2 > LINE)
            len2 = LINE;
        place(out, LINE + (LINE - len2) / 2, MC_PMAC_DISPLAY_COLS, line2, len2);
    }
}

// Nothing in the quoted text may end the quote or act as a control code.
void make_quotable(char* text)
{
    // Works in place. Bytes below 0x20, DEL and the double quote each become one blank, so the
    // length does not change.
    for (char* c = text; *c != '\0'; ++c) {
        unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F || *c == '"')
            *c = ' ';
    }
}

// Reads up to 1024 waiting characters and decodes them into the event, which also sets m->state
// for 3 and 5. It then clears the characters-waiting flag.
err_code_t read_event_chars(mc_info_t* m, int* event)
{
    std::int32_t board = 0;
    if (err_code_t err = mc_pmac_get_device(m, &board))
        return err;
    char chars[MC_PMAC_LINE_MAX + 1];
    std::size_t n = mc_pmac_read_lines(board, chars, MC_PMAC_LINE_MAX);
    *event = mc_pmac_decode_event_chars(chars, n, m->fw_major, &m->state);
    // A non-zero result from the map for this firmware means there is no flag to clear. The
    // decoded event still stands and 0 is returned.
    if (mc_pmac_interrupt_var_map(INTR_CHARS_WAITING, nullptr, nullptr, nullptr, m->fw_major, m->fw_minor) !=
        0)
        return 0;
    return mc_pmac_put_interrupt_var_long(m, INTR_CHARS_WAITING, 0);
}

// Used with firmware that has no event characters: polls the event variable and drops a code that
// repeats too soon.
err_code_t read_event_var(mc_info_t* m, int* event)
{
    double now = u_time_seconds();
    if (!repeat_filter.started)
        repeat_filter = {true, 0, now};
    long code = 0;
    if (err_code_t err = mc_pmac_get_interrupt_var_long(m, INTR_EVENT, &code))
        return err;
    // Any code outside 1 to 5 reads as 0.
    if (code < PMAC_EV_POS_REPORT || code > PMAC_EV_ESTOP)
        code = 0;
    // The state is set before the repeat check, so a dropped repeat of 3 or 5 still sets m->state.
    if (code == PMAC_EV_ESTOP)
        m->state = MC_STATE_ESTOP;
    else if (code == PMAC_EV_RESET)
        m->state = MC_STATE_RESET;
    // For example, a 5 at 10.0 s is passed on and a 5 at 10.3 s is dropped, with *event left at 0.
    // A 5 at 10.6 s is passed on, because 0.6 s have gone by since the last one passed on.
    if (code == repeat_filter.last && now - repeat_filter.at < REPEAT_WINDOW_S)
        return 0;
    repeat_filter.last = static_cast<int>(code);
    repeat_filter.at = now;
    *event = static_cast<int>(code);
    return 0;
}

// Fills pos_rep of each axis from its motor's position variable. FLT_MAX means no position.
err_code_t read_reported_positions(mc_info_t* m)
{
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
        mc_axis_t& x = m->axis[a];
        // pos_rep is reset before the read, so an axis without a motor, or with unknown counts,
        // keeps FLT_MAX. When a read fails, the axes after it keep their previous values.
        x.pos_rep = FLT_MAX;
        if (x.motor_num == 0)
            continue;
        double value = MC_PMAC_NO_POSITION;
        if (err_code_t err = mc_pmac_get_motor_var_double(m, MC_PMAC_MOTOR_POSITION, x.motor_num, &value))
            return err;
        std::int32_t counts = mc_pmac_counts_of(value);
        if (counts != MC_COUNTS_UNKNOWN)
            x.pos_rep = mc_counts_to_units(m, a, counts);
    }
    return 0;
}

} // namespace

// Scans every character, and each one with a meaning overwrites the event. For example, 1, 5, 1
// gives event 1 but leaves the state at MC_STATE_ESTOP. state is written without a null check.
int mc_pmac_decode_event_chars(const char* chars, std::size_t count, std::uint16_t fw_major,
                               std::int32_t* state)
{
    int event = 0;
    for (std::size_t i = 0; i < count; ++i) {
        switch (chars[i]) {
        case PMAC_EV_POS_REPORT:
        case PMAC_EV_OTHER:
            event = chars[i];
            break;
        case PMAC_EV_FKEY:
            if (fw_major < 2)
                event = PMAC_EV_FKEY;
            break;
        case CHAR_FKEY_NEW:
            if (fw_major >= 2)
                event = PMAC_EV_FKEY;
            break;
        case PMAC_EV_RESET:
            *state = MC_STATE_RESET;
            event = PMAC_EV_RESET;
            break;
        case PMAC_EV_ESTOP:
            *state = MC_STATE_ESTOP;
            event = PMAC_EV_ESTOP;
            break;
        default:
            break;
        }
    }
    return event;
}

char* mc_pmac_format_display(const char* text)
{
    // The result is always 81 bytes: 80 blanks and a NUL. A null text gives a blank display.
    char* out = static_cast<char*>(gl_MallocHook(MC_PMAC_DISPLAY_COLS + 1));
    if (out == nullptr)
        return nullptr;
    std::memset(out, ' ', MC_PMAC_DISPLAY_COLS);
    out[MC_PMAC_DISPLAY_COLS] = '\0';
    if (text == nullptr)
        return out;
    std::size_t length = std::strlen(text);
    // A text of exactly 80 characters is copied as it stands, keeping its own layout. BLANK_TEXT
    // and HOST_CONTROL_TEXT rely on this.
    if (length == MC_PMAC_DISPLAY_COLS)
        std::memcpy(out, text, MC_PMAC_DISPLAY_COLS);
    else
        lay_out(out, text,
                length > 2 * MC_PMAC_DISPLAY_COLS + 1 ? 2 * MC_PMAC_DISPLAY_COLS + 1
                                                      : static_cast<int>(length));
    return out;
}

err_code_t mc_fkey_label_pmac(mc_info_t* m, const char* text)
{
    const char* fn = "mc_fkey_label_pmac";
    if (err_code_t err = mc_pmac_fail(fn, mc_check_ready(m)))
        return err;
    std::int32_t board = 0;
    if (err_code_t err = mc_pmac_fail(fn, mc_pmac_get_device(m, &board)))
        return err;
    std::uint16_t controller = 0;
    if (err_code_t err = mc_get_error_pmac(m, MC_CONTROLLER, &controller))
        return mc_pmac_fail(fn, err);
    // While the kill switch error stands, no label is sent and the call still succeeds.
    if (controller == MC_PMAC_KILL_SWITCH_ERROR)
        return 0;
    char* shown = mc_pmac_format_display(text);
    if (shown == nullptr)
        return mc_pmac_fail(fn, ERR_NO_MEM);
    make_quotable(shown);
    // 96 bytes hold "DISPLAY \"" (9 bytes), the 80 columns, the closing quote and the NUL, 91
    // bytes in all.
    char command[MC_PMAC_DISPLAY_COLS + 16];
    std::snprintf(command, sizeof command, "DISPLAY \"%s\"", shown);
    // snprintf has already copied the text, so the allocation can be freed before sending.
    gl_FreeHook(shown);
    return mc_pmac_fail(fn, mc_pmac_send_cmd(board, command, nullptr, &m->state));
}

err_code_t mc_pmac_read_event(mc_info_t* m, int* event)
{
    *event = 0;
    if (mc_feature_supported(FEATURE_EVENT_CHARS, m, 0))
        return read_event_chars(m, event);
    return read_event_var(m, event);
}

err_code_t mc_get_event_pmac(mc_info_t* m, int* event, int* argument)
{
    *event = 0;
    *argument = 0;
    // Measured before the event is read, so the time spent reading does not count toward the 3 s.
    bool recent = u_time_seconds() - mc_pos_report_on_time() < PMAC_REPORTS_SETTLE_S;
    if (err_code_t err = mc_pmac_read_event(m, event))
        return err;
    // A position report inside the settle window is returned as event 1 with pos_rep left
    // untouched.
    if (*event == PMAC_EV_POS_REPORT && !recent)
        return read_reported_positions(m);
    if (*event != PMAC_EV_FKEY)
        return 0;
    long key = 0;
    if (err_code_t err = mc_pmac_get_interrupt_var_long(m, INTR_FKEY, &key))
        return err;
    *argument = static_cast<int>(key);
    // *argument receives the key number even when it is out of range. Only keys 1 to 6 count as a
    // successful read.
    return key >= 1 && key <= 6 ? 0 : ERR_MC_RECV_FAILED;
}

// Reads one event and discards it. With event characters this consumes up to 1024 waiting
// characters at once and clears the waiting flag.
err_code_t mc_flush_events_pmac(mc_info_t* m)
{
    int event = 0;
    return mc_pmac_read_event(m, &event);
}
