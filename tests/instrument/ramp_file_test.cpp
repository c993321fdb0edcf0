/*
 * Tests the ramp file format and its helpers: reading a file into a header and a hook-allocated
 * sample buffer, writing it back, building the standard name from header fields, dumping a header
 * as text and swapping its byte order. Expected bytes come from images built by hand: a header of
 * RR_RAMP_HDR_SIZE (328) bytes whose first 42 words are big-endian and whose rest is
 * little-endian, followed by big-endian 16-bit samples. A counting allocator, a file-size limit
 * and a named pipe drive the failure and streaming paths. Each failure is checked to leave no
 * buffer and no live block, and on writing to keep the old file with no temporary file beside it.
 */
#include "instrument/ramp/ramp_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "platform/paths.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/run_program.h"
#include "tests/support/support.h"

namespace {

using pm_test::TempDir;
using bytes_t = std::string;

// Lets float fields be compared by their bits rather than by value, so the swap test is exact.
std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Stores v most significant byte first at offset at; the string must already reach at + 4.
void put_be32(bytes_t& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}

// Formats n bytes as upper-case hex pairs separated by spaces, such as "00 00 00 11"; b.at throws
// if the range runs past the image.
std::string hex_at(const bytes_t& b, std::size_t at, std::size_t n)
{
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", static_cast<unsigned char>(b.at(at + i)));
        out += two;
    }
    return out;
}

// A file image made byte by byte: "RAMQ", a pattern in every other header
// byte, nPoints big-endian at bytes 17-20 and the samples big-endian.
bytes_t ramp_image(std::int32_t n_points, const std::vector<std::uint16_t>& samples)
{
    // Every header byte is filled from (i * 37 + 11) & 0xFF, so reading a field at the wrong
    // offset or swapping the wrong words shows up as a mismatch.
    bytes_t b(RR_RAMP_HDR_SIZE, '\0');
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    b.replace(0, 4, "RAMQ");
    // Offset 16 is word 4, the sample count.
    put_be32(b, 16, static_cast<std::uint32_t>(n_points));
    for (std::uint16_t s : samples) {
        b += static_cast<char>(s >> 8);
        b += static_cast<char>(s & 0xFF);
    }
    return b;
}

rr_ramp_hdr_t swli_header()
{
    rr_ramp_hdr_t h{};
    h.rampType = 0;
    h.scanLen = 10.2f;
    h.rampSlope = 81;
    h.cameraRate = 25;
    h.polar = 'b';
    h.pztID = 12345;
    h.fringesPerFrame = 0.25f;
    return h;
}

// Frees a sample buffer from the allocation hooks when the test ends.
struct Samples {
    std::uint16_t* p = nullptr;
    ~Samples() { gl_FreeHook(p); }
};

TEST(RampFileWrite, PutsEachFieldAtItsOffsetInItsByteOrder)
{
    TempDir dir;
    rr_ramp_hdr_t h = swli_header();
    // The magic number is set to something else, yet bytes 0 to 3 must read "RAMQ", so the writer
    // puts in its own magic.
    h.magicNumber = 0x12345678;
    h.rampType = 17;
    h.nPoints = 3;
    h.objMag = 2.5f;
    h.rampDir = 1;
    const std::uint16_t samples[] = {0x8000, 0x1234, 0xFFFE};
    rr_ramp_hdr_t before = h;
    std::string path = dir.file("r.b12345");
    ASSERT_EQ(rr_write_ramp_file(path.c_str(), &h, samples), 0);
    EXPECT_EQ(std::memcmp(&before, &h, sizeof h), 0) << "the caller's header is left as it was";

    bytes_t b = pm_test::read_file(path);
    // The file holds 328 header bytes followed by 3 samples of 2 bytes each.
    ASSERT_EQ(b.size(), static_cast<std::size_t>(RR_RAMP_HDR_SIZE + 6));
    EXPECT_EQ(b.substr(0, 4), "RAMQ");
    // rampType 17 is 0x11, most significant byte first.
    EXPECT_EQ(hex_at(b, 4, 4), "00 00 00 11");
    EXPECT_EQ(hex_at(b, 16, 4), "00 00 00 03");
    // scanLen 10.2f has the bits 0x41233333, here in big-endian order.
    EXPECT_EQ(hex_at(b, 80, 4), "41 23 33 33");
    // polar 'b' is 0x62, written as a 32-bit word.
    EXPECT_EQ(hex_at(b, 84, 4), "00 00 00 62");
    // From byte 169 on the header stands little-endian.
    EXPECT_EQ(hex_at(b, 168, 4), "00 00 80 3E");
    // objMag 2.5f has the bits 0x40200000.
    EXPECT_EQ(hex_at(b, 172, 4), "00 00 20 40");
    EXPECT_EQ(hex_at(b, 184, 4), "01 00 00 00");
    // The samples follow the header directly, each with its high byte first.
    EXPECT_EQ(hex_at(b, 328, 6), "80 00 12 34 FF FE");
}

