#include "motion/drivers/sarno_link.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/hooks.h"
#include "base/serial.h"
#include "config/sysinfo.h"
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

// What is left of the wait, in milliseconds, until it has lasted `times`
// reply time-outs; no limit for a source that does not count time.
std::int64_t left_ms(const mc_sarno_byte_source_t& source, std::int64_t times)
{
    if (!source.waited_ms)
        return INT64_MAX;
    return times * source.reply_ms - source.waited_ms();
}

// One line up to its CR or LF. Its first byte is waited for until the wait
// has lasted the reply time-out, every further byte until twice it; a line
// given up on the way goes with the pending input. A line longer than the
// buffer is still read to its terminator so that the next read starts on a
// line boundary, as long as the terminator comes within overlong_bytes;
// otherwise the pending input is dropped.
err_code_t read_line(const mc_sarno_byte_source_t& source, char* line, std::size_t size, int* length)
{
    std::size_t n = 0;
    std::size_t beyond = 0;
    for (;;) {
        const bool begun = n > 0 || beyond > 0;
        const std::int64_t left = left_ms(source, begun ? 2 : 1);
        char byte = 0;
        if (left <= 0 || !source.next(&byte, left)) {
            if (begun && left_ms(source, 2) <= 0)
                source.discard();
            return ERR_MC_RECV_TIMEOUT;
        }
        if (byte == '\r' || byte == '\n')
            break;
        if (n + 1 < size) {
            line[n++] = byte;
        } else if (++beyond > overlong_bytes) {
            source.discard();
            break;
        }
    }
    line[n] = '\0';
    *length = static_cast<int>(n);
    return beyond > 0 ? ERR_MC_RECV_FAILED : 0;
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
    source.reply_ms = mc_sarno_reply_ms(m);
    return mc_sarno_read_lines(source, line, size, length, mode, code, state);
}

err_code_t mc_sarno_read_lines(const mc_sarno_byte_source_t& source, char* line, std::size_t size,
                               int* length, int mode, char* code, std::int32_t* state)
{
    if (line == nullptr || size < 3 || length == nullptr)
        return ERR_INVALID_PARAM;
    for (;;) {
        *length = -1;
        err_code_t err = read_line(source, line, size, length);
        if (err != 0)
            return err;
        if (*length == 0)
            return ERR_MC_RECV_FAILED;
        const std::size_t n = static_cast<std::size_t>(*length);
        if (line[n - 1] != mc_sarno_checksum(line, n - 1))
            return ERR_MC_RECV_FAILED;
        if (mode == MC_SARNO_READ_EVENT) {
            if (note_state(line, state) || is_code(line, "RP") || is_code(line, "RF")) {
                code[0] = line[0];
                code[1] = line[1];
                code[2] = '\0';
                return 0;
            }
            source.discard();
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
        source.discard();
        return ERR_MC_RECV_FAILED;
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
    const sio_handle_t handle = static_cast<sio_handle_t>(m->handle);
    for (int send = 0; send < max_sends; ++send) {
        std::size_t written = 0;
        if (sio_send_data(handle, buffer, n + 2, &written) != 0 || written != n + 2)
            return ERR_MC_SEND_FAILED;
        char line[ack_line_size];
        int length = 0;
        err_code_t err =
            mc_sarno_read_reply(m, line, sizeof line, &length, MC_SARNO_READ_ACK, nullptr, state);
        if (err == 0)
            return 0;
        if (err != ERR_MC_NAK)
            return err;
    }
    return ERR_MC_RECV_FAILED;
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
