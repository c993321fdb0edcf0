#include "base/processes.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/support.h"

namespace {

// The commands of each host: its own command interpreter and programs.
struct HostCommands {
    bool windows = pf_host_is_windows();
    std::string succeed() const { return windows ? "cmd /c exit 0" : "true"; }
    std::string fail() const { return windows ? "cmd /c exit 1" : "false"; }
    std::string exit_with(int code) const
    {
        return windows ? "cmd /c exit " + std::to_string(code)
                       : "sh -c \"exit " + std::to_string(code) + "\"";
    }
    std::string touch(const std::string& path) const
    {
        return windows ? "cmd /c type nul >" + path : "touch " + path;
    }
    std::string touch_and_exit(const std::string& path, int code) const
    {
        return windows ? "cmd /c \"type nul >" + path + " & exit " + std::to_string(code) + "\""
                       : "sh -c \"touch " + path + "; exit " + std::to_string(code) + "\"";
    }
    // What the interpreter answers for a program that does not exist (any
    // failure on Windows, whose interpreters differ in the number).
    int not_found() const { return windows ? -1 : 127; }
    // What starting a program that does not exist gives.
    int no_program() const { return windows ? 2 : ENOENT; }
    // The host's error for a command line that is too long.
    int too_long() const { return windows ? 206 : E2BIG; }
};

void expect_code(int result, int expected)
{
    if (expected < 0)
        EXPECT_NE(result, 0);
    else
        EXPECT_EQ(result, expected);
}

TEST(Processes, RunCommandGivesTheExitCode)
{
    HostCommands host;
    pm_test::TempDir dir;
    std::string marker = dir.file("ran");
    struct Case {
        std::string command;
        int code;
    };
    const Case cases[] = {
        {host.succeed(), 0},
        {"   " + host.fail(), 1},
        {host.exit_with(3), 3},
        // No program named "exit": the interpreter runs the line.
        {"exit 7", 7},
        {host.touch_and_exit(marker, 4), 4},
        {"no-such-program-here", host.not_found()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        expect_code(ntRunCommand(c.command.c_str(), 2), c.code);
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Processes, StartProcessWaitsOnlyWhenAsked)
{
    HostCommands host;
    pm_test::TempDir dir;
    EXPECT_EQ(ntStartProcess(host.exit_with(5).c_str(), 1, 1), 5);
    std::string marker = dir.file("later");
    EXPECT_EQ(ntStartProcess(host.touch(marker).c_str(), 1, 0), 0);
    // Without the interpreter, a line that names no program does not start.
    EXPECT_EQ(ntStartProcess("exit 7", 1, 1), host.no_program());
    // The line goes to the host as it is; a POSIX host splits it at blanks.
    if (!host.windows) {
        EXPECT_EQ(ntStartProcess((" " + host.succeed()).c_str(), 1, 1), 0);
    }
}

TEST(Processes, OverlongCommandLinesAreRefused)
{
    HostCommands host;
    pm_test::TempDir dir;
    std::string marker = dir.file("m");
    std::string command = host.touch(marker);
    std::string fits = command + std::string(287 - command.size(), ' ');
    ASSERT_EQ(fits.size(), 287u);
    EXPECT_EQ(ntRunCommand(fits.c_str(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    pm_test::PrintCapture print;
    std::string too_long = fits + "x";
    EXPECT_EQ(ntRunCommand(too_long.c_str(), 1), host.too_long());
    EXPECT_EQ(ntStartProcess(too_long.c_str(), 1, 1), host.too_long());
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(print.text(), "ntRunCommand: command line longer than 287 characters\n"
                            "ntStartProcess: command line longer than 287 characters\n");
}

} // namespace
