/*
 * Gives a test the far end of a serial port: a pseudo-terminal through the platform's serial peer,
 * or an in-memory line registered under a name that the installed serial provider resolves. send
 * and far_read choose their path by whether memory_ is set. respond starts a thread that reads,
 * logs and hands the pending bytes to the responder; talk starts a thread that sends on a timer;
 * chatter sends from the library's own thread whenever it starves. stop, which the destructor
 * calls first, raises stopping_, wakes each waiting thread and joins it before the line is
 * unregistered or closed.
 */
#include "sim/serial_line.h"

#include <chrono>
#include <stdexcept>

#include "platform/events.h"
#include "sim/memory_line.h"

namespace {

// The wait for bytes that a send has queued: a fault bound, not a timing.
constexpr int queued_bound_ms = 5000;

} // namespace

sim_serial_line::sim_serial_line()
{
    // pf_serial_peer_open fills unsupported_ when the host cannot make pseudo-terminals. Only in
    // that case does the line fall back to memory, with the reason cleared so that unsupported()
    // stays empty; any other error throws.
    int err = pf_serial_peer_open(&peer_, port_name_, unsupported_);
    if (err == 0)
        return;
    if (unsupported_.empty())
        throw std::runtime_error("cannot make a pseudo-terminal line, error " + std::to_string(err));
    unsupported_.clear();
    open_in_memory();
}

sim_serial_line::sim_serial_line(sim_line_kind kind)
{
    if (kind == sim_line_kind::in_memory) {
        open_in_memory();
    } else {
        int err = pf_serial_peer_open(&peer_, port_name_, unsupported_);
        // An unsupported host does not throw here: the reason stays in unsupported_ and no device
        // is made.
        if (err != 0 && unsupported_.empty())
            throw std::runtime_error("cannot make a pseudo-terminal line, error " + std::to_string(err));
    }
}

// The line is found by its name once the provider is installed; a test that
// installed another provider keeps it.
void sim_serial_line::open_in_memory()
{
    memory_ = std::make_shared<sim_memory_line>();
    port_name_ = sim_serial_register(memory_);
    if (pf_serial_provider() == nullptr)
        pf_serial_set_provider(sim_serial_provider);
}

sim_serial_line::~sim_serial_line()
{
    // Threads are joined first, because they read memory_ or peer_, which the next lines release.
    stop();
    if (memory_ != nullptr)
        sim_serial_unregister(port_name_);
    pf_serial_peer_close(peer_);
}

void sim_serial_line::send(std::string_view bytes)
{
    if (memory_ != nullptr)
        memory_->send(bytes);
    else
        pf_serial_peer_write(peer_, bytes.data(), bytes.size());
}

bool sim_serial_line::send_queued(std::string_view bytes)
{
    send(bytes);
    // Counts every byte waiting on the library's side, not only these, so bytes queued earlier
    // count toward the total.
    if (memory_ != nullptr)
        return memory_->waiting() >= bytes.size();
    return pf_serial_peer_await_queued(peer_, bytes.size(), queued_bound_ms);
}

long sim_serial_line::far_read(char* buffer, std::size_t n, int timeout_ms, bool on_clock)
{
    if (memory_ == nullptr)
        return pf_serial_peer_read(peer_, buffer, n, timeout_ms);
    // The responder waits on the library's clock and ignores timeout_ms; receive waits in real
    // time for up to timeout_ms.
    std::size_t got =
        on_clock ? memory_->receive_on_clock(buffer, n) : memory_->receive(buffer, n, timeout_ms);
    return static_cast<long>(got);
}

std::string sim_serial_line::receive(std::size_t n, int timeout_ms)
{
    std::string out;
    // One deadline covers the whole read, so several partial reads share timeout_ms instead of
    // each getting all of it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left < 0)
            left = 0;
        char buffer[256];
        long r = far_read(buffer, std::min(sizeof buffer, n - out.size()), static_cast<int>(left), false);
        // Ends on a failed read, or on an empty one once the deadline has passed; an empty read
        // with time left loops again.
        if (r < 0 || (r == 0 && left == 0))
            break;
        out.append(buffer, static_cast<std::size_t>(r));
    }
    return out;
}

