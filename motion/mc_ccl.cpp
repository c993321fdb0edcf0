/*
 * Drives the CAN closed-loop axes by SDO reads and writes to each axis's amplifier node, which is
 * found from the axis's role in the motion record. Every per-axis entry first passes a guard that
 * checks the axis index and its can_closed_loop flag before the record or the bus is touched.
 * mc_ccl_init brings an axis up in a fixed order: the DMI node's error is cleared, the amplifier
 * is checked and reset, then the loop is switched on. mc_ccl_check_in_position is polled while an
 * axis settles and switches the loop off for a moment to read the following error. The home-good
 * flag in the axis record follows the DMI node's home-required bit.
 */
#include "motion/mc_ccl.h"

#include <cstdlib>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_nodes.h"
#include "motion/mc_info.h"

namespace {

// Fault bits: bit 3 of the 2-byte statusword and bit 19 of the 4-byte status register; either one
// set means the amplifier is faulted.
constexpr std::uint16_t statusword_fault = 0x0008;
constexpr std::uint32_t status_fault = 0x00080000;
constexpr std::uint16_t controlword_fault_reset = 0x0080;
// Values written to the loop switch; a read tests only the loop_on bit.
constexpr std::uint16_t loop_on = 2;
constexpr std::uint16_t loop_off = 0;
// The error bit in the DMI node's combined status.
constexpr std::uint32_t dmi_error = 0x00000001;
// Waits after a reset before the node is read again.
constexpr unsigned amp_reset_settle_ms = 2000;
constexpr unsigned dmi_reset_settle_ms = 1000;
// The axis indexes that can carry an amplifier node.
constexpr std::uint16_t last_node_axis = 5;

// Whole seconds from the host clock. They stamp amplifier readings and time the settling window;
// the sub-second part is not asked for.
std::time_t now_seconds()
{
    std::int64_t seconds = 0;
    u_get_time_of_day(&seconds, nullptr);
    return static_cast<std::time_t>(seconds);
}

// Every amplifier object is at subindex 0, and the remaining arguments are the same for each
// amplifier transfer.
err_code_t amp_read(std::uint8_t node, std::uint16_t index, void* value, std::uint32_t length,
                    const char* caller)
{
    return can_sdo_read2(node, index, 0, value, length, 1, ERR_CAN_SDO_CLM_ERROR, caller);
}

err_code_t amp_write(std::uint8_t node, std::uint16_t index, const void* value, std::uint32_t length,
                     const char* caller)
{
    return can_sdo_write2(node, index, 0, value, length, 1, ERR_CAN_SDO_CLM_ERROR, caller);
}

// The closed-loop axis record, or null with the failure printed. The axis
// index is checked first: it comes from the caller and indexes the record.
mc_axis_t* closed_loop_axis(mc_info_t* mci, std::uint16_t axis, const char* caller, err_code_t* err)
{
    if (axis >= MC_N_AXES) {
        *err = ERR_MC_INVALID_AXIS;
        gl_PrintHook("%s failed: %s\n", caller, err_name(*err));
        return nullptr;
    }
    // An index in range whose axis is not closed-loop is reported as an internal error, with its
    // own message, rather than as an invalid axis.
    if (mci->axis[axis].can_closed_loop == 0) {
        *err = ERR_INTERNAL_HV;
        gl_PrintHook("%s: mci->axis[axis].can_closed_loop == FALSE\n", caller);
        return nullptr;
    }
    *err = 0;
    return &mci->axis[axis];
}

// The node of a closed-loop axis, after the guard.
err_code_t amp_node(mc_info_t* mci, std::uint16_t axis, const char* caller, std::uint8_t* node)
{
    err_code_t err = 0;
    if (closed_loop_axis(mci, axis, caller, &err) == nullptr)
        return err;
    return mc_ccl_node_id(mci, axis, node);
}

// The node of the Z axis's amplifier, where the closed-loop switch lives.
err_code_t loop_switch_node(mc_info_t* mci, std::uint16_t axis, const char* caller, std::uint8_t* node)
{
    err_code_t err = 0;
    if (closed_loop_axis(mci, axis, caller, &err) == nullptr)
        return err;
    // The named axis is only validated. The node returned is always that of mci->z_axis, so a call
    // for the X axis still reaches node 20.
    return mc_ccl_node_id(mci, mci->z_axis, node);
}

// Both values are cast back to unsigned so that bit 19 still tests correctly when the status
// register has come back as a negative int. For example, statusword 0x0008 alone is a fault.
bool amp_faulted(int statusword, int status)
{
    return (static_cast<std::uint32_t>(statusword) & statusword_fault) != 0 ||
           (static_cast<std::uint32_t>(status) & status_fault) != 0;
}

err_code_t read_signed(mc_info_t* mci, std::uint16_t axis, std::uint16_t index, std::int32_t* value,
                       const char* caller)
{
    // A short reply leaves no byte of an earlier value behind.
    *value = 0;
    std::uint8_t node = 0;
    err_code_t err = amp_node(mci, axis, caller, &node);
    if (err != 0)
        return err;
    // The 4 bytes read land in the int32 that was zeroed above.
    return amp_read(node, index, value, 4, caller);
}

// The DMI node's error bit, reset once when set.
err_code_t dmi_bring_up()
{
    std::uint32_t status = 0;
    err_code_t err = can_dmi_read_all_status(&status);
    // A failed read is returned as it is, and a clear error bit returns 0 with no reset.
    if (err != 0 || (status & dmi_error) == 0)
        return err;
    err = can_dmi_reset();
    if (err != 0)
        return err;
    // The node gets time to recover before the bit is read again. A bit still set after this one
    // reset fails the bring-up.
    u_sleep(dmi_reset_settle_ms);
    err = can_dmi_read_all_status(&status);
    if (err != 0)
        return err;
    return (status & dmi_error) != 0 ? ERR_MC_CAN_CLOSED_LOOP_DMI_INIT : 0;
}

} // namespace

