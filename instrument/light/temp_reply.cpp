/*
 * Reads the temperature controller's answer after its first byte through a temp_port_t, whose read
 * and send callbacks may be backed by a serial port or by fuzz input. temp_parse_reply picks the
 * path by the kind of message. A write needs only an ACK; on a NAK, dump_error_status sends the EE
 * poll and prints what comes back. A poll needs STX, after which read_block gathers the text up to
 * ETX, checks its block check character with temp_bcc and copies the text out.
 */
#include "instrument/light/temp_reply.h"

#include <cstring>

#include "base/hooks.h"
#include "instrument/light/temp_controller.h"

namespace {

// Whatever the line carries after a refused write: the error-status poll
// and its answer, byte by byte, up to its block check character. An answer
// that never ends is cut at the length a text may have.
void dump_error_status(const temp_port_t& port)
{
    const char poll[] = {TEMP_EOT, '0', '0', '1', '1', 'E', 'E', TEMP_ENQ};
    if (!port.send(poll, sizeof poll)) {
        gl_PrintHook("temp_comm_read: EE err2 error\n");
        return;
    }
    bool after_etx = false;
    // At most 257 bytes are read. Each byte is printed before the test, so the byte after ETX, the
    // block check character, is printed and then ends the dump.
    for (int i = 0; i < TEMP_STR_MAX_LEN + 1; ++i) {
        std::uint8_t c = 0;
        if (!port.read(&c)) {
            gl_PrintHook("temp_comm_read: EE err3 error\n");
            return;
        }
        gl_PrintHook("char: 0x%x\n", static_cast<unsigned>(c));
        if (after_etx)
            return;
        after_etx = c == TEMP_ETX;
    }
}

// Collects a poll's text, the STX having been taken already as the first byte. Example: '2', '5',
// ETX, then a byte equal to '2'^'5'^ETX gives reply "25"; i is 3, and the copy includes the
// terminator put where ETX stood.
err_code_t read_block(const temp_port_t& port, char* reply)
{
    char text[TEMP_STR_MAX_LEN];
    int i = 0;
    for (;;) {
        std::uint8_t c = 0;
        if (!port.read(&c)) {
            gl_PrintHook("temp_comm_read: sio_read_data failed: %s\n",
                         "no character within the read time-out");
            return ERR_TEMP_SENSOR_READ;
        }
        text[i++] = static_cast<char>(c);
        // The count is tested after storing, so a text of at most 255 bytes, ETX included, fits; a
        // 256th byte is an error even if it is ETX.
        if (i == TEMP_STR_MAX_LEN) {
            gl_PrintHook("temp_comm_read: i=TEMP_STR_MAX_LEN\n");
            return ERR_TEMP_SENSOR_READ;
        }
        if (c == TEMP_ETX)
            break;
    }
    std::uint8_t sent = 0;
    if (!port.read(&sent)) {
        gl_PrintHook("temp_comm_read: sio_read_data failed: %s\n", "no character within the read time-out");
        return ERR_TEMP_SENSOR_READ;
    }
    // The check covers the text and its ETX but not the leading STX.
    std::uint8_t calc = temp_bcc(text, static_cast<std::size_t>(i));
    if (sent != calc) {
        gl_PrintHook("temp_comm_read: checksums mismatched: sent=%d calc=%d\n", sent, calc);
        return ERR_TEMP_SENSOR_CHECKSUM;
    }
    text[i - 1] = '\0';
    std::memcpy(reply, text, static_cast<std::size_t>(i));
    return 0;
}

} // namespace

std::uint8_t temp_bcc(const char* bytes, std::size_t n)
{
    std::uint8_t bcc = 0;
    for (std::size_t i = 0; i < n; ++i)
        bcc ^= static_cast<std::uint8_t>(bytes[i]);
    return bcc;
}

err_code_t temp_parse_reply(std::uint8_t first, const temp_port_t& port, char* reply, int respType)
{
    // The reply is emptied first, so it stays empty on every failure; read_block writes it only
    // after the check passes.
    reply[0] = '\0';
    switch (respType) {
    case TEMP_RESP_WRITE:
        // Only an ACK accepts a write: noise or EOT on the line is no answer.
        if (first == TEMP_ACK)
            return 0;
        if (first == TEMP_NAK) {
            gl_PrintHook("temp_comm_read: received NAK\n");
            dump_error_status(port);
        } else {
            gl_PrintHook("temp_comm_read: received unknown response character 0x%x\n",
                         static_cast<unsigned>(first));
        }
        return ERR_TEMP_SENSOR_COMM;
    case TEMP_RESP_POLL:
        if (first == TEMP_EOT) {
            gl_PrintHook("temp_comm_read: received EOT, respType=%d\n", respType);
            return ERR_TEMP_SENSOR_COMM;
        }
        if (first != TEMP_STX) {
            gl_PrintHook("temp_comm_read: received unknown response character 0x%x\n",
                         static_cast<unsigned>(first));
            return ERR_TEMP_SENSOR_COMM;
        }
        return read_block(port, reply);
    default:
        gl_PrintHook("temp_comm_read: unknown response type %d\n", respType);
        return ERR_TEMP_SENSOR_COMM;
    }
}
