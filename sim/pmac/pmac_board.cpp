/*
 * Models one PMAC board as a map of (letter, number) variables plus countdowns that move on as the
 * host polls. A write of the action number while the pending flag is 1 is a request. Depending on
 * toggle_mode the request is taken at once, taken after late_polls toggle reads, answered by a
 * toggle of 0, or ignored. Taking it flips the toggle, arms busy and runs the action. A write of 1
 * to a motor's go variable starts a move that ends after move_polls status reads. pmac_sim_t::set
 * parses the script keys that configure each board.
 */
#include "sim/pmac/pmac_board.h"

#include <charconv>
#include <cstdlib>

#include "sim/stand_in_control.h"

namespace {

constexpr std::uint16_t TOGGLE = 953;
constexpr std::uint16_t BUSY = 31;
constexpr std::uint16_t ACTION_NUMBER = 950;
constexpr std::uint16_t PENDING = 952;
constexpr std::uint16_t ERROR_WORD = 27;
constexpr std::uint16_t HOME_MOTORS = 21;
constexpr std::uint16_t HOME_DONE = 22;
constexpr std::uint16_t HOME_GOOD = 23;
// Motors 1..8 use bits 0..7 of the mask variables, and move_left is indexed by motor number.
constexpr int MOTORS = 8;
// Motor variables P(100m + n).
constexpr int MOTOR_TARGET = 50;
constexpr int MOTOR_MODE = 52;
constexpr int MOTOR_STATUS = 59;
constexpr int MOTOR_GO = 63;
constexpr int MOTOR_POSITION = 67;
constexpr long STATUS_MOVING = 1;
constexpr long STATUS_STOPPED = 2;
constexpr long JOY_ON = 2;
constexpr long JOY_OFF = 0;

// The motor of a motor variable P(100m + n) with n the item given; 0 for none.
int motor_of(char letter, int number, int item)
{
    const int motor = number / 100;
    return letter == 'P' && number % 100 == item && motor >= 1 && motor <= MOTORS ? motor : 0;
}

// The whole text must be a decimal integer; empty text, a leading '+', spaces or trailing
// characters all fail.
bool parse_int(const std::string& text, long* out)
{
    const char* end = text.data() + text.size();
    std::from_chars_result r = std::from_chars(text.data(), end, *out);
    return r.ec == std::errc() && r.ptr == end;
}

bool parse_value(const std::string& text, pmac_value_t* out)
{
    // Text without '.', 'e' or 'E' is taken as an integer, so "5" stays a long while "5.0" becomes
    // a double.
    if (text.find_first_of(".eE") == std::string::npos) {
        out->is_double = false;
        return parse_int(text, &out->l);
    }
    char* end = nullptr;
    out->d = std::strtod(text.c_str(), &end);
    out->is_double = true;
    return !text.empty() && end == text.c_str() + text.size();
}

} // namespace

pmac_sim_board_t::pmac_sim_board_t()
{
    // No move is running on any motor (-1). The toggle starts at 1, so the first request it takes
    // changes it to 2.
    move_left.fill(-1);
    set_long('P', 1, 3);
    set_long('P', 2, 2);
    set_long('P', TOGGLE, 1);
}

long pmac_sim_board_t::get_long(char letter, int number) const
{
    auto it = vars.find({letter, static_cast<std::uint16_t>(number)});
    return it == vars.end() ? 0 : it->second.as_long();
}

void pmac_sim_board_t::set_long(char letter, int number, long value)
{
    vars[{letter, static_cast<std::uint16_t>(number)}] = {false, value, 0};
}

bool pmac_sim_board_t::read(char letter, std::uint16_t number, pmac_value_t* value)
{
    // The countdowns move on before the lookup, so a read sees the change it triggers. Example:
    // with late_polls 2, the third toggle read takes the request and returns the flipped value.
    // The home-done and motor-status countdowns work the same way.
    if (letter == 'P' && number == TOGGLE && late_left >= 0) {
        if (late_left == 0)
            take_request();
        else
            --late_left;
    }
    if (letter == 'P' && number == HOME_DONE && home_left > 0 && --home_left == 0)
        finish_homing();
    if (int m = motor_of(letter, number, MOTOR_STATUS); m != 0 && move_left[m] >= 0) {
        if (move_left[m] == 0)
            end_move(m, true);
        else
            --move_left[m];
    }
    auto it = vars.find({letter, number});
    if (it == vars.end())
        return false;
    *value = it->second;
    // Busy drops only after the value was copied. Example: busy_polls 2 reads 1, 1, then 0.
    if (letter == 'P' && number == BUSY && busy_left > 0 && --busy_left == 0)
        set_long('P', BUSY, 0);
    return true;
}

