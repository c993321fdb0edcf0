// This host has no port-I/O driver; its devices are those of the installed
// provider (the register models of the boards' simulators).
#include "platform/port_io.h"

#include <memory>

#include "platform/internal/handle_table.h"
#include "platform/internal/port_io_provider.h"
#include "platform/system_error.h"

namespace {

// Holds every open device. A handle is a key into this table.
pf_handle_table<pf_port_io_device> devices(0x7100);

} // namespace

// *handle is cleared first, so every failure leaves it 0. Only a device from the provider can be
// opened.
int pf_port_io_open(int unit, pf_port_io_t* handle)
{
    if (handle == nullptr)
        return pf_error(PF_ERR_INVALID_PARAM);
    *handle = 0;
    auto device = pf_port_io_provided(unit);
    if (device == nullptr)
        return pf_error(PF_ERR_NOT_FOUND);
    *handle = devices.add(std::move(device));
    return 0;
}

bool pf_port_io_is_open(pf_port_io_t handle) { return devices.find(handle) != nullptr; }

int pf_port_io_close(pf_port_io_t handle)
{
    // take removes the entry, so a second close of the same handle reports a bad handle.
    return devices.take(handle) != nullptr ? 0 : pf_error(PF_ERR_BAD_HANDLE);
}

int pf_port_io_control(pf_port_io_t handle, std::uint32_t code, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* returned)
{
    if (returned != nullptr)
        *returned = 0;
    // The pointer taken here keeps a reference to the device for the length of this request.
    auto device = devices.find(handle);
    if (device == nullptr)
        return pf_error(PF_ERR_BAD_HANDLE);
    return device->request(code, in, in_size, out, out_size, returned);
}
