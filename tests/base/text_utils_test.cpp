/*
 * Tests for byte swapping, removing blanks outside quotes, strxcmp and the text of system error
 * codes, including behavior when memory runs out.
 */
#include "base/text_utils.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "tests/support/support.h"

TEST(SwapBytes, ReversesTwoFourAndEightBytes)
{
    std::uint16_t a = 0x1122;
    std::uint32_t b = 0x11223344;
    std::uint64_t c = 0x1122334455667788ULL;
    u_swap_bytes(&a, 2);
    u_swap_bytes(&b, 4);
    u_swap_bytes(&c, 8);
    EXPECT_EQ(a, 0x2211);
    EXPECT_EQ(b, 0x44332211u);
    EXPECT_EQ(c, 0x8877665544332211ULL);
}

TEST(SwapBytesDeathTest, OtherSizesAbort)
{
    std::uint32_t v = 0;
    // Only sizes 2, 4 and 8 are accepted. Any other size aborts with a message naming n.
    EXPECT_DEATH(u_swap_bytes(&v, 3), "u_swap_bytes: n=3");
}

// In the first case the blanks removed are the leading space, the space after a, the tab, the
// space before e and the newline, 5 in all. The two spaces inside the quotes stay. An unclosed
// quote protects everything to the end.
TEST(StripUnquotedBlanks, KeepsQuotedWhiteSpace)
{
    struct Case {
        const char* in;
        const char* out;
        int removed;
    } cases[] = {
        {" a b\t\"c  d\" e\n", "ab\"c  d\"e", 5},
        {"\"open quote  to the end", "\"open quote  to the end", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(u_strip_unquoted_blanks(text.data()), c.removed) << c.in;
        EXPECT_STREQ(text.c_str(), c.out);
    }
}

TEST(Strxcmp, IgnoresBlanksCaseAndColonsOfTheFirstText)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"Zoom Mag: 2", "ZOOMMAG2", 0},
        {"Zoom", "ZoomMag", -1},
        {"ZoomMag", "Zoom", 1},
        {"AB", "A:B", 1}, // only the first text's colons become blanks
        {"\"a b\"", "\"A B\"", 0},
        {"\"a b\"", "\"ab\"", -1}, // quoted blanks count
        {"\xE9", "a", 1},          // bytes compare unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(strxcmp(c.a, c.b), c.order) << c.a << " / " << c.b;
}

// The second allocation fails. strxcmp prints a message, treats the texts as equal and must
// release its first block.
TEST(Strxcmp, OutOfMemoryCountsAsEqual)
{
    pm_test::CountingAllocator allocator;
    pm_test::PrintCapture capture;
    allocator.fail_after(1);
    EXPECT_EQ(strxcmp("a", "b"), 0);
    EXPECT_EQ(capture.text(), "strxcmp: out of memory\n");
    EXPECT_EQ(allocator.live_blocks(), 0);
}

TEST(SystemError, HostTextOrCode)
{
    char buffer[512];
    // 2 is "file not found" on every host; the host's own text, on one line.
    std::string text = u_system_error_text(2, buffer);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.rfind("System error code", 0), std::string::npos) << text;
    if (!pf_host_is_windows()) {
        EXPECT_EQ(text, std::strerror(ENOENT));
    }
    // Codes without host text become "System error code" plus eight hex digits. -2 prints as its
    // 32-bit pattern 0xFFFFFFFE.
    EXPECT_STREQ(u_system_error_text(0x7FFF1234, buffer), "System error code 0x7FFF1234");
    EXPECT_STREQ(u_system_error_text(-2, buffer), "System error code 0xFFFFFFFE");
    pm_test::PrintCapture capture;
    u_print_system_error(0x7FFF1234);
    EXPECT_EQ(capture.text(), "System error code 0x7FFF1234\n");
}
