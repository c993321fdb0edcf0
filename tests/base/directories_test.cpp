/*
 * Checks how the install, config and ramps directories are found from the executable's location
 * and from the HV_INSTALL_DIR, HV_CONFIG_DIR and HV_RAMPS_DIR variables. Results are kept once
 * found, so each test first forgets them and unsets the variables. The install directory is the
 * parent of the executable's directory. Config is a cfg folder there when one exists, and ramps
 * lies under config unless its variable names it. Machine file names join the computer name and a
 * unit number.
 */
#include "base/directories.h"

#include <filesystem>
#include <span>
#include <string>

#include "base/system_info.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

void clear_dir_env()
{
    // Without this, values found by an earlier test would be returned, since results are kept for
    // the whole process.
    u_forget_directories();
    pm_test::unset_env("HV_INSTALL_DIR");
    pm_test::unset_env("HV_CONFIG_DIR");
    pm_test::unset_env("HV_RAMPS_DIR");
}

// Turns nullptr into text so that the string comparisons never read through a null pointer.
std::string text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

} // namespace

TEST(InstallDirRule, ParentOfTheExecutablesDirectoryUnlessThatIsTheRoot)
{
    struct Case {
        const char* exe;
        const char* dir;
        bool parent_taken;
    };
    // A root directory is returned as it is, with no parent taken: /tool gives /. A bare name with
    // no directory gives an empty result.
    const Case posix[] = {
        {"/opt/prog/bin/tool", "/opt/prog", true},
        {"/bin/tool", "/", true},
        {"/tool", "/", false},
        {"tool", "", false},
    };
    const Case windows[] = {
        {"c:\\prog\\bin\\tool.exe", "c:\\prog", true},
        {"c:\\tool.exe", "c:", false},
        {"tool.exe", "", false},
    };
    for (const auto& c :
         pf_host_is_windows() ? std::span<const Case>(windows) : std::span<const Case>(posix)) {
        // Starts opposite to the expected value, so the check below shows that the function wrote
        // it.
        bool parent_taken = !c.parent_taken;
        EXPECT_EQ(pf_install_dir_of(c.exe, parent_taken), c.dir) << c.exe;
        EXPECT_EQ(parent_taken, c.parent_taken) << c.exe;
    }
}

TEST(Directories, WithoutEnvironmentFollowTheExecutable)
{
    clear_dir_env();
    pm_test::PrintCapture capture;
    // Two levels up from the module path, e.g. /opt/prog/bin/tool gives /opt/prog.
    std::string expected = fs::path(ntGetModulePath()).parent_path().parent_path().string();
    ASSERT_NE(u_install_dir(), nullptr);
    EXPECT_EQ(std::string(u_install_dir()), expected);
    // The message appears once although u_install_dir is called twice, because the second call
    // uses the kept result.
    EXPECT_EQ(capture.text(), "Install directory: " + expected + "\n"); // once, for both calls
    bool has_cfg = fs::is_directory(fs::path(expected) / "cfg");
    // Config is the cfg folder when one exists, and otherwise the install directory itself.
    EXPECT_EQ(text_or_null(u_config_dir()), has_cfg ? (fs::path(expected) / "cfg").string() : expected);
}

TEST(Directories, InstallFromEnvironmentWithCfgAndCreatedRamps)
{
    clear_dir_env();
    pm_test::TempDir root;
    fs::create_directory(root.path() / "cfg");
    pm_test::set_env("HV_INSTALL_DIR", root.path().string().c_str());
    pm_test::PrintCapture capture;
    EXPECT_EQ(text_or_null(u_install_dir()), root.path().string());
    EXPECT_EQ(text_or_null(u_config_dir()), root.file("cfg"));
    EXPECT_EQ(text_or_null(u_ramps_dir()), (root.path() / "cfg" / "ramps").string());
    // A ramps directory derived from config is created; one named by HV_RAMPS_DIR is not, as the
    // next test shows.
    EXPECT_TRUE(fs::is_directory(root.path() / "cfg" / "ramps"));
    // An install directory taken from the environment prints no message.
    EXPECT_EQ(capture.text(), "");
}

TEST(Directories, ConfigFallsBackToInstallAndRampsFromEnvironmentIsNotCreated)
{
    clear_dir_env();
    pm_test::TempDir root;
    pm_test::set_env("HV_INSTALL_DIR", root.path().string().c_str());
    pm_test::set_env("HV_RAMPS_DIR", root.file("myramps").c_str());
    EXPECT_EQ(text_or_null(u_config_dir()), root.path().string());
    EXPECT_EQ(text_or_null(u_ramps_dir()), root.file("myramps"));
    EXPECT_FALSE(fs::exists(root.path() / "myramps"));
}

TEST(Directories, ConfigFromEnvironmentWinsAndResultsAreKept)
{
    clear_dir_env();
    pm_test::TempDir root;
    fs::create_directory(root.path() / "cfg");
    fs::create_directory(root.path() / "other");
    pm_test::set_env("HV_INSTALL_DIR", root.path().string().c_str());
    pm_test::set_env("HV_CONFIG_DIR", root.file("other").c_str());
    EXPECT_EQ(text_or_null(u_install_dir()), root.path().string());
    EXPECT_EQ(text_or_null(u_config_dir()), root.file("other"));
    EXPECT_EQ(text_or_null(u_ramps_dir()), (root.path() / "other" / "ramps").string());
    // Found once per process.
    pm_test::set_env("HV_CONFIG_DIR", root.file("cfg").c_str());
    pm_test::set_env("HV_INSTALL_DIR", root.file("cfg").c_str());
    EXPECT_EQ(text_or_null(u_config_dir()), root.file("other"));
    EXPECT_EQ(text_or_null(u_install_dir()), root.path().string());
}

TEST(Directories, LongValuesAreCutAndEmptyOnesMeanNone)
{
    clear_dir_env();
    std::string long_value(300, 'd');
    pm_test::set_env("HV_CONFIG_DIR", long_value.c_str());
    // A 300-character value comes back cut to its first 260 characters.
    EXPECT_EQ(text_or_null(u_config_dir()), long_value.substr(0, 260));
    pm_test::set_env("HV_INSTALL_DIR", "");
    // An empty HV_INSTALL_DIR counts as no directory, which gives nullptr.
    EXPECT_EQ(u_install_dir(), nullptr);
}

TEST(Directories, NoInstallDirectoryMeansNoConfigOrRamps)
{
    clear_dir_env();
    pm_test::set_env("HV_INSTALL_DIR", "");
    // Without an install directory, config and ramps are nullptr too while their own variables are
    // unset.
    EXPECT_EQ(u_config_dir(), nullptr);
    EXPECT_EQ(u_ramps_dir(), nullptr);
}

TEST(MachineFileName, ComputerNameAndUnitInEitherOrder)
{
    // Only the first 15 characters of the computer name are used, followed by a dot and the unit
    // number.
    std::string computer = pf_computer_name().substr(0, 15);
    EXPECT_EQ(std::string(u_machine_file_name(2)), computer + ".2");
    EXPECT_EQ(std::string(u_machine_file_name(0)), computer + ".0");
    EXPECT_EQ(std::string(u_machine_file_name(9)), computer + ".9");
}
