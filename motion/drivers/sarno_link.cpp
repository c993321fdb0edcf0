#include "motion/drivers/sarno_link.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/hooks.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "platform/clock.h"

const char mc_sarno_cmd_codes[MC_SARNO_N_CMDS][3] = {
    "  ", "AA", "AS", "AR", "MM", "FE", "FD", "JE", "JD", "PE", "PD", "MV", "FH", "GH", "ST", "RS", "RP",
    "RR", "RE", "JN", "ZD", "GA", "GE", "HT", "GL", "LD", "LP", "HD", "DV", "DR", "PR", "MR", "DO", "DF",
    "DL", "SC", "SK", "MS", "MA", "PS", "PA", "AL", "AH", "MU", "PT", "NM", "EK", "SD", "ER", "SA", "IA",
    "HL", "JZ", "PV", "ZR", "MC", "FR", "BL", "FK", "RC", "CF", "HS", "ZH", "SF", "GC", "AJ", "JL", "AP",
};

const char* const mc_sarno_cmd_names[MC_SARNO_N_CMDS] = {
    "MC_INVALID_CMD",
    "MC_AXIS_ACCEL_CMD",
    "MC_AXIS_SS_RATE_CMD",
    "MC_AXIS_RATE_CMD",
    "MC_AXIS_MOVE_MODE_CMD",
    "MC_ENABLE_FKEY_CMD",
    "MC_DISABLE_FKEY_CMD",
    "MC_ENABLE_JOYSTICK_CMD",
    "MC_DISABLE_JOYSTICK_CMD",
    "MC_ENABLE_POS_REPORT_CMD",
    "MC_DISABLE_POS_REPORT_CMD",
    "MC_MOVE_AXIS_CMD",
    "MC_FIND_AXIS_HOME_CMD",
    "MC_GO_AXIS_HOME_CMD",
    "MC_STOP_AXIS_CMD",
    "MC_GET_STATUS_CMD",
    "MC_GET_AXES_POS_CMD",
    "MC_GET_REVISION_CMD",
    "MC_GET_ERRNO_CMD",
    "MC_EE_JOY_CMD",
    "MC_EE_Z_DIV_CMD",
    "MC_EE_GOT_AXIS_CMD",
    "MC_EE_GOT_ENC_CMD",
    "MC_EE_HOME_TYPE_CMD",
    "MC_EE_GOT_LMTS_CMD",
    "MC_EE_LMT_DELAY_CMD",
    "MC_EE_LMT_POL_CMD",
    "MC_EE_HOME_DIR_CMD",
    "MC_EE_DR_VCC_CMD",
    "MC_EE_DR_REV_CMD",
    "MC_EE_PROG_REV_CMD",
    "MC_EE_MAN_REV_CMD",
    "MC_EE_DR_ON_CMD",
    "MC_EE_DR_OFF_CMD",
    "MC_EE_DR_LOW_CMD",
    "MC_EE_STK_CROSS_CMD",
    "MC_EE_STK_K_CMD",
    "MC_EE_MAN_SS_CMD",
    "MC_EE_MAN_ACCEL_CMD",
    "MC_EE_PROG_SS_CMD",
    "MC_EE_PROG_ACCEL_CMD",
    "MC_EE_AVOID_LO_CMD",
    "MC_EE_AVOID_HI_CMD",
    "MC_EE_MULT_CMD",
    "MC_EE_PD_TIME_CMD",
    "MC_EE_NAME_CMD",
    "MC_EE_ENC_RES_CMD",
    "MC_EE_STK_DEAD_CMD",
    "MC_EE_ENC_REV_CMD",
    "MC_EE_STOP_ACCEL_CMD",
    "MC_EE_INIT_AXIS_CMD",
    "MC_EE_HOME_LOC_CMD",
    "MC_EE_JOY_ZERO_CMD",
    "MC_EE_PROG_RATE_CMD",
    "MC_EE_Z_RANGE_CMD",
    "MC_MOTION_CHIP_CMD",
    "MC_EE_FINE_RATE_CMD",
    "MC_EE_BACKLASH_CMD",
    "MC_FKEY_CMD",
    "MC_GET_CONFIG_CMD",
    "MC_SET_CONFIG_CMD",
    "MC_AXIS_HOME_STATE_CMD",
    "MC_Z_AXIS_HOME_CMD",
    "MC_SET_AXIS_CONFIG_CMD",
    "MC_GET_AXIS_CONFIG_CMD",
    "MC_SET_AXIS_JOY_CMD",
    "MC_SET_LEFT_JOY_CMD",
    "MC_SET_AXIS_POSREP_CMD",
};

