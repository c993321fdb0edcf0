/*
 * Drives a read-out over the shared serial layer. Open applies a fixed 115200 8N1 setup. Each
 * reading sends "KEY 1", reads one reply line, waits and clears the input, then pulls a signed
 * number from the line and scales inches to millimetres. Init and pos run the same reading; init
 * passes no output, so its value is parsed and then dropped.
 */
#include "position/pi_metronics.h"
#include "position/metronics_protocol.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/hooks.h"
#include "base/serial.h"
#include "base/sleep.h"
#include "position/pi_serial_port.h"

namespace {

constexpr pi_serial_setup_t metronics_setup = {115200, 8, 0, 0, false};
// What the read-out sends after its line end comes within this pause.
constexpr unsigned metronics_pause_ms = 100;
// A failed reply's late line goes within this: one that the read-out
// begins up to 100 ms after the read gave up is taken whole, the longest
// (80 bytes) taking 7 ms on the wire at 115200 baud.
constexpr std::uint32_t metronics_settle_ms = 200;
constexpr const char* me = "metronics_read_pos";

bool is_number_start(char c) { return (c >= '0' && c <= '9') || c == '.'; }

} // namespace

err_code_t pi_metronics_open(sysinfo_t* si)
{
    if (si == nullptr || si->posInstrType != POSINSTR_METRONICS)
        return ERR_INVALID_PARAM;
    pi_serial_stage_t stage = PI_SERIAL_OPEN;
    err_code_t err = pi_serial_open(si, metronics_setup, &stage);
    // A failure at the setup stage returns the port layer's own code without printing. Open and
    // init failures are printed with their step and become ERR_POS_INSTR_COMM.
    if (err == 0 || stage == PI_SERIAL_SETUP)
        return err;
    gl_PrintHook(stage == PI_SERIAL_OPEN ? "sio_open() failed: %d\n" : "sio_init() failed: %d\n", err);
    gl_PrintHook("pi_metronics_open() failed\n");
    return ERR_POS_INSTR_COMM;
}

err_code_t pi_metronics_close(sysinfo_t* si) { return pi_serial_close(si); }

err_code_t metronics_parse_line(const char* line, double* mm)
{
    if (line[0] == '\0') {
        gl_PrintHook("%s: received empty string\n", me);
        return ERR_POS_INSTR_COMM;
    }
    // Any "in" anywhere in the line selects inches: "-1.5 in" gives sign -1, unit 25.4 and value
    // 1.5, so -38.1 mm.
    const double unit = std::strstr(line, "in") != nullptr ? 25.4 : 1.0;
    double sign = 1.0;
    for (const char* p = line; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c > 127) {
            gl_PrintHook("%s: received non-ASCII character 0x%d\n", me, c);
            return ERR_POS_INSTR_COMM;
        }
        // A minus anywhere before the first digit or point makes the value negative, so "X-12.5mm"
        // reads as -12.5. Characters after the number are never checked.
        if (c == '-')
            sign = -1.0;
        if (!is_number_start(*p))
            continue;
        char* end = nullptr;
        double value = std::strtod(p, &end);
        // An overflowing number is no reading either.
        if (end == p || !std::isfinite(value)) {
            gl_PrintHook("%s: received invalid number \"%s\"\n", me, line);
            return ERR_POS_INSTR_COMM;
        }
        *mm = sign * value * unit;
        return 0;
    }
    gl_PrintHook("%s: received unexpected string \"%s\"\n", me, line);
    return ERR_POS_INSTR_COMM;
}

err_code_t metronics_read_pos(sysinfo_t* si, double* mm)
{
    // HUGE_VAL stays in *mm on every failure; the parsed value is written only when parsing
    // succeeds.
    if (mm != nullptr)
        *mm = HUGE_VAL;
    static const char command[] = "KEY 1\n";
    if (!pi_serial_send(si, command, sizeof command - 1, metronics_settle_ms)) {
        gl_PrintHook("%s: sio_send_data failed\n", me);
        return ERR_POS_INSTR_COMM;
    }
    char line[METRONICS_REPLY_MAX];
    pi_line_result_t got = pi_serial_read_line(si, line, sizeof line, true, metronics_settle_ms);
    if (got == PI_LINE_READ_FAILED) {
        gl_PrintHook("%s: sio_read_data failed\n", me);
        return ERR_POS_INSTR_COMM;
    }
    // This runs whether the line was whole or too long, so the reply's trailing bytes are gone
    // before the next command. A too-long line is reported only after this clearing.
    u_sleep(metronics_pause_ms);
    sio_clear_buffer(static_cast<sio_handle_t>(si->posInstrHandle));
    if (got == PI_LINE_TOO_LONG) {
        gl_PrintHook("%s: received more than %d chars\n", me, METRONICS_REPLY_MAX - 1);
        return ERR_POS_INSTR_COMM;
    }
    double value = 0;
    err_code_t err = metronics_parse_line(line, &value);
    if (err == 0 && mm != nullptr)
        *mm = value;
    return err;
}

err_code_t pi_metronics_init(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    return metronics_read_pos(si, nullptr);
}

err_code_t pi_metronics_pos(sysinfo_t* si, double* mm)
{
    if (si == nullptr || mm == nullptr)
        return ERR_INVALID_PARAM;
    return metronics_read_pos(si, mm);
}
