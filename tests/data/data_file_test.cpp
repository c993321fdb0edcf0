/*
 * Tests the data-file reader and writer against file images built here byte by byte, in big-endian
 * order, without using the library's own records. The put16/put32 helpers, header_image and the
 * value packers build whole files; dat_read, dat_write and their stream and wide-name forms must
 * read these files and write them back unchanged. Inten and Phase own the matrices: their records
 * go into the library calls, and values() reads the results back. The tests cover the writer's
 * choice of header format, files with only one kind of data, several data sets on one stream,
 * large sets through files and pipes, names, and failures. On a failed read the caller must be
 * given no matrix, and on a failed write an existing target must keep its old content.
 */
#include "data/data_file.h"
#include "data/data_file_format.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/parallel.h"
#include "platform/process.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/records.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

using pm_test::read_file;
using pm_test::TempDir;
using bytes_t = std::string;

// ---- File images built byte by byte, independent of the library's records.

void put16(bytes_t& b, std::size_t at, int v)
{
    // Stores the low 16 bits of v high byte first, so 0x0102 becomes the bytes 01 02 and -2
    // becomes FF FE.
    b[at] = static_cast<char>(v >> 8 & 0xFF);
    b[at + 1] = static_cast<char>(v & 0xFF);
}

// Big-endian like put16: at i = 0 the shift is 24, so the most significant byte goes to b[at].
void put32(bytes_t& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}

// Copies the bytes of the float into an integer, so the exact bit pattern can be written with
// put32 or byte by byte.
std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The fields of a header descriptor, in the order header_image writes them. For the phase
// descriptor only x, y, width, height and n_bytes are used.
struct desc_t {
    int x, y, width, height, n_buckets, range;
    long long n_bytes;
};

// A header whose every byte carries a pattern, with the given magic and descriptors.
bytes_t header_image(std::uint32_t magic, desc_t inten, desc_t phase)
{
    // Only DAT_MAGIC_3 gets the long header. The other magics get the short one, so the data
    // starts right after DAT_HDR_SIZE_SHORT bytes.
    std::size_t len = magic == DAT_MAGIC_3 ? DAT_HDR_SIZE_LONG : DAT_HDR_SIZE_SHORT;
    bytes_t b(len, '\0');
    for (std::size_t i = 0; i < len; ++i)
        b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    put32(b, 0, magic);
    // The format number at offset 4 follows from the magic: 3, 2, or 1 for any other magic.
    put16(b, 4, magic == DAT_MAGIC_3 ? 3 : magic == DAT_MAGIC_2 ? 2 : 1);
    put32(b, 6, static_cast<std::uint32_t>(len));
    // The intensity descriptor takes offsets 48..59 as six int16 values, followed by its 32-bit
    // byte count at 60.
    int id[] = {inten.x, inten.y, inten.width, inten.height, inten.n_buckets, inten.range};
    for (int i = 0; i < 6; ++i)
        put16(b, 48 + 2 * i, id[i]);
    put32(b, 60, static_cast<std::uint32_t>(inten.n_bytes));
    // The phase descriptor has only four int16 values (64..71), and its byte count is at 72.
    int pd[] = {phase.x, phase.y, phase.width, phase.height};
    for (int i = 0; i < 4; ++i)
        put16(b, 64 + 2 * i, pd[i]);
    put32(b, 72, static_cast<std::uint32_t>(phase.n_bytes));
    return b;
}

// Packs each int16 big-endian. The value widens to int, and put16 keeps only its low 16 bits, so
// negative values come out right.
bytes_t be16_values(const std::vector<std::int16_t>& v)
{
    bytes_t b(2 * v.size(), '\0');
    for (std::size_t i = 0; i < v.size(); ++i)
        put16(b, 2 * i, v[i]);
    return b;
}

// Packs each int32 big-endian, as phase data is stored in the file.
bytes_t be32_values(const std::vector<std::int32_t>& v)
{
    bytes_t b(4 * v.size(), '\0');
    for (std::size_t i = 0; i < v.size(); ++i)
        put32(b, 4 * i, static_cast<std::uint32_t>(v[i]));
    return b;
}

// Takes bits from the product of i and a fixed odd multiplier, so neighbouring values differ and a
// shifted or swapped value shows. Value 0 is always 0.
std::vector<std::int16_t> inten_pattern(std::size_t n)
{
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(i * 2654435761u >> 16);
    return v;
}

// Same idea at 32 bits. Slot 1 then holds BAD_DATA_I4, so the bad-data marker has to pass through
// reading and writing unchanged too.
std::vector<std::int32_t> phase_pattern(std::size_t n)
{
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int32_t>(i * 2654435761u);
    if (n > 1)
        v[1] = BAD_DATA_I4;
    return v;
}

// ---- Matrices owned by the test.

struct Inten : pm_test::OwnedInten {
    // Leaves the record empty; dat_read fills it in.
    Inten() = default;
    // values must hold no more int16 values than the allocation, which is n_buckets times width
    // times height. For example, 3 buckets over a 4 by 2 window take 24 values.
    Inten(wn_window_t w, int n_buckets, const std::vector<std::int16_t>& values)
    {
        record.window = w;
        record.n_buckets = static_cast<std::int16_t>(n_buckets);
        record.range = 1023;
        // EXPECT, not ASSERT, because a constructor cannot return early; a failed allocation then
        // fails the test at the memcpy's target.
        EXPECT_EQ(mat_inten_alloc(&record), 0);
        std::memcpy(record.matrix, values.data(), values.size() * 2);
    }
    // Gives an empty vector while no matrix is held, so a data set that was not read compares
    // equal to {}.
    std::vector<std::int16_t> values() const
    {
        return record.matrix ? std::vector<std::int16_t>(record.matrix, record.matrix + record.size)
                             : std::vector<std::int16_t>{};
    }
};

using Phase = pm_test::PhaseMap;