err_code_t mc_ccl_node_id(mc_info_t* mci, std::uint16_t axis, std::uint8_t* node)
{
    *node = 0;
    // Only indexes 0 to 5 are looked up. An index that matches none of the five roles gives
    // ERR_MC_INVALID_AXIS. The first matching role wins in X, Y, Z, P, R order; for example, with
    // z_axis 2, axis 2 maps to node 20.
    if (axis <= last_node_axis) {
        const struct {
            std::uint16_t axis;
            std::uint8_t node;
        } roles[] = {
            {mci->x_axis, 16}, {mci->y_axis, 18}, {mci->z_axis, 20}, {mci->p_axis, 22}, {mci->r_axis, 24}};
        for (const auto& r : roles)
            if (r.axis == axis) {
                *node = r.node;
                return 0;
            }
    }
    gl_PrintHook("%s failed: %s\n", "mc_ccl_node_id", err_name(ERR_MC_INVALID_AXIS));
    return ERR_MC_INVALID_AXIS;
}

err_code_t mc_ccl_get_amplifier_status(mc_info_t* mci, std::uint16_t axis, int* statusword, int* status)
{
    const char* caller = "mc_ccl_get_amplifier_status";
    std::uint8_t node = 0;
    err_code_t err = amp_node(mci, axis, caller, &node);
    std::uint16_t sw = 0;
    std::uint32_t st = 0;
    if (err == 0)
        err = amp_read(node, MC_CCL_STATUSWORD, &sw, 2, caller);
    if (err == 0)
        err = amp_read(node, MC_CCL_STATUS, &st, 4, caller);
    // Reads stop at the first failure, and the record and outputs are written only when both reads
    // succeed.
    if (err != 0)
        return err;
    mc_axis_t& a = mci->axis[axis];
    a.amp_statusword = sw;
    a.amp_status = st;
    a.amp_time = now_seconds();
    *statusword = sw;
    *status = static_cast<int>(st);
    return 0;
}

err_code_t mc_ccl_check_amplifier(mc_info_t* mci, std::uint16_t axis, int reset, std::uint8_t* ok)
{
    int statusword = 0;
    int status = 0;
    err_code_t err = mc_ccl_get_amplifier_status(mci, axis, &statusword, &status);
    if (err != 0)
        return err;
    std::uint8_t good = 1;
    // A fault always clears the home-good flag first. With reset 1 there is one reset, a 2-second
    // wait and a fresh reading, and that reading decides ok. A fault seen on the second reading is
    // not reset again.
    if (amp_faulted(statusword, status)) {
        good = 0;
        err = mc_ccl_set_home_ok(mci, axis, 0);
        if (err == 0 && reset == 1) {
            err = mc_ccl_reset_amplifier(mci, axis);
            if (err == 0) {
                u_sleep(amp_reset_settle_ms);
                err = mc_ccl_get_amplifier_status(mci, axis, &statusword, &status);
            }
            if (err == 0)
                good = amp_faulted(statusword, status) ? 0 : 1;
        }
        // An error from clearing the flag, from the reset or from the re-read is returned, and ok
        // is left unwritten.
        if (err != 0)
            return err;
    }
    if (ok != nullptr)
        *ok = good;
    return 0;
}

