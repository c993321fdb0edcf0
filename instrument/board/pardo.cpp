/*
 * Puts the Pardo board's operations at instrument level over the register layer, the Vesklo
 * light-unit code and the shutter light-level code. Each public function runs through on_board or
 * zoom_side, which reject a null record or one naming another board before any lambda runs;
 * zoom_side also returns 0 at once on the Vesklo external-unit and VKS40 systems. Register-layer
 * statuses mostly become shared codes through hw, which gives 0 only for PARDO_OK and reports
 * anything else through inst_fail. The light level goes to one of three places, chosen from the
 * record's system and light-instrument types, and pardo_llc_read undoes the inversion that
 * pardo_llc_set applies to the board register.
 */
#include "instrument/board/pardo.h"

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/board/pardo_regs.h"
#include "instrument/inst_fail.h"
#include "instrument/instr_seams.h"
#include "instrument/light/vesklo_llc.h"

namespace {

// Top of the board's own light register range. pardo_llc_set writes the inverse, so level 0 puts
// 4095 in the register and level 4095 puts 0.
constexpr int llc_board_max = 4095;
// Top of the level range that pardo_vesk_llc_set accepts for the external unit, checked before
// veskSetLLC is called.
constexpr int llc_unit_max = 10000;

// The record names a Pardo board; otherwise the failure, printed.
err_code_t board_error(const sysinfo_t* si, const char* function)
{
    // A null record counts as a bad parameter, not a wrong board, and is reported through
    // inst_fail like the board mismatch.
    if (si == nullptr)
        return inst_fail(function, ERR_INVALID_PARAM);
    if (si->instrBdType != INSTR_BD_PARDO)
        return inst_fail(function, ERR_WRONG_INSTR_BOARD);
    return 0;
}

// The Vesklo system sets its light through the external unit unless its
// calibration names the board's own light register. No capability
// predicate covers these two model questions.
bool uses_external_unit(const sysinfo_t* si)
{
    return si->systemType == SYS_TYPE_VESKLO && si->llcInstrType != LLC_INSTR_PARDO;
}

// The VKS40 routes its light level to the shutter code. Together with uses_external_unit it makes
// up the systems that zoom_side skips.
bool uses_shutter_llc(const sysinfo_t* si) { return si->systemType == SYS_TYPE_VKS40; }

bool without_zoom(const sysinfo_t* si) { return uses_external_unit(si) || uses_shutter_llc(si); }

// A register-layer result as a shared code, printed once on failure.
err_code_t hw(const char* function, int status)
{
    // Any status other than PARDO_OK, whatever its kind, becomes ERR_HW_FAIL. The zoom drive and
    // the ramp start need the kind, so they test the raw status themselves.
    return status == PARDO_OK ? 0 : inst_fail(function, ERR_HW_FAIL);
}

// A wrapper of a zoom, shutter, auxiliary or status operation.
template <class Op> err_code_t zoom_side(sysinfo_t* si, const char* function, Op op)
{
    err_code_t err = board_error(si, function);
    if (err != 0)
        return err;
    // Returning 0 here leaves every output pointer untouched, so a caller must seed any output it
    // tests afterwards.
    if (without_zoom(si))
        return 0;
    return op();
}

// Board check, then the operation. Unlike zoom_side, it runs the operation on every system type.
template <class Op> err_code_t on_board(sysinfo_t* si, const char* function, Op op)
{
    err_code_t err = board_error(si, function);
    return err != 0 ? err : op();
}

} // namespace

err_code_t pardo_open(sysinfo_t* si)
{
    return on_board(si, "pardo_open", [&]() -> err_code_t {
        // The register layer is opened before the external light unit is initialised; a register
        // failure returns before the unit is touched.
        if (pardoHwInit() != PARDO_OK)
            return inst_fail("pardo_open", ERR_HW_FAIL);
        // veskInitLLC has reported its own failure.
        if (uses_external_unit(si) && veskInitLLC(si) != 0)
            return ERR_HW_FAIL;
        return 0;
    });
}

err_code_t pardo_close(sysinfo_t* si)
{
    return on_board(si, "pardo_close", [&]() -> err_code_t {
        // The unit is zeroed while the register layer still stands: it
        // refuses every level once shut down.
        bool light_ok = !uses_external_unit(si) || veskSetLLC(si, 0) == 0;
        // A failed shutdown outranks a failed light write. The first is reported through
        // inst_fail, while the second only returns ERR_HW_FAIL.
        int status = pardoHwDone();
        if (status != PARDO_OK)
            return inst_fail("pardo_close", ERR_HW_FAIL);
        return light_ok ? 0 : ERR_HW_FAIL;
    });
}

