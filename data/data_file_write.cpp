#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/file_writer.h"
#include "base/hooks.h"
#include "data/data_file.h"
#include "data/data_file_format.h"

namespace {

constexpr std::size_t buffer_bytes = 65536;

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

// Writes n values big-endian through one 65536-byte buffer, so that neither
// the caller's data is touched nor a copy of the whole block is needed.
template <typename T> err_code_t write_be(const T* values, std::size_t n, std::FILE* stream)
{
    constexpr std::size_t chunk = buffer_bytes / sizeof(T);
    auto* buffer = static_cast<T*>(gl_MallocHook(buffer_bytes));
    if (buffer == nullptr)
        return ERR_NO_MEM;
    for (std::size_t done = 0; done < n;) {
        std::size_t piece = n - done < chunk ? n - done : chunk;
        std::memcpy(buffer, values + done, piece * sizeof(T));
        if constexpr (sizeof(T) == 2)
            dat_be_convert16(buffer, piece);
        else
            dat_be_convert32(buffer, piece);
        if (std::fwrite(buffer, sizeof(T), piece, stream) != piece) {
            gl_FreeHook(buffer);
            return ERR_CANT_WRITE_FILE;
        }
        done += piece;
    }
    gl_FreeHook(buffer);
    return 0;
}

} // namespace

err_code_t dat_write_i2_be(const std::int16_t* values, std::size_t n, std::FILE* stream)
{
    return write_be(values, n, stream);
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

    if (has_inten && inten_count > 0)
        if (err_code_t e = dat_write_i2_be(inten->matrix, static_cast<std::size_t>(inten_count), stream);
            e != 0)
            return e;
    if (has_phase && phase_count > 0)
        if (err_code_t e = write_be(phase->matrix, static_cast<std::size_t>(phase_count), stream); e != 0)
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