err_code_t mc_ccl_reset_amplifier(mc_info_t* mci, std::uint16_t axis)
{
    const char* caller = "mc_ccl_reset_amplifier";
    std::uint8_t node = 0;
    err_code_t err = amp_node(mci, axis, caller, &node);
    std::uint16_t control = 0;
    if (err == 0)
        err = amp_read(node, MC_CCL_CONTROLWORD, &control, 2, caller);
    if (err == 0) {
        // The current controlword is written back twice, first with bit 7 clear and then with it
        // set. The amplifier therefore sees a rising edge even when the bit was already high, and
        // the other bits stay as read.
        control = static_cast<std::uint16_t>(control & ~controlword_fault_reset);
        err = amp_write(node, MC_CCL_CONTROLWORD, &control, 2, caller);
    }
    if (err == 0) {
        control = static_cast<std::uint16_t>(control | controlword_fault_reset);
        err = amp_write(node, MC_CCL_CONTROLWORD, &control, 2, caller);
    }
    // The internal position is zeroed only after both controlword writes have succeeded.
    if (err == 0) {
        const std::int32_t zero = 0;
        err = amp_write(node, MC_CCL_POSITION_INTERNAL, &zero, 4, caller);
    }
    return err;
}

err_code_t mc_ccl_get_amplifier_position_window(mc_info_t* mci, std::uint16_t axis, std::int32_t* window)
{
    return read_signed(mci, axis, MC_CCL_POSITION_WINDOW, window, "mc_ccl_get_amplifier_position_window");
}

err_code_t mc_ccl_get_amplifier_position_error(mc_info_t* mci, std::uint16_t axis, std::int32_t* error)
{
    return read_signed(mci, axis, MC_CCL_FOLLOWING_ERROR, error, "mc_ccl_get_amplifier_position_error");
}

err_code_t mc_ccl_check_in_position(mc_info_t* mci, std::uint16_t axis, std::time_t* start,
                                    std::uint8_t* in_position)
{
    *in_position = 0;
    const std::time_t now = now_seconds();
    // On the first call the clock starts and the answer is "not yet".
    if (*start == 0) {
        *start = now;
        return 0;
    }
    // With start 100, calls at 101 to 105 return "not yet", and at 106 the error is measured.
    if (now - *start <= MC_CCL_SETTLE_SECONDS)
        return 0;
    // If switching the loop off fails, nothing is read and the loop is not switched back on.
    err_code_t err = mc_ccl_set_closed_loop(mci, axis, 0);
    if (err != 0)
        return err;
    std::int32_t window = 0;
    std::int32_t error = 0;
    err = mc_ccl_get_amplifier_position_window(mci, axis, &window);
    if (err == 0)
        err = mc_ccl_get_amplifier_position_error(mci, axis, &error);
    if (err == 0) {
        // The error may be up to twice the window, rounded: window 10 allows an absolute error of
        // 20, and 21 gives a timeout.
        const auto limit = static_cast<std::int64_t>(2.0 * window + 0.5);
        if (std::llabs(static_cast<long long>(error)) > limit)
            err = ERR_MC_CAN_CLOSED_LOOP_TIMEOUT;
        else
            *in_position = 1;
    }
    // The loop is switched back on whatever the reads gave. This result is dropped, so a read
    // error or a timeout is what the caller sees.
    mc_ccl_set_closed_loop(mci, axis, 1);
    return err;
}

err_code_t mc_ccl_get_closed_loop(mc_info_t* mci, std::uint16_t axis, std::uint8_t* on)
{
    const char* caller = "mc_ccl_get_closed_loop";
    std::uint8_t node = 0;
    err_code_t err = loop_switch_node(mci, axis, caller, &node);
    std::uint16_t state = 0;
    if (err == 0)
        err = amp_read(node, MC_CCL_LOOP_SWITCH, &state, 2, caller);
    if (err != 0)
        return err;
    *on = (state & loop_on) != 0 ? 1 : 0;
    return 0;
}

