// Processor I/O ports reached through the port-I/O driver: one device per
// unit, one control request per 8-, 16- or 32-bit port access.
#pragma once

#include <cstdint>

#include "base/errors.h"

// An open driver device; RTIO_CLOSED when not open.
typedef std::intptr_t rtio_handle_t;
constexpr rtio_handle_t RTIO_CLOSED = -1;

// The record sent to the driver and answered by it.
struct rtio_request_t {
    std::int32_t operation; // RTIO_READ8 ... RTIO_WRITE32
    std::int32_t port;
    std::int32_t value; // written, or read back in the low 8, 16 or 32 bits
};
static_assert(sizeof(rtio_request_t) == 12);

enum : std::int32_t {
    RTIO_READ8 = 1,
    RTIO_READ16 = 2,
    RTIO_READ32 = 3,
    RTIO_WRITE8 = 4,
    RTIO_WRITE16 = 5,
    RTIO_WRITE32 = 6
};
constexpr std::uint32_t RTIO_IOCTL_CODE = 0x9C4A2800;

err_code_t rtio_open(int unit, rtio_handle_t* handle);
err_code_t rtio_close(rtio_handle_t* handle);
// One access of width 1, 2 or 4 bytes; write 1 writes *value, write 0 stores
// the port's content in *value.
err_code_t rtio_in_out(int write, rtio_handle_t handle, std::int32_t port, std::int32_t* value, int width);
err_code_t rtio_out8(rtio_handle_t handle, std::int32_t port, std::int32_t value);
err_code_t rtio_out16(rtio_handle_t handle, std::int32_t port, std::int32_t value);
err_code_t rtio_out32(rtio_handle_t handle, std::int32_t port, std::int32_t value);
err_code_t rtio_in8(rtio_handle_t handle, std::int32_t port, std::uint8_t* value);
err_code_t rtio_in16(rtio_handle_t handle, std::int32_t port, std::int16_t* value);
err_code_t rtio_in32(rtio_handle_t handle, std::int32_t port, std::int32_t* value);
