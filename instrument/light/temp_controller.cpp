#include "instrument/light/temp_controller.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "base/sleep.h"
#include "instrument/light/temp_reply.h"

namespace {

constexpr char address[] = "0011";
constexpr int message_buffer = 256;
constexpr int temp_first_byte_timeout_s = 10;
constexpr unsigned startup_settle_ms = 5000;
// What the controller still sends for a failed exchange is dropped for this
// long before the failure is returned. At 9600 baud, 7E1, a character is 10
// bits: its longest answer (STX, 255 characters with ETX, BCC) takes about
// 268 ms on the wire, so one that begins as the exchange fails is dropped
// whole.
constexpr std::uint32_t temp_settle_ms = 300;

temp_port_t port_of(sio_handle_t handle)
{
    temp_port_t port;
    port.read = [handle](std::uint8_t* byte) {
        std::size_t got = 0;
        return sio_read_data(handle, byte, 1, &got) == 0 && got == 1;
    };
    port.send = [handle](const char* bytes, std::size_t n) {
        // The controller sends nothing of its own: what waits before a
        // message goes out is a late answer to an earlier one.
        sio_drop_waiting_input(handle, temp_settle_ms);
        return sio_send_data(handle, bytes, n, nullptr) == 0;
    };
    return port;
}

// The message of a write or a poll of the text's first n characters.
std::string message_of(const char* text, int n, int respType)
{
    std::string m(1, TEMP_EOT);
    m += address;
    if (respType == TEMP_RESP_WRITE)
        m += TEMP_STX;
    std::size_t body = m.size();
    std::size_t given = static_cast<std::size_t>(std::find(text, text + n, '\0') - text);
    m.append(text, given);
    m.append(static_cast<std::size_t>(n) - given, '\0');
    if (respType == TEMP_RESP_WRITE) {
        m += TEMP_ETX;
        m += static_cast<char>(temp_bcc(m.data() + body, m.size() - body));
    } else {
        m += TEMP_ENQ;
    }
    return m;
}

// The controller's answer to the message sent; a poll's value replaces the
// caller's text.
err_code_t answer_to(sio_handle_t handle, const std::string& message, char* text, int respType)
{
    char reply[TEMP_STR_MAX_LEN];
    err_code_t err = temp_comm_read(handle, reply, respType);
    if (err != 0 || respType == TEMP_RESP_WRITE)
        return err;
    const char* mnemonic = message.data() + 1 + (sizeof address - 1);
    if (std::strlen(reply) < 2 || std::memcmp(reply, mnemonic, 2) != 0) {
        gl_PrintHook("temp_comm_write: answer is not for the mnemonic polled\n");
        return ERR_TEMP_SENSOR_READ;
    }
    std::strcpy(text, reply + 2);
    return 0;
}

} // namespace

err_code_t temp_comm_open(sio_handle_t* handle, const char* device)
{
    err_code_t err = ERR_INVALID_PARAM;
    if (handle != nullptr) {
        err = sio_open(device, handle);
        if (err == 0)
            err = sio_init_xonxoff(*handle, nullptr);
        if (err == 0)
            err = sio_set_baud(*handle, 9600);
        if (err == 0)
            err = sio_set_parity(*handle, 2);
        if (err == 0)
            err = sio_set_bytesize(*handle, 7);
        if (err == 0)
            err = sio_xonxoff_off(*handle);
    }
    if (err == 0)
        return 0;
    gl_PrintHook("temp_comm_open: error initializing device %s: %s\n", device != nullptr ? device : "",
                 err_name(err));
    if (handle != nullptr && err != ERR_CANT_OPEN_SERIAL)
        sio_close(handle);
    return ERR_TEMP_SENSOR_COMM;
}

err_code_t temp_comm_close(sio_handle_t* handle)
{
    if (handle == nullptr)
        return 0;
    err_code_t err = sio_close(handle);
    if (err == 0)
        return 0;
    gl_PrintHook("temp_comm_close: sio_close failed: %s\n", err_name(err));
    return ERR_TEMP_SENSOR_COMM;
}

err_code_t temp_comm_write(sio_handle_t handle, char* text, int n, int respType)
{
    if (handle == 0)
        return 0;
    if (respType != TEMP_RESP_WRITE && respType != TEMP_RESP_POLL) {
        gl_PrintHook("temp_comm_write: unknown response type %d\n", respType);
        return ERR_TEMP_SENSOR_COMM;
    }
    // A text that the message cannot hold is refused before anything goes out.
    int most = respType == TEMP_RESP_WRITE ? TEMP_WRITE_TEXT_MAX : TEMP_POLL_TEXT_MAX;
    if (text == nullptr || n < 0 || n > most) {
        gl_PrintHook("temp_comm_write: text of %d characters does not fit a message of %d bytes\n", n,
                     message_buffer);
        return ERR_TEMP_SENSOR_COMM;
    }
    std::string message = message_of(text, n, respType);
    if (!port_of(handle).send(message.data(), message.size())) {
        gl_PrintHook("temp_comm_write: sio_send_data failed: nbytes=%d\n", static_cast<int>(message.size()));
        return ERR_TEMP_SENSOR_COMM;
    }
    err_code_t err = answer_to(handle, message, text, respType);
    // What the controller still sends for this message must not pass for
    // the next one's answer: a late answer, the rest of one cut short, or
    // its own answer behind a stale one that the mnemonic check refused.
    if (err != 0)
        sio_drop_late_input(handle, temp_settle_ms);
    return err;
}

err_code_t temp_comm_read(sio_handle_t handle, char* reply, int respType)
{
    if (reply != nullptr)
        reply[0] = '\0';
    if (handle == 0)
        return 0;
    if (reply == nullptr) {
        gl_PrintHook("temp_comm_read() failed - %s\n", err_name(ERR_INVALID_PARAM));
        return ERR_INVALID_PARAM;
    }
    int previous = 0;
    if (sio_get_timeout(handle, &previous) != 0)
        return ERR_TEMP_SENSOR_COMM;
    sio_set_timeout(handle, temp_first_byte_timeout_s);
    std::uint8_t first = 0;
    std::size_t got = 0;
    sio_read_data(handle, &first, 1, &got);
    sio_set_timeout(handle, previous);
    if (got != 1) {
        gl_PrintHook("temp_comm_read: timeout on first byte, respType=%d\n", respType);
        return ERR_TEMP_SENSOR_TIMEOUT;
    }
    return temp_parse_reply(first, port_of(handle), reply, respType);
}

err_code_t wga_temp_startup(sio_handle_t handle)
{
    static const char* const writes[] = {"IM0002.", "QD0002.", "Q10000.", "IM0000."};
    for (const char* w : writes) {
        char text[TEMP_STR_MAX_LEN];
        std::strcpy(text, w);
        err_code_t err = temp_comm_write(handle, text, static_cast<int>(std::strlen(w)), TEMP_RESP_WRITE);
        if (err != 0)
            return err;
    }
    u_sleep(startup_settle_ms);
    return 0;
}
