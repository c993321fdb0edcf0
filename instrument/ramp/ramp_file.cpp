/*
 * Reads and writes ramp data files: a header of RR_RAMP_HDR_SIZE bytes stored as big-endian 4-byte
 * words and led by a magic number, then nPoints big-endian 16-bit samples. The reader checks the
 * magic, reads the header into the caller's record, swaps it to host order and loads the samples
 * into a buffer from the allocation hooks. The writer swaps a copy of the header and hands both
 * parts to rr_store_file, and rr_swap_ramp_hdr serves both directions. A text dump of the header
 * and the building of a ramp's standard file name, kept in one static buffer, complete the set.
 */
#include "instrument/ramp/ramp_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/hooks.h"
#include "data/data_file.h"
#include "data/data_file_format.h"
#include "instrument/ramp/ramp_math.h"
#include "instrument/ramp/ramp_store.h"
#include "instrument/ramp/ramp_stream.h"
#include "platform/files.h"

namespace {

using file_ptr = std::unique_ptr<std::FILE, rr_file_closer>;

// Frees a hook buffer and nulls the caller's pointer, so it may be called twice or with no buffer.
void release_samples(std::uint16_t** samples)
{
    if (samples != nullptr && *samples != nullptr) {
        gl_FreeHook(*samples);
        *samples = nullptr;
    }
}

// Turns n big-endian 16-bit samples into host order in place.
void to_host_order(std::uint16_t* samples, std::size_t n)
{
    dat_be_convert<2>(reinterpret_cast<unsigned char*>(samples), n);
}

// Reads count samples into a new buffer from the allocation hooks. A file
// that holds fewer is found out from its size before anything is allocated;
// a stream of unknown size (a pipe) is read in pieces first, so that a count
// from a corrupt header takes no more memory than the stream delivers.
err_code_t read_samples(std::FILE* stream, std::int64_t count, std::uint16_t** samples)
{
    std::int64_t bytes = 2 * count;
    // A negative result means the stream's size is unknown, as for a pipe.
    std::int64_t remaining = pf_stream_remaining(stream);
    std::vector<unsigned char> staged;
    if (remaining < 0) {
        unsigned char piece[65536];
        while (static_cast<std::int64_t>(staged.size()) < bytes) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(sizeof piece, bytes - static_cast<std::int64_t>(staged.size())));
            std::size_t got = std::fread(piece, 1, want, stream);
            staged.insert(staged.end(), piece, piece + got);
            // A short piece means the stream ended before count samples arrived.
            if (got != want)
                return ERR_CORRUPT_RAMP_FILE;
        }
    } else if (remaining < bytes) {
        return ERR_CORRUPT_RAMP_FILE;
    }
    // Allocated only once the bytes are known to exist, whether staged or still in the file.
    auto* block = static_cast<std::uint16_t*>(gl_MallocHook(static_cast<std::size_t>(bytes)));
    if (block == nullptr)
        return ERR_NO_MEM;
    if (remaining < 0) {
        std::memcpy(block, staged.data(), staged.size());
    } else if (std::fread(block, 2, static_cast<std::size_t>(count), stream) !=
               static_cast<std::size_t>(count)) {
        // A short read frees the block, so *samples is set only on success.
        gl_FreeHook(block);
        return ERR_CORRUPT_RAMP_FILE;
    }
    // The swap happens in the new block, and only a fully read block reaches *samples.
    to_host_order(block, static_cast<std::size_t>(count));
    *samples = block;
    return 0;
}

err_code_t read_ramp(std::FILE* stream, rr_ramp_hdr_t* hdr, std::uint16_t** samples)
{
    // The header is read straight into hdr's bytes in file order and swapped afterwards.
    auto* image = reinterpret_cast<unsigned char*>(hdr);
    if (std::fread(image, 1, 4, stream) != 4)
        return ERR_PREMATURE_EOF;
    // Built from the bytes in big-endian order, so the check does not depend on the host's byte
    // order.
    std::uint32_t magic = std::uint32_t{image[0]} << 24 | std::uint32_t{image[1]} << 16 |
                          std::uint32_t{image[2]} << 8 | image[3];
    if (magic != static_cast<std::uint32_t>(RR_RAMP_MAGIC))
        return ERR_NOT_A_RAMP_FILE;
    if (std::fread(image + 4, 1, RR_RAMP_HDR_SIZE - 4, stream) != RR_RAMP_HDR_SIZE - 4)
        return ERR_PREMATURE_EOF;
    // Swaps every header word, the magic included, into host order.
    rr_swap_ramp_hdr(hdr);
    // A header with nPoints of 0 or less, or a caller passing no samples pointer, reads the header
    // only and succeeds.
    if (hdr->nPoints > 0 && samples != nullptr)
        return read_samples(stream, hdr->nPoints, samples);
    return 0;
}

// How rr_print_ramp_hdr shows a field's four bytes.
enum field_kind { int_field, float_field, char_field };

