/*
 * Tests the loaded-module report by parsing what ntGetLoadedModules prints. The report is a blank
 * line, a header with the count, one row per module and a closing blank line. Each row is matched
 * field by field with a regular expression. The rows must be sorted by ntCompareModuleNames, must
 * leave out the executable and must include the system runtime. Name comparison without case and
 * the unknown version of a file without version information are checked on their own.
 */
#include "base/loaded_modules.h"

#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system_info.h"
#include "platform/paths.h"
#include "platform/process.h"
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
    // Blank line, header, count rows and closing blank line: for 40 modules, 43 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 3);
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(print.text().substr(print.text().size() - 2), "\n\n");

    // The executable itself is left out; the module path is lower-cased on Windows.
    auto folded = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string exe = folded(ntGetModulePath());
    // name, version (Windows modules carry one, ELF files none), size, date and time, location
    const std::regex row(
        R"(^(\S+) +(?:(\d+(?:\.\d+){2,3}) +)?(\d+)  (\d\d/\d\d/\d{4} \d\d:\d\d [AP]M)  (.+)$)");
    std::vector<nt_module_t> seen;
    bool has_runtime = false;
    for (int i = 0; i < count; ++i) {
        const std::string& line = lines[2 + i];
        SCOPED_TRACE(line);
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(line, fields, row));
        nt_module_t m{};
        m.name = fields[1];
        const std::string location = fields[5];
        if (pf_host_is_windows()) {
            if (folded(m.name) == "kernel32.dll") {
                has_runtime = true;
                EXPECT_TRUE(fields[2].matched) << "the system's libraries carry their version";
            }
        } else {
            // rfind with position 0 is a starts-with test, accepting both "libc.so…" and "libc-…"
            // names.
            has_runtime = has_runtime || m.name.rfind("libc.so", 0) == 0 || m.name.rfind("libc-", 0) == 0;
            EXPECT_FALSE(fields[2].matched);
        }
        EXPECT_GT(std::stoll(fields[3]), 0);
        EXPECT_TRUE(pf_path_is_fixed(location.c_str()));
        // Location joined to name, folded like exe, must never be the executable's own path.
        EXPECT_NE(folded(pf_path_join(location, m.name)), exe);
        if (!seen.empty()) {
            // Each row compares at most equal to the one before it, so the rows are ascending by
            // name without case.
            EXPECT_LE(ntCompareModuleNames(&seen.back(), &m), 0);
        }
        seen.push_back(m);
    }
    EXPECT_TRUE(has_runtime);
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
        // The comparison is reduced to its sign, so only the order is checked, not the size of the
        // result.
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
