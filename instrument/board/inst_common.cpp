// What the serial families' on sequences and supply checks share.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/inst_facade.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/clock.h"

namespace {

// A rail's label, the call that reads its test byte, and the inclusive range printed beside a
// reading.
struct rail_t {
    const char* text;
    err_code_t (*read)(sysinfo_t*, std::uint8_t*);
    int low, high;
};

// Per check: the POWER_CHK byte that first names +12 V (two bytes per rail,
// +12 V, +15 V, -15 V in turn) and the three rails' ranges.
struct supply_check_t {
    int first_byte;
    rail_t rails[3];
};

// +15 V has two ranges, 3 counts apart, picked per family in the table below.
constexpr rail_t p12{"+12V", kx_adc_p12_read, 197, 210};
constexpr rail_t n15{"-15V", kx_adc_n15_read, 7, 22};
constexpr rail_t p15_low{"+15V", kx_adc_p15_read, 212, 228};
constexpr rail_t p15_high{"+15V", kx_adc_p15_read, 215, 231};

// Indexed directly by the kx_supply_check_t value, so the rows must follow that type's order.
constexpr supply_check_t supply_checks[] = {
    {4, {p12, p15_low, n15}},  // YQ
    {3, {p12, p15_high, n15}}, // KLV
    {3, {p12, p15_high, n15}}, // RHW
    {1, {p12, p15_high, n15}}, // KEZ
    {2, {p12, p15_low, n15}},  // WGA
};

} // namespace

// A link counts as open unless it is SIO_CLOSED or zero.
bool inst_link_open(std::intptr_t link) { return link != SIO_CLOSED && link != 0; }

// A zero POWER_CHK byte means no fault and returns 0; otherwise the decoded board error is
// returned, after the rail the byte names, if any, is read and printed.
err_code_t kx_supply_check(sysinfo_t* si, kx_supply_check_t check)
{
    std::uint8_t byte = 0;
    err_code_t err = kx_power_check(si, &byte);
    if (err != 0 || byte == 0)
        return err;
    err = kx_decode_board_error(byte, si->instrBdType, 1);
    const supply_check_t& c = supply_checks[check];
    // With first_byte 3, bytes 3–4 name +12 V, 5–6 +15 V, 7–8 -15 V, and 9 gives index 3, which
    // names no rail. Byte 2 also gives index 0, since (2 - 3) / 2 truncates to 0, so the byte >=
    // first_byte test is needed.
    int index = (byte - c.first_byte) / 2;
    if (byte >= c.first_byte && index < 3) {
        const rail_t& rail = c.rails[index];
        std::uint8_t reading = 0;
        // A rail that cannot be read leaves the fault unexplained.
        if (rail.read(si, &reading) == 0)
            gl_PrintHook("%s PS test value %d out of range [%d,%d]\n", rail.text, reading, rail.low,
                         rail.high);
    }
    return err;
}

err_code_t kx_inst_start(sysinfo_t* si)
{
    err_code_t err = 0;
    // An open link is closed first, so the start always opens it afresh; each later step runs only
    // if every earlier one succeeded.
    if (inst_link_open(si->instrLink))
        err = ur_closeKX(&si->instrLink);
    if (err == 0)
        err = ur_initKX(si);
    if (err == 0)
        err = ur_clearKX(&si->instrLink);
    std::uint8_t byte = 0;
    if (err == 0)
        err = kx_syserr(si, &byte);
    // A nonzero system-error byte is turned into the board's error code.
    if (err == 0 && byte != 0)
        err = kx_decode_board_error(byte, si->instrBdType, 1);
    if (err == 0)
        err = inst_check_sys_info(si, 1);
    if (err == 0)
        err = kx_sw_version(si, &si->instrSwVersion);
    return err;
}

std::int64_t inst_now_seconds()
{
    std::int64_t seconds = 0;
    int usec = 0;
    // The microseconds are read but dropped.
    u_get_time_of_day(&seconds, &usec);
    return seconds;
}

err_code_t inst_read_ramp_table(sysinfo_t* si)
{
    err_code_t err = rr_get_ramp_info(si);
    // Having no ramp information counts as success; any other error is passed on.
    return err == ERR_NO_RAMP_INFO ? 0 : err;
}

// Fills buffer, which must hold 64 bytes, in ctime's layout, with the day padded by blanks to
// three places and a trailing newline.
const char* inst_ctime_text(std::int64_t seconds, char* buffer)
{
    // Written out here: not every host's strftime knows the blank-padded day.
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm t{};
    // Stays empty if the local time cannot be had or its weekday or month is out of range, so the
    // name-table offsets never run past their tables.
    buffer[0] = '\0';
    if (pf_local_time(static_cast<std::time_t>(seconds), &t) && t.tm_wday >= 0 && t.tm_wday < 7 &&
        t.tm_mon >= 0 && t.tm_mon < 12)
        std::snprintf(buffer, 64, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days + 3 * t.tm_wday,
                      months + 3 * t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buffer;
}

void inst_print_time_line(const char* what)
{
    std::int64_t seconds = inst_now_seconds();
    char text[64];
    // The newline comes from inst_ctime_text, so a failed conversion leaves this line without one.
    gl_PrintHook("%s at %" PRId64 " %s", what, seconds, inst_ctime_text(seconds, text));
}