struct field_t {
    const char* name;
    std::size_t offset;
    field_kind kind;
};

// Stringises the member name and takes its offset from it, so each table entry's name and offset
// come from one member.
#define RR_FIELD(name, kind)                                                                                 \
    {                                                                                                        \
#name, offsetof(rr_ramp_hdr_t, name), kind                                                           \
    }

// The dumped fields in file order; the unnamed ranges and rampDir are left out.
constexpr field_t dumped_fields[] = {
    RR_FIELD(magicNumber, int_field),
    RR_FIELD(rampType, int_field),
    RR_FIELD(pztID, int_field),
    RR_FIELD(rampID, int_field),
    RR_FIELD(nPoints, int_field),
    RR_FIELD(rampUp, int_field),
    RR_FIELD(rampStart, int_field),
    RR_FIELD(rampLinear, int_field),
    RR_FIELD(rampEnd, int_field),
    RR_FIELD(sampleClkFreq, float_field),
    RR_FIELD(cameraRate, float_field),
    RR_FIELD(updateRate, int_field),
    RR_FIELD(grabSkip, int_field),
    RR_FIELD(rampSlope, float_field),
    RR_FIELD(trigStartAddr, int_field),
    RR_FIELD(trigEndAddr, int_field),
    RR_FIELD(rampGainDflt, int_field),
    {"rampTriple[0]", offsetof(rr_ramp_hdr_t, rampTriple), float_field},
    {"rampTriple[1]", offsetof(rr_ramp_hdr_t, rampTriple) + 4, float_field},
    {"rampTriple[2]", offsetof(rr_ramp_hdr_t, rampTriple) + 8, float_field},
    RR_FIELD(scanLen, float_field),
    RR_FIELD(polar, char_field),
    RR_FIELD(offset, int_field),
    RR_FIELD(nBuckets, int_field),
    RR_FIELD(rampLin, float_field),
    RR_FIELD(rampTrim, float_field),
    RR_FIELD(cameraPClock, float_field),
    RR_FIELD(cameraHPeriod, int_field),
    RR_FIELD(cameraVPeriod, int_field),
    RR_FIELD(cameraInterlace, int_field),
    RR_FIELD(rampMux, int_field),
    RR_FIELD(instrBdType, int_field),
    RR_FIELD(compGain, int_field),
    RR_FIELD(compFilter, int_field),
    RR_FIELD(leakage, int_field),
    RR_FIELD(adcMin, int_field),
    RR_FIELD(adcMax, int_field),
    RR_FIELD(adcFirst, int_field),
    RR_FIELD(adcMid, int_field),
    RR_FIELD(adcLast, int_field),
    RR_FIELD(scanCal, float_field),
    RR_FIELD(fringesPerFrame, float_field),
    RR_FIELD(objMag, float_field),
    RR_FIELD(wavelenSelect, int_field),
};

#undef RR_FIELD

// The standard names' texts are bounded by their formats: a few letters and
// at most five numbers of 11 characters.
char std_name_buffer[96];

} // namespace

void rr_swap_ramp_hdr(rr_ramp_hdr_t* hdr)
{
    // Reverses the byte order of the header's RR_RAMP_HDR_BIG_ENDIAN_WORDS 4-byte words; the same
    // call takes file order to host order and back, and a null header is ignored.
    if (hdr != nullptr)
        dat_be_convert<4>(reinterpret_cast<unsigned char*>(hdr), RR_RAMP_HDR_BIG_ENDIAN_WORDS);
}

err_code_t rr_read_ramp_file(const char* path, rr_ramp_hdr_t* hdr, std::uint16_t** samples)
{
    // hdr is cleared and any buffer in *samples released before the open, so a failed open leaves
    // an empty header and no samples.
    if (hdr == nullptr)
        return ERR_INVALID_PARAM;
    *hdr = {};
    release_samples(samples);
    file_ptr stream(path != nullptr ? pf_fopen(path, "rb") : nullptr);
    if (stream == nullptr)
        return ERR_CANT_OPEN_FILE;
    // After a later failure hdr may hold part of the header as read, while the samples are always
    // released.
    err_code_t e = read_ramp(stream.get(), hdr, samples);
    if (e != 0)
        release_samples(samples);
    return e;
}

err_code_t rr_write_ramp_file(const char* path, const rr_ramp_hdr_t* hdr, const std::uint16_t* samples)
{
    if (hdr == nullptr || samples == nullptr)
        return ERR_INVALID_PARAM;
    // The caller's header is left untouched: the magic is set and the words swapped on a copy.
    rr_ramp_hdr_t image = *hdr;
    image.magicNumber = RR_RAMP_MAGIC;
    rr_swap_ramp_hdr(&image);
    // A header with a negative count is written as it is, with no samples,
    // which is how the reader takes it back.
    std::size_t count = hdr->nPoints > 0 ? static_cast<std::size_t>(hdr->nPoints) : 0;
    // The lambda writes the swapped header and then the samples, and each failure comes back as
    // its error code.
    return rr_store_file(path, ERR_CANT_CREATE_FILE, [&](std::FILE* stream) -> err_code_t {
        if (std::fwrite(&image, 1, sizeof image, stream) != sizeof image)
            return ERR_CANT_WRITE_FILE;
        // Same representation: the samples go out through the data file's
        // big-endian 16-bit writer.
        return dat_write_i2_be(reinterpret_cast<const std::int16_t*>(samples), count, stream);
    });
}