TEST(RampFileRead, RoundTripKeepsEveryByte)
{
    TempDir dir;
    // The sample values cover the low end, a set top bit and 65535, so a wrong sample byte order
    // shows.
    bytes_t image = ramp_image(3, {1, 0x8001, 65535});
    std::string in = dir.write("in", image);
    rr_ramp_hdr_t h;
    Samples s;
    ASSERT_EQ(rr_read_ramp_file(in.c_str(), &h, &s.p), 0);
    // The magic as read equals RR_RAMP_MAGIC.
    EXPECT_EQ(h.magicNumber, RR_RAMP_MAGIC);
    EXPECT_EQ(h.nPoints, 3);
    ASSERT_NE(s.p, nullptr);
    EXPECT_EQ(s.p[0], 1);
    EXPECT_EQ(s.p[1], 0x8001);
    EXPECT_EQ(s.p[2], 65535);
    // Bytes 45-48 (updateRate) are swapped; bytes 169-172 (fringesPerFrame) are not.
    EXPECT_EQ(static_cast<std::uint32_t>(h.updateRate),
              static_cast<std::uint32_t>(
                  static_cast<unsigned char>(image[44]) << 24 | static_cast<unsigned char>(image[45]) << 16 |
                  static_cast<unsigned char>(image[46]) << 8 | static_cast<unsigned char>(image[47])));
    EXPECT_EQ(std::memcmp(&h.fringesPerFrame, image.data() + 168, 4), 0);

    std::string out = dir.file("out");
    ASSERT_EQ(rr_write_ramp_file(out.c_str(), &h, s.p), 0);
    // Writing the header and samples just read reproduces the image byte for byte, pattern bytes
    // included, so reading and writing swap the same words.
    EXPECT_EQ(pm_test::read_file(out), image);
}

