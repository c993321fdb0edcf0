// The polled acquire and the rule of one holder per name in the process are
// the same on every host; the host only tries the lock once.
#include "platform/process_lock.h"

#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/internal/handle_table.h"
#include "platform/internal/concurrency_host.h"

namespace {

// How often a busy lock is asked for again.
constexpr unsigned poll_ms = 10;
constexpr std::size_t longest_name = 64;

struct Held {
    std::string name;
    std::intptr_t host = 0;
};

pf_handle_table<Held> locks(0x3C02);

std::mutex names_lock;
std::set<std::string> held_names;

// The name becomes part of a file name or an object name, so it is kept to
// characters that mean nothing to either.
bool is_plain(const std::string& name)
{
    if (name.empty() || name.size() > longest_name || name[0] == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// A second holder in the same process would be let in by a Windows mutex
// (it counts recursion) and kept out by a lock file; both hosts keep it out.
pf_host_lock_try_t try_once(const std::string& name, std::intptr_t* host)
{
    std::lock_guard<std::mutex> hold(names_lock);
    if (held_names.count(name) != 0)
        return pf_host_lock_try_t::busy;
    pf_host_lock_try_t r = pf_host_lock_try(name, host);
    if (r == pf_host_lock_try_t::taken)
        held_names.insert(name);
    return r;
}

pf_lock_result_t acquire(const std::string& key, std::int64_t timeout_ms, pf_process_lock_t* lock)
{
    std::int64_t start = pf_monotonic_usec();
    std::intptr_t host = 0;
    for (;;) {
        pf_host_lock_try_t r = try_once(key, &host);
        if (r == pf_host_lock_try_t::failed)
            return PF_LOCK_FAILED;
        if (r == pf_host_lock_try_t::taken)
            break;
        if (timeout_ms >= 0 && pf_monotonic_usec() - start >= timeout_ms * 1000)
            return PF_LOCK_BUSY;
        pf_sleep_ms(poll_ms);
    }
    try {
        *lock = locks.add(std::make_shared<Held>(Held{key, host}));
        return PF_LOCK_TAKEN;
    } catch (const std::bad_alloc&) {
        pf_host_lock_release(host);
        std::lock_guard<std::mutex> hold(names_lock);
        held_names.erase(key);
        return PF_LOCK_FAILED;
    }
}

} // namespace

pf_lock_result_t pf_process_lock_acquire(const char* name, std::int64_t timeout_ms, pf_process_lock_t* lock)
{
    if (lock == nullptr)
        return PF_LOCK_FAILED;
    *lock = 0;
    if (name == nullptr || !is_plain(name))
        return PF_LOCK_FAILED;
    try {
        return acquire(name, timeout_ms, lock);
    } catch (const std::bad_alloc&) {
        return PF_LOCK_FAILED;
    }
}

bool pf_process_lock_release(pf_process_lock_t lock)
{
    auto held = locks.take(lock);
    if (held == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(names_lock);
    pf_host_lock_release(held->host);
    held_names.erase(held->name);
    return true;
}

void pf_process_lock_set_directory(const char* directory) { pf_host_lock_set_directory(directory); }
