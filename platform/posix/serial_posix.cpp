// Serial ports over termios. The descriptor is opened non-blocking and every
// read and write waits with poll(), so the time-outs of the port record bound
// them the way the system expects of a serial port.
#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/internal/handle_table.h"
#include "platform/internal/serial_host.h"
#include "platform/internal/serial_name.h"
#include "platform/internal/wait.h"
#include "platform/text_encoding.h"

namespace {

struct Port {
    int fd = -1;
    std::mutex lock;
    // What termios cannot hold is kept here and given back on a read.
    pf_serial_dcb_t extra{};
    pf_serial_timeouts_t timeouts{};

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Handle values never look like descriptors.
pf_handle_table<Port> ports(0x5E00);

std::shared_ptr<Port> find(pf_serial_t handle) { return ports.find(handle); }

struct BaudEntry {
    std::uint32_t baud;
    speed_t speed;
};

constexpr BaudEntry baud_table[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speed_of(std::uint32_t baud, speed_t* speed)
{
    for (const auto& e : baud_table) {
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

std::uint32_t baud_of(speed_t speed)
{
    for (const auto& e : baud_table) {
        if (e.speed == speed)
            return e.baud;
    }
    return 0;
}

std::uint8_t byte_size_of(const termios& t)
{
    switch (t.c_cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

void make_raw(termios& t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// A pseudo-terminal carries no framing: Linux keeps it at 8 data bits
// without parity and refuses a change. There the rest of the settings is
// applied and the framing lives only in the port record, which is what a
// simulated device on the far side expects.
bool set_on_pseudo_terminal(int fd, termios t)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < 136 || major(st.st_rdev) > 143)
        return false;
    termios now{};
    if (::tcgetattr(fd, &now) != 0)
        return false;
    constexpr tcflag_t framing = CSIZE | PARENB | PARODD;
    t.c_cflag = (t.c_cflag & ~framing) | (now.c_cflag & framing);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

void set_modem_line(int fd, int bit, bool on)
{
    // Pseudo-terminals have no modem lines; the request fails there and that is fine.
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

// One read or write of n bytes, bounded by the port's time-outs.
bool transfer(pf_serial_t handle, bool reading, void* bytes, std::size_t n, std::size_t* done)
{
    std::size_t moved = 0;
    if (done != nullptr)
        *done = 0;
    auto port = find(handle);
    if (port == nullptr || (bytes == nullptr && n > 0))
        return false;
    pf_serial_timeouts_t to{};
    {
        std::lock_guard<std::mutex> hold(port->lock);
        to = port->timeouts;
    }
    std::uint32_t interval = reading ? to.read_interval : 0;
    std::uint64_t total = reading ? pf_serial_total_ms(to.read_total_multiplier, n, to.read_total_constant)
                                  : pf_serial_total_ms(to.write_total_multiplier, n, to.write_total_constant);
    bool at_once = interval == 0xFFFFFFFFu && total == 0;
    bool bounded = total > 0 || at_once;
    // Both bounds are on the library's clock, so the virtual clock of a test
    // ends a transfer as it ends every other wait.
    std::int64_t start = pf_monotonic_usec();
    std::int64_t deadline = bounded ? start + static_cast<std::int64_t>(total) * 1000 : pf_wait::forever;
    bool interval_bound = interval != 0 && !at_once;
    std::int64_t last_byte = start;
    std::optional<pf_wait::ExternalWait> waiting;
    auto* p = static_cast<char*>(bytes);
    short event = reading ? POLLIN : POLLOUT;
    bool ok = true;
    while (moved < n) {
        ssize_t r =
            reading ? ::read(port->fd, p + moved, n - moved) : ::write(port->fd, p + moved, n - moved);
        if (r > 0) {
            moved += static_cast<std::size_t>(r);
            last_byte = pf_monotonic_usec();
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // A raw terminal with no minimum count answers 0 when nothing is there;
        // a hang-up shows in poll() below.
        if (r < 0 && errno != EAGAIN) {
            ok = false;
            break;
        }
        std::int64_t until = deadline;
        if (interval_bound && moved > 0)
            until = std::min(until, last_byte + std::int64_t{interval} * 1000);
        if (!waiting)
            waiting.emplace(until);
        else
            waiting->set_deadline(until);
        if (waiting->passed())
            break;
        pollfd pfd{port->fd, event, 0};
        if (::poll(&pfd, 1, waiting->slice_ms()) < 0 && errno != EINTR) {
            ok = false;
            break;
        }
        if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (pfd.revents & event) == 0) {
            ok = false;
            break;
        }
    }
    if (done != nullptr)
        *done = moved;
    return ok && moved == n;
}

// The ports' descriptors and the read end of a pipe that a signalled event
// writes to, so that one poll() sees both.
struct InputWatch {
    std::vector<pollfd> fds;
    int kick_fd = -1;
};

int poll_input(void* context, int slice_ms)
{
    auto& watch = *static_cast<InputWatch*>(context);
    int n = ::poll(watch.fds.data(), watch.fds.size(), slice_ms);
    if (n <= 0)
        return -1;
    char drained[64];
    while (::read(watch.fds.back().fd, drained, sizeof drained) > 0) {
    }
    const std::size_t ports = watch.fds.size() - 1;
    for (std::size_t i = 0; i < ports; ++i) {
        pollfd& p = watch.fds[i];
        if ((p.revents & POLLIN) != 0)
            return static_cast<int>(i);
        // A port that has hung up would end every poll at once; it is
        // watched no longer (its status read reports it).
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            p.fd = -1;
    }
    return -1;
}

void kick_input(void* context)
{
    const char byte = 1;
    // A full pipe has a wake-up pending already.
    [[maybe_unused]] ssize_t r = ::write(static_cast<InputWatch*>(context)->kick_fd, &byte, 1);
}

} // namespace

int pf_host_serial_wait_input(const pf_serial_t* handles, int port_count, const pf_waitable_t* waitables,
                              int waitable_count, std::int64_t timeout_ms)
{
    // The ports stay open while the wait polls their descriptors.
    std::vector<std::shared_ptr<Port>> held;
    InputWatch watch;
    for (int i = 0; i < port_count; ++i) {
        auto port = find(handles[i]);
        if (port == nullptr)
            return PF_WAIT_FAILED;
        watch.fds.push_back({port->fd, POLLIN, 0});
        held.push_back(std::move(port));
    }
    int kick[2];
    if (::pipe2(kick, O_NONBLOCK | O_CLOEXEC) != 0)
        return PF_WAIT_FAILED;
    watch.fds.push_back({kick[0], POLLIN, 0});
    watch.kick_fd = kick[1];
    int r = pf_wait::wait_any_polled(waitables, waitable_count, timeout_ms,
                                     pf_wait::Polled{poll_input, kick_input, &watch});
    ::close(kick[0]);
    ::close(kick[1]);
    return r;
}

std::string pf_serial_device_name(const char* name)
{
    long n = pf_com_port_number(name);
    if (n >= 1)
        return "/dev/ttyS" + std::to_string(n - 1);
    return pf_host_file_name(name);
}

int pf_host_serial_open(const char* name, pf_serial_t* handle)
{
    if (handle == nullptr)
        return EINVAL;
    *handle = 0;
    if (name == nullptr || name[0] == '\0')
        return ENOENT;
    std::string path = pf_serial_device_name(name);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return ENOTTY;
    }
    // Not shared: other users of this library are kept out by the lock, other
    // programs by the terminal's exclusive mode.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return err;
    }
    ::ioctl(fd, TIOCEXCL);
    // The system's ports are always binary.
    make_raw(t);
    ::tcsetattr(fd, TCSANOW, &t);

    auto port = std::make_shared<Port>();
    port->fd = fd;
    port->extra.binary = true;
    port->extra.dtr_control = PF_SERIAL_DTR_ENABLE;
    port->extra.rts_control = PF_SERIAL_RTS_ENABLE;
    port->extra.byte_size = byte_size_of(t);
    port->extra.parity = (t.c_cflag & PARENB) == 0   ? PF_SERIAL_NO_PARITY
                         : (t.c_cflag & PARODD) != 0 ? PF_SERIAL_ODD_PARITY
                                                     : PF_SERIAL_EVEN_PARITY;
    port->extra.stop_bits = (t.c_cflag & CSTOPB) != 0 ? PF_SERIAL_TWO_STOP_BITS : PF_SERIAL_ONE_STOP_BIT;
    *handle = ports.add(std::move(port));
    return 0;
}

bool pf_host_serial_is_open(pf_serial_t port) { return find(port) != nullptr; }

// The kernel sizes the queues of a terminal itself and poll() reports
// arriving characters, so there is nothing to set.
bool pf_host_serial_set_queues(pf_serial_t port, std::uint32_t, std::uint32_t)
{
    return pf_host_serial_is_open(port);
}

bool pf_host_serial_get_dcb(pf_serial_t handle, pf_serial_dcb_t* dcb)
{
    auto port = find(handle);
    if (port == nullptr || dcb == nullptr)
        return false;
    termios t{};
    if (::tcgetattr(port->fd, &t) != 0)
        return false;
    std::lock_guard<std::mutex> hold(port->lock);
    *dcb = port->extra;
    dcb->length = sizeof(pf_serial_dcb_t);
    dcb->baud_rate = baud_of(cfgetospeed(&t));
    // The framing (data bits, parity, stop bits) is given back as it was set:
    // termios knows no 1.5 stop bits (they are set as two, which a UART sends
    // as 1.5 with 5 data bits), and a pseudo-terminal reports 8 data bits
    // without parity whatever was asked of it.
    dcb->out_xonxoff = (t.c_iflag & IXON) != 0;
    dcb->in_xonxoff = (t.c_iflag & IXOFF) != 0;
    dcb->out_cts_flow = (t.c_cflag & CRTSCTS) != 0;
    dcb->xon_char = static_cast<char>(t.c_cc[VSTART]);
    dcb->xoff_char = static_cast<char>(t.c_cc[VSTOP]);
    return true;
}

bool pf_host_serial_set_dcb(pf_serial_t handle, const pf_serial_dcb_t* dcb)
{
    auto port = find(handle);
    if (port == nullptr || dcb == nullptr)
        return false;
    speed_t speed{};
    if (!speed_of(dcb->baud_rate, &speed) || dcb->byte_size < 5 || dcb->byte_size > 8 ||
        dcb->parity > PF_SERIAL_EVEN_PARITY || dcb->stop_bits > PF_SERIAL_TWO_STOP_BITS ||
        dcb->dtr_control > PF_SERIAL_DTR_HANDSHAKE || dcb->rts_control > PF_SERIAL_RTS_TOGGLE)
        return false;
    termios t{};
    if (::tcgetattr(port->fd, &t) != 0)
        return false;
    make_raw(t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | sizes[dcb->byte_size - 5];
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CRTSCTS);
    if (dcb->parity != PF_SERIAL_NO_PARITY)
        t.c_cflag |= PARENB;
    if (dcb->parity == PF_SERIAL_ODD_PARITY)
        t.c_cflag |= PARODD;
    if (dcb->parity_check)
        t.c_iflag |= INPCK;
    if (dcb->stop_bits != PF_SERIAL_ONE_STOP_BIT)
        t.c_cflag |= CSTOPB;
    if (dcb->out_xonxoff)
        t.c_iflag |= IXON;
    if (dcb->in_xonxoff)
        t.c_iflag |= IXOFF;
    // termios has one switch for both hardware handshakes; it follows CTS
    // output flow, which decides whether sending may stall. RTS stays raised
    // in handshake mode, which is what an idle receiver signals anyway.
    if (dcb->out_cts_flow)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb->xon_char);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb->xoff_char);
    if (::tcsetattr(port->fd, TCSANOW, &t) != 0 && !set_on_pseudo_terminal(port->fd, t))
        return false;
    if (dcb->dtr_control != PF_SERIAL_DTR_HANDSHAKE)
        set_modem_line(port->fd, TIOCM_DTR, dcb->dtr_control == PF_SERIAL_DTR_ENABLE);
    if (dcb->rts_control == PF_SERIAL_RTS_DISABLE || dcb->rts_control == PF_SERIAL_RTS_ENABLE)
        set_modem_line(port->fd, TIOCM_RTS, dcb->rts_control == PF_SERIAL_RTS_ENABLE);
    std::lock_guard<std::mutex> hold(port->lock);
    port->extra = *dcb;
    return true;
}

bool pf_host_serial_get_timeouts(pf_serial_t handle, pf_serial_timeouts_t* timeouts)
{
    auto port = find(handle);
    if (port == nullptr || timeouts == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(port->lock);
    *timeouts = port->timeouts;
    return true;
}

bool pf_host_serial_set_timeouts(pf_serial_t handle, const pf_serial_timeouts_t* timeouts)
{
    auto port = find(handle);
    if (port == nullptr || timeouts == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(port->lock);
    port->timeouts = *timeouts;
    return true;
}

bool pf_host_serial_write(pf_serial_t handle, const void* bytes, std::size_t n, std::size_t* done)
{
    return transfer(handle, false, const_cast<void*>(bytes), n, done);
}

bool pf_host_serial_read(pf_serial_t handle, void* buffer, std::size_t n, std::size_t* done)
{
    return transfer(handle, true, buffer, n, done);
}

// Line errors are not kept by termios (the ports are raw and do not mark
// bytes), so the error mask is always empty here.
bool pf_host_serial_status(pf_serial_t handle, pf_serial_status_t* status)
{
    auto port = find(handle);
    if (port == nullptr || status == nullptr)
        return false;
    int in = 0;
    int out = 0;
    if (::ioctl(port->fd, FIONREAD, &in) != 0)
        return false;
    if (::ioctl(port->fd, TIOCOUTQ, &out) != 0)
        out = 0;
    status->errors = 0;
    status->in_queue = static_cast<std::uint32_t>(std::max(in, 0));
    status->out_queue = static_cast<std::uint32_t>(std::max(out, 0));
    return true;
}

// Reads and writes run to their end in the caller's thread, so there is never
// an operation in flight to abort; only the queues are cleared.
bool pf_host_serial_purge(pf_serial_t handle, unsigned what)
{
    auto port = find(handle);
    if (port == nullptr)
        return false;
    bool rx = (what & PF_SERIAL_PURGE_RX_CLEAR) != 0;
    bool tx = (what & PF_SERIAL_PURGE_TX_CLEAR) != 0;
    if (!rx && !tx)
        return true;
    return ::tcflush(port->fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

bool pf_host_serial_set_dtr(pf_serial_t handle, bool on)
{
    auto port = find(handle);
    if (port == nullptr)
        return false;
    int bit = TIOCM_DTR;
    return ::ioctl(port->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool pf_host_serial_close(pf_serial_t handle)
{
    std::shared_ptr<Port> port = ports.take(handle);
    if (port == nullptr)
        return false;
    ::ioctl(port->fd, TIOCNXCL);
    // A thread still inside an operation keeps the descriptor until it is done.
    if (port.use_count() > 1)
        return true;
    int fd = port->fd;
    port->fd = -1;
    return ::close(fd) == 0 || errno == EINTR;
}
