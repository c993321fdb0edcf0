// This host has no port-I/O driver; its devices are the register models of
// sim/, one per unit that a test or a board simulator has registered.
#include "platform/port_io.h"

#include <cerrno>
#include <memory>

#include "platform/internal/handle_table.h"
#include "sim/port_io_model.h"

namespace {

pf_handle_table<sim_port_io_model> devices(0x7100);

} // namespace

int pf_port_io_open(int unit, pf_port_io_t* handle)
{
    if (handle == nullptr)
        return EINVAL;
    *handle = 0;
    auto model = sim_port_io_find(unit);
    if (model == nullptr)
        return ENOENT;
    *handle = devices.add(std::move(model));
    return 0;
}

bool pf_port_io_is_open(pf_port_io_t handle) { return devices.find(handle) != nullptr; }

int pf_port_io_close(pf_port_io_t handle) { return devices.take(handle) != nullptr ? 0 : EBADF; }

int pf_port_io_control(pf_port_io_t handle, std::uint32_t code, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* returned)
{
    if (returned != nullptr)
        *returned = 0;
    auto model = devices.find(handle);
    if (model == nullptr)
        return EBADF;
    return model->request(code, in, in_size, out, out_size, returned);
}
