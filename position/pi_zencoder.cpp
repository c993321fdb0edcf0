#include "position/pi_zencoder.h"

#include <cfloat>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"

namespace {

constexpr double mm_per_inch = 25.4;
// The home type of an encoder that finds its reference by homing.
constexpr std::int16_t home_by_search = 5;

// The motion record and the index of its encoder axis; op names the caller
// in the messages.
err_code_t encoder_axis(const sysinfo_t* si, const char* op, mc_info_t** m, std::uint16_t* axis)
{
    *m = si != nullptr ? si->motionCtrlInfo : nullptr;
    if (*m == nullptr) {
        gl_PrintHook("pi_dmiCtrl::%s - No active motion controller\n", op);
        return ERR_MC_NOT_AVAIL;
    }
    *axis = (*m)->A_axis;
    if (*axis >= MC_N_AXES) {
        gl_PrintHook("pi_dmiCtrl::%s - No Z axis\n", op);
        return ERR_MC_NO_ACTIVE_ZENCODER;
    }
    return 0;
}

} // namespace

namespace pi_dmiCtrl {

err_code_t initZEncoder(sysinfo_t* si)
{
    mc_info_t* m = nullptr;
    std::uint16_t axis = 0;
    err_code_t err = encoder_axis(si, "initZEncoder", &m, &axis);
    if (err != 0 || m->axis[axis].home_type != home_by_search)
        return err;
    err = mc_ops.mc_find_home(m, axis);
    if (err != 0) {
        gl_PrintHook("pi_dmiCtrl::initZEncoder - Error calling mc_find_home: %s\n", err_name(err));
        return ERR_POS_INSTR_INIT;
    }
    return 0;
}

err_code_t readPosZEncoder(sysinfo_t* si)
{
    mc_info_t* m = nullptr;
    std::uint16_t axis = 0;
    err_code_t err = encoder_axis(si, "readPosZEncoder", &m, &axis);
    if (err != 0)
        return err;
    std::int32_t counts = MC_COUNTS_UNKNOWN;
    err = mc_ops.mc_get_ipos(m, axis, &counts);
    // A driver that answers without a count, or a count that the axis
    // cannot convert, gives no position rather than a huge one.
    float inches = FLT_MAX;
    if (err == 0 && counts != MC_COUNTS_UNKNOWN)
        inches = mc_counts_to_units(m, axis, counts);
    if (err == 0 && inches == FLT_MAX)
        err = ERR_MC_GET_POS;
    if (err != 0) {
        gl_PrintHook("pi_dmiCtrl::readPosZEncoder - Error calling mc_get_ipos: %s\n", err_name(err));
        return err;
    }
    si->posInstrPosition = inches * mm_per_inch;
    return 0;
}

} // namespace pi_dmiCtrl
