// The KLV board (KX2 set), and its wave-monitor variant RHW on system types
// 19 and 27: switch-on, supply checks and switch-off.
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/bpix_file.h"
#include "config/sysinfo.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/instr_seams.h"
#include "instrument/light/llc.h"
#include "instrument/light/wave_monitor.h"

namespace {

// The DD_VOLTCHK byte that says the attenuator is out of the beam: a fault
// only when the caller asks for it.
constexpr std::uint8_t attenuator_out = 20;

// Reads the DD_VOLTCHK byte, where 0 means no fault. Any other byte is decoded with printing, so
// the attenuator message appears even when it is then forgiven. On a KLV board, byte 20 with
// report_attenuator 0 prints "Attenuator in out position" and returns 0; with report_attenuator
// set, it returns that row's ERR_HW_FAIL.
err_code_t volt_check(sysinfo_t* si, int report_attenuator)
{
    std::uint8_t byte = 0;
    err_code_t err = kx_dd_voltchk(si, &byte);
    if (err != 0 || byte == 0)
        return err;
    err_code_t fault = kx_decode_board_error(byte, si->instrBdType, 1);
    return byte == attenuator_out && report_attenuator == 0 ? 0 : fault;
}

// Three reads in a fixed order, each failing with its own line: connected, switch on, then trip
// status. The low three bits of the status are printed as #1 to #3, so a status of 5 prints " #1
// #3".
err_code_t large_aperture_check(sysinfo_t* si)
{
    std::uint8_t value = 0;
    err_code_t err = kx_pzt3(si, &value);
    if (err != 0)
        return err;
    if (value == 0) {
        gl_PrintHook("Large Aperture PZT Not Connected\n");
        return ERR_INST_POWER;
    }
    if ((err = kx_pzt3_pwrchk(si, &value)) != 0)
        return err;
    if (value == 0) {
        gl_PrintHook("Large Aperture PZT Switch Not On\n");
        return ERR_INST_POWER;
    }
    if ((err = kx_pzt3_status(si, &value)) != 0)
        return err;
    if (value != 0) {
        gl_PrintHook("Large Aperture PZT Overcurrent Trip");
        for (int bit = 0; bit < 3; ++bit)
            if ((value & (1 << bit)) != 0)
                gl_PrintHook(" #%d", bit + 1);
        gl_PrintHook("\n");
        return ERR_PZT_TRIP;
    }
    return 0;
}

err_code_t pzt_check(sysinfo_t* si, int repower)
{
    std::uint8_t byte = 0;
    err_code_t err = kx_pzt_chk(si, &byte);
    if (err != 0 || byte == 0)
        return err;
    err = kx_decode_board_error(byte, si->instrBdType, 1);
    // With repower set, a stack or ground fault, already printed, is answered by powering the PZT
    // again, and the check returns that command's result.
    if (repower != 0 && (err == ERR_PZT_STACK_FAULT || err == ERR_PZT_GROUND_FAULT))
        err = kx_pzt_power(si, 1);
    return err;
}

// The align-view mode 1 shows the second camera.
err_code_t select_align_camera(sysinfo_t* si)
{
    std::uint8_t mode = 0;
    err_code_t err = kx_av_mode(si, &mode);
    if (err == 0 && mode == 1)
        err = instr_fg_select_camera(si, 1);
    return err;
}

// The +200 V scanner supply: the 250 V one above a pztPwr of 200.
err_code_t scanner_supply(sysinfo_t* si, bool* supply)
{
    std::uint8_t reading = 0;
    err_code_t err = kx_adc_p200_read(si, &reading);
    if (err != 0)
        return err;
    const bool high = si->pztPwr > 200;
    // Example: a pztPwr of 250 checks the reading against [162,211] and names +250; a pztPwr of
    // exactly 200 uses [159,207].
    const int nominal = high ? 250 : 200, low = high ? 162 : 159, top = high ? 211 : 207;
    // Only an out-of-range reading sets *supply, which tells klv_inst_on to keep the link open.
    if (reading < low || reading > top) {
        gl_PrintHook("+%3d PS test value %d out of range [%d,%d]\n", nominal, reading, low, top);
        *supply = true;
        return ERR_INST_POWER;
    }
    return 0;
}

// The light starts in the mode the board holds, then goes automatic.
err_code_t take_board_light_mode(sysinfo_t* si)
{
    std::uint8_t mode = 0;
    err_code_t err = kx_read_llcMode(si, &mode);
    if (err == 0) {
        si->llc[0].mode = mode;
        err = ac_llc_mode(si, 1);
    }
    return err;
}

// The PZT supply is switched on and given time before the first check, which may repower it. A
// negative pztPwr skips the power-on, the scanner reading and the PZT check. A connected
// large-aperture PZT is reset and checked on its own, and largeApertureActive becomes 1 only after
// that passes.
err_code_t klv_bring_up(sysinfo_t* si, bool* supply)
{
    if (si->instrSwVersion < 13)
        si->ringSpot = 0;
    err_code_t err = 0;
    if (si->pztPwr >= 0) {
        err = kx_pzt_power(si, 1);
        if (err == 0)
            u_sleep(1000);
    }
    si->pztKind = 2;
    if (err == 0)
        err = klv_power_check(si, 0, 0, 1);
    if (err == 0 && si->pztPwr >= 0)
        err = scanner_supply(si, supply);
    si->largeApertureActive = 0;
    std::uint8_t connected = 0;
    if (err == 0)
        err = kx_pzt3(si, &connected);
    if (err == 0 && connected != 0) {
        err = kx_pzt3_reset(si);
        // The connected byte serves as the large_aperture flag; the attenuator is not reported and
        // nothing is repowered, so a trip here stays ERR_PZT_TRIP.
        if (err == 0)
            err = klv_power_check(si, connected, 0, 0);
        if (err == 0)
            si->largeApertureActive = 1;
    }
    if (err == 0)
        err = take_board_light_mode(si);
    if (err == 0)
        err = inst_read_ramp_table(si);
    if (err == 0)
        err = select_align_camera(si);
    return err;
}

void close_link(sysinfo_t* si)
{
    if (inst_link_open(si->instrLink))
        ur_closeKX(&si->instrLink);
}

void close_wave_monitor(sysinfo_t* si)
{
    if (inst_link_open(si->wmLink))
        wm_comm_close(&si->wmLink);
}

err_code_t rhw_bring_up(sysinfo_t* si)
{
    // A wave-monitor link left from an earlier switch-on is closed, so the open below starts
    // fresh.
    close_wave_monitor(si);
    err_code_t err = wm_comm_open(si);
    if (err == 0)
        err = wm_flush_inp(si->wmLink);
    if (err == 0)
        err = rhw_power_check(si, 0, 0);
    // The monitor OPD goes only to SYS_TYPE_RHW systems and the system gain only to SYS_TYPE_WSKLV
    // ones; the bpix table below also loads only for SYS_TYPE_RHW.
    if (err == 0 && si->systemType == SYS_TYPE_RHW)
        err = wm_write_mon_opd(si->wmLink, si->wmMonOPD);
    if (err == 0 && si->systemType == SYS_TYPE_WSKLV)
        err = wm_write_sys_gain(si->wmLink, si->wmSysGain);
    if (err == 0)
        err = wm_read_calibration(si);
    if (err == 0)
        wm_print_calibration(si);
    if (err == 0)
        err = take_board_light_mode(si);
    if (err == 0)
        err = inst_read_ramp_table(si);
    if (err == 0)
        err = wm_init_ramp_info(si);
    if (err == 0 && si->systemType == SYS_TYPE_RHW)
        err = bpix_load_table(si);
    if (err == 0)
        err = select_align_camera(si);
    return err;
}

} // namespace

