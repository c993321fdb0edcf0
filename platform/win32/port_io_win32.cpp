// The port-I/O driver's devices, "\\.\WRTdev<unit>", each request one device
// I/O control call. A unit that the installed provider answers (a board
// simulator's register model) is that device instead, so the boards can be
// simulated on a host without the driver.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/internal/handle_table.h"
#include "platform/internal/port_io_provider.h"
#include "platform/port_io.h"
#include "platform/system_error.h"
#include "platform/win32/owned_handle.h"

namespace {

struct Device {
    pf_owned_handle driver;
    std::shared_ptr<pf_port_io_device> model;
};

pf_handle_table<Device> devices(0x7101);

} // namespace

int pf_port_io_open(int unit, pf_port_io_t* handle)
{
    if (handle == nullptr)
        return pf_error(PF_ERR_INVALID_PARAM);
    *handle = 0;
    auto device = std::make_shared<Device>();
    device->model = pf_port_io_provided(unit);
    if (device->model == nullptr) {
        std::wstring name = L"\\\\.\\WRTdev" + std::to_wstring(unit);
        device->driver.reset(
            CreateFileW(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!device->driver.valid())
            return static_cast<int>(GetLastError());
    }
    *handle = devices.add(std::move(device));
    return 0;
}

bool pf_port_io_is_open(pf_port_io_t handle) { return devices.find(handle) != nullptr; }

int pf_port_io_close(pf_port_io_t handle)
{
    auto device = devices.take(handle);
    if (device == nullptr)
        return pf_error(PF_ERR_BAD_HANDLE);
    // A thread still inside a request keeps the device until it is done.
    if (device.use_count() > 1)
        return 0;
    return device->driver.close() ? 0 : static_cast<int>(GetLastError());
}

int pf_port_io_control(pf_port_io_t handle, std::uint32_t code, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* returned)
{
    if (returned != nullptr)
        *returned = 0;
    auto device = devices.find(handle);
    if (device == nullptr)
        return pf_error(PF_ERR_BAD_HANDLE);
    if (device->model != nullptr)
        return device->model->request(code, in, in_size, out, out_size, returned);
    DWORD got = 0;
    if (!DeviceIoControl(device->driver.get(), code, const_cast<void*>(in), static_cast<DWORD>(in_size), out,
                         static_cast<DWORD>(out_size), &got, nullptr))
        return static_cast<int>(GetLastError());
    if (returned != nullptr)
        *returned = got;
    return 0;
}
