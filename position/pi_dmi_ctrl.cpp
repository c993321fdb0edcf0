/*
 * Sends the position instrument's start and its readings to the driver of si->posInstrType and
 * keeps the running position in the sysinfo record. pi_dmiCtrl_initDmi starts the driver and
 * resets the count, the position and the zero offset; for the types that start from zero it also
 * takes a first reading as the offset. pi_dmiCtrl_readPos starts the instrument on first use and
 * reads it on later calls, then converts the position (counts for Tolvar and TDX, millimetres
 * otherwise) to the caller's unit through convertPos. The counting drivers add a signed difference
 * from posInstrLastCount to the position, while the others replace it; readPos then subtracts the
 * zero offset. A failure prints a line through gl_PrintHook.
 */
#include "position/pi_dmi_ctrl.h"

#include <cmath>
#include <cstdlib>

#include "base/hooks.h"
#include "position/pi_driver_seams.h"
#include "position/pi_heid.h"
#include "position/pi_metronics.h"
#include "position/pi_tdx.h"

namespace {

constexpr std::int64_t closed = -1;
// The unit of the positions that the drivers other than Tolvar and TDX give.
constexpr unit_code_t millimetres = 19;

// The dispatcher's line for a driver call that failed.
err_code_t called(err_code_t err, const char* op, const char* callee)
{
    // The error is passed through unchanged, so a driver call can be wrapped in a return or a
    // test.
    if (err != 0)
        gl_PrintHook("pi_dmiCtrl::%s - Error calling %s: %s\n", op, callee, err_name(err));
    return err;
}

// A device that answered with a fault status gave no reading.
err_code_t status_fault(const char* op, const char* callee, int status)
{
    // Whatever the status, the answer is ERR_POS_INSTR_READ; the status shows only in the printed
    // line.
    gl_PrintHook("pi_dmiCtrl::%s - %s status: %d\n", op, callee, status);
    return ERR_POS_INSTR_READ;
}

// The first wavelength turns the direction of every instrument that counts
// along the beam.
bool turns_sign(const sysinfo_t* si) { return si->posInstrWavelength == 24; }

// A difference of 5 counts moves the position by +5, or by -5 when turns_sign holds.
void accumulate(sysinfo_t* si, double counts)
{
    if (turns_sign(si))
        si->posInstrPosition -= counts;
    else
        si->posInstrPosition += counts;
}

err_code_t open_when_closed(sysinfo_t* si, err_code_t (*open)(sysinfo_t*), const char* op, const char* callee)
{
    // An instrument that is already open is not opened again and gives 0.
    return si->posInstrHandle == closed ? called(open(si), op, callee) : 0;
}

// The DMI and StepNet drivers start alike: open when closed, then init with
// the reset request.
template <class Driver>
err_code_t open_and_init(sysinfo_t* si, const Driver& driver, std::uint8_t reset, const char* op,
                         const char* open_name, const char* init_name)
{
    // The init runs only after the open succeeded or was not needed; only the init gets the reset
    // flag.
    err_code_t err = open_when_closed(si, driver.open, op, open_name);
    return err != 0 ? err : called(driver.init(si, reset), op, init_name);
}

// The serial read-outs and the Tolvar counter answer a start with a status
// word beside the error code.
template <class Init>
err_code_t init_with_status(sysinfo_t* si, Init init, const char* op, const char* init_name)
{
    int status = 0;
    // With err 0 and status 3, the answer is ERR_POS_INSTR_READ and the line "... status: 3".
    err_code_t err = called(init(si, &status), op, init_name);
    if (err == 0 && status != 0)
        err = status_fault(op, init_name, status);
    return err;
}

// The DMI drivers' millimetres, signed.
err_code_t read_signed(sysinfo_t* si, const pi_dmi_driver_t& driver, const char* op, const char* callee)
{
    double mm = 0;
    // The reading replaces the position, negated when turns_sign holds.
    err_code_t err = called(driver.read_pos(si, si->posInstrRefIndex, &mm), op, callee);
    if (err == 0)
        si->posInstrPosition = turns_sign(si) ? -mm : mm;
    return err;
}

// The types whose first reading becomes the zero offset, so that they start at position 0.
bool starts_from_zero(std::int32_t type)
{
    return type == POSINSTR_HEID || type == POSINSTR_ZENCODER || type == POSINSTR_USDED2 ||
           type == POSINSTR_METRONICS;
}

// Any type not listed here, POSINSTR_NONE included, gives ERR_NO_ACTIVE_DMI_FOR_INSTR.
err_code_t start(sysinfo_t* si, std::uint8_t reset)
{
    using namespace pi_dmiCtrl;
    switch (si->posInstrType) {
    case POSINSTR_TOLVAR:
        return initTolvar(si);
    case POSINSTR_TDX:
        return initTdx(si);
    case POSINSTR_HEID:
        return initHeid(si);
    case POSINSTR_HBDMI:
        return initHbdmi(si);
    case POSINSTR_ZENCODER:
        // The Zencoder's init and read go without called, so a failure of theirs prints only the
        // outer line of readPos or initDmi.
        return pi_drivers.zencoder.init(si);
    case POSINSTR_USDED2:
        return initUsded2(si, reset);
    case POSINSTR_TDX77:
        return initTdx77(si, reset);
    case POSINSTR_METRONICS:
        return initMetronics(si);
    case POSINSTR_VDXTDX77:
        return initVdxTdx77(si, reset);
    case POSINSTR_RENISHAW_STEPNET:
        return initRenishawStepnet(si, reset);
    case POSINSTR_STEPNET:
        return initStepnet(si, reset);
    default:
        return ERR_NO_ACTIVE_DMI_FOR_INSTR;
    }
}

// The same dispatch as start, for readings.
err_code_t read_by_type(sysinfo_t* si)
{
    using namespace pi_dmiCtrl;
    switch (si->posInstrType) {
    case POSINSTR_TOLVAR:
        return readPosTolvar(si);
    case POSINSTR_TDX:
        return readPosTdx(si);
    case POSINSTR_HEID:
        return readPosHeid(si);
    case POSINSTR_HBDMI:
        return readPosHbdmi(si);
    case POSINSTR_ZENCODER:
        return pi_drivers.zencoder.read_pos(si);
    case POSINSTR_USDED2:
        return readPosUsded2(si);
    case POSINSTR_TDX77:
        return readPosTdx77(si);
    case POSINSTR_METRONICS:
        return readPosMetronics(si);
    case POSINSTR_VDXTDX77:
        return readPosVdxTdx77(si);
    case POSINSTR_RENISHAW_STEPNET:
        return readRenishawStepnet(si);
    case POSINSTR_STEPNET:
        return readStepnet(si);
    default:
        return ERR_NO_ACTIVE_DMI_FOR_INSTR;
    }
}

} // namespace

