/*
 * Checks that pf_stream_read_at reads at any byte offset of an open stdio stream without
 * disturbing it, alongside pf_stream_file_position and pf_stream_seek. Three bytes are first read
 * through stdio, so the stream sits at position 3 and holds a buffer. The positional reads must
 * leave both alone, which the later fgetc of '3' confirms.
 */
#include "platform/files.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

// Positional reads take bytes from anywhere in the file, short only at its
// end, and leave the stream's own position and buffered reading alone.
TEST(StreamReadAt, ReadsFromAnOffsetAndLeavesTheStreamAlone)
{
    pm_test::TempDir dir;
    const std::string content = "0123456789abcdefghij";
    std::FILE* stream = std::fopen(dir.write("f.bin", content).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char head[4] = {};
    ASSERT_EQ(std::fread(head, 1, 3, stream), 3u);
    EXPECT_EQ(pf_stream_file_position(stream), 3);

    struct Case {
        std::int64_t offset;
        std::size_t bytes;
        std::int64_t expected;
    };
    // The content is 20 bytes long. Offset 17 asking for 10 bytes gets 3, offsets at or past the
    // end get 0, and a negative offset fails with -1.
    for (const Case& c : {Case{5, 4, 4}, Case{0, 20, 20}, Case{17, 10, 3}, Case{20, 5, 0}, Case{40, 5, 0},
                          Case{-1, 5, -1}}) {
        SCOPED_TRACE(c.offset);
        char buffer[32] = {};
        EXPECT_EQ(pf_stream_read_at(stream, buffer, c.bytes, c.offset), c.expected);
        // Only reads that returned bytes are compared with the matching slice of content.
        if (c.expected > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c.expected)),
                      content.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.expected)));
        }
    }
    EXPECT_EQ(std::fgetc(stream), '3');
    ASSERT_TRUE(pf_stream_seek(stream, 15));
    EXPECT_EQ(std::fgetc(stream), 'f');
    EXPECT_EQ(pf_stream_file_position(stream), 16);
    std::fclose(stream);
    // A null stream is an error, -1, for both the position and the positional read.
    EXPECT_EQ(pf_stream_file_position(nullptr), -1);
    EXPECT_EQ(pf_stream_read_at(nullptr, head, 1, 0), -1);
}

} // namespace
