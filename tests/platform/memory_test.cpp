#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

bool all_zero(const unsigned char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Blocks on both sides of the large-page size: usable over their whole
// size, released by std::free, and large ones on a large-page boundary
// where the host places them so.
TEST(Memory, BlocksOfEverySizeAreUsableAndFreedByFree)
{
    for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, PF_HUGE_PAGE_BYTES - 1, PF_HUGE_PAGE_BYTES,
                              2 * PF_HUGE_PAGE_BYTES + 3}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(pf_memory_alloc(bytes));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5a, bytes);
        if (bytes >= PF_HUGE_PAGE_BYTES && !pf_host_is_windows()) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % PF_HUGE_PAGE_BYTES, 0u);
        }
        block = static_cast<unsigned char*>(std::realloc(block, bytes + 1));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[bytes - 1], 0x5a);
        std::free(block);
    }
}

// A zeroed block may be taken from memory that an earlier block dirtied.
TEST(Memory, ZeroedBlocksAreZeroAfterDirtyOnesWereFreed)
{
    for (std::size_t bytes : {std::size_t{64}, PF_HUGE_PAGE_BYTES, 3 * PF_HUGE_PAGE_BYTES}) {
        SCOPED_TRACE(bytes);
        for (int round = 0; round < 2; ++round) {
            auto* block = static_cast<unsigned char*>(pf_memory_calloc(bytes / 8, 8));
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(all_zero(block, bytes));
            std::memset(block, 0xff, bytes);
            std::free(block);
        }
    }
    EXPECT_EQ(pf_memory_calloc(std::numeric_limits<std::size_t>::max() / 4, 8), nullptr);
}

} // namespace
