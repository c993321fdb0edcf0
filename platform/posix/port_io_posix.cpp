// This host has no port-I/O driver; its devices are the register models of
// sim/, one per unit that a test or a board simulator has registered.
#include "platform/port_io.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "sim/port_io_model.h"

namespace {

std::mutex table_lock;
std::map<pf_port_io_t, std::shared_ptr<sim_port_io_model>>& table()
{
    static std::map<pf_port_io_t, std::shared_ptr<sim_port_io_model>> devices;
    return devices;
}
pf_port_io_t next_handle = 0x7100;

std::shared_ptr<sim_port_io_model> find(pf_port_io_t handle)
{
    std::lock_guard<std::mutex> hold(table_lock);
    auto it = table().find(handle);
    return it == table().end() ? nullptr : it->second;
}

} // namespace

int pf_port_io_open(int unit, pf_port_io_t* handle)
{
    if (handle == nullptr)
        return EINVAL;
    *handle = 0;
    auto model = sim_port_io_find(unit);
    if (model == nullptr)
        return ENOENT;
    std::lock_guard<std::mutex> hold(table_lock);
    *handle = next_handle;
    next_handle += 4;
    table().emplace(*handle, std::move(model));
    return 0;
}

bool pf_port_io_is_open(pf_port_io_t handle) { return find(handle) != nullptr; }

int pf_port_io_close(pf_port_io_t handle)
{
    std::lock_guard<std::mutex> hold(table_lock);
    return table().erase(handle) == 1 ? 0 : EBADF;
}

int pf_port_io_control(pf_port_io_t handle, std::uint32_t code, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* returned)
{
    if (returned != nullptr)
        *returned = 0;
    auto model = find(handle);
    if (model == nullptr)
        return EBADF;
    return model->request(code, in, in_size, out, out_size, returned);
}