err_code_t mc_ccl_set_closed_loop(mc_info_t* mci, std::uint16_t axis, int on)
{
    const char* caller = "mc_ccl_set_closed_loop";
    std::uint8_t node = 0;
    err_code_t err = loop_switch_node(mci, axis, caller, &node);
    if (err != 0)
        return err;
    const std::uint16_t state = on == 1 ? loop_on : loop_off;
    return amp_write(node, MC_CCL_LOOP_SWITCH, &state, 2, caller);
}

err_code_t mc_ccl_set_z_closed_loop(sysinfo_t* si, int on)
{
    const char* missing = nullptr;
    mc_info_t* mci = si->motionCtrlInfo;
    // The conditions are checked in order, and only the first one that fails is printed. A z_axis
    // at or above MC_N_AXES counts as not found.
    if (si->zExternalClosedLoop == 0)
        missing = "sip->zExternalClosedLoop == FALSE\n";
    else if (mci == nullptr)
        missing = "sip->motionCtrlInfo == NULL\n";
    else if (mci->z_axis >= MC_N_AXES)
        missing = "mci->z_axis == MC_AXIS_NOT_FOUND\n";
    else if (mci->axis[mci->z_axis].can_closed_loop == 0)
        missing = "mci->axis[mci->z_axis].can_closed_loop == FALSE\n";
    if (missing != nullptr) {
        gl_PrintHook("%s", missing);
        return ERR_INTERNAL_HV;
    }
    err_code_t err = mc_ccl_set_closed_loop(mci, mci->z_axis, on);
    if (err != 0)
        gl_PrintHook("%s: %s\n", "mc_ccl_set_z_closed_loop", err_name(err));
    return err;
}

err_code_t mc_ccl_set_home_ok(mc_info_t* mci, std::uint16_t axis, std::uint8_t flag)
{
    const char* caller = "mc_ccl_set_home_ok";
    err_code_t err = 0;
    mc_axis_t* a = closed_loop_axis(mci, axis, caller, &err);
    if (a == nullptr)
        return err;
    // Any flag other than 1 clears the flag locally, without any bus traffic.
    if (flag != 1) {
        a->home_ok = 0;
        return 0;
    }
    // The flag is set only after the DMI node has accepted the clear, so a failed clear leaves the
    // flag as it was.
    err = can_dmi_reset_home_required();
    if (err != 0) {
        gl_PrintHook("%s: %s\n", caller, err_name(err));
        return err;
    }
    a->home_ok = 1;
    return 0;
}

err_code_t mc_ccl_get_home_ok(mc_info_t* mci, std::uint16_t axis, std::uint8_t* ok)
{
    const char* caller = "mc_ccl_get_home_ok";
    *ok = 0;
    err_code_t err = 0;
    mc_axis_t* a = closed_loop_axis(mci, axis, caller, &err);
    if (a == nullptr)
        return err;
    // With the flag clear the answer is 0, and the DMI node is not asked.
    if (a->home_ok != 1)
        return 0;
    std::uint8_t required = 1;
    err = can_dmi_read_home_required(&required);
    if (err != 0) {
        gl_PrintHook("%s: %s\n", caller, err_name(err));
        return err;
    }
    // Once the DMI node requires a home, the flag is cleared. Later calls then answer 0 without a
    // bus read until the flag is set again.
    if (required != 0)
        a->home_ok = 0;
    else
        *ok = 1;
    return 0;
}

err_code_t mc_ccl_init(mc_info_t* mci, std::uint16_t axis)
{
    err_code_t err = dmi_bring_up();
    std::uint8_t ok = 0;
    if (err == 0)
        err = mc_ccl_check_amplifier(mci, axis, 1, &ok);
    // An amplifier still faulted after its reset becomes ERR_MC_CAN_CLOSED_LOOP_AMP_INIT. The loop
    // is switched on only after every earlier step has succeeded, and any failure is printed once
    // here.
    if (err == 0 && ok == 0)
        err = ERR_MC_CAN_CLOSED_LOOP_AMP_INIT;
    if (err == 0)
        err = mc_ccl_set_closed_loop(mci, axis, 1);
    if (err != 0)
        gl_PrintHook("%s failed: %s\n", "mc_ccl_init", err_name(err));
    return err;
}