err_code_t pardo_read_board_info(sysinfo_t* si, int* type, int* version_low, int* version_high)
{
    return on_board(si, "pardo_read_board_info", [&]() -> err_code_t {
        // These failures are printed directly rather than through inst_fail. The version read is
        // skipped when the type read fails, which leaves the version outputs untouched.
        if (pardoReadBoardType(type) != PARDO_OK) {
            gl_PrintHook("Error reading instrument board type\n");
            return ERR_HW_FAIL;
        }
        if (pardoReadBoardVersions(version_low, version_high) != PARDO_OK) {
            gl_PrintHook("Error reading instrument board versions\n");
            return ERR_HW_FAIL;
        }
        return 0;
    });
}

err_code_t pardo_read_power_faults(sysinfo_t* si, int* fault)
{
    return on_board(si, "pardo_read_power_faults", [&]() -> err_code_t {
        *fault = 0;
        int on = 0;
        // The controller supply is read first. A fault there returns at once, so the instrument
        // supply is not read and only one fault message is printed.
        int r = pardoReadCtrlrFault(&on);
        if (r != PARDO_OK) {
            gl_PrintHook("pardoReadCtrlrFault returned %d\n", r);
            return ERR_HW_FAIL;
        }
        if (on != 0) {
            gl_PrintHook("Controller board power supply fault\n");
            *fault = 1;
            return 0;
        }
        r = pardoReadInstFault(&on);
        if (r != PARDO_OK) {
            gl_PrintHook("pardoReadInstFault returned %d\n", r);
            return ERR_HW_FAIL;
        }
        if (on != 0) {
            gl_PrintHook("Instrument board power supply fault\n");
            *fault = 1;
        }
        return 0;
    });
}

err_code_t pardo_change_zoom(sysinfo_t* si, int position)
{
    return zoom_side(si, "pardo_change_zoom", [&]() -> err_code_t {
        // Any nonzero position selects position 1. The register layer keeps the last position it
        // reached and returns PARDO_OK without driving when asked for it again.
        int r = pardoZoomCtrl(position != 0);
        if (r == PARDO_OK)
            return 0;
        // Timeout and over-current get their own messages, but every failure kind becomes
        // ERR_HW_FAIL, printed directly without inst_fail.
        if (r == PARDO_ZOOM_TIMEOUT)
            gl_PrintHook("pardo_change_zoom: time out error\n");
        else if (r == PARDO_ZOOM_OVERCURRENT)
            gl_PrintHook("pardo_change_zoom: over current error\n");
        else
            gl_PrintHook("pardo_change_zoom: pardoZoomCtrl returned %d\n", r);
        return ERR_HW_FAIL;
    });
}

err_code_t pardo_read_zoom_position(sysinfo_t* si, int* position)
{
    return zoom_side(si, "pardo_read_zoom_position", [&]() -> err_code_t {
        *position = -1;
        int on = 0;
        // Sensor 0 wins when both read on. Position stays -1 when neither sensor is on or when a
        // read fails; a failed read also returns ERR_HW_FAIL through hw.
        int r = pardoReadZoomPos0(&on);
        if (r == PARDO_OK && on != 0) {
            *position = 0;
            return 0;
        }
        if (r == PARDO_OK)
            r = pardoReadZoomPos1(&on);
        if (r == PARDO_OK && on != 0)
            *position = 1;
        return hw("pardo_read_zoom_position", r);
    });
}

err_code_t pardo_check_zoom_overcurrent(sysinfo_t* si, int* tripped)
{
    return zoom_side(si, "pardo_check_zoom_overcurrent", [&]() -> err_code_t {
        // tripped is written only when the read succeeds, so the message is printed only for a
        // fresh reading.
        int r = pardoReadZoomOC(tripped);
        if (r == PARDO_OK && *tripped != 0)
            gl_PrintHook("Pardo zoom motor over current trip\n");
        return hw("pardo_check_zoom_overcurrent", r);
    });
}

err_code_t pardo_reset_zoom_trip(sysinfo_t* si)
{
    return zoom_side(si, "pardo_reset_zoom_trip",
                     [&] { return hw("pardo_reset_zoom_trip", pardoZoomClearOC()); });
}

err_code_t pardo_ramp_load(sysinfo_t* si, int slot, int gain, std::uint16_t update, std::int32_t count,
                           const std::uint16_t* samples)
{
    return on_board(si, "pardo_ramp_load", [&]() -> err_code_t {
        // gain is scaled to a fraction of 4095: gain 4095 gives scale 1.0 and gain 2048 gives
        // about 0.5. The register layer refuses samples whose scaled value leaves its range, and
        // every refusal here becomes ERR_RAMP_LOAD.
        int r = pardoRampLoad(slot, gain / 4095.0, count, update, samples);
        return r == PARDO_OK ? 0 : inst_fail("pardo_ramp_load", ERR_RAMP_LOAD);
    });
}

