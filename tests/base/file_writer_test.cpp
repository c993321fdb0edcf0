/*
 * Checks fw_write_file. It takes a target name, a second string and a fill callback, and reports
 * the stage it reached, an error and a temporary path. The tests build many kinds of target, write
 * through write_new or through a failing fill, and afterwards compare the content, permissions,
 * links and the directory's entries. Most cases also require the temporary directory, which the
 * fixture points TMPDIR, TMP and TEMP at, to be empty when the call returns. The last test
 * interrupts a write with a signal and checks that the target and directory are left as they were.
 */
#include "base/file_writer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/env.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using pm_test::read_file;
using pm_test::TempDir;

const std::string new_content = "new content, longer than the old\n";

err_code_t write_new(std::FILE* stream)
{
    return std::fputs(new_content.c_str(), stream) >= 0 ? 0 : ERR_CANT_WRITE_FILE;
}

std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Runs one of the host's tools; false where there are none such.
bool run_tool(const std::string& tool, const std::vector<std::string>& args)
{
    // False on Windows, when the tool is missing, or when the tool exits with a nonzero status;
    // callers then skip their case.
    return !pf_host_is_windows() && fs::exists(tool) && pm_test::run_program(tool, args).status == 0;
}

pf_write_target_t examine(const std::string& path)
{
    pf_write_target_t target;
    pf_write_target(path.c_str(), &target);
    return target;
}

// The probe file is left behind, and the case that calls this removes it before building its own
// target.
bool running_as_root(const TempDir& dir) { return examine(dir.write("probe-owner", "")).owner == 0; }

// out.dat, also named other.dat; empty when the host makes no hard links.
std::string with_second_link(const TempDir& dir)
{
    std::string path = dir.write("out.dat", "old");
    std::error_code ec;
    fs::create_hard_link(path, dir.file("other.dat"), ec);
    // Returns an empty name when the link cannot be made, so the case is skipped.
    return ec ? std::string() : path;
}

// Every way of making a new file leaves it with the same permissions.
fs::perms fresh_file_perms(const TempDir& dir)
{
    // The file is written and removed at once, so calling this from a check leaves the directory's
    // entries unchanged.
    fs::perms perms = fs::status(dir.write("plain", "")).permissions();
    fs::remove(dir.file("plain"));
    return perms;
}

// Temporary files of in-place writes go here, so the tests see them.
class FileWriter : public testing::Test {
  protected:
    TempDir dir;
    TempDir temp;
    // These are declared after temp, so temp is built before its path is read here.
    pm_test::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
    pm_test::ScopedEnv tmp{"TMP", temp.path().string()};
    pm_test::ScopedEnv temp_env{"TEMP", temp.path().string()};
};

