// Serial ports over the Windows communication functions. The port is opened
// for synchronous I/O, so every read and write is bounded by the port's own
// communication time-outs.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/internal/handle_table.h"
#include "platform/internal/serial_host.h"
#include "platform/internal/serial_name.h"
#include "platform/internal/wait.h"
#include "platform/serial.h"
#include "platform/text_encoding.h"
#include "platform/win32/owned_handle.h"
#include "platform/win32/text_win32.h"

namespace {

struct Port {
    pf_owned_handle device;
};

// Handle values never look like the system's own handles.
pf_handle_table<Port> ports(0x5E01);

std::shared_ptr<Port> find(pf_serial_t handle) { return ports.find(handle); }

// A single synchronous transfer moves at most a DWORD's worth of bytes.
constexpr std::size_t max_chunk = 0x40000000;

// One synchronous read or write. A transfer that falls short has met its
// time-out; a further chunk would only wait again.
bool transfer(pf_serial_t handle, bool reading, void* bytes, std::size_t n, std::size_t* done)
{
    if (done != nullptr)
        *done = 0;
    auto port = find(handle);
    if (port == nullptr || (bytes == nullptr && n > 0))
        return false;
    auto* p = static_cast<char*>(bytes);
    std::size_t moved = 0;
    bool ok = true;
    while (ok && moved < n) {
        DWORD chunk = static_cast<DWORD>(std::min(n - moved, max_chunk));
        DWORD got = 0;
        ok = (reading ? ReadFile(port->device.get(), p + moved, chunk, &got, nullptr)
                      : WriteFile(port->device.get(), p + moved, chunk, &got, nullptr)) != 0;
        moved += got;
        if (got < chunk)
            break;
    }
    if (done != nullptr)
        *done = moved;
    return ok && moved == n;
}

// The ports are opened for synchronous I/O, where a wait for a
// communication event cannot be ended by anything else; the ports' input
// queues are looked at instead, every millisecond at most, between waits on
// an event that a signalled event of the caller sets.
constexpr DWORD input_look_ms = 1;

struct InputWatch {
    std::vector<std::shared_ptr<Port>> ports;
    pf_owned_handle kick;
};

int poll_input(void* context, int slice_ms)
{
    auto& watch = *static_cast<InputWatch*>(context);
    for (std::size_t i = 0; i < watch.ports.size(); ++i) {
        DWORD errors = 0;
        COMSTAT stat{};
        if (ClearCommError(watch.ports[i]->device.get(), &errors, &stat) && stat.cbInQue > 0)
            return static_cast<int>(i);
    }
    DWORD wait = slice_ms < 0 ? input_look_ms : std::min<DWORD>(static_cast<DWORD>(slice_ms), input_look_ms);
    if (wait > 0)
        WaitForSingleObject(watch.kick.get(), wait);
    return -1;
}

void kick_input(void* context) { SetEvent(static_cast<InputWatch*>(context)->kick.get()); }

} // namespace

int pf_host_serial_wait_input(const pf_serial_t* handles, int port_count, const pf_waitable_t* waitables,
                              int waitable_count, std::int64_t timeout_ms)
{
    InputWatch watch;
    for (int i = 0; i < port_count; ++i) {
        auto port = find(handles[i]);
        if (port == nullptr)
            return PF_WAIT_FAILED;
        watch.ports.push_back(std::move(port));
    }
    watch.kick.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!watch.kick.valid())
        return PF_WAIT_FAILED;
    return pf_wait::wait_any_polled(waitables, waitable_count, timeout_ms,
                                    pf_wait::Polled{poll_input, kick_input, &watch});
}

// "COMn" is opened in the device namespace, where ports beyond COM9 live too.
std::string pf_serial_device_name(const char* name)
{
    if (pf_com_port_number(name) >= 1)
        return std::string("\\\\.\\") + name;
    return pf_host_file_name(name);
}

int pf_host_serial_open(const char* name, pf_serial_t* handle)
{
    if (handle == nullptr)
        return ERROR_INVALID_PARAMETER;
    *handle = 0;
    if (name == nullptr || name[0] == '\0')
        return ERROR_FILE_NOT_FOUND;
    auto port = std::make_shared<Port>();
    port->device.reset(CreateFileW(pf_wide_text(pf_serial_device_name(name).c_str()).c_str(),
                                   GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!port->device.valid())
        return static_cast<int>(GetLastError());
    // Only a communication device has a control block; a file or a pipe does not.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(port->device.get()) != FILE_TYPE_CHAR || !GetCommState(port->device.get(), &dcb))
        return ERROR_INVALID_FUNCTION;
    *handle = ports.add(std::move(port));
    return 0;
}

bool pf_host_serial_is_open(pf_serial_t port) { return find(port) != nullptr; }

bool pf_host_serial_set_queues(pf_serial_t handle, std::uint32_t in_size, std::uint32_t out_size)
{
    auto port = find(handle);
    return port != nullptr && SetCommMask(port->device.get(), EV_RXCHAR) &&
           SetupComm(port->device.get(), in_size, out_size);
}

bool pf_host_serial_get_dcb(pf_serial_t handle, pf_serial_dcb_t* out)
{
    auto port = find(handle);
    if (port == nullptr || out == nullptr)
        return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port->device.get(), &dcb))
        return false;
    out->length = sizeof(pf_serial_dcb_t);
    out->baud_rate = dcb.BaudRate;
    out->binary = dcb.fBinary != 0;
    out->parity_check = dcb.fParity != 0;
    out->out_cts_flow = dcb.fOutxCtsFlow != 0;
    out->dtr_control = static_cast<std::uint8_t>(dcb.fDtrControl);
    out->out_xonxoff = dcb.fOutX != 0;
    out->in_xonxoff = dcb.fInX != 0;
    out->rts_control = static_cast<std::uint8_t>(dcb.fRtsControl);
    out->abort_on_error = dcb.fAbortOnError != 0;
    out->xon_limit = dcb.XonLim;
    out->xoff_limit = dcb.XoffLim;
    out->byte_size = dcb.ByteSize;
    out->parity = dcb.Parity;
    out->stop_bits = dcb.StopBits;
    out->xon_char = dcb.XonChar;
    out->xoff_char = dcb.XoffChar;
    return true;
}

