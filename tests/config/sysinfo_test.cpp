#include "config/sysinfo.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

TEST(SysInfo, ResetOfAZeroedRecordFreesNothingItDidNotTake)
{
    pm_test::CountingAllocator counter;
    sysinfo_t si;
    std::memset(&si, 0, sizeof si);
    sb_init_sysinfo(&si);
    EXPECT_EQ(counter.live_blocks(), 0);
    EXPECT_STREQ(si.rampConfigFile, "rampcfg.txt");
}

} // namespace