void pmac_sim_board_t::write(char letter, std::uint16_t number, pmac_value_t value)
{
    // Stored first, so the steps below see the new go or action value. Motors whose status or
    // position was scripted ignore go writes. Go 1 restarts a move even while one is running; any
    // other value ends a running move short of its target.
    vars[{letter, number}] = value;
    if (int m = motor_of(letter, number, MOTOR_GO); m != 0 && (scripted & (1L << (m - 1))) == 0) {
        if (value.as_long() == 1)
            start_move(m);
        else if (move_left[m] >= 0)
            end_move(m, false);
    }
    // Only an action-number write made while pending is 1 is a request, so the pending flag has to
    // be set before the action number.
    if (letter != 'P' || number != ACTION_NUMBER || get_long('P', PENDING) != 1)
        return;
    switch (toggle_mode) {
    case PMAC_TOGGLE_AT_ONCE:
        take_request();
        break;
    case PMAC_TOGGLE_LATE:
        late_left = late_polls;
        break;
    case PMAC_TOGGLE_ZERO:
        // Zero mode leaves pending at 1 and runs no action.
        set_long('P', TOGGLE, 0);
        break;
    case PMAC_TOGGLE_NEVER:
        break;
    }
}

// The toggle moves between 1 and 2, so that it never reads 0 on its own.
void pmac_sim_board_t::take_request()
{
    // late_left goes back to -1 so that a late countdown cannot take the same request twice. With
    // busy_polls 0, busy reads 0 at once.
    late_left = -1;
    set_long('P', TOGGLE, get_long('P', TOGGLE) == 1 ? 2 : 1);
    set_long('P', PENDING, 0);
    busy_left = busy_polls;
    set_long('P', BUSY, busy_polls > 0 ? 1 : 0);
    run_action(get_long('P', ACTION_NUMBER));
}

void pmac_sim_board_t::run_action(long action)
{
    for (int m = 1; m <= MOTORS; ++m) {
        long bit = 1L << (m - 1);
        switch (action) {
        case 9:
            // Action 9 sets P(100m+51) to JOY_ON or JOY_OFF from bit m-1 of P71, but only for
            // motors whose bit is set in P72.
            if (get_long('P', 72) & bit)
                set_long('P', 100 * m + 51, (get_long('P', 71) & bit) != 0 ? JOY_ON : JOY_OFF);
            break;
        case 24:
            if (get_long('P', 74) & bit) {
                long park = get_long('M', 100 * m + 97);
                // Bit 1 of M(100m+97) is cleared when the motor's P73 bit is set and set
                // otherwise; its other bits are kept.
                set_long('M', 100 * m + 97, (get_long('P', 73) & bit) != 0 ? park & ~2L : park | 2L);
            }
            break;
        case 5:
        case 6:
            // Actions 5 and 6 zero every motor's go variable and end any running move without
            // reaching its target.
            set_long('P', 100 * m + MOTOR_GO, 0);
            if (move_left[m] >= 0)
                end_move(m, false);
            break;
        default:
            break;
        }
    }
    if (action == 14) {
        home_left = home_polls;
        set_long('P', HOME_DONE, 0);
        // With home_polls 0, homing finishes inside the request.
        if (home_polls == 0)
            finish_homing();
    }
    // Errors stay scripted and are applied on every run of that action; this code only ever sets
    // the error word.
    auto error = action_errors.find(action);
    if (error != action_errors.end())
        set_long('P', ERROR_WORD, error->second);
}

void pmac_sim_board_t::finish_homing()
{
    home_left = -1;
    long homed = get_long('P', HOME_MOTORS);
    // Every motor in the home mask gets M(100m+45) set to 1, home_bad ones included; home_bad only
    // removes them from the good mask. Example: mask 5 with home_bad 4 gives done 5 and good 1.
    for (int m = 1; m <= MOTORS; ++m)
        if (homed & (1L << (m - 1)))
            set_long('M', 100 * m + 45, 1);
    set_long('P', HOME_DONE, homed);
    set_long('P', HOME_GOOD, homed & ~home_bad);
}

void pmac_sim_board_t::start_move(int motor)
{
    set_long('P', 100 * motor + MOTOR_STATUS, STATUS_MOVING);
    move_left[motor] = move_polls;
    // With move_polls 0 the move ends at once, so the motor already reads stopped when the write
    // returns.
    if (move_polls == 0)
        end_move(motor, true);
}

