// Threads on Windows are started with _beginthreadex, so the C runtime's
// per-thread state is set up for them. The stack size is the size committed
// at the start; the reserve stays the program's default.
#include <windows.h>

#include <new>
#include <process.h>

#include "platform/internal/concurrency_host.h"

namespace {

struct Start {
    void (*run)(void*);
    void* context;
};

unsigned __stdcall trampoline(void* start)
{
    Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    s.run(s.context);
    return 0;
}

} // namespace

bool pf_host_thread_start(void (*run)(void*), void* context, std::size_t stack_size, std::uintptr_t* thread)
{
    auto* start = new (std::nothrow) Start{run, context};
    if (start == nullptr || stack_size > 0xFFFFFFFFu) {
        delete start;
        return false;
    }
    std::uintptr_t h =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_size), trampoline, start, 0, nullptr);
    if (h == 0) {
        delete start;
        return false;
    }
    *thread = h;
    return true;
}

void pf_host_thread_join(std::uintptr_t thread)
{
    HANDLE h = reinterpret_cast<HANDLE>(thread);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

void pf_host_thread_detach(std::uintptr_t thread) { CloseHandle(reinterpret_cast<HANDLE>(thread)); }
