#include "sim/serial_line.h"

#include <chrono>
#include <stdexcept>

sim_serial_line::sim_serial_line()
{
    int err = pf_serial_peer_open(&peer_, port_name_, unsupported_);
    if (err != 0 && unsupported_.empty())
        throw std::runtime_error("cannot make a pseudo-terminal line, error " + std::to_string(err));
}

sim_serial_line::~sim_serial_line()
{
    stop();
    pf_serial_peer_close(peer_);
}

void sim_serial_line::send(std::string_view bytes)
{
    pf_serial_peer_write(peer_, bytes.data(), bytes.size());
}

std::string sim_serial_line::receive(std::size_t n, int timeout_ms)
{
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            break;
        char buffer[256];
        long r = pf_serial_peer_read(peer_, buffer, std::min(sizeof buffer, n - out.size()),
                                     static_cast<int>(left));
        if (r < 0)
            break;
        out.append(buffer, static_cast<std::size_t>(r));
    }
    return out;
}

void sim_serial_line::respond(Responder responder)
{
    stopping_ = false;
    responder_ = std::thread([this, r = std::move(responder)]() mutable { respond_loop(std::move(r)); });
}

void sim_serial_line::respond_loop(Responder responder)
{
    std::string pending;
    while (!stopping_) {
        char buffer[256];
        long r = pf_serial_peer_read(peer_, buffer, sizeof buffer, -1);
        if (r < 0)
            return;
        if (r == 0)
            continue;
        {
            std::lock_guard<std::mutex> hold(log_lock_);
            log_.append(buffer, static_cast<std::size_t>(r));
        }
        pending.append(buffer, static_cast<std::size_t>(r));
        while (!pending.empty()) {
            std::size_t used = responder(*this, pending);
            if (used == 0)
                break;
            pending.erase(0, std::min(used, pending.size()));
        }
    }
}

void sim_serial_line::talk(std::string chunk, int count, int gap_ms, std::function<void()> each)
{
    stopping_ = false;
    talker_ = std::thread([this, chunk = std::move(chunk), count, gap_ms, each = std::move(each)] {
        for (int i = 0; (count < 0 || i < count) && !stopping_; ++i) {
            send(chunk);
            ++talk_sends_;
            if (each)
                each();
            std::unique_lock<std::mutex> hold(stop_lock_);
            if (stop_wake_.wait_for(hold, std::chrono::milliseconds(gap_ms),
                                    [this] { return stopping_.load(); }))
                return;
        }
    });
}

void sim_serial_line::wait_talk_done()
{
    if (talker_.joinable())
        talker_.join();
}

void sim_serial_line::stop()
{
    {
        std::lock_guard<std::mutex> hold(stop_lock_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (responder_.joinable()) {
        pf_serial_peer_wake(peer_);
        responder_.join();
    }
    if (talker_.joinable())
        talker_.join();
}

std::string sim_serial_line::received() const
{
    std::lock_guard<std::mutex> hold(log_lock_);
    return log_;
}