namespace {

constexpr int max_sends = 5;
constexpr std::size_t ack_line_size = 80;

// Bytes looked through past a full line buffer for the line's end. The
// longest line of the protocol is far shorter than the buffer and this
// together; a line still going on by then comes from a controller that
// streams, and each byte of it would restart the port's read time-out.
constexpr std::size_t overlong_bytes = 256;

// The read time-out with which the link opens its port.
constexpr std::int64_t default_reply_ms = 2000;

// When a line may begin and by when it must have ended, as times of the
// wait.
struct line_bounds {
    std::int64_t first_ms;
    std::int64_t end_ms;
};

// What reading a line did: its result, the bytes taken for it (its
// terminator included), and whether it was given up with the rest of it
// still to come.
struct line_read {
    err_code_t err = 0;
    std::int64_t bytes = 0;
    bool out_of_step = false;
};

// What is left of the wait, in milliseconds, until it has lasted until_ms;
// no limit for a source that does not count time.
std::int64_t left_ms(const mc_sarno_byte_source_t& source, std::int64_t until_ms)
{
    if (!source.waited_ms)
        return INT64_MAX;
    return until_ms - source.waited_ms();
}

// One line up to its CR or LF, within its bounds. A line given up when its
// end is due is out of step; one whose byte did not come for another reason
// (the port's own time-out ended the read first) is not. A line longer than
// the buffer is still read to its terminator so that the next read starts
// on a line boundary, as long as the terminator comes within
// overlong_bytes; otherwise it is out of step too.
line_read read_line(const mc_sarno_byte_source_t& source, char* line, std::size_t size, int* length,
                    line_bounds bounds)
{
    line_read r;
    std::size_t n = 0;
    std::size_t beyond = 0;
    for (;;) {
        const bool begun = r.bytes > 0;
        const std::int64_t left = left_ms(source, begun ? bounds.end_ms : bounds.first_ms);
        char byte = 0;
        if (left <= 0 || !source.next(&byte, left)) {
            r.out_of_step = begun && left_ms(source, bounds.end_ms) <= 0;
            r.err = ERR_MC_RECV_TIMEOUT;
            return r;
        }
        ++r.bytes;
        if (byte == '\r' || byte == '\n')
            break;
        if (n + 1 < size) {
            line[n++] = byte;
        } else if (++beyond > overlong_bytes) {
            r.out_of_step = true;
            break;
        }
    }
    line[n] = '\0';
    *length = static_cast<int>(n);
    r.err = beyond > 0 ? ERR_MC_RECV_FAILED : 0;
    return r;
}

// A line with its checksum character right.
bool sound(const char* line, int length)
{
    const std::size_t n = static_cast<std::size_t>(length);
    return length > 0 && line[n - 1] == mc_sarno_checksum(line, n - 1);
}

bool is_code(const char* line, const char* code) { return line[0] == code[0] && line[1] == code[1]; }

// Sets the controller state for EP and EL; true when the line was one.
bool note_state(const char* line, std::int32_t* state)
{
    if (is_code(line, "EP")) {
        *state = MC_STATE_ESTOP;
        return true;
    }
    if (is_code(line, "EL")) {
        *state = MC_STATE_RESET;
        return true;
    }
    return false;
}

// The wait's time so far; 0 for a source that does not count time.
std::int64_t waited(const mc_sarno_byte_source_t& source)
{
    return source.waited_ms ? source.waited_ms() : 0;
}

// Whole lines, begun while fewer than begin_bytes have been taken and within
// the bounds' first_ms; each one is dropped, EP and EL noted first. The
// bounds count from the drop's start, or with per_line from each line's, so
// that taking bytes that are already waiting, however slowly, never gives a
// line up on its way.
void drop_lines(const mc_sarno_byte_source_t& source, std::int64_t begin_bytes, line_bounds bounds,
                bool per_line, std::int32_t* state)
{
    char line[MC_SARNO_LINE_SIZE];
    const std::int64_t start = waited(source);
    for (std::int64_t taken = 0; taken < begin_bytes;) {
        int length = 0;
        const std::int64_t from = per_line ? waited(source) : start;
        const line_read r =
            read_line(source, line, sizeof line, &length, {from + bounds.first_ms, from + bounds.end_ms});
        taken += r.bytes;
        if (r.err == ERR_MC_RECV_TIMEOUT)
            return;
        if (r.err == 0 && sound(line, length))
            note_state(line, state);
    }
}

// The record's port as a source of bytes, its wait counted from now; no
// reply time-out yet, which a drop does not need (on a good path it is one
// look at the input queue).
mc_sarno_byte_source_t port_source(const mc_info_t* m)
{
    const sio_handle_t handle = static_cast<sio_handle_t>(m->handle);
    const std::int64_t start = pf_monotonic_usec();
    mc_sarno_byte_source_t source;
    source.next = [handle](char* byte, std::int64_t limit_ms) {
        std::size_t got = 0;
        const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(limit_ms, UINT32_MAX));
        return sio_read_data_within(handle, byte, 1, &got, limit) == 0 && got == 1;
    };
    source.discard = [handle] { sio_clear_buffer(handle); };
    source.waited_ms = [start] { return (pf_monotonic_usec() - start) / 1000; };
    source.waiting = [handle] {
        std::uint32_t count = 0;
        sio_bytes_waiting(handle, &count);
        return std::int64_t{count};
    };
    return source;
}

