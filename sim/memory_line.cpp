/*
 * Implements an in-process serial line as two byte buffers under one mutex: to_library_ holds what
 * the far end sends for the library to take, and from_library_ holds what the library gives for
 * the far end to receive. Each buffer has a platform event that is set while bytes wait in it. The
 * library waits on input_event. A device thread waits either in real time on the condition
 * variable (receive) or on the library's clock through the event (receive_on_clock). The woken_
 * flag ends one such wait with a count of 0. Lines sit in a name map that the state reset clears
 * and the platform provider looks up.
 */
#include "sim/memory_line.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/state_reset.h"

namespace {

std::mutex names_lock;
long last_number = 0;

std::map<std::string, std::shared_ptr<sim_memory_line>>& names()
{
    static std::map<std::string, std::shared_ptr<sim_memory_line>> lines;
    return lines;
}

[[maybe_unused]] const bool names_registered = pf_state_register(
    "serial lines",
    [] {
        std::lock_guard<std::mutex> hold(names_lock);
        names().clear();
    },
    PF_STATE_SETTINGS);

} // namespace

sim_memory_line::sim_memory_line()
{
    pf_event_create(&to_library_event_, true, false, nullptr);
    pf_event_create(&from_library_event_, true, false, nullptr);
}

sim_memory_line::~sim_memory_line()
{
    pf_event_close(to_library_event_);
    pf_event_close(from_library_event_);
}

void sim_memory_line::send(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::lock_guard<std::mutex> hold(lock_);
    to_library_.append(bytes);
    pf_event_set(to_library_event_);
}

// Called with lock_ held. The event is reset only once the buffer is empty and no wake is pending,
// so a pending wake still ends the next wait. For example, with 5 bytes waiting and n = 3, it
// copies 3, leaves 2, and the event stays set.
std::size_t sim_memory_line::take_from_library(char* buffer, std::size_t n)
{
    std::size_t got = std::min(n, from_library_.size());
    std::memcpy(buffer, from_library_.data(), got);
    from_library_.erase(0, got);
    if (from_library_.empty() && !woken_)
        pf_event_reset(from_library_event_);
    return got;
}

std::size_t sim_memory_line::receive(char* buffer, std::size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> hold(lock_);
    auto ready = [this] { return !from_library_.empty() || woken_; };
    if (timeout_ms < 0)
        from_library_wake_.wait(hold, ready);
    else
        from_library_wake_.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
    // An empty buffer after the wait means a timeout or a wake, and either one uses up the flag
    // and clears the event so the next wait blocks. A wake that comes while bytes wait is kept for
    // a later call.
    if (from_library_.empty()) {
        woken_ = false;
        pf_event_reset(from_library_event_);
        return 0;
    }
    return take_from_library(buffer, n);
}

std::size_t sim_memory_line::receive_on_clock(char* buffer, std::size_t n)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!from_library_.empty())
                return take_from_library(buffer, n);
            if (woken_) {
                woken_ = false;
                pf_event_reset(from_library_event_);
                return 0;
            }
        }
        // The lock is released before this wait so that give() and wake() can take it. The loop
        // then checks again under the lock. Any failed wait returns 0.
        if (pf_wait_one(from_library_event_, PF_WAIT_FOREVER) != 0)
            return 0;
    }
}

void sim_memory_line::wake()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The flag and the event change together under the lock, so receive_on_clock, which tests
        // woken_ under the same lock, cannot miss a wake.
        woken_ = true;
        pf_event_set(from_library_event_);
    }
    from_library_wake_.notify_all();
}

void sim_memory_line::on_starving(std::function<void()> feed)
{
    std::lock_guard<std::mutex> hold(lock_);
    feed_ = std::move(feed);
}

std::size_t sim_memory_line::take(void* buffer, std::size_t n)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t got = std::min(n, to_library_.size());
    std::memcpy(buffer, to_library_.data(), got);
    to_library_.erase(0, got);
    if (to_library_.empty())
        pf_event_reset(to_library_event_);
    return got;
}

void sim_memory_line::give(const void* bytes, std::size_t n)
{
    if (n == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        from_library_.append(static_cast<const char*>(bytes), n);
        pf_event_set(from_library_event_);
    }
    from_library_wake_.notify_all();
}

std::size_t sim_memory_line::waiting()
{
    std::lock_guard<std::mutex> hold(lock_);
    return to_library_.size();
}

void sim_memory_line::discard_input()
{
    std::lock_guard<std::mutex> hold(lock_);
    to_library_.clear();
    pf_event_reset(to_library_event_);
}

// The feed is copied under the lock and called without it, because it may call send(), which takes
// lock_ itself.
void sim_memory_line::starving()
{
    std::function<void()> feed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        feed = feed_;
    }
    if (feed)
        feed();
}

std::string sim_serial_register(std::shared_ptr<sim_memory_line> line)
{
    std::lock_guard<std::mutex> hold(names_lock);
    // '<' and '>' are in no device or file name of Windows, nor in a port
    // name of the system, so no real port can answer to these.
    std::string name = "<sim line " + std::to_string(++last_number) + ">";
    // last_number is not cleared by the state reset, so a name is never handed out twice in one
    // process.
    names()[name] = std::move(line);
    return name;
}

void sim_serial_unregister(const std::string& name)
{
    std::lock_guard<std::mutex> hold(names_lock);
    names().erase(name);
}

std::shared_ptr<pf_serial_line> sim_serial_provider(const char* name)
{
    std::lock_guard<std::mutex> hold(names_lock);
    auto it = names().find(name);
    // An unknown name gives null. A found line converts to its pf_serial_line base.
    return it == names().end() ? nullptr : it->second;
}
