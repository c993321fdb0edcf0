#include "platform/state_reset.h"

namespace {

struct Entry {
    const char* module;
    void (*reset)();
    pf_state_kind_t kind;
};

// Filled while the modules' constants are initialised, before main, in
// whatever order the linker placed them; hence built on first use.
std::vector<Entry>& entries()
{
    static std::vector<Entry> list;
    return list;
}

} // namespace

bool pf_state_register(const char* module, void (*reset)(), pf_state_kind_t kind)
{
    entries().push_back({module, reset, kind});
    return true;
}

void pf_state_reset_all()
{
    // Memory first, while the hooks that gave it out are still in place.
    pf_state_release_hook_memory();
    for (const Entry& e : entries()) {
        if (e.kind != PF_STATE_HOOK_MEMORY)
            e.reset();
    }
}

void pf_state_release_hook_memory()
{
    for (const Entry& e : entries()) {
        if (e.kind == PF_STATE_HOOK_MEMORY)
            e.reset();
    }
}

std::vector<std::string> pf_state_modules()
{
    std::vector<std::string> names;
    for (const Entry& e : entries())
        names.emplace_back(e.module);
    return names;
}
