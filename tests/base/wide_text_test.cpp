/*
 * Tests for UTF-16 text helpers: narrow-to-wide conversion and back, a swprintf that formats one
 * argument, prepending and removing the first unit, counting format arguments, and building a wide
 * message from nt_arg_t arguments. Wide string arguments are made by pm_test::wide_name.
 */
#include "base/wide_text.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

std::u16string text_of(const char16_t* s) { return std::u16string(s); }

TEST(WideText, ConversionsIncludeTheTerminatorAndRefuseSmallBuffers)
{
    const char* narrow = "Gr\xC3\xBC\xC3\x9F"
                         "e \xF0\x9F\x98\x80";
    char16_t wide[16];
    // Counts include the terminator. The six characters before the last one take one unit each,
    // and the last takes a surrogate pair, so 6 + 2 + 1 = 9. Size 0 asks for the count, while 8
    // units or a null input give 0.
    EXPECT_EQ(ntNarrowToWide(narrow, wide, 0), 9);
    ASSERT_EQ(ntNarrowToWide(narrow, wide, 16), 9);
    EXPECT_EQ(text_of(wide), u"Grüße \U0001F600");
    char back[32];
    // The same text takes 12 narrow bytes plus the terminator, so 13 is needed and 12 is refused.
    EXPECT_EQ(ntWideToNarrow(wide, back, 0), 13);
    ASSERT_EQ(ntWideToNarrow(wide, back, sizeof back), 13);
    EXPECT_STREQ(back, narrow);
    EXPECT_EQ(ntWideToNarrow(wide, back, 12), 0);
    EXPECT_EQ(ntNarrowToWide(narrow, wide, 8), 0);
    EXPECT_EQ(ntNarrowToWide(nullptr, wide, 16), 0);
}

TEST(WideText, SwprintfFormatsItsOneArgument)
{
    char16_t out[64];
    // Returns the length without the terminator. After the one argument is used, a later
    // conversion such as %c stays literal. A %s precision counts units, and when the output
    // overflows the call returns -1 with the units that fit.
    EXPECT_EQ(ntSwprintf(out, 64, u"n=%05d!", 42), 8);
    EXPECT_EQ(text_of(out), u"n=00042!");
    EXPECT_EQ(ntSwprintf(out, 64, u"%-6.2f|", 3.14159), 7);
    EXPECT_EQ(text_of(out), u"3.14  |");
    EXPECT_EQ(ntSwprintf(out, 64, u"[%8.3s] 100%%", u"Grüße"), 15);
    EXPECT_EQ(text_of(out), u"[     Grü] 100%");
    EXPECT_EQ(ntSwprintf(out, 64, u"%x %c", 255), 5);
    EXPECT_EQ(text_of(out), u"ff %c");
    EXPECT_EQ(ntSwprintf(out, 64, u"%c", u'Ω'), 1);
    EXPECT_EQ(text_of(out), u"Ω");
    EXPECT_EQ(ntSwprintf(out, 5, u"%d", 123456), -1);
    EXPECT_EQ(text_of(out), u"1234");
}

TEST(WideText, PrependAndRemoveTheFirstUnit)
{
    // The buffer holds three units and a terminator, so a fourth prepend returns 1 and changes
    // nothing. Removing returns the length left.
    char16_t text[4] = u"ab";
    EXPECT_EQ(ntWstrPrependChar(text, 4, u'x'), 0);
    EXPECT_EQ(text_of(text), u"xab");
    EXPECT_EQ(ntWstrPrependChar(text, 4, u'y'), 1);
    EXPECT_EQ(text_of(text), u"xab");
    EXPECT_EQ(ntWstrRemoveFirstChar(text), 2);
    EXPECT_EQ(text_of(text), u"ab");
    char16_t empty[1] = {0};
    EXPECT_EQ(ntWstrRemoveFirstChar(empty), 0);
}

// In the first case a '%' followed by a blank is not counted. The wide flag is 1 when the third
// argument is a wide name, but 0 when the only wide argument is the empty name.
TEST(WideText, CountFormatArgsFindsTheFirstWideString)
{
    std::string wide = pm_test::wide_name("wide");
    std::string empty_wide = pm_test::wide_name("");
    struct Case {
        const char* format;
        nt_arg_t args[3];
        int count;
        int wide;
    };
    const Case cases[] = {
        {"100%% of %d, 5% done", {{.i = 1}}, 1, 0},
        {"%d %s %s", {{.i = 7}, {.s = "narrow"}, {.s = wide.c_str()}}, 3, 1},
        {"%-10s|%d", {{.s = empty_wide.c_str()}, {.i = 1}}, 2, 0},
        {"%d %f", {{.i = 1}, {.d = 2.0}}, 2, 0},
        {"no conversions", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        int count = -1;
        int wide_flag = -1;
        EXPECT_EQ(ntCountFormatArgs(c.args, c.format, &count, &wide_flag), c.count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(wide_flag, c.wide);
    }
}

TEST(WideText, FormatWideMessageTakesNarrowAndWideStrings)
{
    std::string wide = pm_test::wide_name("C:\\Daten\\Maß.dat");
    nt_arg_t args[] = {{.s = wide.c_str()}, {.i = 3}, {.d = 0.5}, {.s = "narrow"}};
    char16_t out[128];
    // The output starts with a mark unit. The wide path and the narrow string are both copied, and
    // 0 means success.
    EXPECT_EQ(ntFormatWideMessage(args, 4, "File %s: %d errors, %.2f%% (%s)", out, 128), 0);
    EXPECT_EQ(text_of(out), u"\xFFFE"
                            u"File C:\\Daten\\Maß.dat: 3 errors, 0.50% (narrow)");

    // A format that is itself marked keeps its mark, and a conversion without
    // an argument stays as it is written.
    EXPECT_EQ(ntFormatWideMessage(args + 1, 1, "\xEF\xBB\xBF%d of %d", out, 128), 1);
    EXPECT_EQ(text_of(out), u"\xFEFF"
                            u"3 of %d");

    // Eight units cannot hold the message, so the call returns -1.
    EXPECT_EQ(ntFormatWideMessage(args, 4, "File %s", out, 8), -1);
}

} // namespace
