#include "instrument/board/kx_link.h"

#include <algorithm>
#include <cstring>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/instr_seams.h"
#include "platform/clock.h"

namespace {

constexpr int first_byte_timeout_s = 10;
constexpr int attempts = 3;
constexpr int tries = 3;

bool open_handle(sio_handle_t link) { return link != SIO_CLOSED && link != 0; }

bool is_report_while_waiting(int board, std::uint8_t code)
{
    if (board == INSTR_BD_YQKL)
        return code == 0x9B || code == 0x9C;
    return code == 0x87 || code == 0x9B || code == 0x9D;
}

bool report_accepted(int board, std::uint8_t code)
{
    if (code == 0x9B)
        return true;
    if (board == INSTR_BD_YQKL)
        return code == 0x9C;
    return code == 0x87 || code == 0x9D || code == 0x81 || code == 0x8B;
}

enum class verdict { accept, skip, skip_quiet, nak, fail };

verdict classify(int board, int resp_type, std::uint8_t first)
{
    switch (resp_type) {
    case KX_RESP_ACK:
        if (first == KX_ACK)
            return verdict::accept;
        if (first == KX_NAK)
            return verdict::nak;
        return is_report_while_waiting(board, first) ? verdict::skip : verdict::fail;
    case KX_RESP_READ:
        if (first == KX_NAK)
            return verdict::nak;
        return is_report_while_waiting(board, first) ? verdict::skip : verdict::accept;
    default:
        return report_accepted(board, first) ? verdict::accept : verdict::skip_quiet;
    }
}

// The set's reply LEN for a code, which bounds what a reply may leave in the
// caller's buffer.
int reply_bound(const sysinfo_t* si, std::uint8_t code)
{
    int set = si != nullptr ? kx_set_of_board(si->instrBdType) : -1;
    if (set < 0 || code >= kx_cmd_table_size[set])
        return 0;
    return kx_cmd_len_table[set][code].reply;
}

enum class frame_read { whole, no_len, bad_len, cut_short, bad_checksum };

// One frame from its LEN byte to its checksum. The buffer takes
// KX_BUF_SIZE - 1 bytes after LEN; a frame claiming none or more is not read
// any further.
frame_read read_whole_frame(const kx_byte_source_t& source, std::uint8_t* buffer, std::uint8_t* len)
{
    if (!source.first(len))
        return frame_read::no_len;
    if (*len == 0 || *len >= KX_BUF_SIZE)
        return frame_read::bad_len;
    if (!source.rest(buffer, *len))
        return frame_read::cut_short;
    return buffer[*len - 1] == ur_checksum(buffer, *len - 1) ? frame_read::whole : frame_read::bad_checksum;
}

bool read_within(sio_handle_t port, std::uint8_t* bytes, int n, std::uint32_t limit_ms)
{
    std::size_t got = 0;
    return sio_read_data_within(port, bytes, static_cast<std::size_t>(n), &got, limit_ms) == 0 &&
           got == static_cast<std::size_t>(n);
}

// The reader's bytes on the port: the LEN byte within the first-byte
// time-out, the rest within the port's own time-outs. *unfinished tells
// whether the last frame begun was left before its end, which loses the
// framing.
kx_byte_source_t port_source(sio_handle_t port, bool* unfinished)
{
    return {[port, unfinished](std::uint8_t* len) {
                int saved = 0;
                if (sio_get_timeout(port, &saved) != 0)
                    return false;
                bool ok = sio_set_timeout(port, first_byte_timeout_s) == 0;
                std::size_t got = 0;
                ok = ok && sio_read_data(port, len, 1, &got) == 0 && got == 1;
                *unfinished = got == 1;
                return sio_set_timeout(port, saved) == 0 && ok;
            },
            [port, unfinished](std::uint8_t* bytes, int n) {
                std::size_t got = 0;
                bool ok = sio_read_data(port, bytes, static_cast<std::size_t>(n), &got) == 0 &&
                          got == static_cast<std::size_t>(n);
                *unfinished = !ok;
                return ok;
            }};
}

err_code_t read_link(sio_handle_t* link, std::uint8_t* buffer, int resp_type, int* length, bool* unfinished)
{
    if (length == nullptr || buffer == nullptr || link == nullptr)
        return ERR_INVALID_PARAM;
    *length = 0;
    sysinfo_t* si = kx_record_of_link(*link);
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    return kx_read_frame(si->instrBdType, resp_type, port_source(*link, unfinished), buffer, length);
}

enum class dropped { nothing, frame, framing_lost };

// Reads one frame and drops it, whatever it is: its LEN byte within first_ms,
// its rest within kx_frame_rest_ms. A frame that cannot be one has lost the
// framing, which a clear until the line is quiet restores.
dropped drop_frame(sio_handle_t port, std::uint32_t first_ms, std::size_t* bytes)
{
    kx_byte_source_t source{
        [&](std::uint8_t* len) { return read_within(port, len, 1, first_ms); },
        [&](std::uint8_t* rest, int n) { return read_within(port, rest, n, kx_frame_rest_ms); }};
    std::uint8_t buffer[KX_BUF_SIZE];
    std::uint8_t len = 0;
    switch (read_whole_frame(source, buffer, &len)) {
    case frame_read::whole:
        *bytes = len + 1u;
        return dropped::frame;
    case frame_read::no_len:
        return dropped::nothing;
    default:
        return dropped::framing_lost;
    }
}

// Before a command: the frames that wait at the look, and the one under way
// at their end; a board that never stops sending adds no more.
void drop_waiting_frames(sio_handle_t port)
{
    std::uint32_t waiting = 0;
    if (sio_bytes_waiting(port, &waiting) != 0 || waiting == 0)
        return;
    std::size_t taken = 0;
    while (taken < waiting) {
        std::size_t bytes = 0;
        const dropped d = drop_frame(port, kx_frame_rest_ms, &bytes);
        if (d == dropped::framing_lost)
            sio_clear_buffer_within(port, kx_settle_ms);
        if (d != dropped::frame)
            return;
        taken += bytes;
    }
}

// After a failed exchange: every frame that begins within kx_settle_ms,
// the line cleared where the framing is lost. A clear takes no more than
// what is left of the settle time, so the settle ends within kx_settle_ms
// and a frame under way at its end.
void settle(sio_handle_t port, bool framing_lost)
{
    const std::int64_t start = pf_monotonic_usec();
    auto left_ms = [start] {
        const std::int64_t left = std::int64_t{kx_settle_ms} - (pf_monotonic_usec() - start) / 1000;
        return static_cast<std::uint32_t>(std::max<std::int64_t>(left, 0));
    };
    for (bool lost = framing_lost;;) {
        if (lost)
            sio_clear_buffer_within(port, left_ms());
        const std::uint32_t left = left_ms();
        std::size_t bytes = 0;
        if (left == 0)
            return;
        const dropped d = drop_frame(port, left, &bytes);
        if (d == dropped::nothing)
            return;
        lost = d == dropped::framing_lost;
    }
}

} // namespace