TEST_F(FileWriter, EachKindOfTargetGetsTheContentAsAnOrdinaryWriteWould)
{
    // Shared between a case's make and check, and closed after the loop.
    std::FILE* fifo_reader = nullptr;
    // On Windows, held as viewers hold files: shared for reading and writing
    // but not for deletion, so that nothing may be renamed over it.
    std::FILE* held = nullptr;
    // Set by a make and read by its check, because the host may alter the requested permission
    // bits.
    fs::perms perms{};
    struct Case {
        const char* what;
        // Makes the case and gives the name to write to; empty when this host
        // or user cannot make it.
        std::function<std::string()> make;
        std::function<void()> check;
        std::set<std::string> left; // the directory's entries afterwards
    } cases[] = {
        {"regular file: its mode stays",
         [&] {
             std::string path = dir.write("out.dat", "old");
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
             // What the host made of them: Windows keeps only whether a file is read-only.
             perms = fs::status(path).permissions();
             return path;
         },
         [&] {
             EXPECT_EQ(read_file(dir.file("out.dat")), new_content);
             EXPECT_EQ(fs::status(dir.file("out.dat")).permissions(), perms);
         },
         {"out.dat"}},
        {"missing file: made like any new file",
         [&] { return dir.file("out.dat"); },
         [&] {
             EXPECT_EQ(read_file(dir.file("out.dat")), new_content);
             // A new file must get whatever permissions the host gives any plain new file, found
             // the same way.
             EXPECT_EQ(fs::status(dir.file("out.dat")).permissions(), fresh_file_perms(dir));
         },
         {"out.dat"}},
        {"two hard links: both names see the new content",
         [&] { return with_second_link(dir); },
         [&] {
             EXPECT_EQ(read_file(dir.file("other.dat")), new_content);
             // Both names still refer to one file, so the content was written into it rather than
             // into a replacement.
             EXPECT_TRUE(fs::equivalent(dir.file("out.dat"), dir.file("other.dat")));
         },
         {"out.dat", "other.dat"}},
        {"symbolic link to a file: the link stays",
         [&] {
             dir.write("real.dat", "old");
             std::error_code ec;
             fs::create_symlink("real.dat", dir.file("link.dat"), ec);
             return ec ? std::string() : dir.file("link.dat");
         },
         [&] {
             // The link itself is not replaced by a regular file.
             EXPECT_TRUE(fs::is_symlink(dir.file("link.dat")));
             EXPECT_EQ(read_file(dir.file("real.dat")), new_content);
         },
         {"link.dat", "real.dat"}},
        {"symbolic link to a missing file: its target is made",
         [&] {
             fs::create_directory(dir.file("sub"));
             std::error_code ec;
             fs::create_symlink(fs::path("sub") / "real.dat", dir.file("link.dat"), ec);
             return ec ? std::string() : dir.file("link.dat");
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(dir.file("link.dat")));
             EXPECT_EQ(read_file((dir.path() / "sub" / "real.dat").string()), new_content);
             // The missing target is created through the relative link inside sub, and nothing
             // else appears there.
             EXPECT_EQ(entries(dir.path() / "sub"), std::set<std::string>{"real.dat"});
         },
         {"link.dat", "sub"}},
        {"regular file held open by a reader",
         [&] {
             std::string path = dir.write("out.dat", "old");
             held = std::fopen(path.c_str(), "rb");
             return held != nullptr ? path : std::string();
         },
         [&] {
             // The reader is closed before the file is read back, so the next case's cleanup can
             // remove the file.
             std::fclose(held);
             held = nullptr;
             EXPECT_EQ(read_file(dir.file("out.dat")), new_content);
         },
         {"out.dat"}},
        {"named pipe: written into, stays a pipe",
         [&] {
             std::string path = dir.file("pipe");
             if (!run_tool("/usr/bin/mkfifo", {path}))
                 return std::string();
             // Open for reading and writing, so that neither end waits for the other.
             fifo_reader = std::fopen(path.c_str(), "r+b");
             return fifo_reader != nullptr ? path : std::string();
         },
         [&] {
             std::string got(new_content.size(), '\0');
             // Reads back exactly what was written through the pipe's other end.
             ASSERT_EQ(std::fread(got.data(), 1, got.size(), fifo_reader), got.size());
             EXPECT_EQ(got, new_content);
             EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
         },
         {"pipe"}},
        {"folder that refuses new files: the file itself is written",
         [&] {
             std::string path = dir.write("out.dat", "old");
             // Removes write permission from the directory, then probes whether a file can still
             // be made there. If it can, for a user the permissions do not stop, the permissions
             // are restored and the case is skipped.
             fs::permissions(dir.path(),
                             fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
             std::FILE* probe = std::fopen(dir.file("probe").c_str(), "wb");
             if (probe == nullptr)
                 return path;
             std::fclose(probe);
             fs::remove(dir.file("probe"));
             fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
             return std::string();
         },
         [&] {
             // Restored first, so the checks and the next case's cleanup can reach the directory
             // again.
             fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
             EXPECT_EQ(read_file(dir.file("out.dat")), new_content);
         },
         {"out.dat"}},
        {"file of another owner and group: both stay",
         [&] {
             // Only root can give a file to another owner, so any other user skips this case.
             if (!running_as_root(dir))
                 return std::string();
             fs::remove(dir.file("probe-owner"));
             std::string path = dir.write("out.dat", "old");
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             // The ids set here are the ones the check expects to find unchanged after the write.
             return run_tool("/bin/chown", {"12345:23456", path}) ? path : std::string();
         },
         [&] {
             pf_write_target_t after = examine(dir.file("out.dat"));
             EXPECT_EQ(after.owner, 12345);
             EXPECT_EQ(after.group, 23456);
             EXPECT_EQ(fs::status(dir.file("out.dat")).permissions(),
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             EXPECT_EQ(read_file(dir.file("out.dat")), new_content);
         },
         {"out.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory.
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        std::string target = c.make();
        if (target.empty()) {
            std::printf("not made on this host or for this user: %s\n", c.what);
            continue;
        }
        fw_result_t result = fw_write_file(target.c_str(), "~fw", write_new);
        EXPECT_EQ(result.stage, FW_DONE);
        c.check();
        // The entries must be exactly those listed, so no temporary or probe file may remain
        // beside the target.
        EXPECT_EQ(entries(dir.path()), c.left);
        // No temporary file may remain in temp either.
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
    // Closed only after the loop, because the pipe case's check reads through it.
    if (fifo_reader != nullptr)
        std::fclose(fifo_reader);
}

// A fill that fails part-way, through each way the output can take.
TEST_F(FileWriter, FailedFillLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    std::FILE* held = nullptr;
    struct Case {
        const char* what;
        std::function<std::string()> make;
        std::set<std::string> left;
    } cases[] = {
        {"replaced file", [&] { return dir.write("out.dat", "old"); }, {"out.dat"}},
        {"missing file", [&] { return dir.file("out.dat"); }, {}},
        {"file held open by a reader",
         [&] {
             std::string path = dir.write("out.dat", "old");
             held = std::fopen(path.c_str(), "rb");
             return held != nullptr ? path : std::string();
         },
         {"out.dat"}},
        {"file with two links", [&] { return with_second_link(dir); }, {"out.dat", "other.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        std::string target = c.make();
        if (target.empty())
            continue;
        // The fill writes part of the content and then fails with ERR_NO_MEM.
        fw_result_t result = fw_write_file(target.c_str(), "~fw", [](std::FILE* stream) -> err_code_t {
            std::fputs("half of it", stream);
            return ERR_NO_MEM;
        });
        // The failure is reported at the fill stage with the fill's own error, and a temporary
        // path was made.
        EXPECT_EQ(result.stage, FW_FILL);
        EXPECT_EQ(result.error, ERR_NO_MEM);
        EXPECT_FALSE(result.temp_path.empty());
        // A missing target is not created, and no temporary file remains beside the target.
        EXPECT_EQ(entries(dir.path()), c.left);
        if (held != nullptr)
            std::fclose(held);
        held = nullptr;
        // Every remaining name still holds the old content, including both names of the linked
        // file.
        for (const std::string& name : c.left)
            EXPECT_EQ(read_file(dir.file(name)), "old");
        EXPECT_TRUE(fs::is_empty(temp.path()));
    }
}

TEST_F(FileWriter, TargetsThatCannotBeWritten)
{
    dir.write("kept.dat", "old");
    // An empty name, a name inside a directory that does not exist, and a directory itself.
    const std::string names[] = {"", dir.file("missing/out.dat"), dir.path().string()};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fw_write_file(name.c_str(), "~fw", write_new).stage, FW_TARGET);
    }
    // nullptr is refused at the same stage.
    EXPECT_EQ(fw_write_file(nullptr, "~fw", write_new).stage, FW_TARGET);
    // Nothing is created, and kept.dat is left as it was.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.dat"});
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// The program is interrupted while the temporary file exists: it still ends
// by the signal, and takes the temporary file with it.
TEST_F(FileWriter, InterruptionRemovesTheTemporaryFile)
{
    // A death test that starts the program anew for its child (as on
    // Windows) hands the child this test's directory.
    const char* inherited = std::getenv("PM_TEST_INTERRUPTED_DIR");
    // In a re-run child the variable holds the parent's directory, so both processes use the same
    // one.
    fs::path work = inherited != nullptr ? fs::path(inherited) : dir.path();
    pm_test::ScopedEnv share("PM_TEST_INTERRUPTED_DIR", work.string());
    std::string target = (work / "out.dat").string();
    // The target starts with old content that the interrupted write must leave in place.
    std::FILE* old = std::fopen(target.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("old", old);
    std::fclose(old);
    // The same check runs for each signal: the child must be ended by the signal, not by
    // returning.
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        auto interrupted_write = [&] {
            fw_write_file(target.c_str(), "~fw", [&](std::FILE* stream) -> err_code_t {
                std::fputs("half of it", stream);
                std::fflush(stream);
                // Only an interruption with the temporary file in place proves anything.
                if (entries(work).size() != 2)
                    std::exit(0);
                // Raised only when out.dat and the temporary file are both present; with any other
                // count, the exit(0) above ends the child with status 0, and the predicate rejects
                // that.
                std::raise(signal_number);
                return 0;
            });
            // Reached only if the write returns after the signal, which also ends with status 0
            // and fails the predicate.
            std::exit(0);
        };
        EXPECT_EXIT(
            interrupted_write(), [](int status) { return status != 0; }, "");
        // Only out.dat is left, still holding old, so the temporary file was removed when the
        // process ended.
        EXPECT_EQ(entries(work), std::set<std::string>{"out.dat"});
        EXPECT_EQ(read_file(target), "old");
    }
}

} // namespace
