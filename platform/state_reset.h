// The process-wide state that modules keep (caches, chosen settings,
// registries, working tables) and how each module brings its own back to
// where the process started. Tests run the resets before every case, so that
// cases running one after another in one process see what a fresh process
// would see; the program itself never runs them.
#pragma once

#include <string>
#include <vector>

enum pf_state_kind_t {
    // State that a later caller could notice: caches, settings, registries.
    PF_STATE_SETTINGS,
    // Only memory taken through the library's allocation hooks: tables kept
    // for reuse, or the last result handed out. It is also released in the
    // middle of a case, whenever a test replaces the hooks, so that no block
    // goes back to hooks other than those that gave it out.
    PF_STATE_HOOK_MEMORY,
};

// Registers the reset of one module's state. Returns true, so that a module
// registers from the initialiser of a namespace-scope constant beside the
// state itself: wherever the state is linked in, its reset is too.
bool pf_state_register(const char* module, void (*reset)(), pf_state_kind_t kind);
// Runs every registered reset: first those of kind PF_STATE_HOOK_MEMORY,
// then the others, each group in the order of registration.
void pf_state_reset_all();
// Runs only the resets of kind PF_STATE_HOOK_MEMORY.
void pf_state_release_hook_memory();
// The names of the registered modules, in the order of registration.
std::vector<std::string> pf_state_modules();