bool kx_is_kx_board(const sysinfo_t* si) { return si != nullptr && kx_set_of_board(si->instrBdType) >= 0; }

sysinfo_t* kx_record_of_link(sio_handle_t link)
{
    if (!open_handle(link))
        return nullptr;
    for (sysinfo_t& si : sysinfo)
        if (si.instrLink == link)
            return &si;
    return nullptr;
}

err_code_t ur_initKX(sysinfo_t* si)
{
    const char* port = si != nullptr && si->instrComm != nullptr ? si->instrComm : "(none)";
    err_code_t err = 0;
    if (!kx_is_kx_board(si))
        err = ERR_WRONG_INSTR_BOARD;
    else if (si->instrComm == nullptr)
        err = ERR_CANT_OPEN_SERIAL;
    else
        err = sio_open(si->instrComm, &si->instrLink);
    if (err == 0)
        err = sio_init_xonxoff(si->instrLink, nullptr);
    if (err == 0)
        err = sio_set_baud(si->instrLink, 38400);
    if (err == 0)
        err = sio_xonxoff_off(si->instrLink);
    if (err == 0)
        err = instr_dev_add_device(INSTR_SEAM_DEV_TYPE_INSTR_BOARD, si->instrLink, si);
    if (err == 0)
        return 0;
    gl_PrintHook("ur_initKX: error initializing %s: %s\n", port, err_name(err));
    if (err != ERR_CANT_OPEN_SERIAL && err != ERR_WRONG_INSTR_BOARD)
        sio_close(&si->instrLink);
    return ERR_KX_COMM;
}

err_code_t ur_closeKX(sio_handle_t* link)
{
    if (link == nullptr || !open_handle(*link))
        return ERR_INVALID_PARAM;
    err_code_t err = instr_dev_remove_device(*link);
    // Without the multiplexer's entry (or without a multiplexer running) the
    // port still has to be given back.
    if (err != 0 && err != ERR_PARAM_OUT_OF_RANGE && err != ERR_DEV_CNTRL)
        return err;
    return sio_close(link);
}

err_code_t ur_clearKX(sio_handle_t* link)
{
    if (link == nullptr || !open_handle(*link) || sio_clear_buffer(*link) != 0) {
        gl_PrintHook("sio_clear_buffer failed.");
        return ERR_KX_COMM;
    }
    return 0;
}

