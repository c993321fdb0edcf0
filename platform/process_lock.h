// The lock that reserves a resource for one process (the acquisition system,
// for one). The host frees it when the owning process ends, however it ends.
//
// POSIX: a lock file with an advisory lock, in a directory that only the
// user can write ($XDG_RUNTIME_DIR when it is such a directory, otherwise
// ".pellomar-locks" in the user's home), opened without following links.
// Windows: a named mutex, which belongs to the thread that took it: release
// it on that thread.
//
// Within the process a name has one holder at a time on both hosts.
#pragma once

#include <cstdint>

typedef std::intptr_t pf_process_lock_t;

enum pf_lock_result_t {
    PF_LOCK_TAKEN,
    // Another holder kept it for the whole time-out.
    PF_LOCK_BUSY,
    // The name is not a plain name (letters, digits, '_', '-', '.', not
    // starting with '.', at most 64 characters), or the host cannot make the
    // lock (no safe directory, no mutex).
    PF_LOCK_FAILED,
};

// Takes the lock, asking again every few milliseconds until the time-out
// (milliseconds, on the clock's wait rule) has passed.
pf_lock_result_t pf_process_lock_acquire(const char* name, std::int64_t timeout_ms, pf_process_lock_t* lock);
// Frees the lock and gives the handle back.
bool pf_process_lock_release(pf_process_lock_t lock);
// For tests: on POSIX hosts the directory that holds the lock files (null:
// the default again), which must be the user's own and writable by no one
// else, or every acquire fails; on Windows a scope for the mutex names, so
// that only processes given the same directory share a lock.
void pf_process_lock_set_directory(const char* directory);