bool pf_host_serial_set_dcb(pf_serial_t handle, const pf_serial_dcb_t* in)
{
    auto port = find(handle);
    if (port == nullptr || in == nullptr)
        return false;
    // Mark and space parity are not part of the system's codes.
    if (in->byte_size < 5 || in->byte_size > 8 || in->parity > PF_SERIAL_EVEN_PARITY ||
        in->stop_bits > PF_SERIAL_TWO_STOP_BITS || in->dtr_control > PF_SERIAL_DTR_HANDSHAKE ||
        in->rts_control > PF_SERIAL_RTS_TOGGLE)
        return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port->device.get(), &dcb))
        return false;
    dcb.BaudRate = in->baud_rate;
    dcb.fBinary = in->binary;
    dcb.fParity = in->parity_check;
    dcb.fOutxCtsFlow = in->out_cts_flow;
    dcb.fDtrControl = in->dtr_control;
    dcb.fOutX = in->out_xonxoff;
    dcb.fInX = in->in_xonxoff;
    dcb.fRtsControl = in->rts_control;
    dcb.fAbortOnError = in->abort_on_error;
    dcb.XonLim = in->xon_limit;
    dcb.XoffLim = in->xoff_limit;
    dcb.ByteSize = in->byte_size;
    dcb.Parity = in->parity;
    dcb.StopBits = in->stop_bits;
    dcb.XonChar = in->xon_char;
    dcb.XoffChar = in->xoff_char;
    return SetCommState(port->device.get(), &dcb) != 0;
}

bool pf_host_serial_get_timeouts(pf_serial_t handle, pf_serial_timeouts_t* out)
{
    auto port = find(handle);
    COMMTIMEOUTS t{};
    if (port == nullptr || out == nullptr || !GetCommTimeouts(port->device.get(), &t))
        return false;
    *out = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
    return true;
}

bool pf_host_serial_set_timeouts(pf_serial_t handle, const pf_serial_timeouts_t* in)
{
    auto port = find(handle);
    if (port == nullptr || in == nullptr)
        return false;
    COMMTIMEOUTS t{in->read_interval, in->read_total_multiplier, in->read_total_constant,
                   in->write_total_multiplier, in->write_total_constant};
    return SetCommTimeouts(port->device.get(), &t) != 0;
}

bool pf_host_serial_write(pf_serial_t handle, const void* bytes, std::size_t n, std::size_t* done)
{
    return transfer(handle, false, const_cast<void*>(bytes), n, done);
}

bool pf_host_serial_read(pf_serial_t handle, void* buffer, std::size_t n, std::size_t* done)
{
    return transfer(handle, true, buffer, n, done);
}

bool pf_host_serial_status(pf_serial_t handle, pf_serial_status_t* status)
{
    auto port = find(handle);
    if (port == nullptr || status == nullptr)
        return false;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(port->device.get(), &errors, &stat))
        return false;
    status->errors = errors;
    status->in_queue = stat.cbInQue;
    status->out_queue = stat.cbOutQue;
    return true;
}

// The purge codes are the system's own.
bool pf_host_serial_purge(pf_serial_t handle, unsigned what)
{
    auto port = find(handle);
    if (port == nullptr)
        return false;
    what &= PF_SERIAL_PURGE_ALL;
    return what == 0 || PurgeComm(port->device.get(), what) != 0;
}

bool pf_host_serial_set_dtr(pf_serial_t handle, bool on)
{
    auto port = find(handle);
    return port != nullptr && EscapeCommFunction(port->device.get(), on ? SETDTR : CLRDTR) != 0;
}

bool pf_host_serial_close(pf_serial_t handle)
{
    std::shared_ptr<Port> port = ports.take(handle);
    if (port == nullptr)
        return false;
    SetCommMask(port->device.get(), 0);
    // A thread still inside an operation keeps the device until it is done.
    if (port.use_count() > 1)
        return true;
    return port->device.close();
}
