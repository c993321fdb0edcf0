// A serial line made of a pseudo-terminal: the port is its slave side, the
// peer its master side.
#include "platform/serial_peer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/internal/handle_table.h"

namespace {

// Owns up to four descriptors and closes whichever were opened, so each early return in
// pf_serial_peer_open releases what it made. Copying is deleted so that no descriptor is closed
// twice.
struct Peer {
    int master = -1;
    int slave = -1;
    // A byte written to wake[1] makes a read blocked on wake[0] return.
    int wake[2] = {-1, -1};

    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer()
    {
        for (int fd : {master, slave, wake[0], wake[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

// Every open peer; take drops the table's reference to one.
pf_handle_table<Peer> peers(0x9E00);

std::shared_ptr<Peer> find_peer(pf_serial_peer_t peer) { return peers.find(peer); }

} // namespace

int pf_serial_peer_open(pf_serial_peer_t* handle, std::string& port_name, std::string&)
{
    *handle = 0;
    auto peer = std::make_shared<Peer>();
    peer->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure errno is returned, and the Peer, which has not yet been added to the table,
    // closes what it opened.
    if (peer->master < 0 || grantpt(peer->master) != 0 || unlockpt(peer->master) != 0)
        return errno;
    char name[128] = {};
    if (ptsname_r(peer->master, name, sizeof name) != 0)
        return errno;
    // Holding the slave side open keeps the line up while the library closes
    // and reopens its port, and starts it raw so nothing is echoed back.
    peer->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer->slave < 0)
        return errno;
    termios t{};
    tcgetattr(peer->slave, &t);
    cfmakeraw(&t);
    tcsetattr(peer->slave, TCSANOW, &t);
    if (pipe2(peer->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return errno;
    int flags = fcntl(peer->master, F_GETFL);
    // With the master non-blocking, read and write return EAGAIN instead of blocking, and the
    // loops below wait in poll.
    fcntl(peer->master, F_SETFL, flags | O_NONBLOCK);
    port_name = name;
    *handle = peers.add(std::move(peer));
    return 0;
}

bool pf_serial_peer_write(pf_serial_peer_t handle, const void* bytes, std::size_t n)
{
    auto peer = find_peer(handle);
    if (peer == nullptr)
        return false;
    auto* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    // Short writes continue from where they stopped. EAGAIN, EINTR or a zero count waits up to 100
    // ms for room and then retries. There is no overall limit, so this returns only when every
    // byte is sent or on a hard error.
    while (done < n) {
        ssize_t w = ::write(peer->master, p + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd out{peer->master, POLLOUT, 0};
        ::poll(&out, 1, 100);
    }
    return true;
}

long pf_serial_peer_read(pf_serial_peer_t handle, void* buffer, std::size_t n, int timeout_ms)
{
    auto peer = find_peer(handle);
    if (peer == nullptr)
        return -1;
    using Clock = std::chrono::steady_clock;
    // A negative timeout leaves wait at -1, so the call blocks until data or a wake arrives. A
    // timeout of 0 tries one read and then returns 0.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        ssize_t r = ::read(peer->master, buffer, n);
        if (r > 0)
            return static_cast<long>(r);
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return 0;
            wait = static_cast<int>(left);
        }
        pollfd p[2] = {{peer->master, POLLIN, 0}, {peer->wake[0], POLLIN, 0}};
        if (::poll(p, 2, wait) < 0 && errno != EINTR)
            return -1;
        // A wake wins over waiting data, which stays for the next read. All pending wake bytes are
        // drained so that the next read does not return at once. The result is 0, as on a timeout.
        if ((p[1].revents & POLLIN) != 0) {
            char drained[16];
            while (::read(peer->wake[0], drained, sizeof drained) > 0) {
            }
            return 0;
        }
    }
}

// The slave side that the peer holds shares its input queue with the port.
// A pseudo-terminal hands a write on in one piece, so the first wake-up
// normally finds every byte; the short pause covers a split delivery.
bool pf_serial_peer_await_queued(pf_serial_peer_t handle, std::size_t n, int timeout_ms)
{
    auto peer = find_peer(handle);
    if (peer == nullptr)
        return false;
    using Clock = std::chrono::steady_clock;
    // Unlike the read, a negative timeout here ends after the first check.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int queued = 0;
        if (::ioctl(peer->slave, FIONREAD, &queued) != 0)
            return false;
        if (queued >= 0 && static_cast<std::size_t>(queued) >= n)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd in{peer->slave, POLLIN, 0};
        // With nothing queued, this waits for the first bytes. With some queued, it pauses 1 ms
        // and checks again. Example: n = 10 with 4 queued takes the short pause.
        if (queued == 0)
            ::poll(&in, 1, static_cast<int>(left));
        else
            ::poll(nullptr, 0, 1);
    }
}

void pf_serial_peer_wake(pf_serial_peer_t handle)
{
    // An unknown handle is ignored. The pipe is non-blocking, so when the pipe is full the write
    // fails, and the bytes already in it still wake the reader.
    if (auto peer = find_peer(handle)) {
        char c = 0;
        [[maybe_unused]] ssize_t w = ::write(peer->wake[1], &c, 1);
    }
}

// The descriptors close only when the last reference is gone, so a read still running keeps them
// open until it returns.
void pf_serial_peer_close(pf_serial_peer_t handle) { peers.take(handle); }
