/*
 * Homes groups of axes by handing a list of axis indices to the driver's multi-axis homing, and
 * homes Z in a way chosen by the system type. The smart Z path runs in this order: readiness
 * check, Z homing picked from z_homing_table, a second readiness check, then, only for Z home type
 * 5 with an enabled position instrument, a focus zero taken from the instrument's reading.
 * mc_all_homed asks the driver about each active axis. The closed-loop switch goes to the driver,
 * or straight to a CAN node when there is no record.
 */
#include "motion/mc_homing.h"

#include <initializer_list>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "motion/mc_ops.h"
#include "motion/mc_seams.h"
#include "motion/mc_zeros.h"

namespace {

// The Z home type after which smart homing sets the focus zero from the position instrument;
// mc_z_home_type can report 1 in its place.
constexpr std::int16_t home_type_special = 5;
// The position instrument's unit code for inches.
constexpr int unit_inches = 14;
// The Z closed-loop switch on the amplifier node, when no controller runs it.
constexpr std::uint8_t z_loop_node = 20;
// The CANopen object index written on z_loop_node, always at subindex 0.
constexpr std::uint16_t z_loop_index = 0x21D6;

// DRIVER hands Z to the driver's own Z homing with the serial number; FIND_HOME always runs
// find-home; DEFAULT decides from the axis's current home flag.
enum z_homing_t { Z_HOMING_DEFAULT, Z_HOMING_DRIVER, Z_HOMING_FIND_HOME };

struct z_homing_row_t {
    sys_type_t type;
    z_homing_t homing;
};

// How each system type homes its Z axis; types not listed home it only
// when it has no home yet, else take the focus zero.
const z_homing_row_t z_homing_table[] = {
    {SYS_TYPE_KLV, Z_HOMING_DRIVER},           {SYS_TYPE_RELLONYQ, Z_HOMING_DRIVER},
    {SYS_TYPE_RELLONKL, Z_HOMING_DRIVER},      {SYS_TYPE_RELLONYQKL, Z_HOMING_DRIVER},
    {SYS_TYPE_RELLONYQUWO, Z_HOMING_DRIVER},   {SYS_TYPE_RELLONKLUWO, Z_HOMING_DRIVER},
    {SYS_TYPE_RELLONYQKLUWO, Z_HOMING_DRIVER}, {SYS_TYPE_RHW, Z_HOMING_DRIVER},
    {SYS_TYPE_RELLONDELTA, Z_HOMING_DRIVER},   {SYS_TYPE_VKS40, Z_HOMING_DRIVER},
    {SYS_TYPE_TH41, Z_HOMING_DRIVER},          {SYS_TYPE_KLVCAN, Z_HOMING_DRIVER},
    {SYS_TYPE_WSKLV, Z_HOMING_DRIVER},         {SYS_TYPE_TH42S, Z_HOMING_DRIVER},
    {SYS_TYPE_TH42P, Z_HOMING_DRIVER},         {SYS_TYPE_RHW_CAN, Z_HOMING_DRIVER},
    {SYS_TYPE_TH51, Z_HOMING_DRIVER},          {SYS_TYPE_WSKLVCAN, Z_HOMING_DRIVER},
    {SYS_TYPE_KEZ_CAN, Z_HOMING_DRIVER},       {SYS_TYPE_TH52S, Z_HOMING_DRIVER},
    {SYS_TYPE_TH52P, Z_HOMING_DRIVER},         {SYS_TYPE_VESKLO, Z_HOMING_FIND_HOME},
};

// Linear scan that returns the first row for the type; a type with no row gets Z_HOMING_DEFAULT.
z_homing_t z_homing_of(std::int32_t type)
{
    for (const z_homing_row_t& row : z_homing_table)
        if (row.type == type)
            return row.homing;
    return Z_HOMING_DEFAULT;
}

// Passes the braced list's contiguous storage and its count. The list lives only until this call
// returns, so the driver gets the pointer for this call alone.
err_code_t home_list(mc_info_t* rec, std::initializer_list<std::uint16_t> axes, int argument)
{
    return mc_ops.mc_home_multiple_axes(rec, axes.begin(), static_cast<std::uint16_t>(axes.size()), argument);
}

err_code_t home_z(sysinfo_t* si, mc_info_t* rec)
{
    switch (z_homing_of(si->systemType)) {
    case Z_HOMING_DRIVER:
        return mc_ops.mc_z_home(rec, static_cast<unsigned>(si->serialNumber));
    case Z_HOMING_FIND_HOME:
        return mc_ops.mc_find_home(rec, rec->z_axis);
    case Z_HOMING_DEFAULT:
        break;
    }
    // An already homed Z keeps its reference and only gets a new focus zero. The bound check keeps
    // MC_AXIS_NOT_FOUND from indexing the axis array.
    if (rec->z_axis < MC_N_AXES && rec->axis[rec->z_axis].home == 1)
        return mc_set_focus_zero(rec);
    return mc_ops.mc_find_home(rec, rec->z_axis);
}

err_code_t smart_z_home(sysinfo_t* si, mc_info_t* rec)
{
    if (si == nullptr) {
        gl_PrintHook("mc_smart_z_home: System info parameter is NULL\n");
        return ERR_INVALID_PARAM;
    }
    err_code_t err = mc_check_ready(rec);
    if (err == 0)
        err = home_z(si, rec);
    if (err == 0)
        err = mc_check_ready(rec);
    unsigned serial = static_cast<unsigned>(si->serialNumber);
    // Asked only after a successful home and second readiness check. When mc_z_home_type maps type
    // 5 to 1, this step is skipped.
    if (err == 0 && mc_z_home_type(rec, serial) == home_type_special && si->posInstrType != 0 &&
        si->encodedRadiusScale.enabled == 1) {
        double pos = 0;
        err = mc_seam_pi_read_pos(si, unit_inches, &pos);
        // The instrument reading is negated. A reading of 0.25 in sets the focus zero to -0.25.
        if (err == 0)
            err = mc_set_focus_zero_to(rec, static_cast<float>(-pos));
    }
    return err;
}

} // namespace

