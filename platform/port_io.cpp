/*
 * Holds the installed port-I/O provider in one atomic, which tests set and a settings reset
 * clears.
 */
#include "platform/port_io.h"
#include "platform/internal/port_io_provider.h"

#include <atomic>

#include "platform/state_reset.h"

namespace {

std::atomic<pf_port_io_provider_t> provider{nullptr};

// A test that installed the stand-in's models leaves none to the next.
[[maybe_unused]] const bool provider_registered = pf_state_register(
    "port-I/O provider", [] { provider.store(nullptr); }, PF_STATE_SETTINGS);

} // namespace

void pf_port_io_set_provider(pf_port_io_provider_t p) { provider.store(p); }

pf_port_io_provider_t pf_port_io_provider() { return provider.load(); }

std::shared_ptr<pf_port_io_device> pf_port_io_provided(int unit)
{
    // Loaded once, so the null test and the call use the same provider even if another thread
    // replaces it meanwhile.
    pf_port_io_provider_t p = provider.load();
    return p != nullptr ? p(unit) : nullptr;
}
