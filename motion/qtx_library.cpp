// The binding of the motion wrapper library. The entries are looked up
// through a named entry table, all as optional, and judged here afterwards:
// a missing required entry is reported by name and the look-ups go on, so
// that one load names every entry the library lacks.
#include "motion/qtx_library.h"

#include <iterator>

#include "base/hooks.h"
#include "platform/state_reset.h"

// The typed form of the entries; each pointer stays null until publish finds the table bound and
// the entry usable.
mc_qtx_entry_points_t mc_qtx_entry_points = {};

namespace {

// One index per entry in list order, so MC_QTX_AT_name addresses both groups and entries, and
// MC_QTX_ENTRY_COUNT counts them.
enum mc_qtx_index_t {
#define MC_QTX_INDEX(name, group, result, parameters) MC_QTX_AT_##name,
    MC_QTX_ENTRY_LIST(MC_QTX_INDEX)
#undef MC_QTX_INDEX
        MC_QTX_ENTRY_COUNT
};

const mc_qtx_group_t groups[] = {
#define MC_QTX_GROUP(name, group, result, parameters) group,
    MC_QTX_ENTRY_LIST(MC_QTX_GROUP)
#undef MC_QTX_GROUP
};

// Each name gets the _QTX suffix, e.g. GetStatus becomes GetStatus_QTX.
u_entry_t entries[] = {
#define MC_QTX_NAME(name, group, result, parameters) {#name "_QTX", false},
    MC_QTX_ENTRY_LIST(MC_QTX_NAME)
#undef MC_QTX_NAME
};
// Guards that both arrays were built from the same list.
static_assert(std::size(entries) == MC_QTX_ENTRY_COUNT && std::size(groups) == MC_QTX_ENTRY_COUNT);

u_entry_table_t table = {MC_QTX_LIBRARY, entries, std::size(entries)};

// The optional groups that the last load left out whole.
bool group_dropped[MC_QTX_CONFIG_FILE + 1] = {};

// An entry counts when the library supplied it and the last load did not drop its group.
bool entry_usable(int i) { return entries[i].address != nullptr && !group_dropped[groups[i]]; }

// The typed table follows the named one: the library's entries or a test's
// replacements, while the library is bound.
void publish()
{
    // While the table is unbound, every pointer is published null, whatever the named table holds.
    bool bound = u_entry_is_bound(&table);
#define MC_QTX_PUBLISH(name, group, result, parameters)                                                      \
    mc_qtx_entry_points.name = bound && entry_usable(MC_QTX_AT_##name)                                       \
                                   ? u_entry_fn<mc_qtx_##name##_fn>(entries[MC_QTX_AT_##name])               \
                                   : nullptr;
    MC_QTX_ENTRY_LIST(MC_QTX_PUBLISH)
#undef MC_QTX_PUBLISH
}

// True when every entry of the group has an address; a group with no entries counts as complete.
bool group_complete(mc_qtx_group_t group)
{
    for (int i = 0; i < MC_QTX_ENTRY_COUNT; ++i)
        if (groups[i] == group && entries[i].address == nullptr)
            return false;
    return true;
}

// Reports every required entry that the library lacks.
bool required_entries_present()
{
    bool all = true;
    for (int i = 0; i < MC_QTX_ENTRY_COUNT; ++i) {
        // Position entries are left to position_form_complete, so a missing GetPosition is not
        // reported here.
        if (groups[i] != MC_QTX_REQUIRED || entries[i].address != nullptr)
            continue;
        void* address = nullptr;
        int host_error = 0;
        // The look-up is repeated only to get the host's error number for the message; the address
        // it finds is not used.
        pf_library_entry(table.library, entries[i].name, &address, &host_error);
        gl_PrintHook("Error: %d in loading %s from %s.\n", host_error, entries[i].name, MC_QTX_LIBRARY);
        all = false;
    }
    return all;
}

// GetPosition alone, or both split entries without it.
bool position_form_complete()
{
    bool single = entries[MC_QTX_AT_GetPosition].address != nullptr;
    bool actual = entries[MC_QTX_AT_GetActualPosition].address != nullptr;
    bool commanded = entries[MC_QTX_AT_GetCommandedPosition].address != nullptr;
    // E.g. GetPosition with no split entry passes, GetPosition beside GetActualPosition fails, and
    // without GetPosition both split entries are needed.
    return single ? !actual && !commanded : actual && commanded;
}

void check_optional_groups()
{
    if (!group_complete(MC_QTX_CAN_EVENTS)) {
        gl_PrintHook("Warning: Motion DLL does not support CAN event notification pass-through.\n");
        gl_PrintHook("         Veridane may not behave as expected if CAN events are used.\n");
        // A dropped group publishes null even for the entries it has, so callers see all of it or
        // none.
        group_dropped[MC_QTX_CAN_EVENTS] = true;
    }
    if (!group_complete(MC_QTX_DMI)) {
        gl_PrintHook("Info: Motion DLL does not support axis with external closed loop or DMI position "
                     "instrument\n");
        group_dropped[MC_QTX_DMI] = true;
    }
    // The align/view and configuration-file groups each hold a single entry, so an incomplete
    // group already has that entry null and needs no drop flag.
    if (!group_complete(MC_QTX_ALIGN_VIEW))
        gl_PrintHook("Info: Motion DLL does not support setting the align/view indicator on the pendent\n");
    if (!group_complete(MC_QTX_CONFIG_FILE))
        gl_PrintHook("Info: Motion DLL does not support getting the effective motion configuration file\n");
}

void reset_entry_points()
{
    // The named table is restored first, then the entry points are cleared, so a state reset ends
    // with nothing bound.
    u_entry_restore(&table);
    mc_qtx_clear_entry_points();
}

[[maybe_unused]] const bool entry_points_registered =
    pf_state_register("motion wrapper entry points", reset_entry_points, PF_STATE_SETTINGS);

} // namespace

void mc_qtx_clear_entry_points()
{
    u_entry_release(&table);
    // Drop flags are reset so the next load judges the groups afresh; publish then nulls every
    // pointer, since the table is no longer bound.
    for (bool& dropped : group_dropped)
        dropped = false;
    publish();
}

err_code_t mc_qtx_load_library()
{
    // A library bound before stays loaded while it is bound again, so that
    // its state lives on from one open to the next.
    pf_library_t held = 0;
    // If the hold cannot be taken, the rebind goes ahead without it.
    if (u_entry_is_bound(&table) && pf_library_load(MC_QTX_LIBRARY, &held) != PF_LIBRARY_OK)
        held = 0;
    mc_qtx_clear_entry_points();
    int host_error = 0;
    u_bind_result_t bound = u_entry_bind(&table, nullptr, &host_error);
    if (held != 0)
        pf_library_release(held);
    if (bound != U_BIND_OK) {
        gl_PrintHook("Error: %d in loading Veridane 10 Motion library %s.\n", host_error, MC_QTX_LIBRARY);
        mc_qtx_clear_entry_points();
        return ERR_VDX_NO_DLL;
    }
    // Each failure path clears the table again, so no partial binding stays published.
    if (!required_entries_present()) {
        mc_qtx_clear_entry_points();
        return ERR_VDX_FUNCTION_MAP;
    }
    if (!position_form_complete()) {
        gl_PrintHook("Error: missing GetPosition_QTX or (GetActualPosition_QTX and GetCommandedPosition_QTX) "
                     "functions from %s.\n",
                     MC_QTX_LIBRARY);
        mc_qtx_clear_entry_points();
        return ERR_VDX_FUNCTION_MAP;
    }
    check_optional_groups();
    // Publishing comes last, after the drop flags are set, so no entry of a dropped group is ever
    // seen non-null.
    publish();
    return 0;
}

// OpenComm is a required entry, and publish leaves it null unless the table is bound and the load
// passed its checks.
bool mc_qtx_is_bound() { return mc_qtx_entry_points.OpenComm != nullptr; }

err_code_t mc_qtx_status_to_err(int status)
{
    // Several statuses share one code; any status not listed, e.g. 300, becomes ERR_MC_MISC.
    switch (status) {
    case 0:
        return 0;
    case 12:
        return ERR_MC_AXIS_BUSY;
    case 17:
        return ERR_MC_NO_HOME;
    case 18:
    case 19:
        return ERR_MC_AXIS_AT_LIMIT;
    case 21:
        return ERR_MC_KILL_SWITCH;
    case 22:
        return ERR_MC_JOYSTICK_ENABLE;
    case 256:
    case 275:
        return ERR_MC_COMM;
    case 267:
        return ERR_MC_AXIS_INACTIVE;
    case 268:
    case 269:
    case 270:
        return ERR_MC_CONFIG;
    case 271:
    case 274:
        return ERR_MC_NEEDS_RESET;
    case 276:
        return ERR_CAN_NODE_NOT_AVAIL;
    case 277:
        return ERR_MC_CONFIRM_INIT;
    case 278:
        return ERR_MC_CONFIG_MISSING;
    case 279:
        return ERR_MC_CONFIG_CORRUPT;
    default:
        return ERR_MC_MISC;
    }
}

bool mc_qtx_replace_entry(const char* name, void* address)
{
    if (!u_entry_replace(&table, name, address))
        return false;
    // Published again at once so mc_qtx_entry_points reflects the replacement; while unbound, the
    // pointer stays null.
    publish();
    return true;
}

const u_entry_table_t& mc_qtx_entry_table() { return table; }
