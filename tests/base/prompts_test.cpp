/*
 * Exercises the console prompts for doubles, floats, ints, 16-bit shorts, yes/no flags and strings
 * by feeding a scripted standard input and capturing what each prompt prints. Each prompt prints
 * its format with the current value filled in, then reads one line. It stores a value and returns
 * true only when the start of that line is something it accepts; otherwise the target keeps its
 * old value. The number cases show each kind parsing from the start of the line and stopping at
 * the first character it cannot use. The long-line cases show that one answer consumes its whole
 * line while reading only a bounded amount of input.
 */
#include "base/prompts.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/stdin_feed.h"

namespace {

// Runs one prompt with the given standard input and returns what it printed.
std::string answer(const std::string& input, const std::function<void()>& prompt)
{
    // Standard input comes from the feed for this scope, and stdout is captured only around the
    // prompt call, so the result holds just the prompt's own output.
    pm_test::StdinFeed feed(input);
    testing::internal::CaptureStdout();
    prompt();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(Prompts, NoAnswerKeepsEveryKind)
{
    // A bare LF, a CRLF line and end of input with nothing read all count as no answer.
    for (const char* input : {"\n", "\r\n", ""}) {
        SCOPED_TRACE(testing::PrintToString(input));
        double d = 1.5;
        float f = 2.5f;
        int i = 3;
        std::int16_t s = 4;
        bool yes = true;
        // sizeof text is 8, so the string prompt could write up to 7 characters plus the
        // terminator, but 'old' must survive untouched.
        char text[8] = "old";
        answer(input, [&] { EXPECT_FALSE(prompt_double(nullptr, &d)); });
        answer(input, [&] { EXPECT_FALSE(prompt_float(nullptr, &f)); });
        answer(input, [&] { EXPECT_FALSE(prompt_int(nullptr, &i)); });
        answer(input, [&] { EXPECT_FALSE(prompt_short(nullptr, &s)); });
        answer(input, [&] { EXPECT_FALSE(prompt_yes_no(nullptr, &yes)); });
        answer(input, [&] { EXPECT_FALSE(prompt_string(nullptr, text, sizeof text)); });
        EXPECT_EQ(d, 1.5);
        EXPECT_EQ(f, 2.5f);
        EXPECT_EQ(i, 3);
        EXPECT_EQ(s, 4);
        EXPECT_TRUE(yes);
        EXPECT_STREQ(text, "old");
    }
}

TEST(Prompts, NumbersFromTheStartOfTheLine)
{
    struct Case {
        const char* input;
        bool taken;
        double as_double; // expected by prompt_double and prompt_float
        int as_int;
        std::int16_t as_short;
    };
    // Integers stop at the first character that is not a digit, so '1e3' gives 1 and '-2.75' gives
    // -2, while the floating kinds read the whole number. Leading spaces are skipped. The short
    // column matches the int result's low 16 bits: 70000 is 0x11170, leaving 0x1170 = 4464, and
    // the clamped INT_MAX 0x7FFFFFFF leaves 0xFFFF = -1. 'abc' and a lone '-' are refused, so the
    // 9 each target starts with stays.
    const Case cases[] = {
        {"12abc\n", true, 12, 12, 12},
        {"  -2.75 kg\n", true, -2.75, -2, -2},
        {"1e3\n", true, 1000, 1, 1},
        {"70000\n", true, 70000, 70000, 4464},
        {"99999999999\n", true, 99999999999.0, INT_MAX, -1},
        {"-42", true, -42, -42, -42}, // last line without its line end
        {"abc\n", false, 9, 9, 9},
        {"-\n", false, 9, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        double d = 9;
        float f = 9;
        int i = 9;
        std::int16_t s = 9;
        answer(c.input, [&] { EXPECT_EQ(prompt_double(nullptr, &d), c.taken); });
        answer(c.input, [&] { EXPECT_EQ(prompt_float(nullptr, &f), c.taken); });
        answer(c.input, [&] { EXPECT_EQ(prompt_int(nullptr, &i), c.taken); });
        answer(c.input, [&] { EXPECT_EQ(prompt_short(nullptr, &s), c.taken); });
        EXPECT_EQ(d, c.as_double);
        // The float is compared with the double expectation rounded to float, so 99999999999 need
        // not be exactly representable.
        EXPECT_EQ(f, static_cast<float>(c.as_double));
        EXPECT_EQ(i, c.as_int);
        EXPECT_EQ(s, c.as_short);
    }
}

TEST(Prompts, YesNoByFirstCharacter)
{
    struct Case {
        const char* input;
        bool taken;
        bool value_from_no;  // start value false
        bool value_from_yes; // start value true
    };
    // Only the first character decides. Y, y, N, n, 1 and 0 are taken whatever follows. 'x' and a
    // leading space are refused, and each start value stays as it was.
    const Case cases[] = {
        {"Y\n", true, true, true},   {"yes please\n", true, true, true}, {"1\n", true, true, true},
        {"n\n", true, false, false}, {"No\n", true, false, false},       {"0\n", true, false, false},
        {"x\n", false, false, true}, {" y\n", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        bool from_no = false;
        bool from_yes = true;
        answer(c.input, [&] { EXPECT_EQ(prompt_yes_no(nullptr, &from_no), c.taken); });
        answer(c.input, [&] { EXPECT_EQ(prompt_yes_no(nullptr, &from_yes), c.taken); });
        EXPECT_EQ(from_no, c.value_from_no);
        EXPECT_EQ(from_yes, c.value_from_yes);
    }
}

TEST(Prompts, FormatShowsTheCurrentValue)
{
    // %c is filled with y for true and n for false. The first call's answer 'n' clears the flag,
    // which the second call then prints.
    bool yes = true;
    EXPECT_EQ(answer("n\n", [&] { prompt_yes_no("Overwrite? (%c) ", &yes); }), "Overwrite? (y) ");
    // The value shown is the one before the answer.
    EXPECT_EQ(answer("n\n", [&] { prompt_yes_no("(%c) ", &yes); }), "(n) ");
    double d = 2.5;
    EXPECT_EQ(answer("\n", [&] { prompt_double("d=%g: ", &d); }), "d=2.5: ");
    float f = 0.25f;
    EXPECT_EQ(answer("\n", [&] { prompt_float("f=%.2f: ", &f); }), "f=0.25: ");
    int i = -7;
    EXPECT_EQ(answer("\n", [&] { prompt_int("i=%d: ", &i); }), "i=-7: ");
    std::int16_t s = 300;
    EXPECT_EQ(answer("\n", [&] { prompt_short("s=%d: ", &s); }), "s=300: ");
    char text[8] = "old";
    EXPECT_EQ(answer("\n", [&] { prompt_string("[%s] ", text, sizeof text); }), "[old] ");
    // With a null format the prompt prints nothing at all.
    EXPECT_EQ(answer("\n", [&] { prompt_int(nullptr, &i); }), "");
}

TEST(Prompts, StringIsCutToItsBuffer)
{
    struct Case {
        const char* input;
        const char* text;
    };
    // The buffer holds 8 bytes, so a 20-letter line keeps its first 7 letters. A CR before the LF
    // is dropped, and a last line without an LF still counts as an answer.
    const Case cases[] = {
        {"abcdefghijklmnopqrst\n", "abcdefg"},
        {"new\r\n", "new"},
        {"ab", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        char text[8] = "old";
        answer(c.input, [&] { EXPECT_TRUE(prompt_string(nullptr, text, sizeof text)); });
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Prompts, OverLongLineIsOneAnswer)
{
    // The part beyond 511 characters must not answer the next question.
    pm_test::StdinFeed feed("5" + std::string(700, 'x') + "\n7\n");
    int first = 0;
    int second = 0;
    // The second prompt must see '7', so the first must discard all 700 x's up to the line end and
    // not just the part it parsed.
    EXPECT_TRUE(prompt_int(nullptr, &first));
    EXPECT_TRUE(prompt_int(nullptr, &second));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 7);
}

TEST(Prompts, ALineThatNeverEndsIsDroppedOnlyInPart)
{
    // A megabyte without a line end: the prompt takes its answer and drops
    // a bounded part of the rest instead of reading on until the line ends.
    pm_test::StdinFeed feed("5" + std::string(1 << 20, 'x') + "\n7\n");
    int first = 0;
    EXPECT_TRUE(prompt_int(nullptr, &first));
    EXPECT_EQ(first, 5);
    // ftell shows how far the prompt read: less than 1 << 17 bytes of the megabyte-long line.
    EXPECT_LT(std::ftell(stdin), 1L << 17);
}
