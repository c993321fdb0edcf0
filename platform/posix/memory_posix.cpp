// Transparent huge pages are given where a process asks for them (the
// "madvise" setting that many hosts default to), and only for whole 2 MB
// ranges that are aligned as such and not yet touched. A block from malloc
// starts anywhere, so a large one gets none; posix_memalign places it on the
// boundary while std::free still releases it. The advice covers the whole
// pages within the block: its last part may share a page with other data,
// which is left as it is.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/memory.h"

namespace {

void advise_huge_pages(void* block, std::size_t bytes, std::size_t page)
{
#if defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
    (void)page;
#endif
}

} // namespace

void* pf_memory_alloc(std::size_t bytes)
{
    if (bytes < PF_HUGE_PAGE_BYTES)
        return std::malloc(bytes);
    void* block = nullptr;
    if (posix_memalign(&block, PF_HUGE_PAGE_BYTES, bytes) != 0)
        return nullptr;
    advise_huge_pages(block, bytes, PF_HUGE_PAGE_BYTES);
    return block;
}

void* pf_memory_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
        return nullptr;
    const std::size_t bytes = count * size;
    if (bytes < PF_HUGE_PAGE_BYTES)
        return std::calloc(count, size);
    // The aligned block may come from memory used before, so it is cleared
    // here; on large pages that costs one pass.
    void* block = pf_memory_alloc(bytes);
    if (block != nullptr)
        std::memset(block, 0, bytes);
    return block;
}
