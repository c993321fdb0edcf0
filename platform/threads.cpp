// The bookkeeping of library threads is the same on every host: the end of a
// thread is a state under the wait primitive's lock, so a timed join is a
// wait like any other and follows the virtual clock.
#include "platform/threads.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "platform/events.h"
#include "platform/internal/handle_table.h"
#include "platform/internal/concurrency_host.h"
#include "platform/internal/wait.h"

namespace {

struct Thread {
    pf_thread_entry_t entry = nullptr;
    void* argument = nullptr;
    std::string owner;
    unsigned stop_bound_ms = 0;
    // Under the wait lock.
    bool ended = false;
    unsigned result = 0;
    // The host thread, joined or let go once.
    std::mutex host_lock;
    std::uintptr_t host = 0;
    bool host_done = false;
};

pf_handle_table<Thread> threads(0x3D02);

// Threads whose entries run; under the wait lock. Never destroyed: a thread
// let go may still end while the process runs its exit handlers.
std::vector<Thread*>& running()
{
    static auto* list = new std::vector<Thread*>;
    return *list;
}

void run(void* context)
{
    std::unique_ptr<std::shared_ptr<Thread>> own(static_cast<std::shared_ptr<Thread>*>(context));
    Thread& t = **own;
    pf_wait::mark_participant(true);
    unsigned result = t.entry(t.argument);
    pf_wait::mark_participant(false);
    auto held = pf_wait::hold();
    t.ended = true;
    t.result = result;
    auto& list = running();
    list.erase(std::find(list.begin(), list.end(), &t));
    // The joiner is woken before the count drops, so the automatic virtual
    // clock cannot end its join by a time-out meanwhile.
    pf_wait::wake_watchers(&t);
    pf_wait::count_participants(-1);
}

void reap(Thread& t, bool ended)
{
    std::lock_guard<std::mutex> hold(t.host_lock);
    if (t.host_done)
        return;
    t.host_done = true;
    if (ended)
        pf_host_thread_join(t.host);
    else
        pf_host_thread_detach(t.host);
}

} // namespace

bool pf_thread_start(pf_thread_t* thread, pf_thread_entry_t entry, void* argument, std::size_t stack_size,
                     const char* owner, unsigned stop_bound_ms)
{
    if (thread == nullptr)
        return false;
    *thread = 0;
    if (entry == nullptr)
        return false;
    std::shared_ptr<Thread> t;
    std::unique_ptr<std::shared_ptr<Thread>> context;
    try {
        t = std::make_shared<Thread>();
        t->entry = entry;
        t->argument = argument;
        t->owner = owner == nullptr ? "" : owner;
        t->stop_bound_ms = stop_bound_ms;
        context = std::make_unique<std::shared_ptr<Thread>>(t);
        *thread = threads.add(t);
        auto held = pf_wait::hold();
        running().push_back(t.get());
        pf_wait::count_participants(1);
    } catch (const std::bad_alloc&) {
        threads.take(*thread);
        *thread = 0;
        return false;
    }
    // The new thread holds the record while it runs; the lock keeps its end
    // from being recorded before the host handle is.
    std::unique_lock<std::mutex> host_hold(t->host_lock);
    if (!pf_host_thread_start(run, context.get(), stack_size, &t->host)) {
        host_hold.unlock();
        threads.take(*thread);
        *thread = 0;
        auto held = pf_wait::hold();
        auto& list = running();
        list.erase(std::find(list.begin(), list.end(), t.get()));
        pf_wait::count_participants(-1);
        return false;
    }
    context.release();
    return true;
}

int pf_thread_join(pf_thread_t thread, std::int64_t timeout_ms, unsigned* result)
{
    auto t = threads.find(thread);
    if (t == nullptr)
        return PF_WAIT_FAILED;
    const void* object = t.get();
    {
        auto held = pf_wait::hold();
        pf_wait::Waiter w;
        w.objects = &object;
        w.count = 1;
        if (!pf_wait::block(held, w, pf_wait::deadline_after_ms(pf_wait::now_locked(), timeout_ms),
                            [&](std::int64_t&) { return t->ended; }))
            return PF_WAIT_TIMEOUT;
        if (result != nullptr)
            *result = t->result;
    }
    reap(*t, true);
    return 0;
}

bool pf_thread_has_ended(pf_thread_t thread)
{
    auto t = threads.find(thread);
    if (t == nullptr)
        return false;
    auto held = pf_wait::hold();
    return t->ended;
}

bool pf_thread_close(pf_thread_t thread)
{
    auto t = threads.take(thread);
    if (t == nullptr)
        return false;
    bool ended = false;
    {
        auto held = pf_wait::hold();
        ended = t->ended;
    }
    reap(*t, ended);
    return true;
}

std::vector<pf_thread_record_t> pf_threads_running()
{
    std::vector<pf_thread_record_t> out;
    auto held = pf_wait::hold();
    try {
        for (const Thread* t : running())
            out.push_back({t->owner, t->stop_bound_ms});
    } catch (const std::bad_alloc&) {
        // What fitted is all there is to tell.
    }
    return out;
}