// Checks the four window fields one by one, so a failure names the field that differs.
void expect_window(const wn_window_t& w, int x, int y, int width, int height)
{
    EXPECT_EQ(w.x, x);
    EXPECT_EQ(w.y, y);
    EXPECT_EQ(w.width, width);
    EXPECT_EQ(w.height, height);
}

// Compares the whole struct byte by byte, so the unnamed byte arrays count as much as the named
// fields.
bool same_attrs(const dat_attrs_t& a, const dat_attrs_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- Round trips

struct FormatCase {
    const char* name;
    std::uint32_t magic;
    int phase_res;
};

// Lets gtest print a parameter by its name instead of as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DataFileRoundTrip : public ::testing::TestWithParam<FormatCase> {};

// A file made byte by byte is read, written back and compared byte for byte:
// every identification and attribute byte, ZoomMag's included, survives both
// directions, and the named fields come out in host order.
TEST_P(DataFileRoundTrip, FileReadAndWrittenBackIsTheSameFile)
{
    // Each parameter supplies a magic and a PhaseRes that together make the writer pick the same
    // format again, so the output can match the input byte for byte.
    const FormatCase& c = GetParam();
    TempDir dir;
    // An intensity window of 3 by 2 with 2 buckets holds 12 int16 values, which is 24 bytes.
    desc_t id{1, 2, 3, 2, 2, 255, 2 * 2 * 3 * 2};
    // A phase window of 4 by 3 holds 12 int32 values, which is 48 bytes.
    desc_t pd{0, 1, 4, 3, 0, 0, 4 * 4 * 3};
    bytes_t image = header_image(c.magic, id, pd);
    put16(image, 10, 0x0102);                // id_type
    put16(image, 42, 7);                     // id_version[0]
    put32(image, 76, 1700000000);            // TimeStamp
    put16(image, 162, -2);                   // an unnamed int16
    put32(image, 172, 0x01020304);           // an unnamed 4-byte value
    put32(image, 184, float_bits(1.25e-6f)); // CameraRes
    put16(image, 218, c.phase_res);          // PhaseRes
    put16(image, 234, 640);                  // CameraWidth
    put16(image, 236, 480);                  // CameraHeight
    put32(image, 486, float_bits(5.5e-6f));  // PixelWidth
    if (c.magic == DAT_MAGIC_3) {
        std::uint32_t zoom = float_bits(2.5f); // ZoomMag, little-endian
        for (int i = 0; i < 4; ++i)
            image[1442 + i] = static_cast<char>(zoom >> (8 * i) & 0xFF);
    }
    auto inten_values = inten_pattern(12);
    auto phase_values = phase_pattern(12);
    bytes_t file = image + be16_values(inten_values) + be32_values(phase_values);
    std::string in = dir.write("in.dat", file);

    dat_ident_t ident{};
    dat_attrs_t attrs{};
    Inten inten;
    Phase phase;
    ASSERT_EQ(dat_read(in.c_str(), &ident, &attrs, &inten.record, &phase.record), 0);

    EXPECT_EQ(ident.id_type, 0x0102);
    EXPECT_EQ(ident.id_version[0], 7);
    // id_text is 30 bytes starting at file offset 12, compared raw because it has no byte order.
    EXPECT_EQ(std::memcmp(ident.id_text, image.data() + 12, 30), 0);
    EXPECT_EQ(attrs.TimeStamp, 1700000000);
    EXPECT_EQ(attrs.i162, -2);
    EXPECT_EQ(attrs.v172, 0x01020304u);
    // b80 covers offsets 80..161, so checking its first and last entries pins both ends of the
    // block.
    EXPECT_EQ(attrs.b80[0], static_cast<std::uint8_t>(image[80]));
    EXPECT_EQ(attrs.b80[81], static_cast<std::uint8_t>(image[161]));
    EXPECT_FLOAT_EQ(attrs.CameraRes, 1.25e-6f);
    EXPECT_EQ(attrs.PhaseRes, c.phase_res);
    EXPECT_EQ(attrs.CameraWidth, 640);
    EXPECT_EQ(attrs.CameraHeight, 480);
    EXPECT_FLOAT_EQ(attrs.PixelWidth, 5.5e-6f);
    if (c.magic == DAT_MAGIC_3) {
        EXPECT_FLOAT_EQ(attrs.ZoomMag, 2.5f);
        // Whatever the file holds at offsets 898..899 (the pattern byte at 898 is 141), a format 3
        // read reports 3 and 0 there.
        EXPECT_EQ(attrs.b870[28], 3); // offset 898
        EXPECT_EQ(attrs.b870[29], 0); // offset 899
    } else {
        // Nothing beyond a short header.
        dat_attrs_t zero{};
        // Every byte from b834 to the end of the struct must stay zero when the header is short.
        EXPECT_EQ(std::memcmp(&attrs.b834, &zero.b834, sizeof attrs - offsetof(dat_attrs_t, b834)), 0);
    }
    expect_window(inten.record.window, 1, 2, 3, 2);
    EXPECT_EQ(inten.record.n_buckets, 2);
    EXPECT_EQ(inten.record.range, 255);
    EXPECT_EQ(inten.values(), inten_values);
    expect_window(phase.record.window, 0, 1, 4, 3);
    EXPECT_EQ(phase.values(), phase_values);

    std::string out = dir.file("out.dat");
    ASSERT_EQ(dat_write(out.c_str(), &ident, &attrs, &inten.record, &phase.record), 0);
    bytes_t expected = file;
    if (c.magic == DAT_MAGIC_3) {
        // The writer also puts 3 and 0 at these offsets in a long header, so the expected file
        // differs from the input only there.
        expected[898] = 3;
        expected[899] = 0;
    }
    EXPECT_TRUE(read_file(out) == expected) << "the written file differs from the file read";
    // The matrices written are the caller's, unchanged.
    EXPECT_EQ(phase.values(), phase_values);
    EXPECT_EQ(inten.values(), inten_values);

    dat_attrs_t again{};
    // Null outputs are allowed; only the attributes are read again and must equal those first
    // read.
    ASSERT_EQ(dat_read(out.c_str(), nullptr, &again, nullptr, nullptr), 0);
    EXPECT_TRUE(same_attrs(again, attrs));
}

// format2 needs PhaseRes 2 to be written as format 2 again. format3 is chosen by the nonzero
// ZoomMag bytes, so PhaseRes 1 is enough there.
INSTANTIATE_TEST_SUITE_P(EachFormat, DataFileRoundTrip,
                         ::testing::Values(FormatCase{"format1", DAT_MAGIC_1, 1},
                                           FormatCase{"format2", DAT_MAGIC_2, 2},
                                           FormatCase{"format3", DAT_MAGIC_3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The writer's choice of format

TEST(DataFileWrite, ChoosesTheFormatFromTheAttributes)
{
    struct Case {
        const char* what;
        void (*set)(dat_attrs_t&);
        bool with_attrs;
        std::uint32_t magic;
        int header_size;
    };
    // The rules these cases show: a nonzero byte beyond the short header gives format 3 with a
    // 4096-byte header, PhaseRes 2 gives format 2, and anything else gives format 1. Missing
    // attributes behave like all-zero ones.
    const Case cases[] = {
        {"no attributes", [](dat_attrs_t&) {}, false, DAT_MAGIC_1, 834},
        {"all zero", [](dat_attrs_t&) {}, true, DAT_MAGIC_1, 834},
        {"PhaseRes 1", [](dat_attrs_t& a) { a.PhaseRes = 1; }, true, DAT_MAGIC_1, 834},
        {"PhaseRes 2", [](dat_attrs_t& a) { a.PhaseRes = 2; }, true, DAT_MAGIC_2, 834},
        {"PhaseRes 2 and a byte at 1000",
         [](dat_attrs_t& a) {
             a.PhaseRes = 2;
             // This puts a nonzero byte beyond the short header, which forces the long header even
             // though PhaseRes is 2.
             a.v998[0] = 0x100; // file bytes 998..1001 are 00 00 01 00
         },
         true, DAT_MAGIC_3, 4096},
        {"only ZoomMag", [](dat_attrs_t& a) { a.ZoomMag = 1.0f; }, true, DAT_MAGIC_3, 4096},
        {"last byte", [](dat_attrs_t& a) { a.b1454[2641] = 1; }, true, DAT_MAGIC_3, 4096},
        {"a byte only at 835", [](dat_attrs_t& a) { a.b834[1] = 9; }, true, DAT_MAGIC_1, 834},
        {"PhaseRes 2 and a byte at 835",
         [](dat_attrs_t& a) {
             a.PhaseRes = 2;
             a.b834[1] = 9;
         },
         true, DAT_MAGIC_2, 834},
    };
    TempDir dir;
    // A 2 by 2 phase matrix is 16 bytes of data, which is why each file is checked as header size
    // plus 16.
    Phase phase({0, 0, 2, 2}, {1, 2, 3, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dat_attrs_t attrs{};
        c.set(attrs);
        std::string name = dir.file("choice.dat");
        ASSERT_EQ(dat_write(name.c_str(), nullptr, c.with_attrs ? &attrs : nullptr, nullptr, &phase.record),
                  0);
        bytes_t file = read_file(name);
        // For example 834 + 16 = 850 bytes for formats 1 and 2, and 4096 + 16 = 4112 for format 3.
        ASSERT_EQ(file.size(), static_cast<std::size_t>(c.header_size + 16));
        bytes_t expected_start(10, '\0');
        put32(expected_start, 0, c.magic);
        put16(expected_start, 4, c.magic == DAT_MAGIC_3 ? 3 : c.magic == DAT_MAGIC_2 ? 2 : 1);
        put32(expected_start, 6, static_cast<std::uint32_t>(c.header_size));
        EXPECT_EQ(file.substr(0, 10), expected_start);

        dat_attrs_t back{};
        ASSERT_EQ(dat_read(name.c_str(), nullptr, &back, nullptr, nullptr), 0);
        // Only short headers drop b834; with a long header the byte would be written and read
        // back.
        if (c.header_size == 834) {
            EXPECT_EQ(back.b834[1], 0); // bytes 834..837 are not written in a short header
        }
    }
}

// ---- Data sets with one kind of data, and reads that want only part

TEST(DataFile, IntensityOnlyAndPhaseOnlyFiles)
{
    TempDir dir;
    // More than one 32768-value piece of intensity data.
    auto inten_values = inten_pattern(2 * 200 * 100);
    // 2 buckets over 200 by 100 give 40000 int16 values, so the file is 834 + 80000 bytes.
    Inten inten({5, 6, 200, 100}, 2, inten_values);
    Phase no_phase;
    std::string a = dir.file("inten_only.dat");
    ASSERT_EQ(dat_write(a.c_str(), nullptr, nullptr, &inten.record, &no_phase.record), 0);
    bytes_t file = read_file(a);
    EXPECT_EQ(file.size(), 834u + 2 * inten_values.size());
    // Offsets 64..75 hold the phase descriptor and its byte count; an empty phase record leaves
    // them all zero.
    EXPECT_EQ(file.substr(64, 12), bytes_t(12, '\0')); // no phase descriptor, n_bytes 0
    // The intensity data starts right after the 834-byte header, big-endian.
    EXPECT_EQ(file.substr(834, 4), be16_values({inten_values[0], inten_values[1]}));

    Inten inten_back;
    Phase phase_back({0, 0, 3, 3}, phase_pattern(9)); // replaced by the read
    ASSERT_EQ(dat_read(a.c_str(), nullptr, nullptr, &inten_back.record, &phase_back.record), 0);
    EXPECT_EQ(inten_back.values(), inten_values);
    expect_window(inten_back.record.window, 5, 6, 200, 100);
    // A file without phase data frees the matrix held before and zeroes the window, instead of
    // leaving the old 3 by 3 data in place.
    EXPECT_EQ(phase_back.record.matrix, nullptr);
    expect_window(phase_back.record.window, 0, 0, 0, 0);

    auto phase_values = phase_pattern(6);
    Phase phase({3, 4, 3, 2}, phase_values);
    Inten no_inten;
    std::string b = dir.file("phase_only.dat");
    ASSERT_EQ(dat_write(b.c_str(), nullptr, nullptr, &no_inten.record, &phase.record), 0);
    // 3 by 2 int32 values are 24 bytes, and no intensity data is written.
    EXPECT_EQ(read_file(b).size(), 834u + 24);
    ASSERT_EQ(dat_read(b.c_str(), nullptr, nullptr, &inten_back.record, &phase_back.record), 0);
    EXPECT_EQ(inten_back.record.matrix, nullptr);
    expect_window(inten_back.record.window, 0, 0, 0, 0);
    EXPECT_EQ(phase_back.values(), phase_values);
    expect_window(phase_back.record.window, 3, 4, 3, 2);
}

TEST(DataFile, ReadsWithEitherOutputAbsent)
{
    TempDir dir;
    auto inten_values = inten_pattern(3 * 4 * 2);
    auto phase_values = phase_pattern(8);
    Inten inten({0, 0, 4, 2}, 3, inten_values);
    Phase phase({0, 0, 4, 2}, phase_values);
    std::string name = dir.file("both.dat");
    ASSERT_EQ(dat_write(name.c_str(), nullptr, nullptr, &inten.record, &phase.record), 0);

    Phase phase_back;
    // With the intensity output null, its data is skipped and the phase data after it still
    // arrives.
    ASSERT_EQ(dat_read(name.c_str(), nullptr, nullptr, nullptr, &phase_back.record), 0);
    EXPECT_EQ(phase_back.values(), phase_values);
    Inten inten_back;
    ASSERT_EQ(dat_read(name.c_str(), nullptr, nullptr, &inten_back.record, nullptr), 0);
    EXPECT_EQ(inten_back.values(), inten_values);
    dat_ident_t ident{};
    // Only the identification is asked for; the data sets are not read into anything.
    EXPECT_EQ(dat_read(name.c_str(), &ident, nullptr, nullptr, nullptr), 0);
}

// Two data sets on one stream: the writer appends, the reader stops at the end of one.
TEST(DataFile, StreamHoldsDataSetsOneAfterAnother)
{
    TempDir dir;
    // w+b allows reading back on the same stream after writing, once it has been rewound.
    std::FILE* stream = std::fopen(dir.file("two.dat").c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    Phase first({0, 0, 2, 1}, {10, 20});
    Phase second({1, 1, 1, 3}, {-1, -2, -3});
    dat_attrs_t attrs{};
    attrs.ZoomMag = 3.0f; // a long header for the first
    ASSERT_EQ(dat_write_fp(stream, nullptr, &attrs, nullptr, &first.record), 0);
    ASSERT_EQ(dat_write_fp(stream, nullptr, nullptr, nullptr, &second.record), 0);
    // Both writes leave the stream at its end; rewind brings it back to the first data set.
    std::rewind(stream);
    Phase back;
    // The first set has a long header and the second a short one, so each read has to use the
    // header size it finds.
    ASSERT_EQ(dat_read_fp(stream, nullptr, nullptr, nullptr, &back.record), 0);
    EXPECT_EQ(back.values(), (std::vector<std::int32_t>{10, 20}));
    ASSERT_EQ(dat_read_fp(stream, nullptr, nullptr, nullptr, &back.record), 0);
    EXPECT_EQ(back.values(), (std::vector<std::int32_t>{-1, -2, -3}));
    expect_window(back.record.window, 1, 1, 1, 3);
    // No third data set is there: a read at the very end counts as a premature end.
    EXPECT_EQ(dat_read_fp(stream, nullptr, nullptr, nullptr, &back.record), ERR_PREMATURE_EOF);
    std::fclose(stream);
}

// Data sets larger than one piece of the reader and the writer, between two
// small ones: every value arrives in place and the stream stands after each
// set, with any thread count, from a file and from a pipe that cannot seek.
TEST(DataFile, LargeDataSetsArriveWholeThroughFilesAndPipes)
{
    TempDir dir;
    const wn_window_t w{3, 1, 701, 803};
    // 701 by 803 gives 562903 phase values and twice as many intensity values, more than one piece
    // of reading or writing.
    const std::size_t n = std::size_t{701} * 803;
    Inten inten(w, 2, inten_pattern(2 * n));
    Phase phase(w, phase_pattern(n));
    Phase small({0, 0, 1, 2}, {7, 8});
    // Written at any place, and to a stream that writes only at the end.
    const std::string name = dir.file("three.dat");
    const std::string appended = dir.file("appended.dat");
    // Identical bytes from wb and ab show the writer writes in order and never needs to go back to
    // an earlier place.
    for (const auto& [file, mode] : {std::pair{name, "wb"}, std::pair{appended, "ab"}}) {
        std::FILE* out = std::fopen(file.c_str(), mode);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(dat_write_fp(out, nullptr, nullptr, nullptr, &small.record), 0);
        EXPECT_EQ(dat_write_fp(out, nullptr, nullptr, &inten.record, &phase.record), 0);
        EXPECT_EQ(dat_write_fp(out, nullptr, nullptr, nullptr, &small.record), 0);
        std::fclose(out);
    }
    EXPECT_EQ(read_file(appended), read_file(name));

    // A pipe open at both ends never ends, so its end is not read.
    auto read_three = [&](std::FILE* stream, bool then_end) {
        // The same records are used for all three reads, so each read has to replace what the
        // previous one left.
        Inten inten_back;
        Phase phase_back;
        ASSERT_EQ(dat_read_fp(stream, nullptr, nullptr, nullptr, &phase_back.record), 0);
        EXPECT_EQ(phase_back.values(), small.values());
        ASSERT_EQ(dat_read_fp(stream, nullptr, nullptr, &inten_back.record, &phase_back.record), 0);
        EXPECT_EQ(inten_back.values(), inten.values());
        EXPECT_EQ(phase_back.values(), phase.values());
        expect_window(phase_back.record.window, 3, 1, 701, 803);
        ASSERT_EQ(dat_read_fp(stream, nullptr, nullptr, nullptr, &phase_back.record), 0);
        EXPECT_EQ(phase_back.values(), small.values());
        if (then_end) {
            EXPECT_EQ(dat_read_fp(stream, nullptr, nullptr, nullptr, &phase_back.record), ERR_PREMATURE_EOF);
        }
    };
    // Both one thread and three threads must give the same values in the same places.
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        par_set_threads(threads);
        std::FILE* stream = std::fopen(name.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        read_three(stream, true);
        std::fclose(stream);
    }
    // Sets the thread count back to 0, so later tests do not keep running with 3.
    par_set_threads(0);

    const std::string pipe = dir.file("pipe");
    // Needs a named pipe made by mkfifo; on Windows or without mkfifo the pipe part is skipped.
    if (pf_host_is_windows() || !std::filesystem::exists("/usr/bin/mkfifo") ||
        pm_test::run_program("/usr/bin/mkfifo", {pipe}).status != 0)
        GTEST_SKIP() << "cannot make a named pipe here";
    // Open at both ends, so that neither open waits for the other.
    std::FILE* reader = std::fopen(pipe.c_str(), "r+b");
    ASSERT_NE(reader, nullptr);
    // The writer copies the file made above into the pipe. Opening it wb does not block because
    // the reader already holds the pipe open.
    std::thread writer([&] {
        const bytes_t content = read_file(name);
        std::FILE* to_pipe = std::fopen(pipe.c_str(), "wb");
        if (to_pipe == nullptr)
            return;
        std::fwrite(content.data(), 1, content.size(), to_pipe);
        std::fclose(to_pipe);
    });
    // The pipe cannot seek, so this reads all three sets strictly in order, without going back.
    read_three(reader, false);
    writer.join();
    std::fclose(reader);
}

TEST(DataFile, WideNames)
{
    TempDir dir;
    // A name with non-ASCII bytes, so converting to and from the wide form is actually tested.
    std::string narrow = dir.file("r\xC3\xA9sultat \xE2\x82\xAC.dat"); // "résultat €.dat"
    std::string wide = pm_test::wide_name(narrow);
    Phase phase({0, 0, 1, 2}, {7, 8});
    ASSERT_EQ(dat_write_file(wide, nullptr, nullptr, nullptr, &phase.record), 0);
    // The wide name must create the file under the UTF-8 name it stands for, not under some other
    // spelling.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(narrow)));
    Phase back;
    ASSERT_EQ(dat_read_file(wide, nullptr, nullptr, nullptr, &back.record), 0);
    EXPECT_EQ(back.values(), (std::vector<std::int32_t>{7, 8}));
    // The same file is found again through its narrow name.
    ASSERT_EQ(dat_read(narrow.c_str(), nullptr, nullptr, nullptr, &back.record), 0);
    EXPECT_EQ(back.values(), (std::vector<std::int32_t>{7, 8}));
}

TEST(DataFileHeader, UnpackSwapAndPackAreExactInverses)
{
    // Every byte differs from its neighbours, so a field out of place shows.
    std::vector<std::uint8_t> image(DAT_HDR_SIZE_LONG);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::uint8_t magic[] = {0x88, 0x1B, 0x03, 0x71, 0x00, 0x03, 0x00, 0x00, 0x10, 0x00};
    std::memcpy(image.data(), magic, sizeof magic);
    const std::uint8_t zoom[] = {0x00, 0x00, 0x20, 0x40}; // 2.5f little-endian
    std::memcpy(image.data() + 1442, zoom, sizeof zoom);

    dat_hdr_t hdr;
    // Unpack only copies bytes into the fields; the memcmp checks below show the file's byte order
    // is still there.
    dat_hdr_unpack(image.data(), DAT_HDR_SIZE_LONG, &hdr);
    EXPECT_EQ(std::memcmp(&hdr.magic, image.data(), 4), 0); // no byte order changed yet
    EXPECT_EQ(std::memcmp(&hdr.header_size, image.data() + 6, 4), 0);
    EXPECT_EQ(std::memcmp(&hdr.attrs.PhaseRes, image.data() + 218, 2), 0);
    // Swap converts to host order: the big-endian fields are swapped, while ZoomMag, which is
    // stored little-endian, also reads 2.5.
    dat_hdr_swap(&hdr);
    EXPECT_EQ(hdr.magic, DAT_MAGIC_3);
    EXPECT_EQ(hdr.header_format, 3);
    EXPECT_EQ(hdr.header_size, DAT_HDR_SIZE_LONG);
    // PhaseRes is bytes 218 and 219 read high byte first.
    EXPECT_EQ(hdr.attrs.PhaseRes, static_cast<std::int16_t>(image[218] << 8 | image[219]));
    EXPECT_EQ(hdr.attrs.ZoomMag, 2.5f);
    EXPECT_EQ(std::memcmp(hdr.ident.id_text, image.data() + 12, sizeof hdr.ident.id_text), 0);

    // A second swap brings every field back to file order, so packing can give back the original
    // bytes.
    dat_hdr_swap(&hdr);
    std::vector<std::uint8_t> back(DAT_HDR_SIZE_LONG, 0);
    dat_hdr_pack(&hdr, DAT_HDR_SIZE_LONG, back.data());
    EXPECT_EQ(back, image);

    // A short header leaves every field beyond it zero, and packs only its own bytes.
    dat_hdr_unpack(image.data(), DAT_HDR_SIZE_SHORT, &hdr);
    EXPECT_EQ(hdr.attrs.ZoomMag, 0.0f);
    std::vector<std::uint8_t> short_back(DAT_HDR_SIZE_LONG, 0);
    // Packing a short header writes 834 bytes; the rest of short_back keeps the zeros it was
    // created with.
    dat_hdr_pack(&hdr, DAT_HDR_SIZE_SHORT, short_back.data());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + DAT_HDR_SIZE_SHORT, short_back.begin()));
    EXPECT_TRUE(std::all_of(short_back.begin() + DAT_HDR_SIZE_SHORT, short_back.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(DataFile, WideNamesAreReadOnlyWithinTheirBytes)
{
    TempDir dir;
    // Working from inside dir means any file made under one of these odd names would appear there,
    // and the empty-directory check would catch it.
    pm_test::ScopedCwd here(dir.path());
    Phase phase({0, 0, 1, 2}, {7, 8});
    Phase back;
    std::string odd = pm_test::wide_name("x.dat");
    // Dropping the last byte leaves a wide name with an odd number of bytes.
    odd.pop_back();
    auto mark_and_narrow = pm_test::heap_string("\xFF\xFE"
                                                "ab");
    // Both names must be refused by writing and by reading alike, and neither may create a file.
    for (const pf_name_t& name : {pf_name_t(odd), pf_name_t(mark_and_narrow.get())}) {
        EXPECT_EQ(dat_write(name, nullptr, nullptr, nullptr, &phase.record), ERR_CANT_CREATE_FILE);
        EXPECT_EQ(dat_read(name, nullptr, nullptr, nullptr, &back.record), ERR_CANT_OPEN_FILE);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // The same bytes as a narrow name are a name like any other, also when
    // the file is replaced.
    const pf_name_t narrow = pf_narrow_name(mark_and_narrow.get());
    ASSERT_EQ(dat_write(narrow, nullptr, nullptr, nullptr, &phase.record), 0);
    // A second write replaces the existing file, and the directory must still hold just one entry.
    ASSERT_EQ(dat_write(narrow, nullptr, nullptr, nullptr, &phase.record), 0);
    ASSERT_EQ(dat_read(narrow, nullptr, nullptr, nullptr, &back.record), 0);
    EXPECT_EQ(back.values(), (std::vector<std::int32_t>{7, 8}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// ---- Reading failures

TEST(DataFileRead, FailuresOnBrokenFiles)
{
    desc_t no_data{0, 0, 0, 0, 0, 0, 0};
    desc_t id{0, 0, 2, 2, 1, 0, 8};
    desc_t pd{0, 0, 2, 2, 0, 0, 16};
    bytes_t inten_data = be16_values({1, 2, 3, 4});
    bytes_t phase_data = be32_values({1, 2, 3, 4});
    // Format 1 with a 2 by 2 intensity window, 1 bucket, 8 bytes, and 2 by 2 phase data, 16 bytes.
    bytes_t good = header_image(DAT_MAGIC_1, id, pd);
    bytes_t swapped_magic = good;
    put32(swapped_magic, 0, 0x70031B88);
    bytes_t unknown_magic = good;
    put32(unknown_magic, 0, 0x881B0372);

    struct Case {
        const char* what;
        bytes_t file;
        err_code_t expected;
    };
    const Case cases[] = {
        {"empty", "", ERR_PREMATURE_EOF},
        {"three bytes", good.substr(0, 3), ERR_PREMATURE_EOF},
        {"short header", good.substr(0, 833), ERR_PREMATURE_EOF},
        {"long header cut at 834", header_image(DAT_MAGIC_3, id, pd).substr(0, 834) + inten_data + phase_data,
         ERR_PREMATURE_EOF},
        {"unknown magic", unknown_magic + inten_data + phase_data, ERR_NOT_A_DATA_FILE},
        {"byte-swapped magic", swapped_magic + inten_data + phase_data, ERR_NOT_A_DATA_FILE},
        {"intensity 40000 wide", header_image(DAT_MAGIC_1, {0, 0, 40000, 1, 1, 0, 80000}, no_data),
         ERR_DATASET_DIM_TOO_LARGE},
        {"phase 40000 high", header_image(DAT_MAGIC_1, no_data, {0, 0, 1, 40000, 0, 0, 160000}),
         ERR_DATASET_DIM_TOO_LARGE},
        {"wrong intensity byte count",
         header_image(DAT_MAGIC_1, {0, 0, 2, 2, 1, 0, 10}, pd) + inten_data + phase_data,
         ERR_CORRUPT_DATA_FILE},
        {"negative bucket count",
         header_image(DAT_MAGIC_1, {0, 0, 2, 2, -1, 0, 8}, pd) + inten_data + phase_data,
         ERR_CORRUPT_DATA_FILE},
        {"intensity data cut short", good + inten_data.substr(0, 7), ERR_CORRUPT_DATA_FILE},
        {"phase data cut short", good + inten_data + phase_data.substr(0, 15), ERR_CORRUPT_DATA_FILE},
        {"phase announced without points", header_image(DAT_MAGIC_1, id, {0, 0, 0, 5, 0, 0, 16}) + inten_data,
         ERR_PARAM_OUT_OF_RANGE},
        // Far more data announced than the file holds: refused before memory is taken.
        {"2 GB of intensity announced", header_image(DAT_MAGIC_1, {0, 0, 256, 256, 16383, 0, 2147352576}, pd),
         ERR_CORRUPT_DATA_FILE},
        {"4 GB of phase announced", header_image(DAT_MAGIC_1, no_data, {0, 0, 32767, 32767, 0, 0, 4}),
         ERR_CORRUPT_DATA_FILE},
    };
    TempDir dir;
    pm_test::CountingAllocator alloc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir.write("broken.dat", c.file);
        // Both outputs already hold matrices, so each failure must also free them and set them to
        // null.
        Inten inten({0, 0, 2, 2}, 1, {1, 1, 1, 1});
        Phase phase({0, 0, 1, 1}, {1});
        EXPECT_EQ(dat_read(name.c_str(), nullptr, nullptr, &inten.record, &phase.record), c.expected);
        // The caller never receives a half-read matrix.
        EXPECT_EQ(inten.record.matrix, nullptr);
        EXPECT_EQ(phase.record.matrix, nullptr);
    }
    // After every case, no block the counting allocator handed out is still live.
    EXPECT_EQ(alloc.live_blocks(), 0);

    // The outputs are all null, which shows the open fails before any of them matter.
    EXPECT_EQ(dat_read(dir.file("missing.dat").c_str(), nullptr, nullptr, nullptr, nullptr),
              ERR_CANT_OPEN_FILE);
    EXPECT_EQ(dat_read("", nullptr, nullptr, nullptr, nullptr), ERR_CANT_OPEN_FILE);
}

TEST(DataFileRead, MemoryExhaustion)
{
    TempDir dir;
    Phase phase({0, 0, 2, 2}, {1, 2, 3, 4});
    Inten inten({0, 0, 2, 2}, 1, {1, 2, 3, 4});
    std::string name = dir.file("ok.dat");
    ASSERT_EQ(dat_write(name.c_str(), nullptr, nullptr, &inten.record, &phase.record), 0);
    pm_test::CountingAllocator alloc;
    // A budget of 0 fails the first allocation, and a budget of 1 fails the second, one for each
    // kind of data.
    for (long budget : {0L, 1L}) {
        alloc.fail_after(budget);
        mat_inten_t i{};
        mat_i4_t p{};
        EXPECT_EQ(dat_read(name.c_str(), nullptr, nullptr, &i, &p), ERR_NO_MEM);
        EXPECT_EQ(i.matrix, nullptr);
        EXPECT_EQ(p.matrix, nullptr);
    }
    EXPECT_EQ(alloc.live_blocks(), 0);
}

// ---- Writing failures: an existing target keeps its content

class DataFileWriteFailure : public ::testing::Test {
  protected:
    TempDir dir;
    // Members are set up in declaration order, so dir exists before target asks it for a path.
    std::string target = dir.file("target.dat");
    bytes_t old_content = "old content that must survive";
    // 64 by 64 int32 values make 16384 bytes of data, 17218 bytes with the short header.
    Phase phase{{0, 0, 64, 64}, phase_pattern(64 * 64)};

    void SetUp() override { dir.write("target.dat", old_content); }

    // Besides the target's old content, this also checks that no temporary or partial file is left
    // next to it.
    void expect_target_untouched()
    {
        EXPECT_EQ(read_file(target), old_content);
        // Nothing but the target is left in the directory.
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            ++entries;
            EXPECT_EQ(e.path().filename().string(), "target.dat");
        }
        EXPECT_EQ(entries, 1);
    }
};

TEST_F(DataFileWriteFailure, NothingOrTooMuchToWrite)
{
    // An empty phase record and an empty intensity record mean there is nothing to write.
    Phase empty;
    Inten no_inten;
    EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, &no_inten.record, &empty.record),
              ERR_INVALID_PARAM);
    EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, nullptr, nullptr), ERR_INVALID_PARAM);
    // 4 * 32767 * 32767 bytes do not fit the header's 32-bit count; refused
    // before a byte is read from the (here only pretended) block.
    std::int32_t one = 0;
    // huge points to a single int32. The writer must refuse it from the window alone, before it
    // reads any of the matrix.
    mat_i4_t huge{};
    huge.window = {0, 0, 32767, 32767};
    huge.matrix = &one;
    EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, nullptr, &huge), ERR_INVALID_PARAM);
    expect_target_untouched();
}

// Names that no file can be made under, whatever the user's rights.
TEST_F(DataFileWriteFailure, TargetThatCannotBeCreated)
{
    // The empty name, a name in a folder that does not exist, and the name of the directory
    // itself.
    const std::string names[] = {"", dir.file("missing/target.dat"), dir.path().string()};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dat_write(name.c_str(), nullptr, nullptr, nullptr, &phase.record), ERR_CANT_CREATE_FILE);
    }
    // A null name fails the same way as an empty one.
    EXPECT_EQ(dat_write(nullptr, nullptr, nullptr, nullptr, &phase.record), ERR_CANT_CREATE_FILE);
    expect_target_untouched();
}

TEST_F(DataFileWriteFailure, MemoryExhaustion)
{
    Inten inten({0, 0, 4, 4}, 1, inten_pattern(16));
    pm_test::CountingAllocator alloc;
    // The first allocation is the intensity buffer, the second the phase buffer.
    for (long budget : {0L, 1L}) {
        alloc.fail_after(budget);
        EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, &inten.record, &phase.record), ERR_NO_MEM);
        expect_target_untouched();
    }
}

