// Threads of the library. Every thread the library starts goes through
// pf_thread_start, which records the module that owns it and the time within
// which the owner stops it, so that a thread left running can be named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::intptr_t pf_thread_t;
typedef unsigned (*pf_thread_entry_t)(void* argument);

// Starts entry(argument) on a new thread with at least stack_size bytes of
// stack (0: the host's default; a host rounds a small size up to what it
// can give). False, with *thread 0, when no thread can be started.
bool pf_thread_start(pf_thread_t* thread, pf_thread_entry_t entry, void* argument, std::size_t stack_size,
                     const char* owner, unsigned stop_bound_ms);
// Waits up to timeout_ms (PF_WAIT_FOREVER from platform/events.h for ever)
// for the thread to end; 0 with the entry's result, PF_WAIT_TIMEOUT (the
// thread stays joinable later) or PF_WAIT_FAILED for a handle that was not
// given out.
int pf_thread_join(pf_thread_t thread, std::int64_t timeout_ms, unsigned* result = nullptr);
// Whether the thread's entry has returned; false for a handle not given out.
bool pf_thread_has_ended(pf_thread_t thread);
// Gives the handle back; a thread still running runs to its end by itself.
bool pf_thread_close(pf_thread_t thread);

struct pf_thread_record_t {
    std::string owner;
    unsigned stop_bound_ms;
};
// The threads started by pf_thread_start whose entries have not returned.
std::vector<pf_thread_record_t> pf_threads_running();
