// Hints about how the library uses large blocks of memory. A hint never
// changes what a block holds or whether it can be used; a host without the
// facility ignores it.
#pragma once

#include <cstddef>

// Blocks from this size on are worth a hint; smaller ones are not.
constexpr std::size_t PF_LARGE_BLOCK_BYTES = std::size_t{4} << 20;

// Says that a freshly taken block of `bytes` bytes will be filled whole
// soon: the host may back it with large pages, so that touching it for the
// first time costs a few hundred page faults instead of many thousands.
// Does nothing for blocks below PF_LARGE_BLOCK_BYTES.
void pf_memory_large_block(void* block, std::size_t bytes);
