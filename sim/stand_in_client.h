// The test's side of a stand-in's control interface (sim/stand_in_control.h).
// The client loads the stand-in by the system's file name through the
// library service, which gives a binding that loads the same name the same
// instance, and holds it loaded, so the scenario it sets up stays until the
// client goes; the client resets the stand-in when it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/entry_table.h"
#include "platform/library.h"
#include "sim/stand_in_control.h"

class sim_stand_in_client {
  public:
    explicit sim_stand_in_client(const char* library_name);
    ~sim_stand_in_client();
    sim_stand_in_client(const sim_stand_in_client&) = delete;
    sim_stand_in_client& operator=(const sim_stand_in_client&) = delete;

    // Empty when the control interface was found; otherwise why not, and
    // every other call does nothing.
    const std::string& failure() const { return failure_; }

    bool set_scenario(const char* key, const char* value);
    bool inject(const char* entry, sim_fault_kind_t kind, std::int64_t value = 0, std::int32_t calls = -1);
    bool hide_entry(const char* entry, bool hidden = true);
    // The calls logged so far, clears included: a cursor for log().
    std::uint64_t log_count() const;
    // The newest calls, oldest first, from the one numbered `since` on: the
    // log keeps those within sim_log_bound_bytes (sim/bounded_log.h). A cursor
    // taken with log_count() or `end` (set to where this read stopped) finds
    // exactly the calls logged after it that are still kept; a call repeated
    // at once adds its count to its line instead, and a call still running
    // shows without its result.
    std::vector<std::string> log(std::uint64_t since = 0, std::uint64_t* end = nullptr) const;
    // Empties the call log and keeps the rest: a host that keeps one client
    // through a long run looks at the calls of one round at a time.
    void clear_log();
    // Back to the stand-in as loaded: scenario, faults, hidden entries, log.
    void reset();

  private:
    pf_library_t library_ = 0;
    const sim_stand_in_control_t* control_ = nullptr;
    std::string failure_;
};

// A control interface that a loaded stand-in exports under `entry`: a
// function giving a record whose first field is its size; null when the
// library has none of this build's size.
template <class Control> const Control* sim_control_of(pf_library_t library, const char* entry)
{
    void* address = nullptr;
    if (pf_library_entry(library, entry, &address) != PF_LIBRARY_OK)
        return nullptr;
    const Control* control = reinterpret_cast<const Control* (*)()>(address)();
    // A control of another build's shape would be read at the wrong offsets.
    if (control == nullptr || control->size != sizeof(Control))
        return nullptr;
    return control;
}

// The control interface that the stand-in of that file name exports under
// `entry`, while something else holds the library loaded; null when there is none.
template <class Control> const Control* sim_control_of(const char* library_name, const char* entry)
{
    pf_library_t library = 0;
    if (pf_library_load(library_name, &library) != PF_LIBRARY_OK)
        return nullptr;
    const Control* control = sim_control_of<Control>(library, entry);
    pf_library_release(library);
    return control;
}

// The control interface of a loaded library; null for a library that is no
// stand-in of ours.
const sim_stand_in_control_t* sim_stand_in_control_of(pf_library_t library);

// The entry lookup of base/entry_table.h through which a stand-in's hidden
// entries are missing: u_entry_set_resolver(sim_stand_in_resolver).
void* sim_stand_in_resolver(pf_library_t library, const char* name);

// While it lives, bindings bind through sim_stand_in_resolver; the lookup
// before it comes back at its end.
class sim_stand_in_resolving {
  public:
    sim_stand_in_resolving() : saved_(u_entry_resolver()) { u_entry_set_resolver(sim_stand_in_resolver); }
    ~sim_stand_in_resolving() { u_entry_set_resolver(saved_); }
    sim_stand_in_resolving(const sim_stand_in_resolving&) = delete;
    sim_stand_in_resolving& operator=(const sim_stand_in_resolving&) = delete;

  private:
    u_entry_resolver_t saved_;
};
