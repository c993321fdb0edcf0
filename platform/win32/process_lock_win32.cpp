// The process lock on Windows is a named mutex: when its owner ends without
// releasing it, the next wait gets it as abandoned, which counts as taken.
#include <windows.h>

#include "platform/internal/concurrency_host.h"
#include "platform/win32/text_win32.h"

pf_host_lock_try_t pf_host_lock_try(const std::string& name, std::intptr_t* lock)
{
    std::wstring wide = pf_wide_text(name.c_str());
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (mutex == nullptr)
        return pf_host_lock_try_t::failed;
    DWORD r = WaitForSingleObject(mutex, 0);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
        *lock = reinterpret_cast<std::intptr_t>(mutex);
        return pf_host_lock_try_t::taken;
    }
    CloseHandle(mutex);
    return r == WAIT_TIMEOUT ? pf_host_lock_try_t::busy : pf_host_lock_try_t::failed;
}

void pf_host_lock_release(std::intptr_t lock)
{
    HANDLE mutex = reinterpret_cast<HANDLE>(lock);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// The mutex names live in the session's namespace; there is no directory.
void pf_host_lock_set_directory(const char*) {}
