/*
 * Tests the byte-level text helpers: the CRC, hex strings for byte runs and numbers,
 * phase-resolution names, and dump_bytes's columned output. Expected values are literal strings,
 * and dump output is captured through dump_text. PrintCapture collects the error report for bad
 * arguments.
 */
#include "data/hex_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/dumps.h"
#include "dump_test_support.h"
#include "tests/support/support.h"

TEST(Crc32, InitialZeroAndNoFinalXor)
{
    // The CRC starts from zero and has no final XOR, so empty input gives 0. Feeding "a" and then
    // "bc" through u_crc32_update matches the result for "abc".
    EXPECT_EQ(u_crc32("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(u_crc32("", 0), 0u);
    EXPECT_EQ(u_crc32_update(u_crc32("a", 1), "bc", 2), 0xCA6598D0u);
}

TEST(HexText, WalksForwardOrBackward)
{
    const std::uint8_t bytes[] = {0x01, 0xAB, 0x0F};
    EXPECT_STREQ(u_hex_text(bytes, 3, 1), "0x01AB0F");
    // A step of -1, starting at the last byte, walks backward through the run.
    EXPECT_STREQ(u_hex_text(bytes + 2, 3, -1), "0x0FAB01");
    EXPECT_STREQ(u_hex_text(bytes, 0, 1), "0x");
}

TEST(HexText, FortyNineBytesOverflowTheBuffer)
{
    std::vector<std::uint8_t> bytes(49, 0x5A);
    std::string full = "0x";
    for (int i = 0; i < 48; ++i)
        full += "5A";
    EXPECT_EQ(u_hex_text(bytes.data(), 48, 1), full);
    // 48 bytes need 2 + 96 characters, which fit. The 49th byte does not fit, and the output
    // becomes the overflow marker "0x*".
    EXPECT_STREQ(u_hex_text(bytes.data(), 49, 1), "0x*");
}

TEST(HexText, NumbersMostSignificantByteFirst)
{
    // Bytes print most significant first, whatever the host byte order.
    EXPECT_STREQ(u_float_hex(1.0f), "0x3F800000");
    EXPECT_STREQ(u_float_hex(-2.5f), "0xC0200000");
    EXPECT_STREQ(u_double_hex(1.0), "0x3FF0000000000000");
    EXPECT_STREQ(u_double_hex(-0.1), "0xBFB999999999999A");
}

TEST(PhaseResName, NamesAndValue)
{
    struct Case {
        int value;
        const char* text;
    };
    // Values past either end of the name table print as UNKNOWN, followed by the value.
    for (const Case& c : {Case{0, "LO (0)"}, Case{1, "HI (1)"}, Case{2, "SUPER (2)"}, Case{3, "UNKNOWN (3)"},
                          Case{-1, "UNKNOWN (-1)"}})
        EXPECT_STREQ(phase_res_name(c.value), c.text) << c.value;
}

TEST(ByteDump, LineBreaksAndIndexColumnPerStyle)
{
    const std::uint8_t bytes[] = {0, 1, 7, 8, 15, 16, 100, 127, 128, 200, 254, 255};
    struct Case {
        int style;
        const char* text;
    };
    // Ten values fit on each line. The five-wide leading column gives the offset of the line's
    // first byte, 0 and then 10.
    const Case cases[] = {
        {DUMP_DECIMAL, "    0   0   1   7   8  15  16 100 127 128 200\n   10 254 255\n"},
        {DUMP_HEX, "    0 00 01 07 08 0f 10 64 7f 80 c8\n   10 fe ff\n"},
        {DUMP_OCTAL, "    0 000 001 007 010 017 020 144 177 200 310\n   10 376 377\n"},
        {DUMP_BINARY,
         "    0 00000000 00000001 00000111 00001000 00001111 00010000 01100100 01111111 10000000 "
         "11001000\n   10 11111110 11111111\n"},
    };
    for (const Case& c : cases) {
        int result = 0;
        EXPECT_EQ(dump_text([&](std::FILE* s) { result = dump_bytes(s, bytes, 12, c.style); }), c.text)
            << "style " << c.style;
        EXPECT_EQ(result, 12);
    }
}

TEST(ByteDump, FullLastLineEndsOnceAndEmptyDumpPrintsNothing)
{
    const std::uint8_t bytes[20] = {};
    std::string text = dump_text([&](std::FILE* s) { EXPECT_EQ(dump_bytes(s, bytes, 20, DUMP_HEX), 20); });
    // Twenty bytes fill exactly two lines, and the output ends with a single newline.
    EXPECT_EQ(text, "    0 00 00 00 00 00 00 00 00 00 00\n   10 00 00 00 00 00 00 00 00 00 00\n");
    EXPECT_EQ(dump_text([&](std::FILE* s) { EXPECT_EQ(dump_bytes(s, bytes, 0, DUMP_HEX), 0); }), "");
}

TEST(ByteDump, BadStyleOrCountIsReportedAndDumpsNothing)
{
    const std::uint8_t bytes[4] = {};
    pm_test::PrintCapture capture;
    // Style 4, style -1 and count -1 each return 0, write nothing to the stream, and report a
    // message naming dump_bytes.
    for (auto [count, style] : {std::pair{4, 4}, std::pair{4, -1}, std::pair{-1, 1}}) {
        capture.clear();
        EXPECT_EQ(dump_text([&](std::FILE* s) { EXPECT_EQ(dump_bytes(s, bytes, count, style), 0); }), "");
        EXPECT_NE(capture.text().find("dump_bytes"), std::string::npos);
    }
}
