#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/file_writer.h"
#include "base/hooks.h"
#include "data/data_file.h"
#include "data/data_file_format.h"
#include "data/parallel.h"
#include "platform/files.h"

namespace {

// A piece is large enough that the host's cost per write is small beside
// the copy, and the buffer of two small enough that it adds little to the
// memory a run needs at its peak (it is taken while the whole data set is
// held).
constexpr std::size_t piece_bytes = std::size_t{256} << 10;

bool holds_data(const mat_inten_t* inten) { return inten != nullptr && inten->matrix != nullptr; }
bool holds_data(const mat_i4_t* phase) { return phase != nullptr && phase->matrix != nullptr; }

bool fits_count_field(std::int64_t n_bytes)
{
    return n_bytes >= 0 && n_bytes <= std::numeric_limits<std::int32_t>::max();
}

int choose_format(const dat_attrs_t* attrs, const std::uint8_t* image)
{
    if (attrs == nullptr)
        return 1;
    for (int i = DAT_FORMAT3_FIRST_BYTE; i < DAT_HDR_SIZE_LONG; ++i)
        if (image[i] != 0)
            return 3;
    return attrs->PhaseRes > 1 ? 2 : 1;
}

template <typename T> void host_to_be(const T* values, T* to, std::size_t n)
{
    dat_be_convert_copy<sizeof(T)>(reinterpret_cast<const unsigned char*>(values),
                                   reinterpret_cast<unsigned char*>(to), n);
}

// The conversion buffer of a data set's blocks: taken for the first block and
// kept for the next where it is large enough, so that its pages are supplied
// once.
class write_buffer_t {
  public:
    write_buffer_t() = default;
    write_buffer_t(const write_buffer_t&) = delete;
    write_buffer_t& operator=(const write_buffer_t&) = delete;
    ~write_buffer_t() { release(); }
    // At least `bytes` bytes, or null when they cannot be had.
    void* take(std::size_t bytes)
    {
        if (bytes > bytes_) {
            release();
            block_ = gl_MallocHook(bytes);
            bytes_ = block_ != nullptr ? bytes : 0;
        }
        return block_;
    }

  private:
    void release()
    {
        if (block_ != nullptr)
            gl_FreeHook(block_);
        block_ = nullptr;
        bytes_ = 0;
    }
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
};

// Writes n values big-endian, so that neither the caller's data is touched
// nor a copy of the whole block is needed: piece by piece through a buffer
// of two pieces. To a regular file two threads convert a piece each into
// their half and write it straight to its place in the file with one write,
// so that one converts while the other writes; a pipe or a device takes the
// pieces one after another through the stream.
template <typename T>
err_code_t write_be(const T* values, std::size_t n, std::FILE* stream, write_buffer_t& taken)
{
    if (n == 0)
        return 0;
    constexpr std::size_t piece_values = piece_bytes / sizeof(T);
    const std::size_t chunk = std::min(n, piece_values);
    const std::size_t halves = n > piece_values ? 2 : 1;
    auto* buffer = static_cast<T*>(taken.take(halves * chunk * sizeof(T)));
    if (buffer == nullptr)
        return ERR_NO_MEM;
    err_code_t result = std::fflush(stream) == 0 ? 0 : ERR_CANT_WRITE_FILE;
    const std::int64_t at = pf_stream_can_write_at(stream) ? pf_stream_file_position(stream) : -1;
    const std::size_t pieces = (n + piece_values - 1) / piece_values;
    if (result == 0 && at >= 0) {
        std::atomic<bool> failed{false};
        const int threads =
            std::min(par_threads_for(static_cast<std::int64_t>(pieces), 1), static_cast<int>(halves));
        par_for(static_cast<int>(pieces), threads, [&](int item, int slot) {
            const std::size_t first = static_cast<std::size_t>(item) * piece_values;
            const std::size_t count = std::min(piece_values, n - first);
            T* half = buffer + static_cast<std::size_t>(slot) * chunk;
            if (failed.load(std::memory_order_relaxed))
                return;
            host_to_be(values + first, half, count);
            if (!pf_stream_write_at(stream, half, count * sizeof(T),
                                    at + static_cast<std::int64_t>(first * sizeof(T))))
                failed.store(true, std::memory_order_relaxed);
        });
        // A failed write leaves the stream at the block's start on every host.
        const bool whole = !failed.load();
        if (!pf_stream_seek(stream, whole ? at + static_cast<std::int64_t>(n * sizeof(T)) : at) || !whole)
            result = ERR_CANT_WRITE_FILE;
    } else {
        for (std::size_t done = 0; done < n && result == 0; done += chunk) {
            const std::size_t piece = std::min(n - done, chunk);
            host_to_be(values + done, buffer, piece);
            if (std::fwrite(buffer, sizeof(T), piece, stream) != piece)
                result = ERR_CANT_WRITE_FILE;
        }
    }
    return result;
}

} // namespace