err_code_t klv_inst_on(sysinfo_t* si)
{
    bool supply = false;
    err_code_t err = kx_inst_start(si);
    if (err == 0)
        err = klv_bring_up(si, &supply);
    if (err == 0) {
        inst_print_time_line("Instrument on");
        return 0;
    }
    // An out-of-range scanner supply is reported by its own line and leaves
    // the link open, so that the supply can be looked at.
    if (!supply) {
        gl_PrintHook("klv_inst_on: %s\n", err_name(err));
        close_link(si);
    }
    return err;
}

err_code_t klv_power_check(sysinfo_t* si, int large_aperture, int report_attenuator, int repower)
{
    err_code_t err = kx_supply_check(si, KX_SUPPLY_KLV);
    if (err == 0)
        err = volt_check(si, report_attenuator);
    // A set large_aperture replaces the PZT check with the large-aperture check; otherwise the PZT
    // check runs only when pztPwr is not negative.
    if (err == 0 && large_aperture != 0)
        err = large_aperture_check(si);
    else if (err == 0 && si->pztPwr >= 0)
        err = pzt_check(si, repower);
    // Only a trip with repower set is rewritten, and the reset's own result is ignored.
    if (repower != 0 && err == ERR_PZT_TRIP) {
        // The trip is cleared; the check still fails, as hardware trouble.
        if (large_aperture != 0)
            kx_pzt3_reset(si);
        else
            kx_pzt_power(si, 1);
        err = ERR_HW_FAIL;
    }
    return err;
}

err_code_t klv_inst_off(sysinfo_t* si)
{
    // The light goes automatic first, and the PZT supply is switched off only if that worked. The
    // link is closed in any case, and the off line is printed only on success.
    err_code_t err = ac_llc_mode(si, 1);
    if (si->pztPwr >= 0 && err == 0)
        err = kx_pzt_power(si, 0);
    close_link(si);
    if (err == 0)
        inst_print_time_line("Instrument off");
    return err;
}

err_code_t rhw_inst_on(sysinfo_t* si)
{
    err_code_t err = kx_inst_start(si);
    if (err == 0)
        err = rhw_bring_up(si);
    if (err == 0) {
        inst_print_time_line("Instrument on");
        return 0;
    }
    // A failure closes both the instrument link and the wave-monitor link, each only if it is
    // open.
    gl_PrintHook("rhw_inst_on: %s\n", err_name(err));
    close_link(si);
    close_wave_monitor(si);
    return err;
}

// Checks only the status byte and DD_VOLTCHK, with no PZT or scanner checks.
err_code_t rhw_power_check(sysinfo_t* si, int report_attenuator, int /*repower*/)
{
    err_code_t err = kx_supply_check(si, KX_SUPPLY_RHW);
    if (err == 0)
        err = volt_check(si, report_attenuator);
    return err;
}

err_code_t rhw_inst_off(sysinfo_t* si)
{
    err_code_t err = ac_llc_mode(si, 1);
    close_link(si);
    close_wave_monitor(si);
    if (err == 0)
        inst_print_time_line("Instrument off");
    return err;
}
