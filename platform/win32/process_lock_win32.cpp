// The process lock on Windows is a named mutex: when its owner ends without
// releasing it, the next wait gets it as abandoned, which counts as taken.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/internal/concurrency_host.h"
#include "platform/win32/text_win32.h"

namespace {

// Empty, or the scope that a test's directory gives the mutex names.
std::string lock_scope;

} // namespace

pf_host_lock_try_t pf_host_lock_try(const std::string& name, std::intptr_t* lock)
{
    std::wstring wide = pf_wide_text((lock_scope + name).c_str());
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

// The mutex names live in the session's namespace, which test programs
// running side by side share: a directory set by a test scopes the names
// (by a hash of its path, since a name may hold no backslash), so that each
// test and the children it starts with the same directory meet only each
// other.
void pf_host_lock_set_directory(const char* directory)
{
    if (directory == nullptr) {
        lock_scope.clear();
        return;
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* p = directory; *p != '\0'; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    char scope[32];
    std::snprintf(scope, sizeof scope, "pm-%016llx-", static_cast<unsigned long long>(hash));
    lock_scope = scope;
}
