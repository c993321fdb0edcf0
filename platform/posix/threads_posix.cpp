// Threads on POSIX hosts are pthreads. A Windows thread given a small stack
// size still reserves the program's default (1 MiB) and commits only what it
// uses; a pthread's size is what it reserves, so the same request is rounded
// up to that here, which also leaves room for sanitizer builds.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "platform/internal/concurrency_host.h"

namespace {

constexpr std::size_t least_stack = std::size_t{1} << 20;

struct Start {
    void (*run)(void*);
    void* context;
};

void* trampoline(void* start)
{
    Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    s.run(s.context);
    return nullptr;
}

} // namespace

bool pf_host_thread_start(void (*run)(void*), void* context, std::size_t stack_size, std::uintptr_t* thread)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (stack_size != 0) {
        std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t size = std::max(stack_size, least_stack);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    auto* start = new (std::nothrow) Start{run, context};
    pthread_t id{};
    int err = start == nullptr ? ENOMEM : pthread_create(&id, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        return false;
    }
    static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));
    *thread = static_cast<std::uintptr_t>(id);
    return true;
}

void pf_host_thread_join(std::uintptr_t thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

void pf_host_thread_detach(std::uintptr_t thread) { pthread_detach(static_cast<pthread_t>(thread)); }
