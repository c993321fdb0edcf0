// A binding's table of the entry points it calls in a vendor library, by the
// names the library exports. The binding calls only through the table, so a
// test can replace single entries (a call that fails, a call it counts)
// without touching the library, and get the library's own entry back.
//
//     u_entry_t can_entries[] = {{"CAN_Open", true}, {"CAN_GetPDO", true}, {"CAN_Info", false}};
//     u_entry_table_t can_library = {"VornCANopen.dll", can_entries, std::size(can_entries)};
//     ...
//     auto open = u_entry_fn<int (*)(int)>(can_entries[0]);
#pragma once

#include <cstddef>

#include "platform/library.h"

struct u_entry_t {
    const char* name;
    // A library without a required entry is refused; an optional one stays null.
    bool required;
    // What the binding calls: a test's replacement, else the library's own.
    void* address = nullptr;
    // The library's own entry while bound.
    void* loaded = nullptr;
    void* replacement = nullptr;
};

struct u_entry_table_t {
    // The system's file name of the library.
    const char* library_name;
    u_entry_t* entries;
    std::size_t count;
    // 0 while not bound.
    pf_library_t library = 0;
};

enum u_bind_result_t {
    U_BIND_OK,
    U_BIND_ALREADY_BOUND,
    U_BIND_MISSING_LIBRARY,
    U_BIND_INVALID_LIBRARY,
    U_BIND_MISSING_ENTRY,
};

// Loads the library through the library service and looks up every entry.
// A required entry that is missing (and not replaced) releases the library
// again, and *failed names it. *host_error receives the host's error number
// of a failed load. The binding prints its own message for a failure.
u_bind_result_t u_entry_bind(u_entry_table_t* table, const char** failed = nullptr,
                             int* host_error = nullptr);
// Releases the library; the entries are null again, a replacement stays.
void u_entry_release(u_entry_table_t* table);
bool u_entry_is_bound(const u_entry_table_t* table);

// For tests: the entry of that name calls address from now on (null: the
// library's own again), also across binds. False without such an entry.
bool u_entry_replace(u_entry_table_t* table, const char* name, void* address);
// Every entry back to the library's own.
void u_entry_restore(u_entry_table_t* table);

// The typed form of an entry for a call.
template <class F> F u_entry_fn(const u_entry_t& entry) { return reinterpret_cast<F>(entry.address); }
template <class F> void* u_entry_address(F function) { return reinterpret_cast<void*>(function); }

// For tests: the lookup of one entry in a bound library (null: missing),
// which a stand-in harness replaces so that a stand-in can leave an entry
// out on request. Null puts back the library service's own lookup.
typedef void* (*u_entry_resolver_t)(pf_library_t library, const char* name);
void u_entry_set_resolver(u_entry_resolver_t resolver);
// The resolver installed, or null.
u_entry_resolver_t u_entry_resolver();
// The library service's lookup, which every resolver may fall back on.
void* u_entry_lookup(pf_library_t library, const char* name);
// Back to the library service's lookup, for a test that starts from a clean state.
void u_entry_resolver_reset();
