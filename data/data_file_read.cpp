#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/file_stream.h"
#include "data/data_file.h"
#include "data/data_file_format.h"
#include "data/parallel.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

std::uint32_t be32_at(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool dims_fit(std::int16_t width, std::int16_t height) { return width >= 0 && height >= 0; }

// Refuses data that the file cannot hold before memory is taken for it; a
// stream whose size is unknown (a pipe) is read and found short instead.
bool stream_holds(std::FILE* stream, std::int64_t n_bytes)
{
    std::int64_t remaining = pf_stream_remaining(stream);
    return remaining < 0 || n_bytes <= remaining;
}

bool skip(std::FILE* stream, std::int64_t n_bytes)
{
    if (std::fseek(stream, static_cast<long>(n_bytes), SEEK_CUR) == 0)
        return true;
    char sink[65536];
    while (n_bytes > 0) {
        std::size_t piece = n_bytes < static_cast<std::int64_t>(sizeof sink)
                                ? static_cast<std::size_t>(n_bytes)
                                : sizeof sink;
        if (std::fread(sink, 1, piece, stream) != piece)
            return false;
        n_bytes -= static_cast<std::int64_t>(piece);
    }
    return true;
}

template <typename T> void be_to_host(T* values, std::size_t n)
{
    if constexpr (sizeof(T) == 2)
        dat_be_convert16(values, n);
    else
        dat_be_convert32(values, n);
}

// A regular file is read by several threads at once, each reading its pieces
// straight to their place in the block and converting them while they are
// still in the cache, so that the block's page faults, the copies out of the
// host's file cache and the conversions are shared out. A piece spans a
// large page, which its thread alone then takes. The stream is left after
// the data, as a sequential read leaves it.
template <typename T> err_code_t read_be_at(std::FILE* stream, std::int64_t at, T* block, std::size_t n)
{
    constexpr std::size_t piece_values = PF_HUGE_PAGE_BYTES / sizeof(T);
    const std::size_t pieces = (n + piece_values - 1) / piece_values;
    std::atomic<bool> short_read{false};
    par_for(static_cast<int>(pieces), par_threads_for(static_cast<std::int64_t>(pieces), 1),
            [&](int item, int) {
                const std::size_t first = static_cast<std::size_t>(item) * piece_values;
                const std::size_t count = std::min(piece_values, n - first);
                const auto bytes = static_cast<std::int64_t>(count * sizeof(T));
                if (pf_stream_read_at(stream, block + first, count * sizeof(T),
                                      at + static_cast<std::int64_t>(first * sizeof(T))) != bytes) {
                    short_read.store(true, std::memory_order_relaxed);
                    return;
                }
                be_to_host(block + first, count);
            });
    // A failed read leaves the stream at the data's start on every host.
    const bool whole = !short_read.load();
    if (!pf_stream_seek(stream, whole ? at + static_cast<std::int64_t>(n * sizeof(T)) : at) || !whole)
        return ERR_CORRUPT_DATA_FILE;
    return 0;
}

// Reads n values into block and turns them to host order. A stream that
// cannot seek (a pipe) is read piece by piece, so that each piece is
// converted while it is still in the cache.
template <typename T> err_code_t read_be(std::FILE* stream, T* block, std::size_t n)
{
    if (const std::int64_t at = pf_stream_file_position(stream); at >= 0)
        return read_be_at(stream, at, block, n);
    if (n * sizeof(T) >= PF_HUGE_PAGE_BYTES)
        par_touch_pages(block, n * sizeof(T));
    constexpr std::size_t piece_values = 65536 / sizeof(T);
    for (std::size_t done = 0; done < n;) {
        std::size_t piece = n - done < piece_values ? n - done : piece_values;
        if (std::fread(block + done, sizeof(T), piece, stream) != piece)
            return ERR_CORRUPT_DATA_FILE;
        be_to_host(block + done, piece);
        done += piece;
    }
    return 0;
}

err_code_t read_inten(std::FILE* stream, const dat_inten_desc_t& d, mat_inten_t* inten)
{
    if (inten == nullptr)
        return skip(stream, d.n_bytes) ? 0 : ERR_CORRUPT_DATA_FILE;
    if (d.n_buckets < 0)
        return ERR_CORRUPT_DATA_FILE;
    std::int64_t count = std::int64_t{d.n_buckets} * d.width * d.height;
    if (d.n_bytes != 2 * count || !stream_holds(stream, d.n_bytes))
        return ERR_CORRUPT_DATA_FILE;
    if (err_code_t e = mat_inten_alloc(inten); e != 0)
        return e;
    return read_be(stream, inten->matrix, static_cast<std::size_t>(count));
}

err_code_t read_phase(std::FILE* stream, const dat_phase_desc_t& d, mat_i4_t* phase)
{
    if (phase == nullptr)
        return skip(stream, d.n_bytes) ? 0 : ERR_CORRUPT_DATA_FILE;
    std::int64_t count = std::int64_t{d.width} * d.height;
    if (count > 0 && !stream_holds(stream, 4 * count))
        return ERR_CORRUPT_DATA_FILE;
    if (err_code_t e = mat_i4_alloc(phase); e != 0)
        return e;
    return read_be(stream, phase->matrix, static_cast<std::size_t>(count));
}

err_code_t read_data_set(std::FILE* stream, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                         mat_i4_t* phase)
{
    std::uint8_t image[DAT_HDR_SIZE_LONG];
    if (std::fread(image, 1, 4, stream) != 4)
        return ERR_PREMATURE_EOF;
    std::uint32_t magic = be32_at(image);
    if (magic != DAT_MAGIC_1 && magic != DAT_MAGIC_2 && magic != DAT_MAGIC_3)
        return ERR_NOT_A_DATA_FILE;
    // The magic alone says the header's length; the rest follows the four
    // bytes already read, so a stream that cannot seek back reads as well.
    int len = magic == DAT_MAGIC_3 ? DAT_HDR_SIZE_LONG : DAT_HDR_SIZE_SHORT;
    auto rest = static_cast<std::size_t>(len - 4);
    if (std::fread(image + 4, 1, rest, stream) != rest)
        return ERR_PREMATURE_EOF;
    dat_hdr_t hdr;
    dat_hdr_decode(image, len, &hdr);

    if (ident != nullptr)
        *ident = hdr.ident;
    if (inten != nullptr) {
        mat_inten_free(inten);
        mat_inten_init(inten);
        if (hdr.inten.n_bytes > 0) {
            if (!dims_fit(hdr.inten.width, hdr.inten.height))
                return ERR_DATASET_DIM_TOO_LARGE;
            inten->window = {hdr.inten.x, hdr.inten.y, hdr.inten.width, hdr.inten.height};
            inten->n_buckets = hdr.inten.n_buckets;
            inten->range = hdr.inten.range;
        }
    }
    if (phase != nullptr) {
        mat_i4_free(phase);
        mat_i4_init(phase);
        if (hdr.phase.n_bytes > 0) {
            if (!dims_fit(hdr.phase.width, hdr.phase.height))
                return ERR_DATASET_DIM_TOO_LARGE;
            phase->window = {hdr.phase.x, hdr.phase.y, hdr.phase.width, hdr.phase.height};
        }
    }
    if (attrs != nullptr) {
        std::memcpy(attrs, &hdr.attrs, sizeof *attrs);
        if (len == DAT_HDR_SIZE_LONG) {
            // Offsets 898 and 899 of a long header.
            attrs->b870[28] = 3;
            attrs->b870[29] = 0;
        }
    }
    if (hdr.inten.n_bytes > 0)
        if (err_code_t e = read_inten(stream, hdr.inten, inten); e != 0)
            return e;
    if (hdr.phase.n_bytes > 0)
        if (err_code_t e = read_phase(stream, hdr.phase, phase); e != 0)
            return e;
    return 0;
}

} // namespace

err_code_t dat_read_fp(std::FILE* stream, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                       mat_i4_t* phase)
{
    err_code_t e = read_data_set(stream, ident, attrs, inten, phase);
    if (e != 0) {
        // The caller never receives a half-read matrix.
        if (inten != nullptr)
            mat_inten_free(inten);
        if (phase != nullptr)
            mat_i4_free(phase);
    }
    return e;
}

err_code_t dat_read(const pf_name_t& name, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                    mat_i4_t* phase)
{
    u_file_stream stream(pf_fopen(name, "rb"));
    if (stream.get() == nullptr)
        return ERR_CANT_OPEN_FILE;
    return dat_read_fp(stream.get(), ident, attrs, inten, phase);
}

err_code_t dat_read_file(const pf_name_t& name, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                         mat_i4_t* phase)
{
    return dat_read(name, ident, attrs, inten, phase);
}
