#include "position/pi_heid.h"
#include "position/heid_protocol.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/hooks.h"
#include "base/serial.h"
#include "base/sleep.h"
#include "position/pi_serial_port.h"

namespace {

constexpr pi_serial_setup_t heid_setup = {2400, 7, 2, 1, false};
// The counter's CR LF, and anything more it sends, come within this pause
// after the first line end.
constexpr unsigned heid_pause_ms = 100;
// A failed reply's late line goes within this: one that the counter begins
// up to 100 ms after the read gave up is taken whole, the longest (80 bytes)
// taking 333 ms on the wire at 2400 baud with 7E1 framing.
constexpr std::uint32_t heid_settle_ms = 500;

} // namespace

err_code_t pi_heid_open(sysinfo_t* si)
{
    if (si == nullptr || si->posInstrType != POSINSTR_HEID)
        return ERR_INVALID_PARAM;
    pi_serial_stage_t stage = PI_SERIAL_OPEN;
    err_code_t err = pi_serial_open(si, heid_setup, &stage);
    if (err == 0 || stage == PI_SERIAL_SETUP)
        return err;
    gl_PrintHook("pi_heid_open() failed\n");
    return ERR_POS_INSTR_COMM;
}

err_code_t pi_heid_close(sysinfo_t* si) { return pi_serial_close(si); }

bool heid_parse_value(const char* text, double* mm)
{
    char digits[HEID_REPLY_MAX];
    std::size_t n = std::strlen(text);
    if (n >= sizeof digits)
        return false;
    std::memcpy(digits, text, n + 1);
    if (digits[0] == '+' || digits[0] == '-') {
        for (char* p = digits + 1; *p == ' '; ++p)
            *p = '0';
    }
    char* end = nullptr;
    double value = std::strtod(digits, &end);
    if (end == digits || !std::isfinite(value))
        return false;
    *mm = value;
    return true;
}

err_code_t heid_read_val(sysinfo_t* si, double* mm)
{
    *mm = HUGE_VAL;
    const char stx = 0x02;
    if (!pi_serial_send(si, &stx, 1, heid_settle_ms)) {
        gl_PrintHook("heid_read_val() sio_send_data() failed");
        return ERR_POS_INSTR_COMM;
    }
    char text[HEID_REPLY_MAX];
    pi_line_result_t line = pi_serial_read_line(si, text, sizeof text, true, heid_settle_ms);
    if (line == PI_LINE_READ_FAILED)
        gl_PrintHook("heid_read_val() sio_read_data() failed");
    if (line != PI_LINE_OK)
        return ERR_POS_INSTR_COMM;
    // The counter ends its line with CR LF; what follows the first of them
    // goes.
    u_sleep(heid_pause_ms);
    err_code_t result = sio_clear_buffer(static_cast<sio_handle_t>(si->posInstrHandle));
    // A text without a number is no reading: it must not pass as 0 mm.
    if (!heid_parse_value(text, mm))
        return ERR_POS_INSTR_COMM;
    return result;
}

int heid_check(sysinfo_t* si, double* mm) { return heid_read_val(si, mm) != 0 ? 1 : 0; }

err_code_t pi_heid_init(sysinfo_t* si, int* status)
{
    double mm = 0;
    int s = si == nullptr ? 1 : heid_check(si, &mm);
    if (status != nullptr)
        *status = s;
    return 0;
}

err_code_t pi_heid_pos(sysinfo_t* si, double* mm, int* status)
{
    double value = HUGE_VAL;
    int s = si == nullptr ? 1 : heid_check(si, &value);
    if (mm != nullptr)
        *mm = value;
    if (status != nullptr)
        *status = s;
    return 0;
}
