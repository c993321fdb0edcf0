#include "base/loaded_modules.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system_info.h"
#include "tests/support/support.h"

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LoadedModules, ListsTheExecutablesLibrariesByName)
{
    pm_test::PrintCapture print;
    ntGetLoadedModules();
    auto lines = lines_of(print.text());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    int count = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "%d loaded DLLs", &count), 1);
    EXPECT_EQ(lines[1], std::to_string(count) +
                            " loaded DLLs (file name, version, size in bytes, last modified, location):");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 3);
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(print.text().substr(print.text().size() - 2), "\n\n");

    std::string exe = ntGetModulePath();
    std::vector<nt_module_t> seen;
    bool has_libc = false;
    for (int i = 0; i < count; ++i) {
        const std::string& line = lines[2 + i];
        SCOPED_TRACE(line);
        nt_module_t m{};
        m.name = line.substr(0, line.find(' '));
        has_libc = has_libc || m.name.rfind("libc.so", 0) == 0 || m.name.rfind("libc-", 0) == 0;
        // name, version column (blank here), size, date and time, location
        std::istringstream fields(line.substr(m.name.size()));
        long long size = -1;
        std::string date, clock, half, location;
        fields >> size >> date >> clock >> half >> location;
        EXPECT_GT(size, 0);
        EXPECT_EQ(date.size(), 10u);
        EXPECT_TRUE(half == "AM" || half == "PM");
        EXPECT_NE(location + "/" + m.name, exe);
        EXPECT_EQ(location.front(), '/');
        if (!seen.empty()) {
            EXPECT_LE(ntCompareModuleNames(&seen.back(), &m), 0);
        }
        seen.push_back(m);
    }
    EXPECT_TRUE(has_libc);
}

TEST(LoadedModules, NamesCompareWithoutCase)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"KERNEL32.DLL", "kernel32.dll", 0}, {"abc", "ABD", -1}, {"libz", "LibA", 1}, {"ab", "abc", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        nt_module_t a{};
        nt_module_t b{};
        a.name = c.a;
        b.name = c.b;
        int r = ntCompareModuleNames(&a, &b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(LoadedModules, VersionUnknownWithoutVersionInformation)
{
    nt_module_t m{};
    ntGetModuleVersion(ntGetModulePath(), &m);
    for (int v : m.version)
        EXPECT_EQ(v, -1);
}

} // namespace
