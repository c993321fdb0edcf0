/*
 * Tests for the volume and path calls: extracting path roots, building paths relative to the
 * current directory, checking volumes, listing drives and creating directories. Root cases are
 * picked by host, since Windows and POSIX paths differ.
 */
#include "base/volumes.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/support.h"

namespace {

struct RootCase {
    const char* path;
    int result;
    const char* root;
};

TEST(Volumes, PathRootsFollowTheHost)
{
    // On Windows, a drive root and a UNC \\server\share root are returned with a trailing
    // backslash, and a leading blank is skipped. A bare "C:", a relative path, three leading
    // backslashes or an empty share name give 0 and an empty root.
    const RootCase windows[] = {
        {" C:\\data\\x.dat", 1, "C:\\"},
        {"\\\\srv\\share\\dir\\f", 1, "\\\\srv\\share\\"},
        {"\\\\srv\\share", 1, "\\\\srv\\share\\"},
        {"C:", 0, ""},
        {"data\\x.dat", 0, ""},
        {"\\\\\\srv", 0, ""},
        {"\\\\srv\\\\x", 0, ""},
    };
    const RootCase posix[] = {
        {" /data/x.dat", 1, "/"}, {"/", 1, "/"}, {"data/x.dat", 0, ""}, {"C:\\data", 0, ""}, {"", 0, ""},
    };
    const RootCase* cases = pf_host_is_windows() ? windows : posix;
    std::size_t n = pf_host_is_windows() ? std::size(windows) : std::size(posix);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].path);
        char root[16] = "junk";
        EXPECT_EQ(ntGetPathRoot(cases[i].path, root, sizeof root), cases[i].result);
        EXPECT_STREQ(root, cases[i].root);
    }
    // The root must fit in size - 1 characters.
    char small[1] = {'x'};
    // A one-byte buffer holds only the terminator, so even a one-character root fails, yet it must
    // still write the terminator.
    EXPECT_EQ(ntGetPathRoot(pf_host_is_windows() ? "C:\\x" : "/x", small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
}

// Moves into work for the cases and restores the saved directory at the end, so later tests see
// the old directory.
TEST(Volumes, RelativePathsFromTheCurrentDirectory)
{
    pm_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "work" / "sub");
    std::filesystem::create_directories(dir.path() / "other");
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "work");
    const std::string sep(1, pf_path_separator());
    // Read back from the system so that the prefixes in the cases match its own spelling of the
    // directory.
    const std::string work = std::filesystem::current_path().string();
    const std::string top = std::filesystem::path(work).parent_path().string();
    struct Case {
        std::string path;
        int result;
        std::string out;
    };
    // A file under a subdirectory gets a ".\" prefix on Windows only. A file beside work gets ".."
    // and its path. work itself, ending in a separator, gives 0 and empty output.
    const Case cases[] = {
        {"x.dat", 1, "x.dat"},
        {work + sep + "x.dat", 1, "x.dat"},
        {work + sep + "sub" + sep + "y.dat", 1, pf_host_is_windows() ? ".\\sub\\y.dat" : "sub/y.dat"},
        {top + sep + "other" + sep + "z.dat", 1, ".." + sep + "other" + sep + "z.dat"},
        {"sub" + sep + "y.dat", 1, "sub" + sep + "y.dat"},
        {work + sep, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char out[512] = "junk";
        EXPECT_EQ(ntMakeRelativePath(c.path.c_str(), out, sizeof out), c.result);
        EXPECT_EQ(std::string(out), c.out);
    }
    char tiny[3];
    // Three bytes cannot hold "x.dat" and its terminator.
    EXPECT_EQ(ntMakeRelativePath("x.dat", tiny, sizeof tiny), 0);
    std::filesystem::current_path(saved);
}

TEST(Volumes, CheckVolumeAndDrives)
{
    pm_test::TempDir dir;
    // An absolute path in an existing directory gives 0, while a relative path gives 2.
    EXPECT_EQ(ntCheckVolume(dir.file("x.dat").c_str()), 0);
    EXPECT_EQ(ntCheckVolume("relative.dat"), 2);
    if (!pf_host_is_windows()) {
        char drives[8] = "junk";
        // On POSIX the list is "/" followed by two terminators, and the call returns 2. A size of
        // 2 is too small and gives 0.
        EXPECT_EQ(ntGetLogicalDrives(sizeof drives, drives), 2);
        EXPECT_EQ(std::string(drives, 3), std::string("/\0\0", 3));
        EXPECT_EQ(ntGetLogicalDrives(2, drives), 0);
    }
}

TEST(Volumes, CreateDirectory)
{
    pm_test::TempDir dir;
    std::string path = dir.file("new");
    EXPECT_EQ(ntCreateDirectory(path.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // 17 is returned when the path exists, whether as a directory or as a file. A missing parent
    // gives -1.
    EXPECT_EQ(ntCreateDirectory(path.c_str()), 17);
    EXPECT_EQ(ntCreateDirectory(dir.write("file", "x").c_str()), 17);
    EXPECT_EQ(ntCreateDirectory(dir.file("missing/deeper").c_str()), -1);
}

} // namespace
