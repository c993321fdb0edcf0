/*
 * Implements McRig, which builds an mc_info_t with the given axes on the scripted simulator driver
 * and turns the simulator's call log into short texts. Rigs nest: each constructor makes itself
 * the file-level current rig, and the destructor restores the previous rig and reselects its kind,
 * or restores the default table when no rig is left. play_statuses points the host idle hook at
 * next_statuses, so each idle call during a wait advances one shared status script. The destructor
 * puts back the saved hook and empties the script. Log texts and fail() share one slot-name table.
 */
#include "tests/motion/mc_rig.h"

#include <cstdio>

#include "base/hooks.h"
#include "motion/mc_ops.h"
#include "sim/motion_script.h"

namespace pm_test {

namespace {

// The innermost live rig; its destructor makes the rig before it current again.
McRig* current = nullptr;
// Per-axis statuses still to play, with the front one in effect. It lives at file level because
// the idle hook is a plain function with no argument.
std::deque<std::vector<std::uint16_t>> status_script;

// The slots the tests name, by the short name of the log.
struct slot_name_t {
    const char* name;
    int slot;
};
// Names for the slots the tests refer to. short_name falls back to the simulator's own name for
// other slots, while fail() accepts only names listed here.
const slot_name_t slot_names[] = {
    {"set_velocity", 2},
    {"set_mode", 4},
    {"enable_joy", 7},
    {"disable_joy", 8},
    {"enable_pos_report", 9},
    {"disable_pos_report", 10},
    {"move", 11},
    {"stop", 13},
    {"get_status", 14},
    {"get_error", 15},
    {"get_ipos", 16},
    {"z_home", 19},
    {"find_home", 20},
    {"home_state", 24},
    {"queue", 29},
    {"delay", 30},
    {"home_multiple", 32},
    {"cancel_delayed", 33},
    {"supports_ecl", 46},
    {"set_ecl", 48},
    {"amp_fault", 49},
};

const char* short_name(int slot)
{
    for (const slot_name_t& s : slot_names)
        if (s.slot == slot)
            return s.name;
    return sim_mc_slot_name(slot);
}

std::string text_of(const sim_mc_call_t& c)
{
    static const char* const queue_ops[] = {"on", "off", "execute", "clear"};
    // Each slot prints only the arguments it carries: moves, velocities and modes print axis and
    // value with %.7g, which shows a value of 1.001 as "move 0 1.001".
    std::string name = short_name(c.slot);
    std::string axis = " " + std::to_string(c.axis);
    char number[32];
    std::snprintf(number, sizeof number, " %.7g", c.value);
    switch (c.slot) {
    case 2:
    case 4:
    case 11:
        return name + axis + number;
    case 19:
        return name + number;
    case 29:
        // Masking with 3 keeps the index inside the four queue operation names for any value.
        return name + axis + " " + queue_ops[static_cast<int>(c.value) & 3];
    case 30:
        return name + (c.value != 0 ? " 1" : " 0");
    case 32:
        return name + " " + c.text + " arg " + std::to_string(static_cast<int>(c.value2));
    case 48:
        return name + axis + (c.value != 0 ? " on" : " off");
    default:
        // Calls made without an axis print the name alone.
        return c.axis == MC_AXIS_NOT_FOUND ? name : name + axis;
    }
}

void set_statuses(const std::vector<std::uint16_t>& s)
{
    // Stops at MC_N_AXES or at the vector's end, whichever comes first. Axes past a short vector
    // keep their status.
    for (std::uint16_t i = 0; i < MC_N_AXES && i < s.size(); ++i)
        sim_mc_set_status(i, s[i]);
}

// After each delay of a wait the next statuses of the script take effect.
void next_statuses()
{
    // Popping only while more than one entry remains is what keeps the final statuses in effect
    // for every later poll.
    if (status_script.size() > 1) {
        status_script.pop_front();
        set_statuses(status_script.front());
    }
}

const char* device_of(int kind)
{
    // Device texts that mc_select_driver maps to each kind; any other kind gets COM1, which
    // selects SARNO.
    return kind == MC_KIND_PMAC ? "PMAC0" : kind == MC_KIND_VDX ? "VeridaneX" : "COM1";
}

} // namespace

McRig::McRig(const std::vector<McAxisSpec>& axes, int kind)
    : previous_(current), kind_(kind), saved_idle_(gl_HostHooks.idle)
{
    current = this;
    // Only the outermost rig installs the simulator, so a nested rig keeps the outer rig's
    // scripted state.
    if (previous_ == nullptr)
        sim_mc_install();
    // Handle 1 marks the record open. Axes past MC_N_AXES are dropped.
    rec_.handle = 1;
    rec_.joystick_stack_index = -1;
    rec_.pos_report_stack_index = -1;
    for (std::size_t i = 0; i < axes.size() && i < MC_N_AXES; ++i) {
        mc_axis_t& a = rec_.axis[i];
        a.label = axes[i].label;
        a.active = 1;
        a.steps = axes[i].steps;
        a.pitch = axes[i].pitch;
        a.microsteps = axes[i].microsteps;
        a.divisor = 16;
        a.home_type = axes[i].home_type;
        a.min = axes[i].min;
        a.max = axes[i].max;
        a.home = 1;
        a.counts = MC_COUNTS_UNKNOWN;
        a.home_ok = 1;
        sim_mc_set_homed(static_cast<std::uint16_t>(i), true);
    }
    // Each role gets the index of the active axis with that letter, or MC_AXIS_NOT_FOUND. Letters
    // match case-sensitively, so 'A' and 'a' are separate roles.
    std::uint16_t mc_info_t::*roles[] = {
        &mc_info_t::x_axis, &mc_info_t::y_axis, &mc_info_t::z_axis, &mc_info_t::r_axis, &mc_info_t::p_axis,
        &mc_info_t::t_axis, &mc_info_t::A_axis, &mc_info_t::a_axis, &mc_info_t::B_axis, &mc_info_t::b_axis};
    const char letters[] = {'X', 'Y', 'Z', 'R', 'P', 'T', 'A', 'a', 'B', 'b'};
    for (int r = 0; r < 10; ++r)
        rec_.*roles[r] = mc_find_axis(&rec_, letters[r]);
    select(kind);
    // Clearing after select keeps the selection's own driver calls out of the log a test reads.
    clear_log();
}

McRig::~McRig()
{
    mc_info_release(&rec_);
    gl_HostHooks.idle = saved_idle_;
    status_script.clear();
    current = previous_;
    // This rig's select overwrote the shared mc_ops, so the outer rig must select its own kind
    // again.
    if (current != nullptr)
        current->select(current->kind_);
    else
        mc_ops = mc_default_ops();
}

void McRig::select(int kind)
{
    // kind_ is stored so that the destructor of a nested rig can reselect this rig's kind.
    kind_ = kind;
    mc_ops = mc_default_ops();
    mc_select_driver(nullptr, &rec_, device_of(kind));
}

std::vector<std::string> McRig::log() const
{
    std::vector<std::string> out;
    for (const sim_mc_call_t& c : sim_mc_calls())
        out.push_back(text_of(c));
    return out;
}

void McRig::clear_log() { sim_mc_clear_log(); }

void McRig::fail(const std::string& op, int err, int nth)
{
    // Arms calls nth through nth+63 of the named slot to fail; an op not in slot_names arms
    // nothing.
    for (const slot_name_t& s : slot_names)
        if (op == s.name)
            for (int n = nth; n < nth + 64; ++n)
                sim_mc_fail_call(s.slot, n, err);
}

void McRig::play_statuses(std::deque<std::vector<std::uint16_t>> statuses)
{
    status_script = std::move(statuses);
    // An empty script leaves the statuses and the idle hook untouched.
    if (status_script.empty())
        return;
    set_statuses(status_script.front());
    gl_HostHooks.idle = next_statuses;
}

// The controller's own status is kept at the MC_CONTROLLER pseudo-axis.
void McRig::set_controller_status(std::uint16_t status) { sim_mc_set_status(MC_CONTROLLER, status); }
void McRig::set_error(std::uint16_t axis, std::uint16_t error) { sim_mc_set_error(axis, error); }
void McRig::set_counts(std::uint16_t axis, std::int32_t counts) { sim_mc_set_counts(axis, counts); }
void McRig::set_homed(std::uint16_t axis, bool homed) { sim_mc_set_homed(axis, homed); }
void McRig::set_external_closed_loop(std::uint16_t axis, bool supported, bool amp_fault)
{
    sim_mc_set_external_closed_loop(axis, supported, amp_fault);
}

} // namespace pm_test
