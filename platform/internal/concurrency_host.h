// What each host backend provides to the portable part of the thread, process
// lock and library services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Threads: start run(context) with at least stack_size bytes of stack (0: the
// default); join one that has ended or is about to; or let one go.
bool pf_host_thread_start(void (*run)(void*), void* context, std::size_t stack_size, std::uintptr_t* thread);
void pf_host_thread_join(std::uintptr_t thread);
void pf_host_thread_detach(std::uintptr_t thread);

// The process lock of one plain name: taken, held by someone else, or not
// possible at all. Release frees it and the host object with it.
enum class pf_host_lock_try_t { taken, busy, failed };
pf_host_lock_try_t pf_host_lock_try(const std::string& name, std::intptr_t* lock);
void pf_host_lock_release(std::intptr_t lock);
void pf_host_lock_set_directory(const char* directory);

// Libraries by full path.
enum class pf_host_library_try_t { loaded, missing, invalid };
pf_host_library_try_t pf_host_library_open(const std::string& path, void** module, int* error);
void* pf_host_library_entry(void* module, const char* entry, int* error);
void pf_host_library_close(void* module);
std::string pf_host_library_file_name(const char* name);
