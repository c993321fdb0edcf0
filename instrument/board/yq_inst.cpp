// The YQKL board (KX1 set): switch-on, supply check and switch-off.
#include <initializer_list>

#include "base/hooks.h"
#include "base/one_of.h"
#include "base/sleep.h"
#include "config/sysinfo.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_ops.h"
#include "instrument/board/kx_procs.h"
#include "instrument/light/llc.h"
#include "instrument/ramp/pifoc.h"

namespace {

bool type_in(const sysinfo_t* si, std::initializer_list<int> types)
{
    return u_one_of(si->systemType, types);
}

// The systems whose scanner on this board is a PIFOC, and those with a PZT.
bool pifoc_type(const sysinfo_t* si) { return type_in(si, {5, 7, 11, 13, 20}); }
bool pzt_type(const sysinfo_t* si) { return type_in(si, {6, 12}); }

// The +200 V rail that feeds the scanner.
constexpr int p200_low = 159;
constexpr int p200_high = 228;

// The board told its scanner; a PIFOC starts dark and at level 0.
err_code_t set_scanner_kind(sysinfo_t* si)
{
    err_code_t err = 0;
    if (si->pztKind != 0 && si->instrSwVersion >= 4)
        err = kx_pzt_type(si, static_cast<std::uint8_t>(si->pztKind));
    if (err == 0 && si->pztKind == 1)
        err = ac_llc_set_percent(si, 0.0f, 1);
    if (err == 0 && si->pztKind == 1)
        err = yq_set_pifoc_level(si, 0, true);
    return err;
}

// Steps 3 to 12 of the switch-on, after the common start. *supply is set
// when the scanner supply is out of range: that ends the switch-on without
// the failure line.
err_code_t yq_bring_up(sysinfo_t* si, bool* supply)
{
    si->llc[0].mode = 0;
    si->pztKind = 0;
    if (pifoc_type(si))
        si->pztKind = 1;
    else if (pzt_type(si))
        si->pztKind = 2;
    err_code_t err = set_scanner_kind(si);
    si->instrSwVersion2 = 0;
    if (err == 0 && type_in(si, {5, 6, 7, 11, 12, 13, 20}) && si->instrSwVersion >= 5)
        err = kx_read_expansion_bd(si, &si->instrSwVersion2);
    if (err == 0 && si->pztKind != 0) {
        err = kx_pzt_power(si, 1);
        if (err == 0)
            u_sleep(1000);
    }
    if (err == 0)
        err = yq_power_check(si, 1);
    if (err == 0 && si->zoom == 1 && si->instrSwVersion >= 14)
        err = kx_zoompos_report(si, 1);
    if (err == 0 && (si->turret[0] == 1 || si->turret[0] == 2))
        err = kx_motor_read(si, 0, &si->turretPos);
    if (err == 0 && si->turret[0] == 2 && si->instrSwVersion >= 14)
        err = kx_turretpos_report(si, 1);
    if (err == 0 && si->pztKind != 0) {
        std::uint8_t reading = 0;
        err = kx_adc_p200_read(si, &reading);
        if (err == 0 && (reading < p200_low || reading > p200_high)) {
            gl_PrintHook("+200 PS test value %d out of range [%d,%d]\n", reading, p200_low, p200_high);
            *supply = true;
            return ERR_INST_POWER;
        }
        if (err == 0)
            err = inst_read_ramp_table(si);
    }
    if (err == 0 && si->pztKind == 1)
        err = yq_init_pifoc(si);
    if (err == 0)
        err = ac_llc_set_percent(si, 25.0f, 1);
    if (err == 0)
        ac_llc_keep_level(si);
    return err;
}

// The PZT or PIFOC powered again after a stack or ground fault; a PIFOC
// goes to level 0 for it and back to its level after.
err_code_t repower_pzt(sysinfo_t* si)
{
    if (si->pztKind != 1)
        return kx_pzt_power(si, 1);
    err_code_t err = yq_set_pifoc_level(si, 0, true);
    if (err == 0)
        err = kx_pzt_power(si, 1);
    if (err == 0 && si->pifocInfo != nullptr)
        err = yq_set_pifoc_level(si, si->pifocInfo->level, false);
    return err;
}

// The ageing model's account of the time on, brought up to date and saved.
err_code_t settle_pifoc(sysinfo_t* si)
{
    yq_update_pifoc_state(si);
    err_code_t err = yq_update_pifoc_time_on(si, 0);
    if (err == 0)
        err = yq_update_pifoc_leakage(si, false);
    if (err == 0)
        err = yq_save_pifoc_info(si);
    if (err == 0) {
        yq_print_pifoc_time_on(si);
        err = yq_set_pifoc_level(si, 0, true);
    }
    return err;
}

} // namespace

err_code_t yq_inst_on(sysinfo_t* si)
{
    err_code_t err = 0;
    bool supply = false;
    if (pifoc_type(si) && si->pifocInfo == nullptr) {
        gl_PrintHook("No pifoc info\n");
        err = ERR_WRONG_SYSTEM_TYPE;
    } else if (si->instrBdType != INSTR_BD_YQKL) {
        err = ERR_WRONG_INSTR_BOARD;
    }
    if (err == 0) {
        si->largeApertureActive = 0;
        err = kx_inst_start(si);
    }
    if (err == 0)
        err = yq_bring_up(si, &supply);
    if (err == 0) {
        inst_print_time_line("Instrument on");
        if (si->pztKind == 1)
            yq_print_pifoc_time_on(si);
    } else if (!supply)
        gl_PrintHook("yq_inst_on failed: %s\n", err_name(err));
    return err;
}

err_code_t yq_power_check(sysinfo_t* si, int repower)
{
    if (si == nullptr || si->instrBdType != INSTR_BD_YQKL)
        return ERR_WRONG_INSTR_BOARD;
    std::uint8_t byte = 0;
    err_code_t err = kx_pzt_chk(si, &byte);
    if (err != 0)
        return err;
    if (byte != 0) {
        err_code_t fault = kx_decode_board_error(byte, si->instrBdType, 1);
        // A PZT fault alone does not fail the check: the supplies decide.
        if (repower != 0 && (fault == ERR_PZT_STACK_FAULT || fault == ERR_PZT_GROUND_FAULT)) {
            err = repower_pzt(si);
            if (err != 0)
                return err;
        }
    }
    return kx_supply_check(si, KX_SUPPLY_YQ);
}

err_code_t yq_inst_off(sysinfo_t* si)
{
    if (si == nullptr || si->instrBdType != INSTR_BD_YQKL)
        return ERR_WRONG_INSTR_BOARD;
    err_code_t err = ac_llc_set_percent(si, 0.0f, 1);
    if (err == 0 && si->pztKind == 1 && si->pifocInfo != nullptr && si->pifocInfo->noModel == 0)
        err = settle_pifoc(si);
    if (err == 0)
        err = kx_pzt_power(si, 0);
    if (err == 0 && si->turret[0] == 2 && si->instrSwVersion > 13)
        err = kx_turretpos_report(si, 0);
    if (err == 0 && si->zoom == 1 && si->instrSwVersion > 13)
        err = kx_zoompos_report(si, 0);
    if (err == 0)
        inst_print_time_line("Instrument off");
    return err;
}