void pmac_sim_board_t::end_move(int motor, bool reached)
{
    move_left[motor] = -1;
    const std::pair<char, std::uint16_t> position{'P',
                                                  static_cast<std::uint16_t>(100 * motor + MOTOR_POSITION)};
    if (reached) {
        auto it = vars.find({'P', static_cast<std::uint16_t>(100 * motor + MOTOR_TARGET)});
        const double target = it == vars.end() ? 0 : it->second.as_double();
        auto at = vars.find(position);
        const double from = at == vars.end() ? 0 : at->second.as_double();
        // Mode 1 moves to the target; any other mode adds the target to the position, and a
        // missing variable counts as 0. Example: position 10, target 3, mode 0 gives 13. A move
        // that is ended early keeps its position.
        vars[position] = {true, 0, get_long('P', 100 * motor + MOTOR_MODE) == 1 ? target : from + target};
    }
    set_long('P', 100 * motor + MOTOR_STATUS, STATUS_STOPPED);
}

void pmac_sim_board_t::scripted_var(char letter, std::uint16_t number)
{
    int m = motor_of(letter, number, MOTOR_STATUS);
    if (m == 0)
        m = motor_of(letter, number, MOTOR_POSITION);
    if (m == 0)
        return;
    // From here on, go writes neither start nor stop this motor's moves, and its running move is
    // dropped.
    scripted |= 1L << (m - 1);
    move_left[m] = -1;
}

std::int32_t pmac_sim_t::set(const std::string& key, const std::string& value)
{
    const std::string prefix = "board.";
    // Keys take the form board.<n>.<item>. Example: "board.2.var.P167" with "1.5" stores double
    // 1.5 and scripts motor 1's position.
    if (key.compare(0, prefix.size(), prefix) != 0)
        return SIM_CONTROL_UNKNOWN;
    std::size_t dot = key.find('.', prefix.size());
    long n = 0;
    if (dot == std::string::npos || !parse_int(key.substr(prefix.size(), dot - prefix.size()), &n) || n < 0 ||
        n > INT32_MAX)
        return SIM_CONTROL_UNKNOWN;
    // The board is created before the item is checked, so a key with an unknown item still creates
    // it.
    pmac_sim_board_t& b = board(static_cast<std::int32_t>(n));
    std::string item = key.substr(dot + 1);
    long count = 0;
    // Needs a letter and at least one more character. The letter at item[4] is taken as given, and
    // an empty value erases the variable but keeps the motor scripted.
    if (item.compare(0, 4, "var.") == 0 && item.size() > 5) {
        long number = 0;
        if (!parse_int(item.substr(5), &number) || number < 0 || number > 0xFFFF)
            return SIM_CONTROL_UNKNOWN;
        std::pair<char, std::uint16_t> at{item[4], static_cast<std::uint16_t>(number)};
        if (value.empty()) {
            b.vars.erase(at);
            return SIM_CONTROL_OK;
        }
        pmac_value_t v;
        if (!parse_value(value, &v))
            return SIM_CONTROL_BAD_VALUE;
        b.vars[at] = v;
        b.scripted_var(at.first, at.second);
        return SIM_CONTROL_OK;
    }
    if (item == "toggle") {
        static const std::pair<const char*, pmac_toggle_mode_t> modes[] = {{"toggle", PMAC_TOGGLE_AT_ONCE},
                                                                           {"late", PMAC_TOGGLE_LATE},
                                                                           {"never", PMAC_TOGGLE_NEVER},
                                                                           {"zero", PMAC_TOGGLE_ZERO}};
        for (const auto& [name, mode] : modes) {
            // Names must match exactly; "toggle" selects the at-once mode.
            if (value == name) {
                b.toggle_mode = mode;
                return SIM_CONTROL_OK;
            }
        }
        return SIM_CONTROL_BAD_VALUE;
    }
    if (item == "late_polls" || item == "busy_polls" || item == "home_polls" || item == "move_polls") {
        // Counts are limited to 0..1000000. A new count applies from the next request, homing or
        // move, not to one already counting down.
        if (!parse_int(value, &count) || count < 0 || count > 1000000)
            return SIM_CONTROL_BAD_VALUE;
        (item == "late_polls"   ? b.late_polls
         : item == "busy_polls" ? b.busy_polls
         : item == "home_polls" ? b.home_polls
                                : b.move_polls) = static_cast<int>(count);
        return SIM_CONTROL_OK;
    }
    if (item == "home_bad") {
        // A motor bit mask removed from the good mask when homing finishes; any integer is
        // accepted.
        if (!parse_int(value, &b.home_bad))
            return SIM_CONTROL_BAD_VALUE;
        return SIM_CONTROL_OK;
    }
    if (item.compare(0, 13, "action_error.") == 0) {
        long action = 0;
        // A bad action number in the key answers unknown and a bad error value answers bad value;
        // setting the same action again replaces its error.
        if (!parse_int(item.substr(13), &action))
            return SIM_CONTROL_UNKNOWN;
        if (!parse_int(value, &count))
            return SIM_CONTROL_BAD_VALUE;
        b.action_errors[action] = count;
        return SIM_CONTROL_OK;
    }
    return SIM_CONTROL_UNKNOWN;
}
