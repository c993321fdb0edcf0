/*
 * Tests the file helpers of base/files.h against real temporary directories: u_find_file looks a
 * name up in the current directory, then in the directory named by HV_CONFIG_DIR; u_is_file tells
 * regular files from directories and missing names; u_copy_file replaces a destination;
 * u_echo_file prints a file's lines; u_log_to_file appends to a log and trims it. The fixtures
 * build their own directories and environment variables before each test and undo them after. Text
 * printed through the print hook is captured with PrintCapture and compared exactly, so message
 * formats are part of what is checked.
 */
#include "base/files.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "base/directories.h"
#include "base/hooks.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// A test run inside the directory "here", with the configuration directory
// "cfg" beside it.
class FindFile : public testing::Test {
  protected:
    // The current directory is saved before anything changes it. HV_INSTALL_DIR is unset and
    // HV_CONFIG_DIR is pointed at cfg, and u_forget_directories is called only after that, so
    // lookups follow the variables this test set.
    void SetUp() override
    {
        saved_ = fs::current_path();
        fs::create_directory(root_.path() / "here");
        fs::create_directory(root_.path() / "cfg");
        fs::current_path(root_.path() / "here");
        pm_test::unset_env("HV_INSTALL_DIR");
        pm_test::set_env("HV_CONFIG_DIR", root_.file("cfg").c_str());
        u_forget_directories();
    }
    // root_ is destroyed after TearDown, so moving out of "here" first keeps later tests from
    // running inside a removed directory.
    void TearDown() override { fs::current_path(saved_); }

    // The absolute form under cfg, which is what u_find_file reports for a name it found in the
    // configuration directory.
    std::string cfg(const std::string& name) const { return (root_.path() / "cfg" / name).string(); }
    // "." joined to the name by the platform's separator, which is the form reported for a name
    // found in the current directory.
    static std::string dot(const std::string& name) { return pf_path_join(".", name); }

    pm_test::TempDir root_;
    fs::path saved_;
};

} // namespace

// both.cal exists in both places and the current directory wins. dir.cal is a directory under
// "here", so cfg's file is taken instead. An absolute name comes back unchanged.
TEST_F(FindFile, CurrentDirectoryFirstThenConfiguration)
{
    root_.write("cfg/sys.cal", "c");
    fs::create_directory(root_.path() / "here" / "dir.cal"); // a directory is no file
    root_.write("cfg/dir.cal", "c");
    root_.write("here/both.cal", "h");
    root_.write("cfg/both.cal", "c");
    struct Case {
        std::string name;
        std::string found;
    } cases[] = {
        {"sys.cal", cfg("sys.cal")},
        {"dir.cal", cfg("dir.cal")},
        {"both.cal", dot("both.cal")},
        {root_.file("cfg/sys.cal"), root_.file("cfg/sys.cal")},
    };
    for (const auto& c : cases) {
        char* found = nullptr;
        // 0 is success; streaming the name tells which case failed.
        EXPECT_EQ(u_find_file(c.name.c_str(), &found), 0) << c.name;
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(std::string(found), c.found);
    }
}

TEST_F(FindFile, FailuresAndFixedNames)
{
    root_.write("cfg/sys.cal", "c");
    std::string missing_absolute = root_.file("nowhere.cal");
    struct Case {
        const char* name;
        err_code_t code;
    } cases[] = {
        {"nowhere.cal", ERR_CANT_READ_FILE},
        // Fixed names are tried only as written, never under cfg.
        {missing_absolute.c_str(), ERR_CANT_READ_FILE},
        {"", ERR_CANT_READ_FILE},
        {nullptr, ERR_CANT_READ_FILE},
    };
    for (const auto& c : cases) {
        // found is preset to a non-null value, so the check below proves that each failing call
        // clears it rather than merely leaving it alone.
        char* found = reinterpret_cast<char*>(1);
        EXPECT_EQ(u_find_file(c.name, &found), c.code) << (c.name ? c.name : "(null)");
        EXPECT_EQ(found, nullptr);
    }
    // sys.cal lies only in cfg, so "./sys.cal" is not found, although a bare "sys.cal" would be.
    std::string dot_name = dot("sys.cal");
    char* found = nullptr;
    EXPECT_EQ(u_find_file(dot_name.c_str(), &found), ERR_CANT_READ_FILE);
}

