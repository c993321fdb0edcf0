/*
 * Tests for the host-information calls: the module path, registry strings, internal names of
 * version resources, and computer and user names. Registry reads go to the real registry on
 * Windows. Elsewhere they go to a text key store named by the PM_KEY_STORE variable. The expected
 * values come from the platform helpers, and the calls return 0 on success and 1 on failure.
 */
#include "base/system_info.h"

#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

// Both texts are lowered byte by byte with tolower, so the registry value and the environment
// value compare regardless of case.
int strcasecmp_ascii(const std::string& a, const std::string& b)
{
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(a).compare(lower(b));
}

TEST(SystemInfo, ModulePathIsTheExecutable)
{
    // The test executable's name must appear in the path, and repeated calls must return equal
    // text.
    std::string path = ntGetModulePath();
    EXPECT_NE(path.find("test_base"), std::string::npos);
    // Windows names files without regard to case; the path comes lower-cased.
    std::string expected = pf_executable_path();
    if (pf_host_is_windows()) {
        for (char& c : expected)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(path, expected);
    EXPECT_EQ(ntGetModulePath(), ntGetModulePath());
}

// Windows: the registry itself, read where every installation has the same entries.
void expect_host_registry()
{
    std::string system_root;
    ASSERT_TRUE(pf_get_env("SystemRoot", system_root));
    const char* key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    char value[260] = "";
    // Reads the machine's SystemRoot value, which must match the SystemRoot environment variable
    // apart from case.
    EXPECT_EQ(ntReadRegistryString(PF_KEY_LOCAL_MACHINE, key, "SystemRoot", value, sizeof value), 0);
    EXPECT_EQ(strcasecmp_ascii(value, system_root), 0) << value;
    // The subkey and value name are written in other cases here and must still be found.
    EXPECT_EQ(ntReadRegistryString(PF_KEY_LOCAL_MACHINE, "SOFTWARE\\microsoft\\windows nt\\currentversion",
                                   "systemroot", value, sizeof value),
              0);
    struct Case {
        const char* subkey;
        const char* name;
    };
    // A number, a missing value, a key above the value's.
    const Case refused[] = {
        {key, "InstallDate"}, {key, "NoSuchValueHere"}, {"Software\\Microsoft", "SystemRoot"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ntReadRegistryString(PF_KEY_LOCAL_MACHINE, c.subkey, c.name, value, sizeof value), 1);
    }
    char small[4];
    // With a 4-byte buffer the read is expected to fail with 1 rather than return a cut value.
    EXPECT_EQ(ntReadRegistryString(PF_KEY_LOCAL_MACHINE, key, "SystemRoot", small, sizeof small), 1);
}

// POSIX: the key store that stands in for the registry.
void expect_key_store()
{
    pm_test::TempDir dir;
    // The store has a ';' comment line, section headers naming root and subkey (one ending in
    // CRLF), quoted values with backslash escapes, blanks around '=', a dword entry and '@' for
    // the default value.
    std::string store = dir.write("keys.txt", "; instrument settings\n"
                                              "[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Tool]\r\n"
                                              "\"InstallPath\"=\"C:\\\\Tools\\\\\\\"Main\\\"\"\n"
                                              "Level = \"3\"\n"
                                              "Count=dword:00000001\n"
                                              "@=\"default\"\n"
                                              "[HKEY_CURRENT_USER\\Software\\Vendor\\Tool]\n"
                                              "Level=\"user\"\n");
    // ScopedEnv points PM_KEY_STORE at the file. Subkey and name match regardless of case, the
    // dword entry is refused, an empty name reads the '@' value, and a parent key or another root
    // fails.
    pm_test::ScopedEnv env("PM_KEY_STORE", store);
    struct Case {
        std::uintptr_t root;
        const char* subkey;
        const char* name;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {PF_KEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "InstallPath", 0, "C:\\Tools\\\"Main\""},
        {PF_KEY_LOCAL_MACHINE, "SOFTWARE\\vendor\\tool", "level", 0, "3"},
        {PF_KEY_CURRENT_USER, "Software\\Vendor\\Tool", "Level", 0, "user"},
        {PF_KEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "", 0, "default"},
        {PF_KEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "Count", 1, ""},
        {PF_KEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "Missing", 1, ""},
        {PF_KEY_LOCAL_MACHINE, "Software\\Vendor", "Level", 1, ""},
        {PF_KEY_USERS, "Software\\Vendor\\Tool", "Level", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char value[64] = "";
        EXPECT_EQ(ntReadRegistryString(c.root, c.subkey, c.name, value, sizeof value), c.result);
        // Every failure leaves the zero-initialized buffer empty.
        EXPECT_STREQ(value, c.value);
    }
    char small[2];
    // A size of 1 holds only a terminator, so even the one-character value "3" is refused.
    EXPECT_EQ(ntReadRegistryString(PF_KEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "Level", small, 1), 1);
    // Without PM_KEY_STORE no value can be read.
    pm_test::unset_env("PM_KEY_STORE");
    char value[8];
    EXPECT_EQ(ntReadRegistryString(PF_KEY_LOCAL_MACHINE, "Software\\Vendor\\Tool", "Level", value, 8), 1);
}

TEST(SystemInfo, RegistryStrings)
{
    if (pf_host_is_windows())
        expect_host_registry();
    else
        expect_key_store();
}

TEST(SystemInfo, InternalNamesOfVersionResources)
{
    // The programs of this build carry no version resource on any host.
    char name[64] = "";
    EXPECT_EQ(ntGetFileInternalName(ntGetModulePath(), name, sizeof name), 1);
    if (pf_host_is_windows()) {
        std::string system_root;
        ASSERT_TRUE(pf_get_env("SystemRoot", system_root));
        std::string kernel = system_root + "\\system32\\kernel32.dll";
        // The system's libraries carry one (its text differs between systems).
        EXPECT_EQ(ntGetFileInternalName(kernel.c_str(), name, sizeof name), 0) << kernel;
        EXPECT_EQ(ntGetFileInternalName((system_root + "\\no-such.dll").c_str(), name, sizeof name), 1);
    }
}

// The names are checked only when the helper returns 1 to 15 characters, which fit the 16-byte
// buffers. Otherwise the call must fail.
TEST(SystemInfo, ComputerAndUserNames)
{
    std::string host = pf_computer_name();
    char buffer[16] = "";
    int result = ntGetComputerName(buffer, sizeof buffer);
    if (!host.empty() && host.size() <= 15) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(buffer, host);
        char cut[4];
        // Unlike a registry read, a short buffer still succeeds and holds the first three
        // characters.
        EXPECT_EQ(ntGetComputerName(cut, sizeof cut), 0);
        EXPECT_EQ(std::string(cut), host.substr(0, 3));
    } else {
        EXPECT_EQ(result, 1);
    }
    std::string user = pf_user_name();
    // With nullptr the call returns a pointer to a kept copy. Given a buffer, it fills that buffer
    // and returns it.
    const char* kept = ntGetUserName(nullptr);
    if (!user.empty() && user.size() <= 15) {
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept, user);
        char copy[16];
        EXPECT_EQ(ntGetUserName(copy), copy);
        EXPECT_EQ(std::string(copy), user);
    } else {
        EXPECT_EQ(kept, nullptr);
    }
}

} // namespace
