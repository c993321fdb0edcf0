/*
 * Keeps the open state that the CAN position drivers share in the sysinfo record. posInstrHandle
 * is -1 while closed and can_instrument_open while open, and every open or close that changes the
 * state releases posInstrData through gl_FreeHook and clears the pointer.
 */
#include "position/pi_can_driver.h"

#include "base/hooks.h"
#include "base/time_text.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"

namespace {

constexpr std::int64_t can_instrument_open = 1;

void free_driver_data(sysinfo_t* si)
{
    gl_FreeHook(si->posInstrData);
    si->posInstrData = nullptr;
}

} // namespace

err_code_t pi_can_check_open(const sysinfo_t* si, int type)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    // A null record, a board that is not CAN, and another driver's type are told apart in that
    // order.
    return si->posInstrType == type ? 0 : ERR_INVALID_PARAM;
}

err_code_t pi_can_check_ready(const sysinfo_t* si, int type)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (si->posInstrType != type)
        return ERR_INVALID_PARAM;
    return si->posInstrHandle == -1 ? ERR_NO_POSITION_INSTR : 0;
}

void pi_can_mark_open(sysinfo_t* si)
{
    si->posInstrHandle = can_instrument_open;
    // Data a driver left in the record is freed, since a CAN instrument keeps none.
    free_driver_data(si);
}

err_code_t pi_can_close(sysinfo_t* si, int type)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (si->posInstrType != type)
        return ERR_INVALID_PARAM;
    // A closed instrument is left alone, so closing twice returns 0 both times.
    if (si->posInstrHandle != -1) {
        si->posInstrHandle = -1;
        free_driver_data(si);
    }
    return 0;
}

// The stamp comes from u_timestamp_string into a 40-byte buffer.
void pi_print_timed_failure(const char* function, const char* what, err_code_t err)
{
    char stamp[40];
    u_timestamp_string(stamp);
    gl_PrintHook("%s %s: %s: %s\n", stamp, function, what, err_name(err));
}
