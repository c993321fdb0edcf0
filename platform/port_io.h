// The port-I/O driver's devices: one per unit, reached with device I/O
// control requests. A handle is a value given out by pf_port_io_open; any
// other value (0 included) is not open.
//
// The calls report failure as the host's error number (see system_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

typedef std::intptr_t pf_port_io_t;

// A device that answers the driver's requests in its place, such as a model
// of a board's registers.
class pf_port_io_device {
  public:
    virtual ~pf_port_io_device() = default;
    // One control request as the driver receives it; 0, or the host's error
    // number with which the request fails.
    virtual int request(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                        std::size_t out_size, std::size_t* returned) = 0;
};

// The device that stands in for a unit; null when the unit has none.
typedef std::shared_ptr<pf_port_io_device> (*pf_port_io_provider_t)(int unit);

// Installs the provider that pf_port_io_open asks first; null removes it. A
// unit that the provider does not answer is the host's driver device, where
// the host has the driver.
void pf_port_io_set_provider(pf_port_io_provider_t provider);
// The provider installed, or null.
pf_port_io_provider_t pf_port_io_provider();

// Opens the device of a unit. 0, or the host's error number with the handle 0.
int pf_port_io_open(int unit, pf_port_io_t* handle);
bool pf_port_io_is_open(pf_port_io_t handle);
// 0 or the host's error number; the handle is not open afterwards either way.
int pf_port_io_close(pf_port_io_t handle);
// One request with its input and output buffers. 0 or the host's error number.
int pf_port_io_control(pf_port_io_t handle, std::uint32_t code, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* returned);
