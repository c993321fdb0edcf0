/*
 * Tests for u_parse_int, u_parse_double and u_parse_string. Each takes the next token from a line,
 * where a null line continues from the previous call, checks it and writes a two-line message. The
 * first line gives the reason and the second the expectation, built from the label and bounds. On
 * failure the value is set to INT_MAX or HUGE_VAL, and a message pointer of nullptr is allowed.
 */
#include "base/token_parse.h"

#include <climits>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

struct IntCase {
    const char* line;
    const char* label;
    int min, max;
    const char* message;
};

} // namespace

// A bound of INT_MIN or INT_MAX drops out of the expectation, leaving only the other bound. With
// both open, as for 99999999999, the text reads "less than or equal to 2147483647". A null or
// empty label omits the quoted label, and a long label is cut to its first 40 characters.
TEST(ParseInt, FailuresExplainWhatWasExpected)
{
    IntCase cases[] = {
        {"700", "coord x", 0, 639,
         "Number out of range.\nExpected 'coord x' an integer value in the range [0,639]\n"},
        {"12abc", nullptr, 0, 639,
         "Extra characters after number.\nExpected an integer value in the range [0,639]\n"},
        {"abc", "", 0, 639, "Not a number.\nExpected an integer value in the range [0,639]\n"},
        {" \t ", "n", INT_MIN, 10,
         "Missing number.\nExpected 'n' an integer value less than or equal to 10\n"},
        {"4", "n", 5, INT_MAX,
         "Number out of range.\nExpected 'n' an integer value greater than or equal to 5\n"},
        {"99999999999", nullptr, INT_MIN, INT_MAX,
         "Number out of range.\nExpected an integer value less than or equal to 2147483647\n"},
        {"-1", "0123456789012345678901234567890123456789TAIL", 0, 9,
         "Number out of range.\nExpected '0123456789012345678901234567890123456789' an integer value in the "
         "range "
         "[0,9]\n"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        // Preset so the test shows the message is always overwritten.
        char message[U_PARSE_MSG_SIZE] = "stale";
        int value = 0;
        EXPECT_FALSE(u_parse_int(line.data(), nullptr, c.label, c.min, c.max, message, &value)) << c.line;
        EXPECT_EQ(value, INT_MAX) << c.line;
        EXPECT_STREQ(message, c.message) << c.line;
    }
}

TEST(ParseInt, ReadsSuccessiveTokensAndOpenBounds)
{
    // The first call passes the line, and later calls pass nullptr to take the next token. With
    // separators ", " the blanks around -7 are skipped. The fourth call finds no token and reports
    // a missing number.
    char line[] = "12, -7 ,2147483647";
    char message[U_PARSE_MSG_SIZE] = "stale";
    int value = 0;
    ASSERT_TRUE(u_parse_int(line, ",", "a", 0, 20, message, &value));
    EXPECT_EQ(value, 12);
    EXPECT_STREQ(message, "");
    ASSERT_TRUE(u_parse_int(nullptr, ", ", nullptr, INT_MIN, 0, message, &value));
    EXPECT_EQ(value, -7);
    ASSERT_TRUE(u_parse_int(nullptr, ",", nullptr, INT_MIN, INT_MAX, nullptr, &value));
    EXPECT_EQ(value, INT_MAX);
    EXPECT_FALSE(u_parse_int(nullptr, ",", nullptr, INT_MIN, INT_MAX, message, &value));
    EXPECT_STREQ(message, "Missing number.\nExpected an integer value less than or equal to 2147483647\n");
}

// With a null value pointer the call returns false and leaves the message empty.
TEST(ParseInt, WithoutValueOutFailsSilently)
{
    char line[] = "5";
    char message[U_PARSE_MSG_SIZE] = "stale";
    EXPECT_FALSE(u_parse_int(line, nullptr, "n", 0, 9, message, nullptr));
    EXPECT_STREQ(message, "");
}

// Bounds of HUGE_VAL or -HUGE_VAL are open like the integer limits. NaN in any spelling must be
// reported out of range.
TEST(ParseDouble, MessagesAndValues)
{
    struct Case {
        const char* line;
        double min, max;
        const char* message;
    } cases[] = {
        {"-1", 0, HUGE_VAL,
         "Number out of range.\nExpected 'gap' a floating point value greater than or equal to 0\n"},
        {"3", 0.5, 2, "Number out of range.\nExpected 'gap' a floating point value in the range [0.5,2]\n"},
        {"x1", -HUGE_VAL, 2,
         "Not a number.\nExpected 'gap' a floating point value less than or equal to 2\n"},
        {"1.5mm", 0.5, 2,
         "Extra characters after number.\nExpected 'gap' a floating point value in the range [0.5,2]\n"},
        {"", 0.5, 2, "Missing number.\nExpected 'gap' a floating point value in the range [0.5,2]\n"},
        // A NaN compares false with both bounds; it must still be out of range.
        {"nan", 0.5, 2, "Number out of range.\nExpected 'gap' a floating point value in the range [0.5,2]\n"},
        {"-NaN", 0, HUGE_VAL,
         "Number out of range.\nExpected 'gap' a floating point value greater than or equal to 0\n"},
        {"NAN(123)", -HUGE_VAL, 2,
         "Number out of range.\nExpected 'gap' a floating point value less than or equal to 2\n"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        char message[U_PARSE_MSG_SIZE];
        double value = 0;
        EXPECT_FALSE(u_parse_double(line.data(), nullptr, "gap", c.min, c.max, message, &value)) << c.line;
        EXPECT_EQ(value, HUGE_VAL) << c.line;
        EXPECT_STREQ(message, c.message) << c.line;
    }
    // A leading tab is skipped and the exponent form is read.
    char line[] = "\t2.5e-3";
    char message[U_PARSE_MSG_SIZE];
    double value = 0;
    ASSERT_TRUE(u_parse_double(line, nullptr, "gap", 0, 1, message, &value));
    EXPECT_DOUBLE_EQ(value, 0.0025);
}

// dest holds 8 characters plus its terminator. The first token fits, while the second has 9
// characters and is refused, which empties dest.
TEST(ParseString, LengthLimitAndMessages)
{
    char line[] = "abcdefgh abcdefghi";
    char message[U_PARSE_MSG_SIZE];
    char dest[9];
    ASSERT_TRUE(u_parse_string(line, nullptr, "name", 8, message, dest));
    EXPECT_STREQ(dest, "abcdefgh");
    EXPECT_FALSE(u_parse_string(nullptr, nullptr, "name", 8, message, dest));
    EXPECT_STREQ(dest, "");
    EXPECT_STREQ(
        message,
        "String longer than maximum of 8 characters.\nExpected name, a string of up to 8 characters\n");
    EXPECT_FALSE(u_parse_string(nullptr, nullptr, nullptr, 8, message, dest));
    EXPECT_STREQ(message, "Missing string.\nExpected a string of up to 8 characters\n");

    char other[] = "ab";
    // Here the test expects false with an empty message for a token too long for a maximum of 1,
    // and again for a null dest.
    EXPECT_FALSE(u_parse_string(other, nullptr, "name", 1, message, dest));
    EXPECT_STREQ(message, "");
    EXPECT_FALSE(u_parse_string(other, nullptr, "name", 8, message, nullptr));
    EXPECT_STREQ(message, "");
}
