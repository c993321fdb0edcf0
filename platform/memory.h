// How the library takes large blocks of memory. Where the host cannot give
// large pages, the blocks are the runtime's own.
#pragma once

#include <cstddef>

// The size of a large page where the host offers one; blocks from this
// size on are taken so that large pages can back them.
constexpr std::size_t PF_HUGE_PAGE_BYTES = std::size_t{2} << 20;

// The default allocation hooks: malloc and calloc, except that a block of
// PF_HUGE_PAGE_BYTES or more starts on a large-page boundary and is offered
// large pages before it is first touched, so that filling it costs a few
// faults per large page instead of one per small page. Every block, large
// or not, is released with std::free (and may be resized with std::realloc).
// Null when the memory cannot be had or count * size overflows.
void* pf_memory_alloc(std::size_t bytes);
void* pf_memory_calloc(std::size_t count, std::size_t size);