// The record's ready test once the state has changed from `before` to
// `now`; 0 while it has not. A state set before a call stays the business of
// the ready test that the call begins with.
err_code_t ready_since(const mc_info_t* m, std::int32_t before, std::int32_t now)
{
    return now != before ? mc_check_ready(m) : 0;
}

// What a send left: its result, and whether the controller may still be
// answering it.
struct send_result {
    err_code_t err = 0;
    bool unsettled = false;
};

// Sends a command line and waits for its acknowledgement, sending again on
// NAK. Nothing waiting before a send can be its answer; an EP or EL among
// it, or met on the way to a NAK, stops the command before it goes out
// again, as the ready test would have had it come a moment earlier.
send_result send_line(mc_info_t* m, const char* bytes, std::size_t n, std::int32_t* state)
{
    const sio_handle_t handle = static_cast<sio_handle_t>(m->handle);
    const std::int32_t before = *state;
    for (int send = 0; send < max_sends; ++send) {
        mc_sarno_drop_input(m, MC_SARNO_DROP_WAITING, state);
        if (err_code_t err = ready_since(m, before, *state))
            return {err, false};
        std::size_t written = 0;
        if (sio_send_data(handle, bytes, n, &written) != 0 || written != n)
            return {ERR_MC_SEND_FAILED, true};
        char line[ack_line_size];
        int length = 0;
        err_code_t err =
            mc_sarno_read_in_exchange(m, line, sizeof line, &length, MC_SARNO_READ_ACK, nullptr, state);
        if (err == 0)
            return {};
        if (err != ERR_MC_NAK)
            return {err, true};
    }
    return {ERR_MC_RECV_FAILED, true};
}

err_code_t read_port(mc_info_t* m, bool exchange_settles, char* line, std::size_t size, int* length, int mode,
                     char* code, std::int32_t* state)
{
    mc_sarno_byte_source_t source = port_source(m);
    source.reply_ms = mc_sarno_reply_ms(m);
    source.exchange_settles = exchange_settles;
    return mc_sarno_read_lines(source, line, size, length, mode, code, state);
}

} // namespace

char mc_sarno_checksum(const char* text, std::size_t length)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(text[i]);
    return static_cast<char>(((sum & 0xFF) & 0x3F) | 0x40);
}

const char* mc_sarno_cmd_name(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return mc_sarno_cmd_names[MC_INVALID_CMD];
    for (int i = 1; i < MC_SARNO_N_CMDS; ++i)
        if (is_code(text, mc_sarno_cmd_codes[i]))
            return mc_sarno_cmd_names[i];
    return mc_sarno_cmd_names[MC_INVALID_CMD];
}

std::int64_t mc_sarno_reply_ms(const mc_info_t* m)
{
    int seconds = 0;
    if (sio_get_timeout(static_cast<sio_handle_t>(m->handle), &seconds) != 0)
        return default_reply_ms;
    // A time-out of under a second reads as 0, which would end every wait
    // at once; a port without one (0 as well) would never end a wait.
    return std::int64_t{std::max(seconds, 1)} * 1000;
}

err_code_t mc_sarno_read_reply(mc_info_t* m, char* line, std::size_t size, int* length, int mode, char* code,
                               std::int32_t* state)
{
    return read_port(m, false, line, size, length, mode, code, state);
}

err_code_t mc_sarno_read_in_exchange(mc_info_t* m, char* line, std::size_t size, int* length, int mode,
                                     char* code, std::int32_t* state)
{
    return read_port(m, true, line, size, length, mode, code, state);
}

void mc_sarno_drop_lines(const mc_sarno_byte_source_t& source, int kind, std::int32_t* state)
{
    if (kind == MC_SARNO_DROP_LATE) {
        drop_lines(source, INT64_MAX, {mc_sarno_settle_ms, mc_sarno_settle_ms + mc_sarno_drop_line_ms}, false,
                   state);
        return;
    }
    const std::int64_t waiting = source.waiting ? source.waiting() : 0;
    if (waiting > 0)
        drop_lines(source, waiting, {mc_sarno_drop_line_ms, 2 * mc_sarno_drop_line_ms}, true, state);
}