err_code_t mc_home_stage_axes(mc_info_t* rec)
{
    err_code_t err = mc_check_ready(rec);
    if (err != 0)
        return err;
    // Order of the list is the order handed to the driver; Z, pitch and roll are not in it.
    return home_list(rec, {rec->x_axis, rec->y_axis, rec->t_axis, rec->B_axis, rec->A_axis}, 0);
}

err_code_t mc_home_roll_pitch(mc_info_t* rec)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    return home_list(rec, {rec->r_axis, rec->p_axis}, 0);
}

err_code_t mc_home_all(mc_info_t* rec, int argument)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    return home_list(rec,
                     {rec->z_axis, rec->x_axis, rec->y_axis, rec->t_axis, rec->B_axis, rec->A_axis,
                      rec->p_axis, rec->r_axis},
                     argument);
}

bool mc_all_homed(mc_info_t* rec)
{
    if (rec == nullptr)
        return false;
    // Stays false unless some active axis was checked, so a record with no active axis is reported
    // as not homed.
    bool any = false;
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i) {
        if (rec->axis[i].active == 0)
            continue;
        std::uint16_t homed = 0;
        // A failed query counts the same as an unhomed axis.
        if (mc_ops.mc_home_state(rec, i, &homed) != 0 || homed == 0)
            return false;
        any = true;
    }
    return any;
}

std::int16_t mc_z_home_type(mc_info_t* rec, unsigned serial)
{
    if (rec == nullptr || rec->z_axis >= MC_N_AXES || rec->axis[rec->z_axis].active == 0)
        return 0;
    std::int16_t type = rec->axis[rec->z_axis].home_type;
    // Type 5 becomes 1 only when both the Z stage class and feature 2 hold for this serial;
    // otherwise the configured type is returned unchanged.
    if (type == home_type_special && mc_zstage_class_any(serial) && mc_feature_supported(2, rec, serial))
        return 1;
    return type;
}

err_code_t mc_smart_z_home(sysinfo_t* si, mc_info_t* rec)
{
    err_code_t err = smart_z_home(si, rec);
    // With a null si, smart_z_home has already printed its own message, so none is added here.
    if (err != 0 && si != nullptr)
        gl_PrintHook("mc_smart_z_home failed: %s\n", err_name(err));
    return err;
}

err_code_t mc_set_z_external_closed_loop_enabled(mc_info_t* rec, bool on)
{
    // Without a record, the switch is written directly to the amplifier node. The value is a
    // 16-bit 2 (on) or 0 (off).
    if (rec == nullptr) {
        // CANopen values go least significant byte first.
        const std::uint8_t value[2] = {static_cast<std::uint8_t>(on ? 2 : 0), 0};
        return can_sdo_write2(z_loop_node, z_loop_index, 0, value, sizeof value, 'U', ERR_CAN_SDO_CLM_ERROR,
                              "mc_set_z_external_closed_loop_enabled");
    }
    if (rec->z_axis == MC_AXIS_NOT_FOUND) {
        gl_PrintHook("mcinfo->z_axis == MC_AXIS_NOT_FOUND\n");
        return ERR_MC_INVALID_AXIS;
    }
    return mc_ops.mc_set_external_closed_loop_enabled(rec, rec->z_axis, on);
}
