/*
 * Tests the global print hooks and host hooks: by default gl_PrintHook writes to standard error
 * and gl_PrintHook2 prints nothing. u_print_hook_file names the stream of whichever hook is
 * installed. u_print_time_msg stamps a message and cuts it to 511 characters. The default host
 * hooks never ask for an abort.
 */
#include "base/hooks.h"

#include <string>

#include "tests/support/support.h"

TEST(PrintHook, DefaultsWriteToStandardError)
{
    EXPECT_EQ(gl_PrintHook, &u_print_stderr);
    EXPECT_EQ(gl_PrintHook2, &u_print_none);
    EXPECT_EQ(u_print_hook_file(), stderr);
    testing::internal::CaptureStderr();
    gl_PrintHook("value %d\n", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 7\n");
}

TEST(PrintHook, HookFileFollowsTheInstalledHook)
{
    // The hook is global, so it is restored for tests that expect the default.
    print_hook_t saved = gl_PrintHook;
    gl_PrintHook = u_print_stdout;
    EXPECT_EQ(u_print_hook_file(), stdout);
    gl_PrintHook = u_print_none;
    EXPECT_EQ(u_print_hook_file(), nullptr);
    gl_PrintHook = saved;
}

TEST(PrintHook, TimeMessageIsStampedAndCutTo511)
{
    pm_test::VirtualClock clock(86400LL * 1000000 * 365);
    pm_test::PrintCapture capture;
    std::string long_text(600, 'x');
    u_print_time_msg("%s", long_text.c_str());
    const std::string& out = capture.text();
    // "YYYY-MM-DD HH:MM:SS" then one blank.
    ASSERT_GE(out.size(), 20u);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[10], ' ');
    EXPECT_EQ(out[19], ' ');
    // 600 characters went in; after the 20-character stamp only 511 remain.
    EXPECT_EQ(out.substr(20), std::string(511, 'x'));
}

TEST(HostHooks, DefaultsNeverAbort)
{
    EXPECT_EQ(gl_HostHooks.abort_check(0), 0);
    EXPECT_EQ(gl_HostHooks.reserved(), 0);
    gl_HostHooks.idle();
}
