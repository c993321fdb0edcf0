/*
 * Speaks the wave monitor's command protocol over a serial link and builds its commands on top of
 * it. wm_comm_open_fd opens and sets up the port. wm_comm_write drops stale input, then sends the
 * text and a CR. wm_comm_read waits for the first reply byte under a per-call time-out and hands
 * the rest, through port_bytes, to wm_parse_reply, which fills the caller's buffer by the reply
 * kind. wm_comm_write_rd pairs the two; every command goes through it via setting for ACK-only
 * replies, or via query for replies with a fixed count of data bytes.
 */
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "base/sleep.h"
#include "base/time_text.h"
#include "config/sysinfo.h"
#include "data/matrix.h"
#include "instrument/inst_fail.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/light/wm_reply.h"
#include "instrument/light/wm_words.h"

namespace {

constexpr int wm_command_buffer = 256;
constexpr int default_timeout_s = 10;
// Ten polls one second apart give the laser about ten seconds, plus read time, to switch.
constexpr int laser_polls = 10;
constexpr unsigned laser_poll_ms = 1000;
// What the monitor still sends for a failed command is dropped for this long
// before the failure is returned. At 115200 baud the longest reply that a
// command gets (41 bytes) takes under 4 ms on the wire, so the floor of
// 100 ms rules; it is also the silence after which the port's own time-out
// ends a reply.
constexpr std::uint32_t wm_settle_ms = 100;

// Reads the rest of a reply under the port's own time-out. The read's status is ignored, so a
// failed read reports 0 bytes.
wm_byte_source_t port_bytes(sio_handle_t link)
{
    return [link](std::uint8_t* into, std::size_t n) {
        std::size_t got = 0;
        sio_read_data(link, into, n, &got);
        return got;
    };
}

// A setting expects no data bytes, only the ACK.
err_code_t setting(sio_handle_t link, const char* command)
{
    wm_reply_buffer reply;
    return wm_comm_write_rd(link, command, &reply.buffer, 0, 0, WM_RESP_ACK, 0);
}

// A query for respLen data bytes, which reach `take` only on success.
template <class Take>
err_code_t query(const char* function, bool out_given, sio_handle_t link, const char* command, int respLen,
                 Take take)
{
    // A missing output pointer is refused before anything is sent.
    if (!out_given)
        return inst_fail(function, ERR_INVALID_PARAM);
    wm_reply_buffer reply;
    err_code_t err = wm_comm_write_rd(link, command, &reply.buffer, respLen, 0, WM_RESP_READ_ACK, 0);
    if (err == 0)
        take(reply.buffer.data);
    return err;
}

} // namespace

err_code_t wm_comm_open_fd(sio_handle_t* link, const char* device)
{
    // The name is used only in the message, so a null device prints as empty.
    const char* name = device != nullptr ? device : "";
    err_code_t err = ERR_INVALID_PARAM;
    if (link != nullptr) {
        err = sio_open(device, link);
        if (err == 0)
            err = sio_init_xonxoff(*link, nullptr);
        if (err == 0)
            err = sio_set_baud(*link, 115200);
        if (err == 0)
            err = sio_set_parity(*link, 0);
        if (err == 0)
            err = sio_xonxoff_off(*link);
    }
    if (err == 0)
        return 0;
    gl_PrintHook("%s: error initializing device %s: %s\n", "wm_comm_open_fd", name, err_name(err));
    // A port that failed to open is not closed; after any later step fails, it is. With a null
    // link nothing is opened, and the result is still ERR_WM_COMM.
    if (link != nullptr && err != ERR_CANT_OPEN_SERIAL)
        sio_close(link);
    return ERR_WM_COMM;
}

err_code_t wm_comm_open(sysinfo_t* si)
{
    if (si == nullptr)
        return inst_fail("wm_comm_open", ERR_INVALID_PARAM);
    return wm_comm_open_fd(&si->wmLink, si->wmComm);
}

err_code_t wm_comm_close(sio_handle_t* link)
{
    // Handle 0 was never given out: there is nothing to close.
    if (link == nullptr || *link == 0)
        return 0;
    err_code_t err = sio_close(link);
    return err == 0 ? 0 : inst_fail("wm_comm_close", err);
}

