// Windows gives large pages only to processes that hold the lock-pages
// privilege and only for memory taken as such from the start, not for a
// block that the allocator already handed out. An aligned block would need
// _aligned_free, which std::free (the free hook) is not, so blocks are taken
// as the runtime gives them.
#include <cstdlib>

#include "platform/memory.h"

void* pf_memory_alloc(std::size_t bytes) { return std::malloc(bytes); }

void* pf_memory_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