namespace pi_dmiCtrl {

err_code_t initTolvar(sysinfo_t* si)
{
    return init_with_status(si, pi_drivers.tolvar.init, "initTolvar", "pi_tolvar_init");
}

err_code_t initTdx(sysinfo_t* si)
{
    err_code_t err = open_when_closed(si, pi_tdx_open, "initTdx", "pi_tdx_open");
    return err != 0 ? err : init_with_status(si, pi_tdx_init, "initTdx", "pi_tdx_init");
}

err_code_t initHeid(sysinfo_t* si)
{
    err_code_t err = open_when_closed(si, pi_heid_open, "initHeid", "pi_heid_open");
    return err != 0 ? err : init_with_status(si, pi_heid_init, "initHeid", "pi_heid_init");
}

err_code_t initHbdmi(sysinfo_t* si)
{
    err_code_t err = open_when_closed(si, pi_drivers.hbdmi.open, "initHbdmi", "pi_hbdmi_open");
    return err != 0 ? err : called(pi_drivers.hbdmi.init(si), "initHbdmi", "pi_hbdmi_init");
}

// Nothing is done for an open instrument. The reset flag goes to the open, and any open failure is
// answered with ERR_CANT_ACCESS_USDED2 after the driver's error is printed.
err_code_t initUsded2(sysinfo_t* si, std::uint8_t reset)
{
    if (si->posInstrHandle != closed)
        return 0;
    if (called(pi_drivers.usded2.open(si, reset), "initUsded2", "pi_usded2_open") != 0)
        return ERR_CANT_ACCESS_USDED2;
    return 0;
}

err_code_t initTdx77(sysinfo_t* si, std::uint8_t reset)
{
    return open_and_init(si, pi_drivers.tdx77, reset, "initTdx77", "pi_tdx77_open", "pi_tdx77_init");
}

err_code_t initMetronics(sysinfo_t* si)
{
    err_code_t err = open_when_closed(si, pi_metronics_open, "initMetronics", "pi_metronics_open");
    return err != 0 ? err : called(pi_metronics_init(si), "initMetronics", "pi_metronics_init");
}

err_code_t initVdxTdx77(sysinfo_t* si, std::uint8_t reset)
{
    return open_and_init(si, pi_drivers.vdx_tdx77, reset, "initVdxTdx77", "pi_vdx_tdx77_open",
                         "pi_vdx_tdx77_init");
}

err_code_t initRenishawStepnet(sysinfo_t* si, std::uint8_t reset)
{
    return open_and_init(si, pi_drivers.renishaw_stepnet, reset, "initRenishawStepnet",
                         "pi_renishaw_stepnet_open", "pi_renishaw_stepnet_init");
}

err_code_t initStepnet(sysinfo_t* si, std::uint8_t reset)
{
    return open_and_init(si, pi_drivers.stepnet, reset, "initStepnet", "pi_stepnet_open", "pi_stepnet_init");
}

err_code_t readPosTolvar(sysinfo_t* si)
{
    std::int32_t count = 0;
    int status = 0;
    err_code_t err = called(pi_drivers.tolvar.pos(si, &count, &status), "readPosTolvar", "pi_tolvar_pos");
    if (err != 0)
        return err;
    // Status 1 marks the reading as not OK, but the count is still taken.
    if (status == 1)
        si->posInstrReadingOk = 0;
    const std::int32_t last = si->posInstrLastCount;
    // An unchanged count returns here, before the status-2 check, so status 2 with no movement is
    // not an error.
    if (count == last)
        return 0;
    // Each count doubled as the 32-bit counter would hold it: a jump of more
    // than a quarter turn either way means counts were lost.
    auto doubled = [](std::int32_t c) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(c) * 2u);
    };
    // With last 0 and count 0x40000000, the doubled count is INT32_MIN and the gap of 2^31 exceeds
    // INT32_MAX, so the count is marked invalid; count 0x3FFFFFFF leaves it valid. Only
    // pi_dmiCtrl_initDmi sets it valid again.
    if (std::llabs(std::int64_t{doubled(count)} - doubled(last)) > INT32_MAX)
        si->posInstrCountValid = 0;
    // While the count is valid, status 2 is a read error with neither position nor last count
    // changed; once it is invalid, status 2 no longer stops the reading.
    if (si->posInstrCountValid != 0 && status == 2) {
        gl_PrintHook("pi_dmiCtrl::readPosTolvar - Error reading the position instrument\n");
        return ERR_POS_INSTR_READ;
    }
    // For last 0x7FFFFFF0 and count 0x10, diff reads as -2147483616, which is beyond -2^30, so
    // 2^31 comes off and d is +32, the 16 counts to the wrap plus 16 after it.
    std::uint32_t diff = static_cast<std::uint32_t>(count) - static_cast<std::uint32_t>(last);
    std::int32_t d = static_cast<std::int32_t>(diff);
    // The counter wraps at 2^31 either way.
    if (d > (1 << 30) || d < -(1 << 30))
        d = static_cast<std::int32_t>(diff - 0x80000000u);
    // Stored on every path that gets this far, so the next difference starts from this count.
    si->posInstrLastCount = count;
    accumulate(si, d);
    return 0;
}

