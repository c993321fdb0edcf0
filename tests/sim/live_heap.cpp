// The program's replacement of the global operator new and delete, plain,
// array, nothrow and sized: each block carries its size in front, and one
// atomic count keeps the live bytes, so that any thread may allocate. The
// aligned forms stay the library's own; nothing of ours asks for them. In
// this program the sanitizers' own operators give way to these, so their
// checks that a block is freed by the form that allocated it do not run
// here; the blocks themselves are still malloc's, which they watch.
#include "tests/sim/live_heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> heap_live{0};

// Room for the size in front of a block, which keeps malloc's alignment.
constexpr std::size_t heap_size_room = alignof(std::max_align_t);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ <= heap_size_room,
              "a block of operator new must keep the alignment that new promises");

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

// The nothrow forms, too, give the new-handler its chance.
void* heap_allocate_or_null(std::size_t size) noexcept
{
    try {
        return heap_allocate_or_throw(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

std::size_t pm_test::live_heap_bytes() { return heap_live.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return heap_allocate_or_throw(size); }
void* operator new[](std::size_t size) { return heap_allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return heap_allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return heap_allocate_or_null(size); }
void operator delete(void* p) noexcept { heap_release(p); }
void operator delete[](void* p) noexcept { heap_release(p); }
void operator delete(void* p, std::size_t) noexcept { heap_release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap_release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap_release(p); }