TEST_F(DataFileWriteFailure, FileSizeLimitStopsTheWrite)
{
    // 4096 bytes is well below the 17218 bytes of this data set, so the write has to fail partway
    // through.
    pm_test::FileSizeLimit limit(4096);
    if (!limit.active())
        GTEST_SKIP() << "this host cannot limit the size of written files";
    // The write fails, yet the target must still read back its old content.
    EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, nullptr, &phase.record), ERR_CANT_WRITE_FILE);
    expect_target_untouched();
}

// A file that may not be written is refused; a writable file in a folder
// that refuses new files is written in place, as a shell's redirection would.
TEST_F(DataFileWriteFailure, DirectoryOrFileThatRefusesWriting)
{
    namespace fs = std::filesystem;
    // Root writes regardless of permissions: find out whether they refuse here.
    fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::FILE* open_for_update = std::fopen(target.c_str(), "r+b");
    if (open_for_update != nullptr) {
        std::fclose(open_for_update);
    } else {
        // A file that may not be written is refused outright, with no attempt to get around the
        // permission.
        EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, nullptr, &phase.record), ERR_CANT_CREATE_FILE);
        expect_target_untouched();
    }
    // Gives write permission back to the file, then removes it from the folder, so new files
    // cannot be made there.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::FILE* probe = std::fopen(dir.file("probe").c_str(), "wb");
    if (probe != nullptr) {
        std::fclose(probe);
        std::remove(dir.file("probe").c_str());
        // Gives the rights back before skipping, so TempDir can still delete the directory.
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
        GTEST_SKIP() << "permissions do not refuse writing for this user (root?)";
    }
    // The target is written where it stands, and no new file next to it is needed.
    EXPECT_EQ(dat_write(target.c_str(), nullptr, nullptr, nullptr, &phase.record), 0);
    EXPECT_EQ(dat_write(dir.file("new.dat").c_str(), nullptr, nullptr, nullptr, &phase.record),
              ERR_CANT_CREATE_FILE);
    // Gives the rights back before checking further, so that a failing EXPECT cannot leave behind
    // a folder that cannot be deleted.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    // 834 header bytes plus 4 * 64 * 64 = 16384 data bytes.
    EXPECT_EQ(read_file(target).size(), 834u + 4 * 64 * 64);
    EXPECT_FALSE(fs::exists(dir.file("new.dat")));
}