err_code_t dat_write_i2_be(const std::int16_t* values, std::size_t n, std::FILE* stream)
{
    write_buffer_t buffer;
    return write_be(values, n, stream, buffer);
}

namespace {

// A stream of the caller's holds data sets one after another, so a new one
// goes to its end; a stream of dat_write's own is new and may be a pipe,
// which cannot seek.
err_code_t write_data_set(std::FILE* stream, bool to_end, const dat_ident_t* ident, const dat_attrs_t* attrs,
                          const mat_inten_t* inten, const mat_i4_t* phase)
{
    bool has_inten = holds_data(inten);
    bool has_phase = holds_data(phase);
    if (!has_inten && !has_phase)
        return ERR_INVALID_PARAM;
    std::int64_t inten_count =
        has_inten ? std::int64_t{inten->n_buckets} * inten->window.width * inten->window.height : 0;
    std::int64_t phase_count = has_phase ? std::int64_t{phase->window.width} * phase->window.height : 0;
    // A data set whose byte counts do not fit the header's 32-bit fields would
    // make a file that no reader can take back.
    if (!fits_count_field(2 * inten_count) || !fits_count_field(4 * phase_count))
        return ERR_INVALID_PARAM;
    if (to_end && std::fseek(stream, 0, SEEK_END) != 0)
        return ERR_CANT_WRITE_FILE;

    dat_hdr_t hdr{};
    if (ident != nullptr)
        hdr.ident = *ident;
    if (has_inten) {
        const wn_window_t& w = inten->window;
        hdr.inten = {w.x,
                     w.y,
                     w.width,
                     w.height,
                     inten->n_buckets,
                     inten->range,
                     static_cast<std::int32_t>(2 * inten_count)};
    }
    if (has_phase) {
        const wn_window_t& w = phase->window;
        hdr.phase = {w.x, w.y, w.width, w.height, static_cast<std::int32_t>(4 * phase_count)};
    }
    if (attrs != nullptr)
        std::memcpy(&hdr.attrs, attrs, sizeof hdr.attrs);

    std::uint8_t image[DAT_HDR_SIZE_LONG] = {};
    dat_hdr_encode(&hdr, DAT_HDR_SIZE_LONG, image);
    int format = choose_format(attrs, image);
    int len = format == 3 ? DAT_HDR_SIZE_LONG : DAT_HDR_SIZE_SHORT;
    hdr.magic = format == 3 ? DAT_MAGIC_3 : format == 2 ? DAT_MAGIC_2 : DAT_MAGIC_1;
    hdr.header_format = static_cast<std::int16_t>(format);
    hdr.header_size = len;
    // Only magic, header_format and header_size lie within the first 10 bytes.
    dat_hdr_encode(&hdr, 10, image);
    if (std::fwrite(image, 1, static_cast<std::size_t>(len), stream) != static_cast<std::size_t>(len))
        return ERR_CANT_WRITE_FILE;

    write_buffer_t buffer;
    if (has_inten && inten_count > 0)
        if (err_code_t e = write_be(inten->matrix, static_cast<std::size_t>(inten_count), stream, buffer);
            e != 0)
            return e;
    if (has_phase && phase_count > 0)
        if (err_code_t e = write_be(phase->matrix, static_cast<std::size_t>(phase_count), stream, buffer);
            e != 0)
            return e;
    return 0;
}

} // namespace

err_code_t dat_write_fp(std::FILE* stream, const dat_ident_t* ident, const dat_attrs_t* attrs,
                        const mat_inten_t* inten, const mat_i4_t* phase)
{
    return write_data_set(stream, true, ident, attrs, inten, phase);
}

err_code_t dat_write(const pf_name_t& given, const dat_ident_t* ident, const dat_attrs_t* attrs,
                     const mat_inten_t* inten, const mat_i4_t* phase)
{
    // A wide name is read once, within its bytes; from here on the host's
    // form of it is used as it is.
    const std::string host = pf_host_file_name(given);
    if (host.empty())
        return ERR_CANT_CREATE_FILE;
    const pf_name_t name = pf_narrow_name(host);
    if (!holds_data(inten) && !holds_data(phase))
        return ERR_INVALID_PARAM;
    fw_result_t written = fw_write_file(name, "~dat", [&](std::FILE* stream) {
        return write_data_set(stream, false, ident, attrs, inten, phase);
    });
    return fw_result_code(written, ERR_CANT_CREATE_FILE);
}

err_code_t dat_write_file(const pf_name_t& name, const dat_ident_t* ident, const dat_attrs_t* attrs,
                          const mat_inten_t* inten, const mat_i4_t* phase)
{
    return dat_write(name, ident, attrs, inten, phase);
}
