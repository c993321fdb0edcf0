// The provider that the port-I/O backends ask before the host's driver.
#pragma once

#include <memory>

#include "platform/port_io.h"

// The installed provider's device for a unit; null without a provider, or
// when it has none for the unit.
std::shared_ptr<pf_port_io_device> pf_port_io_provided(int unit);