void rr_print_ramp_hdr(std::FILE* stream, const rr_ramp_hdr_t* hdr, const std::uint16_t* samples,
                       int one_per_line)
{
    if (stream == nullptr || hdr == nullptr)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(hdr);
    for (const field_t& f : dumped_fields) {
        // The field's 1-based byte range; a field at offset 4 prints as "  5-  8".
        int first = static_cast<int>(f.offset) + 1;
        int last = first + 3;
        std::int32_t i;
        float v;
        // Both readings of the same four bytes are taken; kind picks which one is printed, and a
        // char field shows the word's low byte.
        std::memcpy(&i, bytes + f.offset, 4);
        std::memcpy(&v, bytes + f.offset, 4);
        if (f.kind == int_field)
            std::fprintf(stream, "# %3d-%3d  %-18s = %d\n", first, last, f.name, i);
        else if (f.kind == float_field)
            std::fprintf(stream, "# %3d-%3d  %-18s = %g\n", first, last, f.name, v);
        else
            std::fprintf(stream, "# %3d-%3d  %-18s = %c\n", first, last, f.name, static_cast<char>(i & 0xFF));
    }
    // The spare range runs from its offset to the end of the header.
    std::fprintf(stream, "# %3d-%3d  %-18s\n", static_cast<int>(offsetof(rr_ramp_hdr_t, spare)) + 1,
                 RR_RAMP_HDR_SIZE, "spare");
    std::fprintf(stream, "# sizeof rr_ramp_hdr_t = %d\n", static_cast<int>(sizeof(rr_ramp_hdr_t)));
    if (samples == nullptr)
        return;
    for (std::int32_t k = 0; k < hdr->nPoints; ++k) {
        if (one_per_line) {
            std::fprintf(stream, "%u\n", static_cast<unsigned>(samples[k]));
            continue;
        }
        std::fprintf(stream, "%u  ", static_cast<unsigned>(samples[k]));
        // A break follows indexes 0, 10, 20 and so on, so the first row holds one sample and each
        // later row ten.
        if (k % 10 == 0)
            std::fputc('\n', stream);
    }
    if (!one_per_line)
        std::fputc('\n', stream);
}

err_code_t rr_get_std_ramp_filename(const rr_ramp_hdr_t* hdr, char** name)
{
    // Cleared first, so every failure leaves *name null.
    if (name != nullptr)
        *name = nullptr;
    if (hdr == nullptr || name == nullptr)
        return ERR_INVALID_PARAM;
    // Frames acquired per second: 25 Hz with grabSkip 0 gives 25, written rounded as "25".
    float frame_rate = hdr->cameraRate / static_cast<float>(std::int64_t{hdr->grabSkip} + 1);
    char rate[16];
    std::snprintf(rate, sizeof rate, "%d", rr_trunc_int(frame_rate + 0.5));
    int polar = static_cast<unsigned char>(hdr->polar & 0xFF);
    int type = hdr->rampType;
    // For SWLI, scanLen 10.2, rampSlope 81, rate 25, polar 'b' and pztID 12345 give
    // "d10s81c25.b12345"; BTW adds "m" and the truncated objMag before the dot, and types 1 to 15
    // use the bucket count with 'q' or 'p' by rampMux.
    if (type == 0)
        std::snprintf(std_name_buffer, sizeof std_name_buffer, "d%ds%dc%s.%c%d", rr_trunc_int(hdr->scanLen),
                      rr_trunc_int(hdr->rampSlope), rate, polar, hdr->pztID);
    else if (type == 17)
        std::snprintf(std_name_buffer, sizeof std_name_buffer, "d%ds%dc%sm%d.%c%d",
                      rr_trunc_int(hdr->scanLen), rr_trunc_int(hdr->rampSlope), rate,
                      rr_trunc_int(hdr->objMag), polar, hdr->pztID);
    else if (type >= 1 && type <= 15)
        std::snprintf(std_name_buffer, sizeof std_name_buffer, "p%dc%s.%c%d", hdr->nBuckets, rate,
                      hdr->rampMux == 1 ? 'q' : 'p', hdr->pztID);
    else {
        gl_PrintHook("rr_get_std_ramp_filename: unsupported ramp type %d", type);
        return ERR_INVALID_PARAM;
    }
    *name = std_name_buffer;
    // *name points at the shared static buffer, which the next call overwrites, so a caller that
    // keeps the name copies it.
    return 0;
}
