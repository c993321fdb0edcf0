/*
 * Wraps a port-I/O driver device. rtio_open and rtio_close manage a handle that is RTIO_CLOSED
 * whenever it is not open. Each port access becomes one control request whose rtio_request_t
 * serves as both input and output buffer. The sized read and write functions all pass through
 * rtio_in_out, which picks the operation code from the width and the direction. Platform failures
 * are printed with the host's error number and turned into library error codes.
 */
#include "base/port_io.h"

#include "base/hooks.h"
#include "platform/port_io.h"

namespace {

void print_failure(const char* function, int host_error)
{
    gl_PrintHook("%s failed: win_err = %d\n", function, host_error);
}

// The value comes back from a read in the low bits of a 32-bit field; out8 and
// out16 send only the low bits of theirs.
template <typename T> err_code_t read_as(rtio_handle_t handle, std::int32_t port, T* value, int width)
{
    if (value == nullptr)
        return ERR_INVALID_PARAM;
    std::int32_t v = 0;
    err_code_t err = rtio_in_out(0, handle, port, &v, width);
    // On failure *value is left as it was.
    if (err == 0)
        *value = static_cast<T>(v);
    return err;
}

err_code_t write_as(rtio_handle_t handle, std::int32_t port, std::uint32_t value, int width)
{
    auto v = static_cast<std::int32_t>(value);
    return rtio_in_out(1, handle, port, &v, width);
}

} // namespace

err_code_t rtio_open(int unit, rtio_handle_t* handle)
{
    if (handle == nullptr)
        return ERR_INVALID_PARAM;
    *handle = RTIO_CLOSED;
    // *handle is already RTIO_CLOSED, so a failed open leaves the caller holding a closed handle.
    pf_port_io_t h = 0;
    int err = pf_port_io_open(unit, &h);
    if (err != 0) {
        print_failure("rtio_open", err);
        return ERR_CANT_OPEN_FILE;
    }
    *handle = h;
    return 0;
}

err_code_t rtio_close(rtio_handle_t* handle)
{
    // A handle already marked closed is refused here without reaching the platform.
    if (handle == nullptr || *handle == RTIO_CLOSED)
        return ERR_INVALID_PARAM;
    // A handle that was closed already, or never opened, is refused by the
    // platform like any failed close, touching nothing, and stays as it was.
    int err = pf_port_io_close(*handle);
    if (err != 0) {
        print_failure("rtio_close", err);
        return ERR_CANT_CLOSE_DEVICE;
    }
    *handle = RTIO_CLOSED;
    // The handle was reset just above, so a second close of it returns ERR_INVALID_PARAM.
    return 0;
}

err_code_t rtio_in_out(int write, rtio_handle_t handle, std::int32_t port, std::int32_t* value, int width)
{
    if (handle == RTIO_CLOSED || value == nullptr || (width != 1 && width != 2 && width != 4))
        return ERR_INVALID_PARAM;
    // Width chooses the read code: 1, 2 or 4 bytes give RTIO_READ8, RTIO_READ16 or RTIO_READ32.
    std::int32_t op = width == 1 ? RTIO_READ8 : width == 2 ? RTIO_READ16 : RTIO_READ32;
    // Write codes sit 3 above their read codes, so width 2 gives 2 + 3 = 5, RTIO_WRITE16.
    if (write != 0)
        op += RTIO_WRITE8 - RTIO_READ8;
    // A read sends value 0; the driver answers into the same record.
    rtio_request_t request{op, port, write != 0 ? *value : 0};
    std::size_t returned = 0;
    int err = pf_port_io_control(handle, RTIO_IOCTL_CODE, &request, sizeof request, &request, sizeof request,
                                 &returned);
    if (err != 0) {
        print_failure("rtio_in_out", err);
        return ERR_RTIO;
    }
    // Only a read copies the answer back; a write leaves *value unchanged.
    if (write == 0)
        *value = request.value;
    return 0;
}

err_code_t rtio_out8(rtio_handle_t handle, std::int32_t port, std::int32_t value)
{
    // The mask keeps the low byte, so out8 of -1 sends 255.
    return write_as(handle, port, static_cast<std::uint32_t>(value) & 0xFFu, 1);
}

err_code_t rtio_out16(rtio_handle_t handle, std::int32_t port, std::int32_t value)
{
    return write_as(handle, port, static_cast<std::uint32_t>(value) & 0xFFFFu, 2);
}

err_code_t rtio_out32(rtio_handle_t handle, std::int32_t port, std::int32_t value)
{
    return write_as(handle, port, static_cast<std::uint32_t>(value), 4);
}

err_code_t rtio_in8(rtio_handle_t handle, std::int32_t port, std::uint8_t* value)
{
    return read_as(handle, port, value, 1);
}

err_code_t rtio_in16(rtio_handle_t handle, std::int32_t port, std::int16_t* value)
{
    return read_as(handle, port, value, 2);
}

err_code_t rtio_in32(rtio_handle_t handle, std::int32_t port, std::int32_t* value)
{
    return read_as(handle, port, value, 4);
}