err_code_t wm_flush_inp(sio_handle_t link)
{
    if (sio_clear_buffer(link) == 0)
        return 0;
    gl_PrintHook("%s: sio_clear_buffer failed\n", "wm_flush_inp");
    return ERR_WM_COMM;
}

err_code_t wm_comm_write(sio_handle_t link, const char* command)
{
    // A link of 0 sends nothing and reports success; wm_comm_write_rd then fails in wm_comm_read
    // with ERR_INVALID_PARAM.
    if (link == 0)
        return 0;
    if (command == nullptr)
        return inst_fail("wm_comm_write", ERR_INVALID_PARAM);
    // The monitor sends nothing of its own: whatever waits now is a late
    // reply to an earlier command and must not pass for this one's.
    sio_drop_waiting_input(link, wm_settle_ms);
    std::size_t n = std::strlen(command);
    if (sio_send_data(link, command, n, nullptr) != 0) {
        gl_PrintHook("%s: sio_send_data failed, sendPacket = \"%s\", nbytes = %d\n", "wm_comm_write", command,
                     static_cast<int>(n));
        return ERR_WM_COMM;
    }
    // The CR goes as a separate send; if only that send fails, the monitor has been sent the text
    // without its end.
    const char cr = 13;
    if (sio_send_data(link, &cr, 1, nullptr) != 0) {
        gl_PrintHook("%s: sio_send_data failed, nbytes = 1\n", "wm_comm_write");
        return ERR_WM_COMM;
    }
    return 0;
}

err_code_t wm_comm_read(sio_handle_t link, arr_u1_t* buffer, int respLen, int elemSize, int kind,
                        int timeout_s)
{
    // Every failure path prints a timestamp, the error name and any reason, then frees the buffer.
    auto failed = [buffer](err_code_t err, const std::string& why) {
        char stamp[40];
        gl_PrintHook("%s %s: %s", u_timestamp_string(stamp), "wm_comm_read", err_name(err));
        if (why.empty())
            gl_PrintHook("\n");
        else
            gl_PrintHook(": %s\n", why.c_str());
        if (buffer != nullptr)
            arr_u1_free(buffer);
        return err;
    };
    if (link == 0 || buffer == nullptr)
        return failed(ERR_INVALID_PARAM, "");
    int previous = 0;
    err_code_t err = sio_get_timeout(link, &previous);
    if (err != 0)
        return failed(err, "");
    // Example: timeout_s 0 or negative waits 10 seconds; 30 waits 30. The port is touched only
    // when the value differs from the current one.
    int wanted = timeout_s < 1 ? default_timeout_s : timeout_s;
    if (wanted != previous && (err = sio_set_timeout(link, wanted)) != 0)
        return failed(err, "");
    // Only the first byte waits this long; the rest come under the port's
    // own time-out.
    std::uint8_t first = 0;
    std::size_t got = 0;
    sio_read_data(link, &first, 1, &got);
    // The earlier time-out is restored whether or not a byte came, and the result of restoring it
    // is not checked.
    if (wanted != previous)
        sio_set_timeout(link, previous);
    std::string why;
    // No first byte within the wait is ERR_WM_TIMEOUT; otherwise the parser decides, filling `why`
    // for the printout.
    err = got != 1 ? ERR_WM_TIMEOUT
                   : wm_parse_reply(first, port_bytes(link), buffer, respLen, elemSize, kind, &why);
    if (err == 0)
        return 0;
    failed(err, why);
    // A reply that comes late, or the rest of one cut short, belongs to this
    // command; the caller's next command must not take it for its own.
    sio_drop_late_input(link, wm_settle_ms);
    return err;
}

err_code_t wm_comm_write_rd(sio_handle_t link, const char* command, arr_u1_t* buffer, int respLen,
                            int elemSize, int kind, int timeout_s)
{
    // On a write failure nothing is read, and the buffer is left as it was.
    err_code_t err = wm_comm_write(link, command);
    if (err != 0)
        return err;
    err = wm_comm_read(link, buffer, respLen, elemSize, kind, timeout_s);
    if (err != 0) {
        char stamp[40];
        gl_PrintHook("%s %s: error reading response to command \"%s\": %s\n", u_timestamp_string(stamp),
                     "wm_comm_write_rd", command, err_name(err));
    }
    return err;
}

