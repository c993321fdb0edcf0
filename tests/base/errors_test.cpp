#include "base/errors.h"

#include <cstring>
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
        EXPECT_STREQ(err_name(c.code), c.name) << c.code;
        EXPECT_STREQ(err_string(c.code), c.name) << c.code;
    }
}

TEST(ErrName, ConstantsMatchTheTable)
{
    EXPECT_EQ(ERR_ALL_BAD_DATA, 27);
    EXPECT_EQ(ERR_MISSING_CONFIG_DATA, 317);
    EXPECT_EQ(ERR_SUBTRACT_OVERFLOW, 403);
    EXPECT_STREQ(gl_ErrNames[0], "");
    EXPECT_STREQ(gl_ErrNames[ERR_CORRUPT_DATA_FILE], "ERR_CORRUPT_DATA_FILE");
    for (int code = 1; code <= ERR_LAST_CODE; ++code)
        EXPECT_EQ(std::strncmp(gl_ErrNames[code], "ERR_", 4), 0) << code;
}

TEST(ErrName, ResultSharesOneBuffer)
{
    const char* first = err_name(1);
    const char* second = err_name(2);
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
    EXPECT_EXIT(err_print_exit(ERR_UNKNOWN), testing::ExitedWithCode(1), "ERR_UNKNOWN");
}
