/*
 * Checks the directory listing and file search functions against a temporary directory of three
 * files. ntOpenDir lists . and .. first and then the names in sorted order, numbering the entries
 * from 1 in d_ino. ntTellDir and ntSeekDir move by entry index. ntFindNextFile starts a search
 * when given a pattern and continues it when given nullptr. Further cases cover dot and
 * drive-letter paths, refused paths, allocation failure and case folding that depends on the host.
 */
#include "base/dir_search.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/support.h"

namespace {

class DirSearch : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Written out of order: the listing sorts them.
        dir.write("c.txt", "");
        dir.write("a.txt", "");
        dir.write("b.dat", "");
    }
    // Reads to the end of the listing. It checks that d_ino counts entries from 1 in order and
    // that d_reclen and d_namlen both hold the name's length, e.g. 5 for a.txt.
    std::vector<std::string> read_all(nt_dir_t* listing)
    {
        std::vector<std::string> names;
        while (nt_dirent_t* e = ntReadDir(listing)) {
            EXPECT_EQ(e->d_ino, static_cast<int>(names.size()) + 1);
            EXPECT_EQ(e->d_reclen, static_cast<int>(std::string(e->d_name).size()));
            EXPECT_EQ(e->d_namlen, e->d_reclen);
            names.push_back(e->d_name);
        }
        return names;
    }
    pm_test::TempDir dir;
};

TEST_F(DirSearch, ListsDotsFirstThenNamesInOrder)
{
    const std::vector<std::string> all = {".", "..", "a.txt", "b.dat", "c.txt"};
    // With or without a final separator.
    for (std::string path : {dir.path().string(), dir.path().string() + pf_path_separator()}) {
        SCOPED_TRACE(path);
        nt_dir_t* listing = ntOpenDir(path.c_str());
        ASSERT_NE(listing, nullptr);
        EXPECT_EQ(read_all(listing), all);
        // A listing at its end keeps returning nullptr.
        EXPECT_EQ(ntReadDir(listing), nullptr);
        ntCloseDir(listing);
    }
}

TEST_F(DirSearch, SeekAndTell)
{
    nt_dir_t* listing = ntOpenDir(dir.path().string().c_str());
    ASSERT_NE(listing, nullptr);
    // The position is the index of the next entry: 0 right after opening, 2 after two reads.
    EXPECT_EQ(ntTellDir(listing), 0);
    ntReadDir(listing);
    ntReadDir(listing);
    EXPECT_EQ(ntTellDir(listing), 2);
    // Seeking to 1 makes the next read return .., the second entry, with d_ino 2.
    ntSeekDir(listing, 1);
    EXPECT_EQ(ntTellDir(listing), 1);
    nt_dirent_t* e = ntReadDir(listing);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, "..");
    EXPECT_EQ(e->d_ino, 2);
    // A negative position is ignored, so the position stays at 2, where the read left it.
    ntSeekDir(listing, -1);
    EXPECT_EQ(ntTellDir(listing), 2);
    // Past the end, reads return nullptr; seeking back to 4 then gives the fifth entry, c.txt.
    ntSeekDir(listing, 99);
    EXPECT_EQ(ntReadDir(listing), nullptr);
    ntSeekDir(listing, 4);
    e = ntReadDir(listing);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->d_name, "c.txt");
    ntCloseDir(listing);
}

TEST_F(DirSearch, DotPathsNameTheirOwnDirectory)
{
    std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    auto saved = std::filesystem::current_path();
    // From inside sub, relative dot paths resolve against sub; the old working directory is
    // restored at the end.
    std::filesystem::current_path(sub);
    // Both .. and ../. name the temporary directory, whose listing now includes sub.
    for (const char* path : {"..", "../."}) {
        SCOPED_TRACE(path);
        nt_dir_t* listing = ntOpenDir(path);
        ASSERT_NE(listing, nullptr);
        EXPECT_EQ(read_all(listing), (std::vector<std::string>{".", "..", "a.txt", "b.dat", "c.txt", "sub"}));
        ntCloseDir(listing);
    }
    // A single . names sub itself, which holds only the dot entries.
    nt_dir_t* here = ntOpenDir(".");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(read_all(here), (std::vector<std::string>{".", ".."}));
    ntCloseDir(here);
    std::filesystem::current_path(saved);
}

