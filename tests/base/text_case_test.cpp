#include "platform/text_case.h"

#include <string>

#include <gtest/gtest.h>

TEST(TextCase, FoldsAsciiLettersOnly)
{
    struct Case {
        std::string a;
        std::string b;
        int order; // sign of the comparison
    } cases[] = {
        {"Verbose", "verbose", 0},
        {"COM", "com", 0},
        {"", "", 0},
        {"abc", "ABD", -1},
        {"ab", "aBc", -1},
        {"b", "A", 1},
        // Folding goes to lower case: '_' lies between the two cases.
        {"_", "a", -1},
        {"_", "A", -1},
        // Neither brackets nor the bytes of other characters fold.
        {"[", "{", -1},
        {"\xC3\x89", "\xC3\xA9", -1},
        {"\xE9", "\xC9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        int forth = pf_compare_nocase(c.a, c.b);
        int back = pf_compare_nocase(c.b, c.a);
        EXPECT_EQ((forth > 0) - (forth < 0), c.order);
        EXPECT_EQ((back > 0) - (back < 0), -c.order);
        EXPECT_EQ(pf_equal_nocase(c.a, c.b), c.order == 0);
    }
}
