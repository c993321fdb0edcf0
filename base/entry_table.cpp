/*
 * Binds a table by loading its library through the platform service. Each entry's loaded address
 * is filled through the installed resolver or u_entry_lookup, and settle derives address from
 * replacement and loaded. Replacements survive bind and release; only loaded is cleared. The
 * resolver is one atomic shared by all tables, which the platform state registry resets to null
 * under PF_STATE_SETTINGS.
 */
#include "base/entry_table.h"

#include <atomic>
#include <cstring>

#include "platform/state_reset.h"

namespace {

// Atomic, so a store and a load from different threads do not race.
std::atomic<u_entry_resolver_t> resolver{nullptr};

// A test that routed look-ups through its own resolver leaves the library's
// lookup to the next.
[[maybe_unused]] const bool resolver_registered = pf_state_register(
    "entry resolver", [] { resolver.store(nullptr); }, PF_STATE_SETTINGS);

// A linear search by strcmp; with duplicate names the first one wins.
u_entry_t* find(u_entry_table_t* table, const char* name)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < table->count; ++i)
        if (std::strcmp(table->entries[i].name, name) == 0)
            return &table->entries[i];
    return nullptr;
}

// The one rule for address, applied after every change to loaded or replacement.
void settle(u_entry_t& e) { e.address = e.replacement != nullptr ? e.replacement : e.loaded; }

} // namespace

void* u_entry_lookup(pf_library_t library, const char* name)
{
    // address stays null unless pf_library_entry sets it.
    void* address = nullptr;
    pf_library_entry(library, name, &address);
    return address;
}

u_bind_result_t u_entry_bind(u_entry_table_t* table, const char** failed, int* host_error)
{
    // Both outputs are cleared first, so they are defined on every return.
    if (failed != nullptr)
        *failed = nullptr;
    if (host_error != nullptr)
        *host_error = 0;
    if (table == nullptr)
        return U_BIND_MISSING_LIBRARY;
    // A bound table is left as it is, with nothing reloaded.
    if (u_entry_is_bound(table))
        return U_BIND_ALREADY_BOUND;
    pf_library_t library = 0;
    // Any load status other than OK or MISSING counts as an invalid library.
    switch (pf_library_load(table->library_name, &library, host_error)) {
    case PF_LIBRARY_OK:
        break;
    case PF_LIBRARY_MISSING:
        return U_BIND_MISSING_LIBRARY;
    default:
        return U_BIND_INVALID_LIBRARY;
    }
    u_entry_resolver_t lookup = resolver.load();
    if (lookup == nullptr)
        lookup = u_entry_lookup;
    for (std::size_t i = 0; i < table->count; ++i) {
        u_entry_t& e = table->entries[i];
        e.loaded = lookup(library, e.name);
        // Only a required entry with no replacement is fatal. An optional entry stays null, and a
        // replaced required entry uses its replacement.
        if (e.loaded == nullptr && e.replacement == nullptr && e.required) {
            if (failed != nullptr)
                *failed = e.name;
            // The loaded addresses filled so far are cleared and the library released, so the
            // table stays unbound.
            for (std::size_t j = 0; j <= i; ++j)
                table->entries[j].loaded = nullptr;
            pf_library_release(library);
            return U_BIND_MISSING_ENTRY;
        }
        settle(e);
    }
    // library is stored last, so u_entry_is_bound is true only once every entry has resolved.
    table->library = library;
    return U_BIND_OK;
}

void u_entry_release(u_entry_table_t* table)
{
    if (table == nullptr)
        return;
    for (std::size_t i = 0; i < table->count; ++i) {
        // After loaded is cleared, settle leaves address at the replacement or null.
        table->entries[i].loaded = nullptr;
        settle(table->entries[i]);
    }
    if (table->library != 0)
        pf_library_release(table->library);
    table->library = 0;
}

bool u_entry_is_bound(const u_entry_table_t* table) { return table != nullptr && table->library != 0; }

bool u_entry_replace(u_entry_table_t* table, const char* name, void* address)
{
    u_entry_t* e = find(table, name);
    if (e == nullptr)
        return false;
    e->replacement = address;
    settle(*e);
    return true;
}

void u_entry_restore(u_entry_table_t* table)
{
    if (table == nullptr)
        return;
    for (std::size_t i = 0; i < table->count; ++i) {
        table->entries[i].replacement = nullptr;
        settle(table->entries[i]);
    }
}

void u_entry_set_resolver(u_entry_resolver_t r) { resolver.store(r); }

void u_entry_resolver_reset() { resolver.store(nullptr); }

u_entry_resolver_t u_entry_resolver() { return resolver.load(); }
