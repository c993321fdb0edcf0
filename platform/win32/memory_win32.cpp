// Windows gives large pages only to processes that hold the lock-pages
// privilege and only for memory taken as such from the start, not for a
// block that the allocator already handed out; the hint has nothing to do.
#include "platform/memory.h"

void pf_memory_large_block(void*, std::size_t) {}
