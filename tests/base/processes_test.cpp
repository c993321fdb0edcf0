#include "base/processes.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/support.h"

namespace {

// Commands of the POSIX host; the Windows build has its own interpreter.
class Processes : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (pf_host_is_windows())
            GTEST_SKIP() << "POSIX commands";
    }
};

TEST_F(Processes, RunCommandGivesTheExitCode)
{
    pm_test::TempDir dir;
    std::string marker = dir.file("ran");
    struct Case {
        std::string command;
        int code;
    };
    const Case cases[] = {
        {"true", 0},
        {"   false", 1},
        {"sh -c \"exit 3\"", 3},
        // No program named "exit": the interpreter runs the line.
        {"exit 7", 7},
        {"sh -c \"touch " + marker + "; exit 4\"", 4},
        {"no-such-program-here", 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(ntRunCommand(c.command.c_str(), 2), c.code);
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(Processes, StartProcessWaitsOnlyWhenAsked)
{
    pm_test::TempDir dir;
    EXPECT_EQ(ntStartProcess("sh -c \"exit 5\"", 1, 1), 5);
    std::string marker = dir.file("later");
    EXPECT_EQ(ntStartProcess(("touch " + marker).c_str(), 1, 0), 0);
    // Without the interpreter, a line that names no program does not start.
    EXPECT_EQ(ntStartProcess("exit 7", 1, 1), ENOENT);
    EXPECT_EQ(ntStartProcess(" true", 1, 1), 0);
}

TEST_F(Processes, OverlongCommandLinesAreRefused)
{
    pm_test::TempDir dir;
    std::string marker = dir.file("m");
    std::string fits = "touch " + marker + std::string(287 - 6 - marker.size(), ' ');
    ASSERT_EQ(fits.size(), 287u);
    EXPECT_EQ(ntRunCommand(fits.c_str(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    pm_test::PrintCapture print;
    std::string too_long = fits + "x";
    EXPECT_EQ(ntRunCommand(too_long.c_str(), 1), E2BIG);
    EXPECT_EQ(ntStartProcess(too_long.c_str(), 1, 1), E2BIG);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(print.text(), "ntRunCommand: command line longer than 287 characters\n"
                            "ntStartProcess: command line longer than 287 characters\n");
}

} // namespace