err_code_t pardo_ramp_start(sysinfo_t* si, int slot)
{
    return on_board(si, "pardo_ramp_start", [&]() -> err_code_t {
        int flags = 0;
        // The status is read before starting so that each set condition is printed, one line per
        // flag, even when several are set together.
        int r = pardoReadRampStatus(&flags);
        if (r != PARDO_OK)
            return hw("pardo_ramp_start", r);
        static const struct {
            int flag;
            const char* line;
        } lines[] = {
            {PARDO_RAMP_RUNNING, "pardo_ramp_start: ramp already in progress\n"},
            {PARDO_RAMP_STACK_FAULT, "pardo_ramp_start: pzt stack fault\n"},
            {PARDO_RAMP_GROUND_FAULT, "pardo_ramp_start: pzt ground fault\n"},
            {PARDO_RAMP_HV_OFF, "pardo_ramp_start: ramp high voltage off\n"},
            {PARDO_RAMP_CTRL_SUPPLY_FAULT, "pardo_ramp_start: controller board power supply fault\n"},
            {PARDO_RAMP_INST_SUPPLY_FAULT, "pardo_ramp_start: instrument power supply fault\n"},
        };
        for (const auto& l : lines)
            if ((flags & l.flag) != 0)
                gl_PrintHook("%s", l.line);
        // Only the running flag on its own counts as busy. Running together with any fault gives
        // ERR_HW_FAIL.
        if (flags == PARDO_RAMP_RUNNING)
            return ERR_RAMP_BUSY;
        if (flags != 0)
            return ERR_HW_FAIL;
        // pardoRampStart reads the status again after programming the slot. A fault that appears
        // in between comes back as a status that is printed with its number and returned as
        // ERR_HW_FAIL.
        r = pardoRampStart(slot);
        if (r == PARDO_OK)
            return 0;
        // A slot that is out of range or was never loaded is the caller's mistake, so it gives
        // ERR_INVALID_PARAM, not a hardware failure.
        if (r == PARDO_BAD_SLOT || r == PARDO_SLOT_NOT_LOADED) {
            gl_PrintHook(r == PARDO_BAD_SLOT ? "pardo_ramp_start: invalid slot %d\n"
                                             : "pardo_ramp_start: slot %d not initialized\n",
                         slot);
            return ERR_INVALID_PARAM;
        }
        gl_PrintHook("pardo_ramp_start: pardoRampStart returned %d\n", r);
        return ERR_HW_FAIL;
    });
}

err_code_t pardo_ramp_idle(sysinfo_t* si, int* idle)
{
    return on_board(si, "pardo_ramp_idle", [&]() -> err_code_t {
        int busy = 0;
        int r = pardoReadRampBusy(&busy);
        // Inverts the busy bit, so busy 1 gives idle 0. idle is left untouched when the read
        // fails.
        if (r == PARDO_OK)
            *idle = busy == 0 ? 1 : 0;
        return hw("pardo_ramp_idle", r);
    });
}

err_code_t pardo_pzt_power(sysinfo_t* si, int on)
{
    return on_board(si, "pardo_pzt_power", [&] { return hw("pardo_pzt_power", pardoPztPower(on)); });
}

err_code_t pardo_read_pzt_faults(sysinfo_t* si, int* flags)
{
    return on_board(si, "pardo_read_pzt_faults", [&]() -> err_code_t {
        int stack = 0;
        int ground = 0;
        // The ground fault is read only when the stack read succeeds, and flags is written only
        // when both reads do. Bit 1 marks a stack fault and bit 2 a ground fault, so both together
        // give 3.
        int r = pardoReadStackFault(&stack);
        if (r == PARDO_OK)
            r = pardoReadGroundFault(&ground);
        if (r != PARDO_OK)
            return hw("pardo_read_pzt_faults", r);
        *flags = 0;
        if (stack != 0) {
            gl_PrintHook("Pardo pzt stack fault\n");
            *flags |= 1;
        }
        if (ground != 0) {
            gl_PrintHook("Pardo pzt ground fault\n");
            *flags |= 2;
        }
        return 0;
    });
}

err_code_t pardo_reset_pzt_faults(sysinfo_t* si)
{
    return on_board(si, "pardo_reset_pzt_faults", [&]() -> err_code_t {
        int r = pardoClearStackFault();
        // The ground fault is cleared only when the stack clear succeeded.
        if (r == PARDO_OK)
            r = pardoClearGroundFault();
        return hw("pardo_reset_pzt_faults", r);
    });
}

err_code_t pardo_pzt_dac_set(sysinfo_t* si, int level)
{
    // The DAC moves one step at a time from its current level to the target rather than jumping to
    // it.
    return on_board(si, "pardo_pzt_dac_set", [&] { return hw("pardo_pzt_dac_set", pardoSlewPztDac(level)); });
}

