/*
 * Drives the interferometer over the shared serial layer with text commands. Init sends a clear
 * and a reset, then asks for the status word. A position read asks for the count, reads it as a
 * line, then reads the status the same way. The status word is reduced to one tdx_status_t code by
 * a fixed order of bit tests, and an overflow code sends one more command before it is reported.
 */
#include "position/pi_tdx.h"
#include "position/tdx_protocol.h"

#include <cstdlib>
#include <cstring>

#include "base/hooks.h"
#include "base/serial.h"
#include "position/pi_serial_port.h"

namespace {

constexpr pi_serial_setup_t tdx_setup = {19200, 8, 0, 1, true};
// A failed reply's late line goes within this: one that the interferometer
// begins up to 100 ms after the read gave up is taken whole, the longest
// (96 bytes) taking 50 ms on the wire at 19200 baud.
constexpr std::uint32_t tdx_settle_ms = 200;

err_code_t send(sysinfo_t* si, const char* command)
{
    return pi_serial_send(si, command, std::strlen(command), tdx_settle_ms) ? 0 : ERR_POS_INSTR_COMM;
}

} // namespace

err_code_t pi_tdx_open(sysinfo_t* si)
{
    if (si == nullptr || si->posInstrType != POSINSTR_TDX)
        return ERR_INVALID_PARAM;
    pi_serial_stage_t stage = PI_SERIAL_OPEN;
    err_code_t err = pi_serial_open(si, tdx_setup, &stage);
    if (err != 0 && stage == PI_SERIAL_SETUP)
        gl_PrintHook("serial setup failed: %s\n", err_name(err));
    // Every open failure becomes ERR_POS_INSTR_COMM; only a setup-stage failure is printed, with
    // the port layer's own code.
    return err == 0 ? 0 : ERR_POS_INSTR_COMM;
}

err_code_t pi_tdx_close(sysinfo_t* si) { return pi_serial_close(si); }

std::int32_t tdx_reply_value(const char* text)
{
    // With no end check, text that is not a number reads as 0. A value beyond 32 bits is clamped,
    // so "3000000000" gives INT32_MAX.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

err_code_t tdx_read_reply(sysinfo_t* si, std::int32_t* value)
{
    char text[TDX_REPLY_MAX];
    // A reply that does not end within the buffer is refused rather than
    // read on without bound; its rest goes with the settle.
    if (pi_serial_read_line(si, text, sizeof text, false, tdx_settle_ms) != PI_LINE_OK)
        return ERR_POS_INSTR_COMM;
    *value = tdx_reply_value(text);
    return 0;
}

err_code_t tdx_clear_reset(sysinfo_t* si)
{
    err_code_t err = send(si, "*CLS\n");
    return err != 0 ? err : send(si, "*RST\n");
}

int tdx_status_of_word(std::int32_t word)
{
    auto has = [word](std::int32_t bits) { return (word & bits) == bits; };
    // The first matching test decides. 0x110 gives TDX_STAT_NO_REF_SIG, 0x100 alone gives
    // TDX_STAT_NOT_STABLE, 0x40 gives TDX_STAT_OVERFLOW, and a word whose only bit in 0x1F0 is
    // 0x80 gives TDX_STAT_VELOCITY. 0x300 together gives OK whatever else is set.
    if (has(0x300) || (word & 0x1F0) == 0)
        return TDX_STAT_OK;
    if (has(0x100))
        return has(0x10) ? TDX_STAT_NO_REF_SIG : TDX_STAT_NOT_STABLE;
    if (has(0x10))
        return TDX_STAT_REF_SIG_ERR;
    if (has(0x20))
        return has(0x200) ? TDX_STAT_MEAS_SIG_ERR : TDX_STAT_NO_MEAS_SIG;
    return has(0x40) ? TDX_STAT_OVERFLOW : TDX_STAT_VELOCITY;
}

err_code_t tdx_read_status(sysinfo_t* si, int* status)
{
    *status = TDX_STAT_OK;
    std::int32_t word = 0;
    err_code_t err = send(si, "R? 1,G\n");
    if (err == 0)
        err = tdx_read_reply(si, &word);
    if (err != 0)
        return err;
    int code = tdx_status_of_word(word);
    // If that extra command fails, its error is returned and *status stays TDX_STAT_OK.
    if (code == TDX_STAT_OVERFLOW && (err = send(si, "WR 1,A,#H8\n")) != 0)
        return err;
    *status = code;
    return 0;
}

err_code_t pi_tdx_init(sysinfo_t* si, int* status)
{
    if (si == nullptr || status == nullptr)
        return ERR_INVALID_PARAM;
    *status = TDX_STAT_OK;
    // *status is already TDX_STAT_OK, so it is defined even when the clear, reset or status read
    // fails.
    err_code_t err = tdx_clear_reset(si);
    return err != 0 ? err : tdx_read_status(si, status);
}

err_code_t pi_tdx_pos(sysinfo_t* si, std::int32_t* count, int* status)
{
    if (si == nullptr || count == nullptr || status == nullptr)
        return ERR_INVALID_PARAM;
    *status = TDX_STAT_OK;
    err_code_t err = send(si, "R? 1,M\n");
    if (err == 0)
        err = tdx_read_reply(si, count);
    return err != 0 ? err : tdx_read_status(si, status);
}

const char* tdx_status_name(int code)
{
    static const char* const names[] = {
        "TDX_STAT_OK",          "TDX_STAT_NOT_STABLE",   "TDX_STAT_NO_REF_SIG", "TDX_STAT_REF_SIG_ERR",
        "TDX_STAT_NO_MEAS_SIG", "TDX_STAT_MEAS_SIG_ERR", "TDX_STAT_OVERFLOW",   "TDX_STAT_VELOCITY",
        "TDX_STAT_LOW_PWR",     "TDX_STAT_UNKNOWN",
    };
    return code >= 0 && code <= TDX_STAT_UNKNOWN ? names[code] : names[TDX_STAT_UNKNOWN];
}
