// The binding of the PMAC communication library. The entries are looked up
// through a named entry table, as optional, and judged here afterwards, so
// that the host's error for the first missing one can be reported.
#include "motion/drivers/pmac_library.h"

#include <iterator>

#include "base/hooks.h"
#include "platform/state_reset.h"

// The table callers go through. Every member is null until a load binds the whole library, and it
// is nulled again by each unload.
mc_pmac_entry_points_t mc_pmac_entry_points = {};

namespace {

// One enumerator per entry, in MC_PMAC_ENTRY_LIST order, so MC_PMAC_AT_name indexes pmac_entries,
// and MC_PMAC_ENTRY_COUNT ends as the number of entries.
enum mc_pmac_index_t {
#define MC_PMAC_INDEX(name, result, parameters) MC_PMAC_AT_##name,
    MC_PMAC_ENTRY_LIST(MC_PMAC_INDEX)
#undef MC_PMAC_INDEX
        MC_PMAC_ENTRY_COUNT
};
// Stops the build when the entry list and this count disagree.
static_assert(MC_PMAC_ENTRY_COUNT == 17);

// Named slots in list order. The false marks each entry as optional, so the bind does not fail on
// a missing one, and mc_pmac_load_library judges the slots afterwards.
u_entry_t pmac_entries[] = {
#define MC_PMAC_NAME(name, result, parameters) {#name, false},
    MC_PMAC_ENTRY_LIST(MC_PMAC_NAME)
#undef MC_PMAC_NAME
};
static_assert(std::size(pmac_entries) == MC_PMAC_ENTRY_COUNT);

u_entry_table_t pmac_table = {MC_PMAC_LIBRARY, pmac_entries, std::size(pmac_entries)};

// Tests replace this through mc_pmac_set_version_source, and reset_library puts the host's source
// back.
bool (*version_source)(pf_os_version_t*) = pf_os_version;

void publish_pmac_entries()
{
    // Publishes all slots when the table is bound and nulls every member otherwise. It runs after
    // each load, unload and replacement, so the published pointers follow the table.
    bool bound = u_entry_is_bound(&pmac_table);
#define MC_PMAC_PUBLISH(name, result, parameters)                                                            \
    mc_pmac_entry_points.name =                                                                              \
        bound ? u_entry_fn<mc_pmac_##name##_fn>(pmac_entries[MC_PMAC_AT_##name]) : nullptr;
    MC_PMAC_ENTRY_LIST(MC_PMAC_PUBLISH)
#undef MC_PMAC_PUBLISH
}

// The first entry that the library lacks, or null.
const u_entry_t* first_missing()
{
    // Scans in list order, so the reported entry is the earliest missing one in
    // MC_PMAC_ENTRY_LIST.
    for (const u_entry_t& e : pmac_entries)
        if (e.address == nullptr)
            return &e;
    return nullptr;
}

void reset_library()
{
    u_entry_restore(&pmac_table);
    mc_pmac_unload_library();
    version_source = pf_os_version;
}

// Registering happens during static initialisation; the flag is kept only so that the call is
// made.
[[maybe_unused]] const bool library_registered =
    pf_state_register("PMAC library", reset_library, PF_STATE_SETTINGS);

} // namespace

const char* mc_pmac_library_name(const pf_os_version_t* version)
{
    if (version == nullptr)
        return MC_PMAC_LIBRARY_UNKNOWN_OS;
    // Only an NT host with major version 4 gets the old file name. Any other NT version, and any
    // non-NT host, gets the current one.
    if (version->windows_nt && version->major == 4)
        return MC_PMAC_LIBRARY_NT4;
    return MC_PMAC_LIBRARY;
}

err_code_t mc_pmac_load_library()
{
    // Starts from an unbound table with null published pointers, so a repeated load does not stack
    // on an earlier one.
    mc_pmac_unload_library();
    pf_os_version_t version;
    // A failing version source turns the library name into the unknown-OS text, so the bind fails
    // and the message shows that text.
    pmac_table.library_name = mc_pmac_library_name(version_source(&version) ? &version : nullptr);
    int host_error = 0;
    if (u_entry_bind(&pmac_table, nullptr, &host_error) != U_BIND_OK) {
        gl_PrintHook("Error: %d in loading PMAC library %s.", host_error, pmac_table.library_name);
        mc_pmac_unload_library();
        return ERR_PMAC_NO_DLL;
    }
    if (const u_entry_t* missing = first_missing()) {
        void* address = nullptr;
        host_error = 0;
        // Looks the missing name up once more only to obtain the host's error code for the
        // message; the address is discarded.
        pf_library_entry(pmac_table.library, missing->name, &address, &host_error);
        gl_PrintHook("Error: %d in loading PMAC library functions from %s.", host_error,
                     pmac_table.library_name);
        mc_pmac_unload_library();
        return ERR_PMAC_FUNCTION_MAP;
    }
    publish_pmac_entries();
    return 0;
}

// Both failure paths of the load unload again, so a partly bound library is never reported as
// loaded.
bool mc_pmac_library_loaded() { return u_entry_is_bound(&pmac_table); }

void mc_pmac_unload_library()
{
    u_entry_release(&pmac_table);
    publish_pmac_entries();
}

bool mc_pmac_replace_entry(const char* name, void* address)
{
    if (!u_entry_replace(&pmac_table, name, address))
        return false;
    publish_pmac_entries();
    return true;
}

void mc_pmac_set_version_source(bool (*source)(pf_os_version_t* version))
{
    version_source = source != nullptr ? source : pf_os_version;
}

const u_entry_table_t& mc_pmac_entry_table() { return pmac_table; }