err_code_t pardo_pzt_dac_get(sysinfo_t* si, int* level)
{
    // Returns the layer's cached level without reading the board, even while the layer has marked
    // that cache stale after a ramp start.
    return on_board(si, "pardo_pzt_dac_get",
                    [&] { return hw("pardo_pzt_dac_get", pardoReadPztDacCached(level)); });
}

err_code_t pardo_read_hv_on(sysinfo_t* si, std::uint8_t* on)
{
    return on_board(si, "pardo_read_hv_on", [&]() -> err_code_t {
        int v = 0;
        int r = pardoReadHvOn(&v);
        // pardoReadHvOn reports 1 when its register bit is clear. The value is narrowed to a byte
        // and written only on success.
        if (r == PARDO_OK)
            *on = static_cast<std::uint8_t>(v);
        return hw("pardo_read_hv_on", r);
    });
}

err_code_t pardo_llc_set(sysinfo_t* si, int level)
{
    return on_board(si, "pardo_llc_set", [&]() -> err_code_t {
        // There are three routes by system: the external unit with its 0 to 10000 range, the
        // shutter code, or the board register with 0 to 4095 written inverted. For level 1000, the
        // register gets 3095.
        if (uses_external_unit(si))
            return pardo_vesk_llc_set(si, level);
        if (uses_shutter_llc(si))
            return instr_pl_set_shutter_llc(si, level);
        if (level < 0 || level > llc_board_max)
            return inst_fail("pardo_llc_set", ERR_PARAM_OUT_OF_RANGE);
        return hw("pardo_llc_set", pardoWriteLLC(llc_board_max - level));
    });
}

err_code_t pardo_llc_read(sysinfo_t* si, int* level)
{
    return on_board(si, "pardo_llc_read", [&]() -> err_code_t {
        if (uses_shutter_llc(si))
            return instr_pl_get_shutter_llc(si, level);
        int cached = 0;
        // pardoReadLLC returns the layer's cached register value, not a board read. For the board
        // register, 3095 reads back as 4095 - 3095 = 1000.
        int r = pardoReadLLC(&cached);
        if (r != PARDO_OK)
            return hw("pardo_llc_read", r);
        // The external unit's level is cached as pardo_llc_set took it, not
        // inverted into the register's range.
        *level = uses_external_unit(si) ? cached : llc_board_max - cached;
        return 0;
    });
}

err_code_t pardo_set_ramp_aux(sysinfo_t* si, int on)
{
    // Only on == 1 sets the auxiliary bit; any other value, 2 included, clears it.
    return zoom_side(si, "pardo_set_ramp_aux",
                     [&] { return hw("pardo_set_ramp_aux", pardoWriteRampAux(on == 1)); });
}

err_code_t pardo_change_shutter(sysinfo_t* si, int open)
{
    return zoom_side(si, "pardo_change_shutter",
                     [&] { return hw("pardo_change_shutter", pardoWriteShutter(open != 0)); });
}

err_code_t pardo_read_status_a(sysinfo_t* si, int* status)
{
    // Unlike status b and c, this passes the bit through as 0 or 1.
    return zoom_side(si, "pardo_read_status_a",
                     [&] { return hw("pardo_read_status_a", pardoReadReg14Bit2(status)); });
}

err_code_t pardo_read_status_b(sysinfo_t* si, int* status)
{
    return zoom_side(si, "pardo_read_status_b", [&]() -> err_code_t {
        int low = 0;
        int r = pardoReadReg0Bit5(&low);
        // Mapped to 2 when the reader reports on and to 1 otherwise. The reader counts bit 5 of
        // register 0 as on when that bit is clear.
        if (r == PARDO_OK)
            *status = low != 0 ? 2 : 1;
        return hw("pardo_read_status_b", r);
    });
}

err_code_t pardo_read_status_c(sysinfo_t* si, int* status)
{
    return zoom_side(si, "pardo_read_status_c", [&]() -> err_code_t {
        int set = 0;
        int r = pardoReadReg14Bit1(&set);
        // 2 when bit 1 of register 14 is set and 1 when it is clear; status is written only on a
        // successful read.
        if (r == PARDO_OK)
            *status = set != 0 ? 2 : 1;
        return hw("pardo_read_status_c", r);
    });
}

err_code_t pardo_vesk_llc_set(sysinfo_t* si, int level)
{
    // The board is checked again even when this is reached through pardo_llc_set, so a direct call
    // gets the same guard.
    return on_board(si, "pardo_vesk_llc_set", [&]() -> err_code_t {
        if (level < 0 || level > llc_unit_max)
            return inst_fail("pardo_vesk_llc_set", ERR_PARAM_OUT_OF_RANGE);
        // veskSetLLC has reported its failure; the layer's own status
        // becomes the shared code here.
        return veskSetLLC(si, level) == 0 ? 0 : ERR_HW_FAIL;
    });
}
