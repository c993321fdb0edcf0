// Transparent huge pages are given where a process asks for them (the
// "madvise" setting that many hosts default to). The advice covers the
// whole pages within the block: a block from the allocator starts and ends
// inside pages that may hold other data, which are left as they are.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

void pf_memory_large_block(void* block, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    if (block == nullptr || bytes < PF_LARGE_BLOCK_BYTES)
        return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}