err_code_t readPosTdx(sysinfo_t* si)
{
    std::int32_t count = 0;
    int status = 0;
    err_code_t err = called(pi_tdx_pos(si, &count, &status), "readPosTdx", "pi_tdx_pos");
    if (err != 0)
        return err;
    const std::int32_t last = si->posInstrLastCount;
    double d = 0;
    // A plain 32-bit difference: from last -5 to count 3 is +8.
    if (status == TDX_STAT_OK)
        d = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) - static_cast<std::uint32_t>(last));
    else if (status == TDX_STAT_OVERFLOW)
        // The device starts again from zero after an overflow.
        d = last > 0 ? 2147483647.0 - last + count : count - (last + 2147483648.0);
    else
        return status_fault("readPosTdx", "pi_tdx_pos", status);
    si->posInstrLastCount = count;
    accumulate(si, d);
    return 0;
}

err_code_t readPosHeid(sysinfo_t* si)
{
    double mm = 0;
    int status = 0;
    err_code_t err = called(pi_heid_pos(si, &mm, &status), "readPosHeid", "pi_heid_pos");
    // A nonzero status on a successful call is a read fault, and the position is kept.
    if (err == 0 && status != 0)
        err = status_fault("readPosHeid", "pi_heid_pos", status);
    if (err == 0)
        si->posInstrPosition = mm;
    return err;
}

