// The Pardo register board: switch-on, reset, fault check and switch-off. The
// record's instrLink tells whether the board is open: 1 open, -1 closed.
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/pardo.h"
#include "instrument/inst_facade.h"
#include "instrument/light/llc.h"

namespace {

constexpr sio_handle_t pardo_open_link = 1;
constexpr sio_handle_t pardo_closed_link = -1;

// Calls pardo_close only when the link is not already marked closed, and marks it closed whatever
// pardo_close returned, so a repeated close does nothing.
void close_board(sysinfo_t* si)
{
    if (si->instrLink != pardo_closed_link) {
        pardo_close(si);
        si->instrLink = pardo_closed_link;
    }
}

// A step whose failure the caller may ask to ride over.
err_code_t tolerated(err_code_t err, int tolerate, const char* step)
{
    // With tolerate set, a failed step is printed by name and the sequence goes on as if that step
    // had succeeded.
    if (err != 0 && tolerate != 0) {
        gl_PrintHook("pardo_inst_on: %s failed: %s\n", step, err_name(err));
        return 0;
    }
    return err;
}

err_code_t pardo_bring_up(sysinfo_t* si, int tolerate)
{
    // Any earlier open is closed first, so bring-up always starts from a fresh pardo_open. The
    // link is marked open before the checks so that a later failure is undone by close_board in
    // pardo_inst_on.
    close_board(si);
    err_code_t err = pardo_open(si);
    if (err != 0)
        return err;
    si->instrLink = pardo_open_link;
    if ((err = inst_check_sys_info(si, 1)) != 0)
        return err;
    if ((err = pardo_pzt_power(si, 1)) != 0)
        return err;
    si->pztKind = 2;
    // Faults are checked without repair, so a supply fault or a zoom trip fails the bring-up here.
    if ((err = pardo_fault_check(si, 0)) != 0)
        return err;
    if ((err = ac_llc_mode(si, 0)) != 0)
        return err;
    if ((err = tolerated(pardo_change_shutter(si, 1), tolerate, "pardo_change_shutter")) != 0)
        return err;
    // Seeded with 0 because on systems without a zoom the read leaves it untouched, and the drive
    // to position 0 is then skipped.
    int zoom = 0;
    if ((err = pardo_read_zoom_position(si, &zoom)) != 0)
        return err;
    // -1 means neither end sensor is on, so the zoom is driven to position 0.
    if (zoom == -1)
        err = tolerated(pardo_change_zoom(si, 0), tolerate, "pardo_change_zoom");
    if (err == 0)
        err = inst_read_ramp_table(si);
    return err;
}

} // namespace

err_code_t pardo_inst_on(sysinfo_t* si, int tolerate)
{
    if (si == nullptr || si->instrBdType != INSTR_BD_PARDO)
        return ERR_WRONG_INSTR_BOARD;
    err_code_t err = pardo_bring_up(si, tolerate);
    if (err == 0) {
        inst_print_time_line("Instrument on");
        return 0;
    }
    gl_PrintHook("pardo_inst_on: %s\n", err_name(err));
    // A failed bring-up leaves the board closed, whichever step failed.
    close_board(si);
    return err;
}

err_code_t pardo_inst_reset(sysinfo_t* si)
{
    if (si == nullptr || si->instrBdType != INSTR_BD_PARDO)
        return ERR_WRONG_INSTR_BOARD;
    // Reopens the register layer without powering the PZT or checking faults.
    close_board(si);
    err_code_t err = pardo_open(si);
    if (err != 0)
        return err;
    si->instrLink = pardo_open_link;
    return 0;
}

err_code_t pardo_fault_check(sysinfo_t* si, int repair)
{
    if (si == nullptr || si->instrBdType != INSTR_BD_PARDO)
        return ERR_WRONG_INSTR_BOARD;
    int flag = 0;
    err_code_t err = pardo_read_power_faults(si, &flag);
    if (err != 0)
        return err;
    // A supply fault ends the check before the PZT and zoom are looked at.
    if (flag != 0)
        return ERR_INST_POWER;
    if ((err = pardo_read_pzt_faults(si, &flag)) != 0)
        return err;
    // A PZT fault is repaired when asked for, and is no failure otherwise.
    if (flag != 0 && repair != 0 && (err = pardo_pzt_power(si, 1)) != 0)
        return err;
    // A zoom trip is cleared when repair is asked for, and the result of that reset becomes the
    // result of the check.
    if ((err = pardo_check_zoom_overcurrent(si, &flag)) != 0)
        return err;
    if (flag != 0)
        return repair != 0 ? pardo_reset_zoom_trip(si) : ERR_HW_FAIL;
    return 0;
}

err_code_t pardo_inst_off(sysinfo_t* si)
{
    if (si == nullptr || si->instrBdType != INSTR_BD_PARDO)
        return ERR_WRONG_INSTR_BOARD;
    // Every shutdown step runs even after a failure. keep records only the first error, which is
    // what the call returns.
    err_code_t first = pardo_pzt_power(si, 0);
    auto keep = [&first](err_code_t err) {
        if (first == 0)
            first = err;
    };
    // The Vesklo's own light is dark at the top of its range.
    const bool dark_high = si->systemType == SYS_TYPE_VESKLO && si->llcInstrType != LLC_INSTR_PARDO;
    // The light goes to llc[0].rangeMax on the external-unit Vesklo and to 0 on every other
    // system.
    keep(pardo_llc_set(si, dark_high ? si->llc[0].rangeMax : 0));
    keep(pardo_change_shutter(si, 0));
    keep(pardo_close(si));
    // The link is marked closed even when a step failed, so the next pardo_inst_on opens the board
    // afresh without calling pardo_close again.
    si->instrLink = pardo_closed_link;
    if (first == 0)
        inst_print_time_line("Instrument off");
    return first;
}