err_code_t wm_read_laser_state(sio_handle_t link, int* state)
{
    // The state is cleared first, so it reads 0 after any failure.
    if (state != nullptr)
        *state = 0;
    return query("wm_read_laser_state", state != nullptr, link, "LO?", 4,
                 [state](const std::uint8_t* data) { *state = wm_word(data, 0); });
}

// Only 1 sends "LO=1"; any other value sends "LO=0".
err_code_t wm_write_laser(sio_handle_t link, int on) { return setting(link, on == 1 ? "LO=1" : "LO=0"); }

err_code_t wm_read_status(sio_handle_t link, wm_status_t* status)
{
    if (status != nullptr)
        *status = wm_status_t{};
    return query("wm_read_status", status != nullptr, link, "MS?", 36,
                 [status](const std::uint8_t* data) { wm_decode_status(data, status); });
}

err_code_t wm_write_mon_opd(sio_handle_t link, double opd)
{
    // In double, so that 0.0123 goes out as 123000.
    double value = opd * 1e7;
    // These bounds admit exactly the values whose truncation fits in int. NaN fails both tests and
    // is refused. Example: opd 2.5e-8 gives 0.25, which goes out as "CL=0".
    if (!(value > double{INT_MIN} - 1.0 && value < double{INT_MAX} + 1.0))
        return inst_fail("wm_write_mon_opd", ERR_INVALID_PARAM);
    char command[wm_command_buffer];
    std::snprintf(command, sizeof command, "CL=%d", static_cast<int>(value));
    return setting(link, command);
}

err_code_t wm_write_sys_gain(sio_handle_t link, float gain)
{
    char command[wm_command_buffer];
    // %f writes six decimals: a gain of 1.5 goes out as "SS=1.500000".
    std::snprintf(command, sizeof command, "SS=%f", static_cast<double>(gain));
    return setting(link, command);
}

err_code_t wm_read_sys_gain(sio_handle_t link, float* gain)
{
    // Unlike the other reads, the gain is not cleared first, so it keeps its earlier value on
    // failure.
    return query("wm_read_sys_gain", gain != nullptr, link, "CC?", 4,
                 [gain](const std::uint8_t* data) { *gain = wm_float(data, 0); });
}

err_code_t wm_request_ramp(sio_handle_t link, int range, int buckets, int* reply0, int* reply1)
{
    char command[wm_command_buffer];
    // Example: range 1000 and 3800 buckets send "RR=1000,3800"; the 8 reply bytes fill the two
    // words, in order.
    std::snprintf(command, sizeof command, "RR=%d,%d", range, buckets);
    return query("wm_request_ramp", reply0 != nullptr && reply1 != nullptr, link, command, 8,
                 [reply0, reply1](const std::uint8_t* data) {
                     *reply0 = wm_word(data, 0);
                     *reply1 = wm_word(data, 1);
                 });
}

err_code_t wm_set_laser_with_wait(sio_handle_t link, int on)
{
    err_code_t err = wm_write_laser(link, on);
    if (err != 0)
        return err;
    // Each poll sleeps first, so the first check comes one second after the switch command. A read
    // error ends the wait at once.
    for (int round = 0; round < laser_polls; ++round) {
        u_sleep(laser_poll_ms);
        int state = 0;
        if ((err = wm_read_laser_state(link, &state)) != 0)
            return err;
        // Only the laser-on bit of the reply counts, reduced to 0 or 1 and compared with `on`.
        if (((static_cast<unsigned>(state) & WM_FLAG_LASER_ON) != 0 ? 1 : 0) == on)
            return 0;
        // The host may cancel the wait between polls; this is checked only after a poll that did
        // not yet match.
        if (gl_HostHooks.abort_check != nullptr && gl_HostHooks.abort_check(0) != 0)
            return inst_fail("wm_set_laser_with_wait", ERR_HAVENROW_ABORTED);
    }
    gl_PrintHook("%s: timeout waiting for laser to switch %s\n", "wm_set_laser_with_wait",
                 on != 0 ? "ON" : "OFF");
    return ERR_WM_LASER_CONTROL_TIMEOUT;
}