void sim_serial_line::respond(Responder responder)
{
    // Cleared first, so a line that was stopped earlier can respond again.
    stopping_ = false;
    responder_fn_ = std::move(responder);
    if (memory_ != nullptr) {
        // On the library's clock, and counted by the automatic virtual clock.
        if (!pf_thread_start(&clock_responder_, respond_entry, this, 0, "serial-device simulator", 5000))
            throw std::runtime_error("cannot start the device's responder thread");
        return;
    }
    // On a pseudo-terminal a plain thread reads, and stop ends its wait with pf_serial_peer_wake.
    responder_ = std::thread([this] { respond_loop(); });
}

unsigned sim_serial_line::respond_entry(void* self)
{
    static_cast<sim_serial_line*>(self)->respond_loop();
    return 0;
}

void sim_serial_line::respond_loop()
{
    std::string pending;
    while (!stopping_) {
        char buffer[256];
        // A timeout of -1 waits for input or a wake; a wake with no bytes gives 0, and the loop
        // rechecks stopping_.
        long r = far_read(buffer, sizeof buffer, -1, true);
        if (r < 0)
            return;
        if (r == 0)
            continue;
        {
            std::lock_guard<std::mutex> hold(log_lock_);
            // Bytes are logged before the responder sees them, so received() also holds bytes that
            // a responder leaves unconsumed.
            log_.append(std::string_view(buffer, static_cast<std::size_t>(r)));
        }
        pending.append(buffer, static_cast<std::size_t>(r));
        while (!pending.empty()) {
            // Called again and again, so that several frames arriving in one read each get an
            // answer; a return of 0 keeps the rest for the next read.
            std::size_t used = responder_fn_(*this, pending);
            if (used == 0)
                break;
            // min bounds the erase when a responder claims more bytes than it was given.
            pending.erase(0, std::min(used, pending.size()));
        }
    }
}

void sim_serial_line::talk(std::string chunk, int count, int gap_ms, std::function<void()> each)
{
    stopping_ = false;
    talker_ = std::thread([this, chunk = std::move(chunk), count, gap_ms, each = std::move(each)] {
        // count < 0 repeats until stop. A gap follows every send, the last one included.
        for (int i = 0; (count < 0 || i < count) && !stopping_; ++i) {
            send(chunk);
            ++talk_sends_;
            if (each)
                each();
            std::unique_lock<std::mutex> hold(stop_lock_);
            // The wait on the condition variable lets stop cut a gap short at once, and the
            // predicate catches a stop raised before the wait began.
            if (stop_wake_.wait_for(hold, std::chrono::milliseconds(gap_ms),
                                    [this] { return stopping_.load(); }))
                return;
        }
    });
}

void sim_serial_line::chatter(std::string chunk, int count, std::function<void()> each)
{
    on_starving([this, chunk = std::move(chunk), count, each = std::move(each)] {
        // talk_sends_ is the counter that talk also uses, so sends by an earlier talker count
        // toward count.
        if (count >= 0 && talk_sends_ >= count)
            return;
        // The feed only runs through an in-memory line's on_starving, so memory_ is set whenever
        // it sends.
        memory_->send(chunk);
        ++talk_sends_;
        if (each)
            each();
    });
}

void sim_serial_line::on_starving(std::function<void()> feed)
{
    // On a pseudo-terminal the feed is dropped and never called.
    if (memory_ != nullptr)
        memory_->on_starving(std::move(feed));
}

void sim_serial_line::wait_talk_done()
{
    if (talker_.joinable())
        talker_.join();
}

void sim_serial_line::stop()
{
    {
        // Raised under stop_lock_, so a talker between its predicate check and its wait cannot
        // miss the notify.
        std::lock_guard<std::mutex> hold(stop_lock_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (memory_ != nullptr)
        memory_->on_starving({});
    if (clock_responder_ != 0) {
        // Wakes the responder from its clock wait, so the join can return.
        memory_->wake();
        pf_thread_join(clock_responder_, PF_WAIT_FOREVER);
        pf_thread_close(clock_responder_);
        // Reset to 0, so a second stop, such as the one in the destructor, skips this join.
        clock_responder_ = 0;
    }
    if (responder_.joinable()) {
        pf_serial_peer_wake(peer_);
        responder_.join();
    }
    // A talker sees stopping_ at its next gap or loop test, so the join ends without waiting for
    // count sends.
    if (talker_.joinable())
        talker_.join();
}

std::string sim_serial_line::received() const
{
    std::lock_guard<std::mutex> hold(log_lock_);
    // A copy is taken under the lock, because the responder may be appending at the same time.
    return log_.text();
}

void sim_serial_line::clear_received()
{
    std::lock_guard<std::mutex> hold(log_lock_);
    log_.clear();
}
