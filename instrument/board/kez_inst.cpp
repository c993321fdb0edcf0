// The KEZ board: switch-on with its shutter gate, supply check, switch-off.
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"

namespace {

// Opens the shutter gate and sets the record for this board. The three fields are written even
// when the shutter command fails, while the supply check and the ramp read run only after it
// succeeded.
err_code_t kez_bring_up(sysinfo_t* si)
{
    // The position lock is asked for; a board that refuses it still works.
    kx_lock_pos(si, 3);
    err_code_t err = kx_shutter_state(si, 1);
    si->pztKind = 2;
    si->largeApertureActive = 0;
    si->llc[0].mode = 0;
    if (err == 0)
        err = kez_power_check(si);
    if (err == 0)
        err = inst_read_ramp_table(si);
    return err;
}

} // namespace

err_code_t kez_inst_on(sysinfo_t* si)
{
    err_code_t err = kx_inst_start(si);
    if (err == 0)
        err = kez_bring_up(si);
    if (err == 0) {
        inst_print_time_line("Instrument on");
        return 0;
    }
    // Reached both for a start failure and for a bring-up failure; the link is closed only if it
    // is still open.
    gl_PrintHook("kez_inst_on: %s\n", err_name(err));
    if (inst_link_open(si->instrLink))
        ur_closeKX(&si->instrLink);
    return err;
}

err_code_t kez_power_check(sysinfo_t* si) { return kx_supply_check(si, KX_SUPPLY_KEZ); }

err_code_t kez_inst_off(sysinfo_t* si)
{
    gl_PrintHook("Disabling shutter gate\n");
    // A shutter that will not close returns at once, leaving the link open and printing no off
    // line.
    err_code_t err = kx_shutter_state(si, 0);
    if (err != 0)
        return err;
    if (inst_link_open(si->instrLink))
        ur_closeKX(&si->instrLink);
    inst_print_time_line("Instrument off");
    return 0;
}
