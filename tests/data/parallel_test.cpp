#include "data/parallel.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.h"

namespace {

// Every item once, on no more threads than asked for, the caller among them;
// the job's threads are gone when it returns.
TEST(Parallel, EachItemOnceOnTheThreadsAskedFor)
{
    for (int threads : {1, 2, 3, 8, 200}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> done(37);
        std::vector<std::atomic<int>> by_slot(64);
        par_for(37, threads, [&](int item, int slot) {
            ++done[item];
            ++by_slot[slot];
        });
        for (const auto& d : done)
            EXPECT_EQ(d.load(), 1);
        for (int slot = std::min(threads, 37); slot < 64; ++slot)
            EXPECT_EQ(by_slot[slot].load(), 0) << slot;
        EXPECT_TRUE(pf_threads_running().empty());
    }
    par_for(0, 4, [](int, int) { ADD_FAILURE() << "no item to do"; });
}

TEST(Parallel, ThreadCountFollowsTheJobUnlessFixed)
{
    EXPECT_EQ(par_threads_for(10, 100), 1);
    EXPECT_GE(par_threads_for(std::int64_t{1} << 40, 1), 1);
    EXPECT_LE(par_threads_for(std::int64_t{1} << 40, 1), 64);
    par_set_threads(3);
    EXPECT_EQ(par_threads_for(10, 100), 3);
    par_set_threads(0);
    EXPECT_EQ(par_threads_for(10, 100), 1);
}

} // namespace