void mc_sarno_drop_input(mc_info_t* m, int kind, std::int32_t* state)
{
    mc_sarno_drop_lines(port_source(m), kind, state);
}

namespace {

// A line that fits no expectation where an acknowledgement or a reply is
// awaited. What follows it goes as the settle of a failed exchange takes it,
// in whole lines with EP and EL noted, by the exchange itself when it
// settles, or else here.
err_code_t stray_line(const mc_sarno_byte_source_t& source, std::int32_t* state)
{
    if (!source.exchange_settles)
        mc_sarno_drop_lines(source, MC_SARNO_DROP_LATE, state);
    return ERR_MC_RECV_FAILED;
}

} // namespace

err_code_t mc_sarno_read_lines(const mc_sarno_byte_source_t& source, char* line, std::size_t size,
                               int* length, int mode, char* code, std::int32_t* state)
{
    if (line == nullptr || size < 3 || length == nullptr)
        return ERR_INVALID_PARAM;
    for (;;) {
        *length = -1;
        const line_read r = read_line(source, line, size, length, {source.reply_ms, 2 * source.reply_ms});
        if (r.out_of_step)
            source.discard();
        if (r.err != 0)
            return r.err;
        if (!sound(line, *length))
            return ERR_MC_RECV_FAILED;
        const std::size_t n = static_cast<std::size_t>(*length);
        if (mode == MC_SARNO_READ_EVENT) {
            if (note_state(line, state) || is_code(line, "RP") || is_code(line, "RF")) {
                code[0] = line[0];
                code[1] = line[1];
                code[2] = '\0';
                return 0;
            }
            // What follows is left whole to the next event read.
            return ERR_MC_RECV_FAILED;
        }
        if (mode == MC_SARNO_READ_ACK && line[0] == MC_SARNO_ACK)
            return 0;
        if (mode == MC_SARNO_READ_ACK && line[0] == MC_SARNO_NAK)
            return ERR_MC_NAK;
        if (mode == MC_SARNO_READ_REPLY && n >= 2 && is_code(line, code))
            return 0;
        if (n >= 2 && (is_code(line, "RP") || is_code(line, "RF") || note_state(line, state)))
            continue;
        return stray_line(source, state);
    }
}

err_code_t mc_sarno_send_cmd(mc_info_t* m, char* buffer, std::size_t size, std::int32_t* state)
{
    const std::size_t n = strnlen(buffer, size);
    if (n + 3 > size)
        return ERR_INVALID_PARAM;
    buffer[n] = mc_sarno_checksum(buffer, n);
    buffer[n + 1] = '\n';
    buffer[n + 2] = '\0';
    const send_result sent = send_line(m, buffer, n + 2, state);
    if (sent.unsettled)
        mc_sarno_drop_input(m, MC_SARNO_DROP_LATE, state);
    return sent.err;
}

err_code_t mc_open_comm_sarno(sysinfo_t* si, const char* device, bool, bool)
{
    mc_info_t* m = si->motionCtrlInfo;
    if (m == nullptr || m->kind != MC_KIND_SARNO)
        return ERR_MC_WRONG_MC;
    if (m->handle != SIO_CLOSED)
        mc_close_comm_sarno(si, m);
    sio_handle_t handle = SIO_CLOSED;
    err_code_t err = sio_open(device, &handle);
    if (err == 0)
        err = sio_init_xonxoff(handle, nullptr);
    if (err != 0) {
        gl_PrintHook("mc_open_comm_sarno() error opening %s err=%d\n", device, static_cast<int>(err));
        if (err != ERR_CANT_OPEN_SERIAL)
            sio_close(&handle);
        m->handle = SIO_CLOSED;
        return ERR_MC_COMM;
    }
    m->handle = handle;
    return 0;
}

err_code_t mc_close_comm_sarno(sysinfo_t*, mc_info_t* m)
{
    if (m->kind != MC_KIND_SARNO)
        return ERR_MC_WRONG_MC;
    if (m->handle == SIO_CLOSED)
        return 0;
    sio_handle_t handle = static_cast<sio_handle_t>(m->handle);
    err_code_t err = sio_close(&handle);
    m->handle = SIO_CLOSED;
    return err;
}

err_code_t mc_flush_comm_sarno(std::int64_t handle)
{
    sio_clear_buffer(static_cast<sio_handle_t>(handle));
    return 0;
}
