/*
 * Reads the rest of a wave monitor reply once its first byte has arrived, pulling further bytes
 * from a caller-supplied source into a growable byte buffer. wm_parse_reply picks the layout by
 * reply kind: a lone acknowledgement byte, a fixed-length read, a fixed-length read closed by an
 * acknowledgement, or a read whose length follows a four-byte count sent by the device. fill reads
 * one span and names the first byte that did not arrive, and acknowledgement checks a closing ACK
 * or NAK byte. Each length taken from the caller or the device is bounded by WM_MAX_REPLY_BYTES
 * before the buffer is resized to it.
 */
#include "instrument/light/wm_reply.h"

#include <cstdio>
#include <cstring>

#include "data/matrix.h"
#include "instrument/light/wave_monitor.h"

namespace {

// Formats a message with up to two numbers into 128 bytes, truncating anything longer; a format
// with one %ld ignores the second argument.
std::string reply_text_of(const char* format, long a, long b = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The acknowledgement that ends a reply of the named kind.
err_code_t acknowledgement(std::uint8_t byte, const char* kind, std::string* why)
{
    // ACK succeeds with the explanation untouched; NAK and any other byte both set it but differ
    // in code, so a caller can tell a refusal (ERR_WM_NAK) from a garbled line (ERR_WM_READ).
    if (byte == WM_ACK)
        return 0;
    if (byte == WM_NAK) {
        *why = std::string(kind) + ": received NAK";
        return ERR_WM_NAK;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s: received 0x%02X, expected ACK (0x%02X) or NAK (0x%02X)", kind, byte,
                  WM_ACK, WM_NAK);
    *why = text;
    return ERR_WM_READ;
}

// Fills bytes [from, to) of the buffer; a byte that does not arrive is named
// by its 1-based number among `of`.
err_code_t fill(const wm_byte_source_t& next, arr_u1_t* buffer, long from, long to, long of,
                const char* message, std::string* why)
{
    // An empty span makes no call on the source. With from 1, to 8 and only 3 bytes arriving, the
    // message names byte 1 + 3 + 1 = 5 of `of`.
    std::size_t want = static_cast<std::size_t>(to - from);
    std::size_t got = want == 0 ? 0 : next(buffer->data + from, want);
    if (got >= want)
        return 0;
    *why = reply_text_of(message, from + static_cast<long>(got) + 1, of);
    return ERR_WM_READ;
}

} // namespace

err_code_t wm_parse_reply(std::uint8_t first, const wm_byte_source_t& next, arr_u1_t* buffer, int respLen,
                          int elemSize, int kind, std::string* explanation)
{
    std::string ignored;
    // A null explanation still gets a local target, so the helpers can always write through why.
    std::string* why = explanation != nullptr ? explanation : &ignored;
    why->clear();
    // A failed resize returns its own code and leaves the explanation empty.
    err_code_t err = arr_u1_resize(buffer, 1, false);
    if (err != 0)
        return err;
    // The first byte sits at index 0 on every path, so an unknown kind still leaves a one-byte
    // buffer.
    buffer->data[0] = first;
    switch (kind) {
    case WM_RESP_ACK:
        return acknowledgement(first, "WM_RESP_ACK", why);
    case WM_RESP_READ:
        if (respLen < 1 || respLen > WM_MAX_REPLY_BYTES) {
            *why = reply_text_of("WM_RESP_READ: invalid respLen = %ld", respLen);
            return ERR_WM_READ;
        }
        if ((err = arr_u1_resize(buffer, respLen + 1, false)) != 0)
            return err;
        // A resize keeps no contents.
        buffer->data[0] = first;
        return fill(next, buffer, 1, respLen, respLen,
                    "WM_RESP_READ: sio_read_data failed reading response byte %ld of %ld", why);
    case WM_RESP_READ_ACK: {
        // The acknowledgement stays in the buffer after the data.
        if (respLen < 1 || respLen > WM_MAX_REPLY_BYTES) {
            *why = reply_text_of("WM_RESP_READ_ACK: invalid respLen = %ld", respLen);
            return ERR_WM_READ;
        }
        // With respLen 8 the buffer holds 9 bytes: the first byte and 7 more of data at 0 to 7,
        // then the acknowledgement at 8, which is checked only once every byte has arrived.
        long total = static_cast<long>(respLen) + 1;
        if ((err = arr_u1_resize(buffer, static_cast<int>(total), false)) != 0)
            return err;
        buffer->data[0] = first;
        err = fill(next, buffer, 1, total, total,
                   "WM_RESP_READ_ACK: sio_read_data failed reading response char %ld of %ld", why);
        return err != 0 ? err : acknowledgement(buffer->data[total - 1], "WM_RESP_READ_ACK", why);
    }
    case WM_RESP_SIZE_READ_ACK: {
        const char* missing = "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte %ld of %ld";
        std::uint8_t count_bytes[4] = {first};
        // The first byte is the low byte of a little-endian 32-bit count; if got of the other
        // three arrive, the missing one is byte got + 2 of the four.
        std::size_t got = next(count_bytes + 1, 3);
        if (got < 3) {
            *why = reply_text_of(missing, static_cast<long>(got) + 2, 4);
            return ERR_WM_READ;
        }
        std::int32_t n =
            static_cast<std::int32_t>(count_bytes[0] | count_bytes[1] << 8 | count_bytes[2] << 16 |
                                      static_cast<std::uint32_t>(count_bytes[3]) << 24);
        // The count comes from the device: the total is bounded before any
        // byte of it is read into the buffer.
        std::int64_t total = std::int64_t{respLen} + std::int64_t{elemSize} * n + 5;
        // The sum is taken in 64 bits so a huge count cannot wrap it. The layout is four count
        // bytes, respLen + elemSize × count bytes, then the acknowledgement: respLen 2, elemSize
        // 4, count 3 gives 2 + 12 + 5 = 19 bytes, the acknowledgement at 18.
        if (respLen < 0 || elemSize < 0 || n < 0 || total > WM_MAX_REPLY_BYTES) {
            *why =
                reply_text_of("WM_RESP_SIZE_READ_ACK: invalid size, respLen = %ld, count = %ld", respLen, n);
            return ERR_WM_READ;
        }
        if ((err = arr_u1_resize(buffer, static_cast<int>(total), false)) != 0)
            return err;
        // The count goes back at the start because the resize keeps no contents; reading resumes
        // at byte 4.
        std::memcpy(buffer->data, &n, sizeof n);
        err = fill(next, buffer, 4, static_cast<long>(total), static_cast<long>(total), missing, why);
        return err != 0 ? err : acknowledgement(buffer->data[total - 1], "WM_RESP_SIZE_READ_ACK", why);
    }
    // Other kinds read nothing more and report success.
    default:
        return 0;
    }
}
