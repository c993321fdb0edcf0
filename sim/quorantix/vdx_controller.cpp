/*
 * Applies a test's scenario settings to the simulated VDX controller and runs each axis's status
 * and motion model. set splits a key such as "axis.3.node" into place and item and looks the item
 * up in a table of setters, each parsing the text into one field of vdx_axis_t; controller-wide
 * keys are matched whole, and the parse outcome becomes a SIM_CONTROL_* code. The axis methods
 * share the status sequence and move fields: start_move or find_home fill the sequence, each
 * next_status call returns one answer and carries a running move a step on, and settle or stop end
 * a move.
 */
#include "sim/quorantix/vdx_controller.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <utility>

#include "sim/stand_in_control.h"

namespace {

// Base 0, so "0x10" gives 16 and "010" gives 8; empty text, trailing characters or an overflow
// (ERANGE, with errno cleared first) fail.
bool parse_integer(const std::string& text, long long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && errno == 0;
}

// Narrows to int, so "3000000000" parses as a long long but fails here.
bool parse_int(const std::string& text, int* value)
{
    long long v = 0;
    if (!parse_integer(text, &v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Takes anything strtod reads in full, such as "1e3" or "-0.5"; empty text or trailing characters
// fail.
bool parse_double(const std::string& text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// Only 0..255: "256" and "-1" fail, "0xFF" gives 255.
bool parse_byte(const std::string& text, std::uint8_t* value)
{
    int v = 0;
    if (!parse_int(text, &v) || v < 0 || v > 255)
        return false;
    *value = static_cast<std::uint8_t>(v);
    return true;
}

// Comma-separated ints: "1,1,2" gives {1,1,2}. An empty text, an empty entry or a trailing comma
// fails, because the empty piece does not parse, and on failure the target keeps its old contents.
template <class T> bool parse_list(const std::string& text, std::vector<T>* values)
{
    std::vector<T> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        int v = 0;
        if (!parse_int(text.substr(start, comma - start), &v))
            return false;
        out.push_back(static_cast<T>(v));
        start = comma + 1;
    }
    *values = std::move(out);
    return true;
}

using axis_setter = std::function<bool(vdx_axis_t&, const std::string&)>;

// Picks the parser from the member's type at compile time: double members use parse_double,
// std::uint8_t members parse_byte, int members parse_int.
template <class T> axis_setter field(T vdx_axis_t::*member)
{
    return [member](vdx_axis_t& a, const std::string& text) {
        if constexpr (std::is_same_v<T, double>)
            return parse_double(text, &(a.*member));
        else if constexpr (std::is_same_v<T, std::uint8_t>)
            return parse_byte(text, &(a.*member));
        else
            return parse_int(text, &(a.*member));
    };
}

// One line per axis item; a new item of the model is one more line here.
const std::map<std::string, axis_setter>& axis_items()
{
    static const std::map<std::string, axis_setter> items = {
        {"label",
         [](vdx_axis_t& a, const std::string& text) {
             // A single character: "X" is taken, "" and "XY" fail.
             if (text.size() != 1)
                 return false;
             a.label = text[0];
             return true;
         }},
        {"node", field(&vdx_axis_t::node)},
        {"pitch", field(&vdx_axis_t::pitch)},
        {"home_type", field(&vdx_axis_t::home_type)},
        {"travel_zero", field(&vdx_axis_t::travel_zero)},
        {"travel_min", field(&vdx_axis_t::travel_min)},
        {"travel_max", field(&vdx_axis_t::travel_max)},
        {"accel", field(&vdx_axis_t::accel)},
        {"velocity", field(&vdx_axis_t::velocity)},
        // A script of the status or the position takes the axis out of a
        // running move, at its target.
        {"status",
         [](vdx_axis_t& a, const std::string& text) {
             // Reading restarts at the first entry; status_scripted makes later start_move calls
             // keep this sequence, and settle ends any running move at its target.
             a.status_read = 0;
             a.status_scripted = true;
             a.settle();
             return parse_list(text, &a.status);
         }},
        {"error", field(&vdx_axis_t::error)},
        {"homed", field(&vdx_axis_t::homed)},
        {"joystick", field(&vdx_axis_t::joystick)},
        {"position",
         [](vdx_axis_t& a, const std::string& text) {
             double at = 0;
             if (!parse_double(text, &at))
                 return false;
             // stop replaces a running move's sequence with one stopped answer; settle then puts
             // commanded and actual at the new position.
             a.stop();
             a.commanded = at;
             a.settle();
             return true;
         }},
        {"ext_supported", field(&vdx_axis_t::ext_supported)},
        {"ext_enabled", field(&vdx_axis_t::ext_enabled)},
        {"ext_amp_fault", field(&vdx_axis_t::ext_amp_fault)},
        {"home_polls", field(&vdx_axis_t::home_polls)},
        {"home_found", field(&vdx_axis_t::home_found)},
        // The moving reads are held as a status list: bounded as the PMAC
        // board's counts are.
        {"move_polls",
         [](vdx_axis_t& a, const std::string& text) {
             int polls = 0;
             if (!parse_int(text, &polls) || polls < 0 || polls > 1000000)
                 return false;
             a.move_polls = polls;
             return true;
         }},
    };
    return items;
}

// "axis.3.node" gives place 3 and item "node"; the same for "dmi.1.position".
bool split_key(const std::string& key, const char* prefix, int* place, std::string* item)
{
    // The key must start with the prefix and a dot; the place lies between that and the next dot,
    // and the item is everything after it. "axis.3" and "dmi.status" have no second dot and fail,
    // which leaves "dmi.status" and "dmi.buffer" to the whole-key checks in set.
    std::string head = std::string(prefix) + ".";
    if (key.rfind(head, 0) != 0)
        return false;
    std::size_t dot = key.find('.', head.size());
    if (dot == std::string::npos)
        return false;
    *item = key.substr(dot + 1);
    return parse_int(key.substr(head.size(), dot - head.size()), place);
}

std::int32_t result(bool parsed) { return parsed ? SIM_CONTROL_OK : SIM_CONTROL_BAD_VALUE; }

} // namespace

namespace {

constexpr int axis_moving = 1;
constexpr int axis_stopped = 2;

} // namespace

// The entry at status_read is answered and the index advanced, except at the last entry, which
// repeats; an empty sequence answers 0. For move_polls 2 from 0 to 300, three reads answer 1, 1, 2
// with actual at 100, 200, then 300.
int vdx_axis_t::next_status()
{
    int s = status.empty() ? 0 : status[status_read];
    if (status_read + 1 < status.size())
        ++status_read;
    if (move_step_count > 0) {
        ++move_steps;
        // The last step lands on the target exactly, whatever the rounding
        // of the steps before it.
        if (move_steps >= move_step_count)
            settle();
        else
            actual = move_from + (commanded - move_from) * move_steps / move_step_count;
    }
    return s;
}

void vdx_axis_t::find_home()
{
    // home_polls moving answers, then a final 0; the axis ends at position 0 with homed taken from
    // home_found.
    status.assign(home_polls > 0 ? static_cast<std::size_t>(home_polls) : 0, axis_moving);
    status.push_back(0);
    status_read = 0;
    homed = home_found;
    commanded = 0;
    settle();
}

void vdx_axis_t::settle()
{
    actual = commanded;
    move_step_count = 0;
}

void vdx_axis_t::start_move()
{
    // A scripted sequence is kept and the axis is at the target at once.
    if (status_scripted) {
        settle();
        return;
    }
    status.assign(move_polls > 0 ? static_cast<std::size_t>(move_polls) : 0, axis_moving);
    status.push_back(axis_stopped);
    status_read = 0;
    move_from = actual;
    move_steps = 0;
    // One step more than the moving answers, so the last step falls on the read answering stopped;
    // move_polls 0 gives [2] and a single step.
    move_step_count = move_polls + 1;
}

void vdx_axis_t::stop()
{
    if (move_step_count == 0)
        return;
    move_step_count = 0;
    commanded = actual;
    status.assign(1, axis_stopped);
    status_read = 0;
}

vdx_axis_t* vdx_controller_t::find_axis(int n)
{
    // Places outside 0..7 or with label 0 give null.
    if (n < 0 || n >= AXES || axis[n].label == 0)
        return nullptr;
    return &axis[n];
}

std::int32_t vdx_controller_t::set(const std::string& key, const std::string& value)
{
    int place = 0;
    std::string item;
    if (split_key(key, "axis", &place, &item)) {
        auto it = axis_items().find(item);
        if (it == axis_items().end())
            return SIM_CONTROL_UNKNOWN;
        // The item is looked up first, so an unknown item gives SIM_CONTROL_UNKNOWN whatever the
        // place.
        if (place < 0 || place >= AXES)
            return SIM_CONTROL_BAD_VALUE;
        return result(it->second(axis[place], value));
    }
    if (split_key(key, "dmi", &place, &item)) {
        if (item != "position")
            return SIM_CONTROL_UNKNOWN;
        int counts = 0;
        // Any int place is taken and gets its own map entry.
        bool parsed = parse_int(value, &counts);
        if (parsed)
            dmi_position[place] = counts;
        return result(parsed);
    }
    if (key == "handle") {
        long long h = 0;
        bool parsed = parse_integer(value, &h);
        if (parsed)
            handle = h;
        return result(parsed);
    }
    if (key == "status")
        return result(parse_int(value, &status));
    if (key == "error")
        return result(parse_int(value, &error));
    if (key == "config_file") {
        config_file = value;
        config_file_set = true;
        return SIM_CONTROL_OK;
    }
    if (key == "dmi.status") {
        long long s = 0;
        bool parsed = parse_integer(value, &s) && s >= 0 && s <= UINT32_MAX;
        if (parsed)
            dmi_status = static_cast<std::uint32_t>(s);
        return result(parsed);
    }
    if (key == "dmi.buffer")
        return result(parse_list(value, &dmi_buffer));
    return SIM_CONTROL_UNKNOWN;
}
