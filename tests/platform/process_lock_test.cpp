/*
 * Tests the named cross-process lock. pf_process_lock_acquire takes a name, a wait in milliseconds
 * and an out handle, and answers PF_LOCK_TAKEN, PF_LOCK_BUSY or PF_LOCK_FAILED.
 * pf_process_lock_release gives a handle back exactly once. On hosts other than Windows the lock
 * is a file in the directory set by pf_process_lock_set_directory. The tests show that names able
 * to leave that directory, a directory others can write, and symbolic links on the way are all
 * refused. A helper program run as a child holds a lock, showing that it shuts out other processes
 * and becomes free once its holder is killed.
 */
#include "platform/process_lock.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/platform/platform_fixtures.h"
#include "tests/support/support.h"

namespace {

class ProcessLock : public ::testing::Test {
  protected:
    // Every lock of these tests lives in the fixture's temporary directory; TearDown sets the
    // directory back to the default.
    void SetUp() override { pf_process_lock_set_directory(dir.path().string().c_str()); }
    void TearDown() override { pf_process_lock_set_directory(nullptr); }
    pm_test::TempDir dir;
};

TEST_F(ProcessLock, OneHolderAtATime)
{
    pf_process_lock_t first = 0;
    // A wait of 0 tries once and returns at once.
    ASSERT_EQ(pf_process_lock_acquire("VORNVDCAL", 0, &first), PF_LOCK_TAKEN);
    EXPECT_NE(first, 0);
    {
        pm_test::VirtualClock clock;
        pf_process_lock_t second = 0;
        std::int64_t start = pf_monotonic_usec();
        // A process cannot take a name it already holds. The 500 ms wait is counted on the
        // monotonic clock, which must move by at least 500000 µs inside the VirtualClock's scope.
        EXPECT_EQ(pf_process_lock_acquire("VORNVDCAL", 500, &second), PF_LOCK_BUSY);
        EXPECT_GE(pf_monotonic_usec() - start, 500000);
        // A refused acquire leaves the out handle at 0.
        EXPECT_EQ(second, 0);
    }
    pf_process_lock_t other = 0;
    // Locks are kept per name, so a second name is free while the first is held.
    EXPECT_EQ(pf_process_lock_acquire("OtherResource", 0, &other), PF_LOCK_TAKEN);
    EXPECT_TRUE(pf_process_lock_release(first));
    // A handle can be released only once; after that it is refused, and so is 0.
    EXPECT_FALSE(pf_process_lock_release(first));
    // Once released, the name can be taken again.
    EXPECT_EQ(pf_process_lock_acquire("VORNVDCAL", 0, &first), PF_LOCK_TAKEN);
    EXPECT_TRUE(pf_process_lock_release(first));
    EXPECT_TRUE(pf_process_lock_release(other));
    EXPECT_FALSE(pf_process_lock_release(0));
}

TEST_F(ProcessLock, NamesThatCouldLeaveThePlaceAreRefused)
{
    for (const char* name : {"", ".hidden", "../up", "a/b", "a\\b", "Global\\x",
                             "sixty-five-characters-"
                             "is-one-too-many-for-a-lock-name-xxxxxxxxxxx"}) {
        SCOPED_TRACE(name);
        // The handle starts non-zero to show that a refused acquire clears it.
        pf_process_lock_t lock = 7;
        EXPECT_EQ(pf_process_lock_acquire(name, 0, &lock), PF_LOCK_FAILED);
        EXPECT_EQ(lock, 0);
    }
    pf_process_lock_t lock = 0;
    EXPECT_EQ(pf_process_lock_acquire(nullptr, 0, &lock), PF_LOCK_FAILED);
    // A null name or a null out handle also fails.
    EXPECT_EQ(pf_process_lock_acquire("x", 0, nullptr), PF_LOCK_FAILED);
}

TEST_F(ProcessLock, ADirectoryOthersCanWriteIsNotUsed)
{
    if (pf_host_is_windows())
        GTEST_SKIP() << "the lock is a named mutex here";
    namespace fs = std::filesystem;
    // With group or other write permission on the directory, it is not used for the lock.
    fs::permissions(dir.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    pf_process_lock_t lock = 0;
    EXPECT_EQ(pf_process_lock_acquire("VORNVDCAL", 0, &lock), PF_LOCK_FAILED);
    // Nor one reached through a link.
    fs::permissions(dir.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    fs::create_directory(dir.path() / "real");
    // A directory reached through a symbolic link is refused even though its target is private.
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    pf_process_lock_set_directory((dir.path() / "link").string().c_str());
    EXPECT_EQ(pf_process_lock_acquire("VORNVDCAL", 0, &lock), PF_LOCK_FAILED);
    // A link where the lock file goes is not followed either.
    pf_process_lock_set_directory((dir.path() / "real").string().c_str());
    // A link at the lock file's own path, aimed at a file that does not exist, must not be
    // followed. The acquire fails and the link's target is never created.
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "real" / "VORNVDCAL.lock");
    EXPECT_EQ(pf_process_lock_acquire("VORNVDCAL", 0, &lock), PF_LOCK_FAILED);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST_F(ProcessLock, AnotherProcessHoldsItUntilItIsKilled)
{
    // The paths are quoted so one with spaces stays a single argument; the child is given the lock
    // directory and the name to hold.
    std::string command =
        "\"" + pm_test::child_program() + "\" hold-lock \"" + dir.path().string() + "\" VORNVDCAL";
    pf_process_t child = 0;
    ASSERT_EQ(pf_start_program(command.c_str(), false, false, PF_SHOW_HIDDEN, &child), 0);
    // The child has the lock once this process cannot take it; a brief hold
    // of our own meanwhile only delays the child's polled acquire.
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    pf_process_lock_t lock = 0;
    pf_lock_result_t r = PF_LOCK_TAKEN;
    // Each take that succeeds means the child has not got the lock yet. It is let go at once and
    // tried again every 5 ms, for up to one minute.
    while ((r = pf_process_lock_acquire("VORNVDCAL", 0, &lock)) == PF_LOCK_TAKEN &&
           std::chrono::steady_clock::now() < limit) {
        pf_process_lock_release(lock);
        pf_sleep_ms(5);
    }
    // BUSY here means the child holds the lock, not that the minute ran out.
    ASSERT_EQ(r, PF_LOCK_BUSY);
    {
        pm_test::VirtualClock clock;
        // While the child holds it, even a 500 ms wait ends busy.
        EXPECT_EQ(pf_process_lock_acquire("VORNVDCAL", 500, &lock), PF_LOCK_BUSY);
    }
    // The killed child ends with a nonzero status, and its lock can then be taken.
    ASSERT_TRUE(pf_end_process(child));
    int status = 0;
    ASSERT_TRUE(pf_wait_process(child, &status));
    EXPECT_NE(status, 0);
    ASSERT_EQ(pf_process_lock_acquire("VORNVDCAL", 0, &lock), PF_LOCK_TAKEN);
    pf_process_lock_release(lock);
}

} // namespace
