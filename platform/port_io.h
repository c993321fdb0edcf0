// The port-I/O driver's devices: one per unit, reached with device I/O
// control requests. A handle is a value given out by pf_port_io_open; any
// other value (0 included) is not open.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::intptr_t pf_port_io_t;

// Opens the device of a unit. 0, or the host's error number with the handle 0.
int pf_port_io_open(int unit, pf_port_io_t* handle);
bool pf_port_io_is_open(pf_port_io_t handle);
// 0 or the host's error number; the handle is not open afterwards either way.
int pf_port_io_close(pf_port_io_t handle);
// One request with its input and output buffers. 0 or the host's error number.
int pf_port_io_control(pf_port_io_t handle, std::uint32_t code, const void* in, std::size_t in_size,
                       void* out, std::size_t out_size, std::size_t* returned);
