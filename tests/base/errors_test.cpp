/*
 * Checks the error-code names. err_name and err_string must agree, out-of-range codes get an
 * invalid-number text, the name table must match the code list one to one, and results share one
 * buffer. It also checks that printing is silent for code 0 and that err_print_exit ends the
 * process with status 1.
 */
#include "base/errors.h"

#include <iterator>
#include <map>
#include <string>

#include "base/hooks.h"
#include "tests/support/support.h"

TEST(ErrName, NamesAtTheEdgesAndOutOfOrderEntries)
{
    struct Case {
        err_code_t code;
        const char* name;
    } cases[] = {
        {0, "NO_ERROR"},
        {1, "ERR_AC_CANT_AGC"},
        {26, "ERR_ASPHERE_INVALID_JOB_VAL"},
        {27, "ERR_ALL_BAD_DATA"},
        {44, "ERR_TOLVAR"},
        {308, "ERR_HAVENROW_ABORTED"},
        {316, "ERR_NO_BLEND_DATA"},
        {317, "ERR_MISSING_CONFIG_DATA"},
        {320, "ERR_NO_MEM"},
        {462, "ERR_ZOOM_TIMEOUT"},
        {463, "invalid error number 463"},
        {-1, "invalid error number -1"},
    };
    for (const auto& c : cases) {
        // Codes 0 and 462 are the edges of the range; 463 and -1 fall outside it and name their
        // own number.
        EXPECT_STREQ(err_name(c.code), c.name) << c.code;
        EXPECT_STREQ(err_string(c.code), c.name) << c.code;
    }
}

TEST(ErrName, EveryListedCodeRoundTripsThroughItsName)
{
    struct Entry {
        err_code_t code;
        int listed;
        const char* name;
    };
    // Built from ERR_CODE_LIST, so each name comes from the code's identifier and each listed
    // value is kept for comparison.
    static constexpr Entry list[] = {
#define ERR_CODE_ENTRY(name, value) {name, value, #name},
        ERR_CODE_LIST(ERR_CODE_ENTRY)
#undef ERR_CODE_ENTRY
    };
    ASSERT_EQ(std::size(list), static_cast<std::size_t>(ERR_LAST_CODE));
    // Entry 0 of the table is empty even though err_name(0) gives NO_ERROR, so the reverse map
    // starts at 1.
    EXPECT_STREQ(gl_ErrNames[0], "");
    std::map<std::string, err_code_t> by_name;
    for (int code = 1; code <= ERR_LAST_CODE; ++code)
        by_name.emplace(gl_ErrNames[code], code);
    // A duplicate name would merge two map entries, leaving the map smaller than the list.
    EXPECT_EQ(by_name.size(), std::size(list)) << "two codes share a name";
    for (const Entry& e : list) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.code, e.listed);
        EXPECT_STREQ(err_name(e.code), e.name);
        EXPECT_EQ(by_name[e.name], e.code);
    }
}

TEST(ErrName, ResultSharesOneBuffer)
{
    const char* first = err_name(1);
    const char* second = err_name(2);
    // The second call overwrites the text that the first pointer sees, so a caller must copy a
    // name before asking for another.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "ERR_AC_CANT_CALIBRATE");
}

TEST(ErrPrint, PrintsNameAndLineEndOnlyForNonZero)
{
    pm_test::PrintCapture capture;
    err_print(0);
    err_print_exit(0);
    EXPECT_EQ(capture.text(), "");
    err_print(ERR_NO_MEM);
    EXPECT_EQ(capture.text(), "ERR_NO_MEM\n");
}

TEST(ErrPrintExitDeathTest, EndsTheProcessWithStatusOne)
{
    // The death test's regex is matched against the child process's standard error.
    EXPECT_EXIT(err_print_exit(ERR_UNKNOWN), testing::ExitedWithCode(1), "ERR_UNKNOWN");
}