TEST_F(FindFile, RelativeNameWithoutConfigurationDirectory)
{
    // With HV_CONFIG_DIR empty, a relative name fails with ERR_CANT_OPEN_FILE rather than the
    // ERR_CANT_READ_FILE of a plain miss.
    pm_test::set_env("HV_CONFIG_DIR", "");
    root_.write("here/local.cal", "h");
    char* found = nullptr;
    // Even a name that the current directory holds.
    EXPECT_EQ(u_find_file("local.cal", &found), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(u_find_file("sys.cal", &found), ERR_CANT_OPEN_FILE);
    // A fixed name needs no configuration directory.
    EXPECT_EQ(u_find_file(dot("local.cal").c_str(), &found), 0);
    EXPECT_EQ(std::string(found), dot("local.cal"));
}

TEST_F(FindFile, EachCallReleasesThePreviousNameAndMemoryCanRunOut)
{
    root_.write("cfg/sys.cal", "c");
    char* found = nullptr;
    // This leaves no block from earlier tests, so the counts below start from zero.
    u_find_file(nullptr, &found); // releases what an earlier case found
    pm_test::CountingAllocator allocator;
    ASSERT_EQ(u_find_file("sys.cal", &found), 0);
    ASSERT_EQ(u_find_file("sys.cal", &found), 0);
    // Two successful lookups allocate twice but leave one live block, so each call frees the name
    // the previous call returned.
    EXPECT_EQ(allocator.allocations(), 2);
    EXPECT_EQ(allocator.live_blocks(), 1);
    // With the next allocation failing, the call returns ERR_NO_MEM and nulls found. The live
    // count of 0 shows it still freed the previous name first.
    allocator.fail_after(0);
    EXPECT_EQ(u_find_file("sys.cal", &found), ERR_NO_MEM);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(allocator.live_blocks(), 0);
}

TEST(IsFile, RegularFilesOnlyAlsoByWideName)
{
    pm_test::TempDir dir;
    fs::path utf8_name = dir.path() / fs::path(u8"data \u00E9.dat");
    std::ofstream(utf8_name) << "x";
    std::u8string utf8 = utf8_name.u8string();
    // The bytes of the UTF-8 name are copied into a std::string, because char8_t data does not
    // convert to char.
    std::string file(utf8.begin(), utf8.end());
    std::string wide = pm_test::wide_name(file);
    // The other order of the mark announces the same units, unswapped.
    std::string wide_other_mark = wide;
    std::swap(wide_other_mark[0], wide_other_mark[1]);
    struct Case {
        std::string name;
        int result;
    } cases[] = {
        {file, 0x8001},
        {wide, 0x8001},
        {wide_other_mark, 0x8001},
        {dir.path().string(), 0x4000},
        {dir.file("missing"), 0},
        {pm_test::wide_name(dir.file("missing")), 0},
    };
    // The UTF-8 name and both wide forms give the same code. A directory gives another nonzero
    // code, and a missing name gives 0 in either form.
    for (const auto& c : cases)
        EXPECT_EQ(u_is_file(c.name.c_str()), c.result) << c.name;
}

TEST(CopyFile, ReplacesTheDestinationOrReportsTheHostError)
{
    pm_test::TempDir dir;
    std::string from = dir.write("from", "new contents");
    // The destination is longer than the source, so the read-back below also shows that the old
    // tail was cut off.
    std::string to = dir.write("to", "old contents that were longer");
    EXPECT_EQ(u_copy_file(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(pm_test::read_file(to), "new contents");

    pm_test::PrintCapture capture;
    std::string missing = dir.file("missing");
    // The host copy is called directly to learn the error number this failure gives on this host,
    // so the expected message holds on any host.
    int host_error = pf_copy_file(missing.c_str(), to.c_str());
    ASSERT_NE(host_error, 0);
    // Only u_copy_file's own message is compared.
    capture.clear();
    EXPECT_EQ(u_copy_file(missing.c_str(), to.c_str()), ERR_CANT_WRITE_FILE);
    EXPECT_EQ(capture.text(), "u_copy_file failed: win_err = " + std::to_string(host_error) + "\n");
    // The failed copy leaves the destination as the first copy wrote it.
    EXPECT_EQ(pm_test::read_file(to), "new contents");
}

// A copy onto itself must not empty the file it reads.
TEST(CopyFile, OntoItselfLeavesTheFileAsItWas)
{
    pm_test::TempDir dir;
    const std::string bytes = "contents that must survive\n";
    std::string file = dir.write("file", bytes);
    std::error_code ec;
    // The error_code overloads keep a host without hard or symbolic links from throwing; targets
    // that were not created are skipped below.
    fs::create_hard_link(file, dir.file("hard"), ec);
    fs::create_symlink(file, dir.file("soft"), ec);
    pm_test::PrintCapture capture;
    // The same file named directly, through a "." component, through a hard link and through a
    // symbolic link.
    for (const std::string& to :
         {file, pf_path_join(dir.file("."), "file"), dir.file("hard"), dir.file("soft")}) {
        if (!fs::exists(to))
            continue;
        SCOPED_TRACE(to);
        EXPECT_EQ(u_copy_file(file.c_str(), to.c_str()), 0);
        EXPECT_EQ(pm_test::read_file(file), bytes);
    }
    // None of the four copies printed a failure.
    EXPECT_EQ(capture.text(), "");
}

TEST(EchoFile, PrintsLinesUntilOneHasNoLineEnd)
{
    pm_test::TempDir dir;
    std::string line510(510, 'a');
    struct Case {
        std::string contents;
        const char* prefix;
        std::string printed;
    } cases[] = {
        {"one\r\ntwo\n\nlast", "  ", "  one\n  two\n  \n"},
        {line510 + "\n" + std::string(511, 'b') + "\nafter\n", nullptr, line510 + "\n"},
        {"", "> ", ""},
    };
    for (const auto& c : cases) {
        std::string path = dir.write("echo.txt", c.contents);
        pm_test::PrintCapture capture;
        u_echo_file(path.c_str(), c.prefix);
        EXPECT_EQ(capture.text(), c.printed) << c.contents.substr(0, 20);
    }
    pm_test::PrintCapture capture;
    std::string missing = dir.file("missing.txt");
    u_echo_file(missing.c_str(), "  ");
    // A missing file is reported with its path, and nothing else is printed.
    EXPECT_EQ(capture.text(), "Cannot read file " + missing + "\n");
}

namespace {

// A log of 30 lines of 40 bytes each.
std::string log_of_1200_bytes()
{
    std::string log;
    for (int i = 0; i < 30; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        log += line + std::string(39 - line.size(), '.') + "\n";
    }
    return log;
}

class LogToFile : public testing::Test {
  protected:
    // Every variable by which a host finds its temporary directory.
    struct TempDirEnv {
        explicit TempDirEnv(const std::string& dir)
            : tmpdir("TMPDIR", dir), tmp("TMP", dir), temp("TEMP", dir)
        {
        }
        pm_test::ScopedEnv tmpdir, tmp, temp;
    };

    // Nothing of the trimming is left in the temporary directory.
    void expect_no_temp_files() const { EXPECT_TRUE(fs::is_empty(temp_.path())); }

    pm_test::TempDir dir_;
    pm_test::TempDir temp_;
    // Members are built in declaration order, so temp_ exists before temp_env_ points TMPDIR, TMP
    // and TEMP at its path.
    TempDirEnv temp_env_{temp_.path().string()};
};

} // namespace

TEST_F(LogToFile, FullLogLosesWholeOldestLinesDownToKeep)
{
    std::string log = log_of_1200_bytes();
    std::string path = dir_.write("run.log", log);
    // 1200 is above the limit of 1000. Keeping 500 means 700 bytes must go, and whole lines go, so
    // 480 bytes are left before the new entry.
    EXPECT_EQ(u_log_to_file(path.c_str(), "new entry\n", 1000, 500), 0);
    // 18 lines (720 bytes) are the fewest whole lines that make 700.
    EXPECT_EQ(pm_test::read_file(path), log.substr(720) + "new entry\n");
    // The temporary directory is empty again after the trim.
    expect_no_temp_files();
}

TEST_F(LogToFile, AppendsWithoutTrimming)
{
    std::string log = log_of_1200_bytes();
    struct Case {
        int limit, keep;
        std::string expected;
    } cases[] = {
        {1201, 500, log + "x"},                  // below the limit
        {0, 500, log + "x"},                     // no limit
        {1000, 0, log + "x"},                    // nothing to keep means no trimming
        {1000, 1200, log + "x"}, {-1, 500, log}, // a negative limit writes nothing
    };
    // Keep 1200 is not below the log's 1200 bytes, so nothing is dropped and "x" is simply
    // appended.
    for (const auto& c : cases) {
        std::string path = dir_.write("run.log", log);
        EXPECT_EQ(u_log_to_file(path.c_str(), "x", c.limit, c.keep), 0) << c.limit << " " << c.keep;
        EXPECT_EQ(pm_test::read_file(path), c.expected) << c.limit << " " << c.keep;
    }
    std::string fresh = dir_.file("fresh.log");
    EXPECT_EQ(u_log_to_file(fresh.c_str(), "first\n", 1000, 500), 0);
    // The missing file was created by the first call; a null entry then appends nothing and still
    // returns 0.
    EXPECT_EQ(u_log_to_file(fresh.c_str(), nullptr, 1000, 500), 0);
    EXPECT_EQ(pm_test::read_file(fresh), "first\n");
    expect_no_temp_files();
}

TEST_F(LogToFile, FailuresLeaveTheLogAsItWas)
{
    pm_test::PrintCapture capture;
    std::string unreachable = dir_.file("no such dir/run.log");
    EXPECT_EQ(u_log_to_file(unreachable.c_str(), "x", 1000, 500), ERR_FILE_IO);
    EXPECT_EQ(capture.text(), "u_log_to_file: error accessing file '" + unreachable + "'\n");

    std::string log = log_of_1200_bytes();
    std::string path = dir_.write("run.log", log);
    // Declared later, this points the three variables at a directory that does not exist. The trim
    // fails before the log is touched.
    TempDirEnv missing_temp(dir_.file("no such temp"));
    capture.clear();
    EXPECT_EQ(u_log_to_file(path.c_str(), "x", 1000, 500), ERR_CANT_CREATE_FILE);
    EXPECT_EQ(capture.text(), "u_log_to_file: cannot obtain temp file name\n");
    EXPECT_EQ(pm_test::read_file(path), log);
}