TEST(RampFileRead, ShortAndForeignFiles)
{
    TempDir dir;
    const bytes_t full = ramp_image(3, {10, 20, 30});
    pm_test::CountingAllocator alloc;
    // A file cut on each side of every boundary, then the whole file.
    for (std::size_t len : {0, 1, 3, 4, 5, 167, 168, 169, 327, 328, 329, 330, 333, 334}) {
        SCOPED_TRACE(len);
        // Below 328 bytes the header itself is cut; from 328 to 333 only the samples are.
        err_code_t expected = len < RR_RAMP_HDR_SIZE ? ERR_PREMATURE_EOF
                              : len < full.size()    ? ERR_CORRUPT_RAMP_FILE
                                                     : 0;
        std::string path = dir.write("cut", full.substr(0, len));
        rr_ramp_hdr_t h;
        Samples s;
        EXPECT_EQ(rr_read_ramp_file(path.c_str(), &h, &s.p), expected);
        // A buffer is handed back only on success.
        EXPECT_EQ(s.p != nullptr, expected == 0);
        if (len >= RR_RAMP_HDR_SIZE) {
            EXPECT_EQ(h.nPoints, 3) << "the header keeps what was read";
        }
    }

    struct Case {
        const char* what;
        bytes_t file;
        err_code_t expected;
    };
    bytes_t foreign = full;
    // Changes the last byte of the magic so the file reads as another kind.
    foreign[3] = 'P';
    const Case cases[] = {
        {"another file's magic", foreign, ERR_NOT_A_RAMP_FILE},
        {"three bytes of a magic", "RAM", ERR_PREMATURE_EOF},
        {"no samples announced", ramp_image(0, {}), 0},
        {"a negative count", ramp_image(-4, {}), 0},
        {"five announced, four held", ramp_image(5, {1, 2, 3, 4}), ERR_CORRUPT_RAMP_FILE},
        {"a count no file could hold", ramp_image(0x7FFFFFFF, {1, 2}), ERR_CORRUPT_RAMP_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.write("case", c.file);
        rr_ramp_hdr_t h;
        Samples s;
        long before = alloc.allocations();
        EXPECT_EQ(rr_read_ramp_file(path.c_str(), &h, &s.p), c.expected);
        // Zero and negative counts succeed without a buffer, and every case here leaves s.p null.
        EXPECT_EQ(s.p, nullptr);
        EXPECT_EQ(alloc.allocations(), before) << "nothing is allocated for samples that are not there";
    }
}

TEST(RampFileRead, ReleasesAHeldBufferAndReportsEachFailure)
{
    TempDir dir;
    pm_test::CountingAllocator alloc;
    std::string path = dir.write("r", ramp_image(2, {7, 8}));
    Samples s;
    // A buffer already held by the caller; the open failure below must free it and set the pointer
    // to null.
    s.p = static_cast<std::uint16_t*>(gl_MallocHook(64));
    rr_ramp_hdr_t h;
    EXPECT_EQ(rr_read_ramp_file(dir.file("missing").c_str(), &h, &s.p), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(s.p, nullptr);
    // No live block is left, so the 64-byte block was freed and not merely dropped.
    EXPECT_EQ(alloc.live_blocks(), 0);

    alloc.fail_after(0);
    EXPECT_EQ(rr_read_ramp_file(path.c_str(), &h, &s.p), ERR_NO_MEM);
    EXPECT_EQ(s.p, nullptr);
    // The header was read before the sample allocation failed, so nPoints is 2.
    EXPECT_EQ(h.nPoints, 2);
    alloc.fail_after(-1);

    // A null header pointer is refused.
    EXPECT_EQ(rr_read_ramp_file(path.c_str(), nullptr, &s.p), ERR_INVALID_PARAM);
    // Without a sample pointer only the header is read.
    EXPECT_EQ(rr_read_ramp_file(path.c_str(), &h, nullptr), 0);
    EXPECT_EQ(h.nPoints, 2);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

// A stream whose size is unknown is read as far as it goes: the count in a
// header is believed only for samples that arrive.
TEST(RampFileRead, FromAPipe)
{
    TempDir dir;
    std::string pipe = dir.file("pipe");
    // Only POSIX hosts make named pipes in the file system.
    if (pf_path_separator() != '/' || !std::filesystem::exists("/usr/bin/mkfifo") ||
        pm_test::run_program("/usr/bin/mkfifo", {pipe}).status != 0)
        GTEST_SKIP() << "this host has no named pipes";
    // Counts allocations across both cases for the check at the end.
    pm_test::CountingAllocator alloc;
    struct Case {
        const char* what;
        bytes_t file;
        err_code_t expected;
    };
    const Case cases[] = {
        {"a whole ramp", ramp_image(3, {5, 6, 7}), 0},
        {"a count no pipe delivers", ramp_image(0x7FFFFFFF, {1, 2}), ERR_CORRUPT_RAMP_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each end's open waits for the other's, and the reader sees the end
        // of the stream once the writer has closed it.
        std::thread writer([&] {
            std::FILE* f = std::fopen(pipe.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(c.file.data(), 1, c.file.size(), f);
            // Closing gives the reader the end of the stream, which ends the read of the oversized
            // count.
            std::fclose(f);
        });
        rr_ramp_hdr_t h;
        Samples s;
        EXPECT_EQ(rr_read_ramp_file(pipe.c_str(), &h, &s.p), c.expected);
        writer.join();
        EXPECT_EQ(s.p != nullptr, c.expected == 0);
        if (s.p != nullptr) {
            // Samples 5, 6 and 7 were sent, so the third is 7.
            EXPECT_EQ(s.p[2], 7);
        }
    }
    // Only one allocation is made across both cases.
    EXPECT_EQ(alloc.allocations(), 1);
}

class RampFileWriteFailure : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so dir exists before target is written into
    // it.
    TempDir dir;
    std::string target = dir.write("old.ramp", "old content");
    rr_ramp_hdr_t h = swli_header();
    // 5000 samples make a 10328-byte file, more than the 4096-byte limit set below.
    std::vector<std::uint16_t> samples = std::vector<std::uint16_t>(5000, 0x8000);

    // The header's count must match the vector's length, which is the number of samples passed to
    // the writer.
    void SetUp() override { h.nPoints = static_cast<std::int32_t>(samples.size()); }
    void expect_target_untouched()
    {
        EXPECT_EQ(pm_test::read_file(target), "old content");
        std::size_t files = 0;
        // Counts regular files, so any temporary file left beside the target fails the check.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << "no temporary file is left behind";
    }
};

TEST_F(RampFileWriteFailure, RefusesMissingArguments)
{
    EXPECT_EQ(rr_write_ramp_file(target.c_str(), nullptr, samples.data()), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_write_ramp_file(target.c_str(), &h, nullptr), ERR_INVALID_PARAM);
    expect_target_untouched();
    // A path under directories that do not exist cannot be created.
    EXPECT_EQ(rr_write_ramp_file(dir.file("no/such/dir/r").c_str(), &h, samples.data()),
              ERR_CANT_CREATE_FILE);
}

TEST_F(RampFileWriteFailure, NoMemoryOrAFullDiskKeepTheOldFile)
{
    {
        pm_test::CountingAllocator alloc;
        alloc.fail_after(0);
        EXPECT_EQ(rr_write_ramp_file(target.c_str(), &h, samples.data()), ERR_NO_MEM);
        expect_target_untouched();
    }
    pm_test::FileSizeLimit limit(4096);
    // Where no limit can be applied, only the full-disk half is skipped; the no-memory half above
    // has already run.
    if (!limit.active())
        GTEST_SKIP() << "this host cannot limit the size of written files";
    EXPECT_EQ(rr_write_ramp_file(target.c_str(), &h, samples.data()), ERR_CANT_WRITE_FILE);
    expect_target_untouched();
}

TEST(RampStdName, NamesEachRampKind)
{
    struct Case {
        const char* what;
        int type;
        float scan_len, slope, rate;
        int skip, buckets, mux;
        float obj_mag;
        char polar;
        int pzt;
        const char* expected;
    };
    // In the SWLI and BTW names, the numbers after d and s are scanLen and rampSlope with
    // fractions dropped (20.9 gives 20, 162.5 gives 162). The number after c is cameraRate divided
    // by grabSkip + 1 and rounded (60 / 2 = 30, 29.5 gives 30, 30 / 3 = 10). BTW adds m with
    // objMag cut to 5, and the extension is polar followed by pztID. The two PMI cases, type 5
    // with rampMux 1 and type 1 with rampMux 0, end in .q and .p.
    const Case cases[] = {
        {"SWLI", 0, 10.2f, 81, 25, 0, 0, 0, 0, 'b', 12345, "d10s81c25.b12345"},
        {"SWLI at every second frame", 0, 10.2f, 81, 60, 1, 0, 0, 0, 'b', 12345, "d10s81c30.b12345"},
        {"a rate that rounds up", 0, 20.9f, 162.5f, 29.5f, 0, 0, 0, 0, 'n', 3, "d20s162c30.n3"},
        {"BTW", 17, 40, 243, 25, 0, 0, 0, 5.9f, 'b', 99, "d40s243c25m5.b99"},
        {"PMI on the large-aperture PZT", 5, 0, 0, 30, 0, 5, 1, 0, 'b', 7, "p5c30.q7"},
        {"PMI on the triple PZT", 1, 0, 0, 30, 0, 5, 0, 0, 'b', 7, "p5c30.p7"},
        {"PMI type 15", 15, 0, 0, 30, 2, 13, 0, 0, 'b', 7, "p13c10.p7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rr_ramp_hdr_t h{};
        h.rampType = c.type;
        h.scanLen = c.scan_len;
        h.rampSlope = c.slope;
        h.cameraRate = c.rate;
        h.grabSkip = c.skip;
        h.nBuckets = c.buckets;
        h.rampMux = c.mux;
        h.objMag = c.obj_mag;
        h.polar = c.polar;
        h.pztID = c.pzt;
        char* name = nullptr;
        ASSERT_EQ(rr_get_std_ramp_filename(&h, &name), 0);
        EXPECT_STREQ(name, c.expected);
    }

    pm_test::PrintCapture capture;
    for (int type : {16, 18, 19, -1}) {
        SCOPED_TRACE(type);
        capture.clear();
        rr_ramp_hdr_t h{};
        h.rampType = type;
        char* name = nullptr;
        EXPECT_NE(rr_get_std_ramp_filename(&h, &name), 0);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(capture.text(), "rr_get_std_ramp_filename: unsupported ramp type " + std::to_string(type));
    }
}

std::vector<std::string> dump_lines(const rr_ramp_hdr_t& h, const std::uint16_t* samples, int one_per_line)
{
    TempDir dir;
    // The dump goes to a real file because rr_print_ramp_hdr writes to a FILE pointer.
    std::string path = dir.file("dump.txt");
    // Binary, so that the lines end as the dump ends them on every host.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    rr_print_ramp_hdr(f, &h, samples, one_per_line);
    std::fclose(f);
    std::istringstream text(pm_test::read_file(path));
    std::vector<std::string> lines;
    // Splits the text at each newline, dropping the newlines.
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

TEST(RampDump, OneLinePerFieldThenTheSamples)
{
    rr_ramp_hdr_t h = swli_header();
    h.magicNumber = RR_RAMP_MAGIC;
    // rampTriple[1] is set so that the dump's array indexing can be checked.
    h.rampTriple[1] = 0.5f;
    h.wavelenSelect = 3;
    h.rampDir = 7;
    h.nPoints = 25;
    std::vector<std::uint16_t> samples(25);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(60000 + i);

    // Without samples the dump is 45 field lines and a closing size line.
    std::vector<std::string> lines = dump_lines(h, nullptr, 0);
    ASSERT_EQ(lines.size(), 46u);
    EXPECT_EQ(lines[0], "#   1-  4  magicNumber        = 1380011345");
    // An unset sampleClkFreq prints 0.
    EXPECT_EQ(lines[9], "#  37- 40  sampleClkFreq      = 0");
    EXPECT_EQ(lines[18], "#  73- 76  rampTriple[1]      = 0.5");
    EXPECT_EQ(lines[20], "#  81- 84  scanLen            = 10.2");
    EXPECT_EQ(lines[21], "#  85- 88  polar              = b");
    EXPECT_EQ(lines[40], "# 161-164  scanCal            = 0");
    EXPECT_EQ(lines[41], "# 169-172  fringesPerFrame    = 0.25");
    EXPECT_EQ(lines[43], "# 177-180  wavelenSelect      = 3");
    // Bytes 197 to 328 are printed as one spare range with no value.
    EXPECT_EQ(lines[44], "# 197-328  spare             ");
    EXPECT_EQ(lines[45], "# sizeof rr_ramp_hdr_t = 328");

    lines = dump_lines(h, samples.data(), 0);
    // With one_per_line 0, the first line holds one sample and the rest hold ten each: 25 samples
    // take 1 + 10 + 10 + 4, four lines.
    ASSERT_EQ(lines.size(), 46u + 4);
    EXPECT_EQ(lines[46], "60000  ");
    EXPECT_EQ(lines[47], "60001  60002  60003  60004  60005  60006  60007  60008  60009  60010  ");
    EXPECT_EQ(lines[48].substr(0, 7), "60011  ");
    EXPECT_EQ(lines[49], "60021  60022  60023  60024  ");

    lines = dump_lines(h, samples.data(), 1);
    // With one_per_line 1, each of the 25 samples gets a line of its own.
    ASSERT_EQ(lines.size(), 46u + 25);
    EXPECT_EQ(lines[46], "60000");
    EXPECT_EQ(lines[70], "60024");
}

TEST(RampHeaderSwap, ReversesTheFirst42WordsOnly)
{
    rr_ramp_hdr_t h{};
    // Each byte of this word differs, so a reversal is visible.
    std::int32_t word = 0x01020304;
    std::memcpy(h.reserved42, &word, 4);
    h.fringesPerFrame = 0.25f;
    rr_swap_ramp_hdr(&h);
    std::memcpy(&word, h.reserved42, 4);
    EXPECT_EQ(word, 0x04030201);
    EXPECT_EQ(float_bits(h.fringesPerFrame), float_bits(0.25f));
    // Swapping again restores the word, so the swap undoes itself.
    rr_swap_ramp_hdr(&h);
    std::memcpy(&word, h.reserved42, 4);
    EXPECT_EQ(word, 0x01020304);
}

} // namespace
