#include "platform/port_io.h"
#include "platform/internal/port_io_provider.h"

#include <atomic>

namespace {

std::atomic<pf_port_io_provider_t> provider{nullptr};

} // namespace

void pf_port_io_set_provider(pf_port_io_provider_t p) { provider.store(p); }

std::shared_ptr<pf_port_io_device> pf_port_io_provided(int unit)
{
    pf_port_io_provider_t p = provider.load();
    return p != nullptr ? p(unit) : nullptr;
}
