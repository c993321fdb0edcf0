/*
 * Plays a serial device on a POSIX pseudo-terminal: the test keeps the non-blocking master, and
 * the library opens the slave by port_name_. A responder thread adds every byte that reaches the
 * master to a locked log and passes a pending buffer to a callback that consumes whole requests. A
 * talker thread sends one chunk again and again, with gaps between sends. Both threads also poll a
 * self-pipe; stop() writes a byte to it to wake them, joins them and drains the pipe, so respond
 * or talk can start again after a stop.
 */
#include "tests/support/pty_device.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace pm_test {

PtyDevice::PtyDevice()
{
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal, and grantpt
    // and unlockpt must succeed before the slave can be opened.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal name");
    port_name_ = name;
    // Holding the slave side open keeps the line up while the library closes
    // and reopens its port, and starts it raw so nothing is echoed back.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open the pseudo-terminal's slave side");
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // wake_ is a self-pipe: stop writes to wake_[1], and the worker threads poll wake_[0]
    // alongside their own waits.
    if (pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    int flags = fcntl(master_, F_GETFL);
    // With a non-blocking master, send and receive fall back to poll instead of hanging on a full
    // or empty terminal buffer.
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyDevice::~PtyDevice()
{
    stop();
    // Threads are stopped before the descriptors close, so no worker is left polling a closed
    // descriptor.
    for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PtyDevice::send(std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        // Any other write error gives up with the rest unsent; EAGAIN, EINTR or a zero-byte write
        // wait up to 100 ms for room and then retry.
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

std::string PtyDevice::receive(std::size_t n, int timeout_ms)
{
    std::string out;
    // Returns at most n bytes, or fewer once the deadline passes; for example, n = 4 with only 3
    // bytes arriving returns those 3 after timeout_ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        char buffer[256];
        std::size_t want = std::min(sizeof buffer, n - out.size());
        ssize_t r = ::read(master_, buffer, want);
        if (r > 0) {
            out.append(buffer, static_cast<std::size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // The time left is worked out again on each pass, so many partial reads cannot stretch the
        // total wait beyond timeout_ms.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return out;
}

void PtyDevice::respond(Responder responder)
{
    // Clearing stopping_ lets a responder start after an earlier stop; assigning over a
    // still-joinable responder_ would terminate the program, so stop has to come first.
    stopping_ = false;
    responder_ = std::thread([this, r = std::move(responder)]() mutable { respond_loop(std::move(r)); });
}

void PtyDevice::respond_loop(Responder responder)
{
    std::string pending;
    while (!stopping_) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Waits with no time-out until the line or the wake pipe is readable; a poll failure other
        // than EINTR ends the thread.
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // A byte on the wake pipe means stop was called; the byte stays in the pipe for stop to
        // drain.
        if ((p[1].revents & POLLIN) != 0)
            return;
        char buffer[256];
        ssize_t r = ::read(master_, buffer, sizeof buffer);
        if (r <= 0)
            continue;
        {
            std::lock_guard<std::mutex> hold(log_lock_);
            log_.append(buffer, static_cast<std::size_t>(r));
        }
        pending.append(buffer, static_cast<std::size_t>(r));
        while (!pending.empty()) {
            // The responder returns how many bytes it used, or 0 when no request is complete yet,
            // so a read that holds two requests gets two answers before the next poll; min keeps
            // the erase within the buffer.
            std::size_t used = responder(*this, pending);
            if (used == 0)
                break;
            pending.erase(0, std::min(used, pending.size()));
        }
    }
}

void PtyDevice::talk(std::string chunk, int count, int gap_ms, std::function<void()> each)
{
    stopping_ = false;
    talker_ = std::thread([this, chunk = std::move(chunk), count, gap_ms, each = std::move(each)] {
        // A negative count repeats until stop. The gap is a poll on the wake pipe, so stop cuts it
        // short instead of waiting out gap_ms.
        for (int i = 0; (count < 0 || i < count) && !stopping_; ++i) {
            send(chunk);
            ++talk_sends_;
            if (each)
                each();
            pollfd p{wake_[0], POLLIN, 0};
            if (::poll(&p, 1, gap_ms) > 0)
                return;
        }
    });
}

void PtyDevice::wait_talk_done()
{
    if (talker_.joinable())
        talker_.join();
}

void PtyDevice::stop()
{
    stopping_ = true;
    // The wake byte is written only when a thread is running, so an idle stop, the destructor's
    // included, leaves the pipe empty.
    if (responder_.joinable() || talker_.joinable()) {
        char c = 0;
        [[maybe_unused]] ssize_t w = ::write(wake_[1], &c, 1);
    }
    if (responder_.joinable())
        responder_.join();
    if (talker_.joinable())
        talker_.join();
    // Drain the wake-up byte so that a later responder or talker starts clean.
    pollfd p{wake_[0], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        char c;
        if (::read(wake_[0], &c, 1) <= 0)
            break;
    }
}

// Returns a copy taken under the lock, because the responder thread appends to log_ at the same
// time.
std::string PtyDevice::received() const
{
    std::lock_guard<std::mutex> hold(log_lock_);
    return log_;
}

} // namespace pm_test