TEST_F(DirSearch, DrivePathsNameTheirDirectories)
{
    const std::string drive = dir.path().string().substr(0, 2);
    // Runs only on Windows, and only when the path begins with a drive letter and a colon.
    if (!pf_host_is_windows() || drive[1] != ':')
        GTEST_SKIP() << "drive letters";
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The drive alone is its current directory.
    nt_dir_t* listing = ntOpenDir(drive.c_str());
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(read_all(listing), (std::vector<std::string>{".", "..", "a.txt", "b.dat", "c.txt"}));
    ntCloseDir(listing);
    // A pattern after a bare drive also searches that drive's current directory.
    const char* first = ntFindNextFile((drive + "?.dat").c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "b.dat");
    EXPECT_EQ(ntFindNextFile(nullptr), nullptr);
    // With a separator it is the drive's root.
    std::vector<std::string> root;
    // The expected root listing comes from std::filesystem and is sorted. It is compared without
    // the dot entries, which directory_iterator does not list.
    for (const auto& entry : std::filesystem::directory_iterator(drive + "\\"))
        root.push_back(entry.path().filename().string());
    std::sort(root.begin(), root.end());
    listing = ntOpenDir((drive + "\\").c_str());
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> listed = read_all(listing);
    ntCloseDir(listing);
    std::erase_if(listed, [](const std::string& n) { return n == "." || n == ".."; });
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, root);
    std::filesystem::current_path(saved);
}

TEST_F(DirSearch, RefusesWhatIsNoDirectoryAndRunningOutOfMemory)
{
    EXPECT_EQ(ntOpenDir(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(ntOpenDir(dir.file("a.txt").c_str()), nullptr);
    EXPECT_EQ(ntOpenDir(""), nullptr);
    // At each of these allocation budgets ntOpenDir fails and leaves no block allocated, so
    // whatever it allocated before the failure is freed.
    for (long budget : {0L, 1L, 4L, 10L}) {
        SCOPED_TRACE(budget);
        pm_test::CountingAllocator alloc;
        alloc.fail_after(budget);
        EXPECT_EQ(ntOpenDir(dir.path().string().c_str()), nullptr);
        EXPECT_EQ(alloc.live_blocks(), 0);
    }
}

TEST_F(DirSearch, FindNextFileMatchesAPattern)
{
    std::string sep(1, pf_path_separator());
    std::vector<std::string> names;
    // The first call passes the pattern and starts the search; each later call passes nullptr to
    // continue it.
    for (const char* n = ntFindNextFile((dir.path().string() + sep + "*.txt").c_str()); n != nullptr;
         n = ntFindNextFile(nullptr))
        names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt"}));
    // The search has ended.
    EXPECT_EQ(ntFindNextFile(nullptr), nullptr);
    const char* first = ntFindNextFile((dir.path().string() + sep + "?.dat").c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "b.dat");
    EXPECT_EQ(ntFindNextFile(nullptr), nullptr);
    // A pattern with no match returns nullptr on the very first call.
    EXPECT_EQ(ntFindNextFile((dir.path().string() + sep + "*.xyz").c_str()), nullptr);
}

TEST_F(DirSearch, PatternsIgnoreCaseWhereTheHostsNamesDo)
{
    std::string pattern = dir.path().string() + pf_path_separator() + "B.D?T";
    const char* first = ntFindNextFile(pattern.c_str());
    // Upper-case B.D?T finds b.dat only on Windows; elsewhere the match keeps case and finds
    // nothing.
    if (pf_host_is_windows()) {
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, "b.dat");
        EXPECT_EQ(ntFindNextFile(nullptr), nullptr);
    } else {
        EXPECT_EQ(first, nullptr);
    }
}

} // namespace