std::uint8_t ur_checksum(const std::uint8_t* bytes, int n)
{
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

err_code_t kx_read_frame(int board, int resp_type, const kx_byte_source_t& source, std::uint8_t* buffer,
                         int* length)
{
    *length = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::uint8_t len = 0;
        switch (read_whole_frame(source, buffer, &len)) {
        case frame_read::no_len:
            gl_PrintHook("ur_readKX: timed out on first byte, respType=%d\n", resp_type);
            return ERR_KX_RECV_TIMEOUT;
        case frame_read::bad_len:
            gl_PrintHook("ur_readKX: invalid frame length %d\n", len);
            return ERR_KX_RECV_FAILED;
        case frame_read::cut_short:
            gl_PrintHook("ur_readKX: sio_read_data failed\n");
            return ERR_KX_RECV_TIMEOUT;
        case frame_read::bad_checksum:
            gl_PrintHook("ur_readKX: checksum err recv %d calc %d\n", buffer[len - 1],
                         ur_checksum(buffer, len - 1));
            return KX_READ_BAD_CHECKSUM;
        case frame_read::whole:
            break;
        }
        switch (classify(board, resp_type, buffer[0])) {
        case verdict::accept:
            *length = len;
            return 0;
        case verdict::nak:
            return KX_READ_NAK;
        case verdict::fail:
            return ERR_KX_RECV_FAILED;
        case verdict::skip:
            if (attempt == attempts) {
                gl_PrintHook("ur_readKX: received unsolicited info\n");
                return ERR_KX_RECV_FAILED;
            }
            break;
        case verdict::skip_quiet:
            if (attempt == attempts)
                return ERR_KX_RECV_FAILED;
            break;
        }
    }
    return ERR_KX_RECV_FAILED;
}

err_code_t ur_readKX(sio_handle_t* link, std::uint8_t* buffer, int resp_type, int* length)
{
    bool unfinished = false;
    return read_link(link, buffer, resp_type, length, &unfinished);
}

err_code_t ur_writeKX(sio_handle_t* link, int n, std::uint8_t* buffer, int reply_expected,
                      int checksum_present)
{
    if (link == nullptr || buffer == nullptr || n < 2 || (!checksum_present && n >= KX_BUF_SIZE))
        return ERR_INVALID_PARAM;
    const std::uint8_t code = buffer[1];
    int count = n;
    if (!checksum_present) {
        buffer[n] = ur_checksum(buffer + 1, n - 1);
        count = n + 1;
    }
    drop_waiting_frames(*link);
    err_code_t err = ERR_KX_RECV_FAILED;
    bool unfinished = false, bad_checksum = false;
    for (int i = 0; i < tries; ++i) {
        std::size_t written = 0;
        if (sio_send_data(*link, buffer, static_cast<std::size_t>(count), &written) != 0) {
            gl_PrintHook("ur_writeKX: sio_send_data failed  i=%d  len=%d\n", i, count);
            err = ERR_KX_SEND_FAILED;
            break;
        }
        std::uint8_t reply[KX_BUF_SIZE];
        int len = 0;
        err = read_link(link, reply, reply_expected ? KX_RESP_READ : KX_RESP_ACK, &len, &unfinished);
        bad_checksum = err == KX_READ_BAD_CHECKSUM;
        if (err == KX_READ_NAK || bad_checksum) {
            err = ERR_KX_RECV_FAILED;
            continue;
        }
        if (err != 0 || !reply_expected)
            break;
        if (reply[0] != code) {
            gl_PrintHook("ur_writeKX: recvd invalid resp  wanted %d  got %d\n", code, reply[0]);
            err = ERR_KX_RECV_FAILED;
            break;
        }
        // What the set's table says the reply holds, and nothing past it: a
        // shorter reply leaves zeros, not the request's bytes, behind it.
        int bound = reply_bound(kx_record_of_link(*link), code);
        int copied = std::min(len, bound);
        std::memcpy(buffer, reply, static_cast<std::size_t>(copied));
        if (copied < bound)
            std::memset(buffer + copied, 0, static_cast<std::size_t>(bound - copied));
        return 0;
    }
    if (err == 0)
        return 0;
    // Once, for the exchange as a whole: its resends and skipped reports are
    // its own.
    settle(*link, unfinished || bad_checksum);
    const char* name = ur_cmd_str(*link, code);
    gl_PrintHook("ur_writeKX failed: cmd=%s\n", name != nullptr ? name : "?");
    return err;
}

const char* ur_cmd_str(sio_handle_t link, std::uint8_t code)
{
    const sysinfo_t* si = kx_record_of_link(link);
    if (si == nullptr)
        return "INVALID_PARAM";
    int set = kx_set_of_board(si->instrBdType);
    if (set < 0) {
        gl_PrintHook("ur_cmd_str: unknown instrBdType\n");
        return nullptr;
    }
    if (code <= kx_cmd_highest_code[set] && kx_cmd_name_table[set][code] != nullptr)
        return kx_cmd_name_table[set][code];
    // The KEZ set names no code 0; its out-of-range codes share one name too.
    return set == KX_SET_KEZ ? "KEZ_INVALID_CMD" : kx_cmd_name_table[set][0];
}