err_code_t readPosHbdmi(sysinfo_t* si)
{
    double mm = 0;
    // The reading replaces the position, negated when turns_sign holds.
    err_code_t err = called(pi_drivers.hbdmi.read_pos(si, 0, si->posInstrRefIndex, &mm), "readPosHbdmi",
                            "pi_hbdmi_read_pos");
    if (err == 0)
        si->posInstrPosition = turns_sign(si) ? -mm : mm;
    return err;
}

err_code_t readPosUsded2(sysinfo_t* si)
{
    double value = 0;
    err_code_t err = called(pi_drivers.usded2.pos(si, &value), "readPosUsded2", "pi_usded2_pos");
    if (err == 0)
        si->posInstrPosition = value;
    return err;
}

err_code_t readPosTdx77(sysinfo_t* si)
{
    return read_signed(si, pi_drivers.tdx77, "readPosTdx77", "pi_tdx77_read_pos");
}

err_code_t readPosMetronics(sysinfo_t* si)
{
    double mm = 0;
    err_code_t err = called(pi_metronics_pos(si, &mm), "readPosMetronics", "pi_metronics_pos");
    if (err == 0)
        si->posInstrPosition = mm;
    return err;
}

err_code_t readPosVdxTdx77(sysinfo_t* si)
{
    return read_signed(si, pi_drivers.vdx_tdx77, "readPosVdxTdx77", "pi_vdx_tdx77_read_pos");
}

err_code_t readRenishawStepnet(sysinfo_t* si)
{
    double mm = 0;
    err_code_t err = called(pi_drivers.renishaw_stepnet.read_pos(si, si->posInstrRefIndex, &mm),
                            "readRenishawStepnet", "pi_renishaw_stepnet_read_pos");
    if (err == 0)
        si->posInstrPosition = mm;
    return err;
}

err_code_t readStepnet(sysinfo_t* si)
{
    double mm = 0;
    err_code_t err = called(pi_drivers.stepnet.read_pos(si, &mm), "readStepnet", "pi_stepnet_read_pos");
    if (err == 0)
        si->posInstrPosition = mm;
    return err;
}

err_code_t readPos(sysinfo_t* si)
{
    err_code_t err = ERR_NO_ACTIVE_DMI_FOR_INSTR;
    if (si != nullptr) {
        // Saved so that a non-finite answer from a driver can be undone.
        const double before = si->posInstrPosition;
        err = read_by_type(si);
        // A driver that answers success without a number has not read the
        // instrument; the position it had stays.
        if (err == 0 && !std::isfinite(si->posInstrPosition)) {
            si->posInstrPosition = before;
            err = ERR_POS_INSTR_READ;
        }
    }
    // A null si ends here with ERR_NO_ACTIVE_DMI_FOR_INSTR, so the code below only runs with a
    // record.
    if (err != 0) {
        gl_PrintHook("pi_dmiCtrl_readPos: %s\n", err_name(err));
        return err;
    }
    // The offset is 0 except for the types that start from zero, whose readings come back relative
    // to their first one.
    si->posInstrPosition -= si->posInstrZeroOffset;
    return 0;
}