TEST(DataFileWrite, FullDeviceFailsAndStaysADevice)
{
    const char* device = "/dev/full";
    if (!std::filesystem::is_character_file(device))
        GTEST_SKIP() << "no " << device << " on this host";
    Phase phase({0, 0, 64, 64}, phase_pattern(64 * 64));
    // Every write to this device fails. The name must stay the device and must not be replaced by
    // a regular file.
    EXPECT_EQ(dat_write(device, nullptr, nullptr, nullptr, &phase.record), ERR_CANT_WRITE_FILE);
    EXPECT_TRUE(std::filesystem::is_character_file(device));
    std::FILE* stream = std::fopen(device, "wb");
    ASSERT_NE(stream, nullptr);
    // Without a buffer the write error shows in dat_write_fp itself, not only at fclose.
    setvbuf(stream, nullptr, _IONBF, 0);
    EXPECT_EQ(dat_write_fp(stream, nullptr, nullptr, nullptr, &phase.record), ERR_CANT_WRITE_FILE);
    std::fclose(stream);
}

// Where a replacement would not do what an ordinary write does, the data
// set reaches the file the name stands for; a pipe cannot seek.
TEST(DataFileWrite, LinksAndPipesGetTheDataSetAsAnOrdinaryWriteWould)
{
    namespace fs = std::filesystem;
    TempDir dir;
    Phase phase({0, 0, 1, 1}, {5});
    std::string expected = dir.file("expected.dat");
    ASSERT_EQ(dat_write(expected.c_str(), nullptr, nullptr, nullptr, &phase.record), 0);
    bytes_t data_set = read_file(expected);

    std::string real = dir.write("real.dat", "old");
    // The error_code keeps a host that cannot make links from throwing. Links it could not make
    // are skipped in the loop.
    std::error_code ec;
    fs::create_hard_link(real, dir.file("hard.dat"), ec);
    fs::create_symlink(real, dir.file("soft.dat"), ec);
    fs::create_symlink(dir.file("made.dat"), dir.file("dangling.dat"), ec);
    for (const char* name : {"hard.dat", "soft.dat", "dangling.dat"}) {
        std::string link = dir.file(name);
        // symlink_status counts a dangling link as existing, where exists on the name alone would
        // not.
        if (!fs::exists(fs::symlink_status(link)))
            continue;
        SCOPED_TRACE(name);
        ASSERT_EQ(dat_write(link.c_str(), nullptr, nullptr, nullptr, &phase.record), 0);
        // The dangling link gets its target, made.dat, created, so reading through it gives the
        // data set.
        EXPECT_EQ(read_file(link), data_set);
        // Writing must leave each symbolic link a link; the hard link was never one.
        EXPECT_EQ(fs::is_symlink(link), std::string(name) != "hard.dat");
    }
    // Every write went through to real.dat, so it ends with the data set.
    EXPECT_EQ(read_file(real), data_set);

    std::string pipe = dir.file("pipe");
    if (pf_host_is_windows() || !fs::exists("/usr/bin/mkfifo") ||
        pm_test::run_program("/usr/bin/mkfifo", {pipe}).status != 0)
        GTEST_SKIP() << "cannot make a named pipe here";
    // Open at both ends, so that the write does not wait for a reader.
    std::FILE* reader = std::fopen(pipe.c_str(), "r+b");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(dat_write(pipe.c_str(), nullptr, nullptr, nullptr, &phase.record), 0);
    bytes_t got(data_set.size(), '\0');
    // Reads exactly the data set's bytes, since a pipe that is still open at both ends never
    // reports its end.
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), reader), got.size());
    std::fclose(reader);
    EXPECT_EQ(got, data_set);
    // The pipe stays a pipe; the write did not replace it with a regular file.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(DataFileWrite, ReplacedFileKeepsItsPermissions)
{
    namespace fs = std::filesystem;
    TempDir dir;
    Phase phase({0, 0, 1, 1}, {1});
    std::string fresh = dir.file("fresh.dat");
    ASSERT_EQ(dat_write(fresh.c_str(), nullptr, nullptr, nullptr, &phase.record), 0);
    // A new file is readable by its group like any file the user creates
    // (unless the user's umask says otherwise).
    std::string plain = dir.write("plain", "x");
    // A file new to dat_write gets the same permissions as one created by the test helper, under
    // the same umask.
    EXPECT_EQ(fs::status(fresh).permissions(), fs::status(plain).permissions());

    std::string existing = dir.write("existing.dat", "x");
    // An unusual set of permissions, so that any reset to the defaults on replacing would show.
    fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // What the host made of them: Windows keeps only whether a file is read-only.
    fs::perms before = fs::status(existing).permissions();
    ASSERT_EQ(dat_write(existing.c_str(), nullptr, nullptr, nullptr, &phase.record), 0);
    // The permissions read before the write must still be there after the file's content is
    // replaced.
    EXPECT_EQ(fs::status(existing).permissions(), before);
}

} // namespace
