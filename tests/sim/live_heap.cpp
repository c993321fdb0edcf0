// The program's replacement of the global operator new and delete, plain,
// array, nothrow and sized: each block carries its size in front, and one
// atomic count keeps the live bytes, so that any thread may allocate. The
// aligned forms stay the library's own; nothing of ours asks for them.
#include "tests/sim/live_heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> heap_live{0};

// Room for the size in front of a block, which keeps malloc's alignment.
constexpr std::size_t heap_size_room = alignof(std::max_align_t);

void* heap_allocate(std::size_t size) noexcept
{
    if (size > SIZE_MAX - heap_size_room)
        return nullptr;
    void* block = std::malloc(size + heap_size_room);
    if (block == nullptr)
        return nullptr;
    *static_cast<std::size_t*>(block) = size;
    heap_live.fetch_add(size, std::memory_order_relaxed);
    return static_cast<char*>(block) + heap_size_room;
}

void* heap_allocate_or_throw(std::size_t size)
{
    for (;;) {
        if (void* p = heap_allocate(size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void heap_release(void* p) noexcept
{
    if (p == nullptr)
        return;
    void* block = static_cast<char*>(p) - heap_size_room;
    heap_live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

} // namespace

std::size_t pm_test::live_heap_bytes() { return heap_live.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return heap_allocate_or_throw(size); }
void* operator new[](std::size_t size) { return heap_allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return heap_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return heap_allocate(size); }
void operator delete(void* p) noexcept { heap_release(p); }
void operator delete[](void* p) noexcept { heap_release(p); }
void operator delete(void* p, std::size_t) noexcept { heap_release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap_release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap_release(p); }