double convertPos(const sysinfo_t* si, unit_code_t unit)
{
    // HUGE_VAL is the no-number answer, which pi_dmiCtrl_readPos turns into
    // ERR_PARAM_OUT_OF_RANGE.
    if (si == nullptr)
        return HUGE_VAL;
    switch (si->posInstrType) {
    case POSINSTR_TOLVAR:
        return u_counts_to_units_254(si->posInstrPosition, si->posInstrRefIndex, si->posInstrWavelength,
                                     unit);
    case POSINSTR_TDX:
        return u_counts_to_units_256(si->posInstrPosition, si->posInstrRefIndex, si->posInstrWavelength,
                                     unit);
    case POSINSTR_NONE:
    case POSINSTR_MICROLYNX:
        return HUGE_VAL;
    default:
        // Types outside the range POSINSTR_NONE to POSINSTR_STEPNET have no conversion.
        if (si->posInstrType < POSINSTR_NONE || si->posInstrType > POSINSTR_STEPNET)
            return HUGE_VAL;
        return u_convert_units(si->posInstrPosition, millimetres, unit);
    }
}

} // namespace pi_dmiCtrl

err_code_t pi_dmiCtrl_initDmi(sysinfo_t* si, std::uint8_t reset)
{
    // A null si gives an error without starting anything.
    err_code_t err = si == nullptr ? ERR_NO_ACTIVE_DMI_FOR_INSTR : start(si, reset);
    if (err == 0) {
        // With last count 0, the next reading of a counting type adds the whole counter value: a
        // counter standing at 500 moves the position to 500 counts.
        si->posInstrLastCount = 0;
        si->posInstrPosition = 0;
        si->posInstrZeroOffset = 0;
        si->posInstrCountValid = 1;
        // A Heidenhain reading of 12.5 mm becomes the offset, so the position is 0 and a later 13
        // mm reads as 0.5; a failed first reading is initDmi's error.
        if (starts_from_zero(si->posInstrType) && (err = pi_dmiCtrl::readPos(si)) == 0) {
            si->posInstrZeroOffset = si->posInstrPosition;
            si->posInstrPosition = 0;
        }
    }
    if (err != 0) {
        gl_PrintHook("pi_dmiCtrl_initDmi: %s\n", err_name(err));
        return err;
    }
    // Set only on success, so pi_dmiCtrl_readPos keeps calling initDmi until a start succeeds.
    si->posInstrInitialised = 1;
    return 0;
}

err_code_t pi_dmiCtrl_readPos(sysinfo_t* si, int unit, double* pos)
{
    // Set first, so that every failure leaves HUGE_VAL in *pos.
    if (pos != nullptr)
        *pos = HUGE_VAL;
    err_code_t err = 0;
    // A missing instrument is reported before a null pos.
    if (si == nullptr || si->posInstrType == POSINSTR_NONE)
        err = ERR_NO_ACTIVE_DMI_FOR_INSTR;
    else if (pos == nullptr)
        err = ERR_BAD_PARAM;
    if (err != 0) {
        gl_PrintHook("pi_dmiCtrl_readPos: %s\n", err_name(err));
        return err;
    }
    // The first answer is the start position.
    err = si->posInstrInitialised != 0 ? pi_dmiCtrl::readPos(si) : pi_dmiCtrl_initDmi(si, 0);
    if (err != 0)
        return err;
    // A unit or wavelength that the conversion does not know gives no
    // number; that is an error, not a position.
    double value = pi_dmiCtrl::convertPos(si, unit);
    // The position read stays in the record even when it cannot be converted.
    if (!std::isfinite(value)) {
        gl_PrintHook("pi_dmiCtrl_readPos: %s\n", err_name(ERR_PARAM_OUT_OF_RANGE));
        return ERR_PARAM_OUT_OF_RANGE;
    }
    *pos = value;
    return 0;
}
