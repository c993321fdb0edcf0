/*
 * Reads and writes the objects of the diffuser-disk motor nodes over SDO, and builds the
 * ring-spot, zoom, ND-wheel and AV-mode operations on them. The generic accessors take a node id,
 * refuse non-CAN systems with ERR_INVALID_PARAM and run the transfer with ERR_CAN_SDO_DMD_ERROR as
 * the refusal code. The per-node wrappers go through on_node, which checks the node's slot in
 * nodePresent and swaps that code for the node's own. The higher operations chain these transfers
 * and poll: the ND wheel's home and motion bytes sit with the event decoder and are primed before
 * each command, while ring-spot and AV moves poll the node's status object.
 */
#include "instrument/can/can_dmd.h"

#include "base/hooks.h"
#include "base/one_of.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_events.h"
#include "instrument/light/agc.h"
#include "platform/events.h"

namespace {

// Motor-1 modes 0 to 4 are accepted; a larger one is printed and refused.
constexpr std::uint8_t motor1_mode_max = 4;
constexpr float target_vel_min = 10.0f;
constexpr float target_vel_max = 10000.0f;
// The motor-2 control value that starts a home search.
constexpr std::uint8_t motor2_home_search = 3;
constexpr std::uint8_t status_moving = 0x02;
// Of these two bits, 0x08 alone means the search runs and 0x10 alone means it failed; can_home_ndw
// takes any other pattern as a finished search.
constexpr std::uint8_t home_bits = 0x18;
constexpr std::uint8_t home_searching = 0x08;
constexpr std::uint8_t home_failed = 0x10;
constexpr unsigned home_poll_ms = 100;
// The ring-spot wait polls at most 500 times at 250 ms, about 125 s; the AV wait polls 21 times,
// about 5.25 s.
constexpr unsigned rs_poll_ms = 250;
constexpr int rs_polls = 500;
constexpr unsigned av_poll_ms = 250;
constexpr int av_polls = 21;
// Magnitude of the AV motor current; its sign picks the direction.
constexpr std::int16_t av_current = 500;
// Reported for a position or mode that is not known.
constexpr std::uint8_t position_unknown = 255;
constexpr float default_target_vel = 64.0f;

// One motor node: its id, its slot in nodePresent, the message printed when it is absent (the
// caller's name fills %s), and the code that replaces ERR_CAN_SDO_DMD_ERROR for it.
struct dmd_node_t {
    std::uint8_t id;
    int presence; // index into nodePresent
    const char* absent_message;
    err_code_t sdo_error;
};

constexpr dmd_node_t rs_node = {CAN_NODE_ID_DD_RS, SYS_NODE_RS_DD,
                                "%s: CAN Halo-Band and Diffuser Disk node is not available\n",
                                ERR_CAN_SDO_HAB_ERROR};
constexpr dmd_node_t zoom_node = {CAN_NODE_ID_DD_ZOOM, SYS_NODE_ZOOM_DD,
                                  "%s: CAN Zoom and Diffuser Disk node is not available\n",
                                  ERR_CAN_SDO_ZOOM_ERROR};
constexpr dmd_node_t ndw_node = {CAN_NODE_ID_FOCUS_NDW, SYS_NODE_FOCUS_NDW,
                                 "%s: CAN Focus and ND Wheel node is not available\n", ERR_CAN_SDO_NDW_ERROR};
// Same id and slot as ndw_node; only the refusal code differs, so focus calls and ND-wheel calls
// report different errors.
constexpr dmd_node_t fzm_node = {CAN_NODE_ID_FOCUS_NDW, SYS_NODE_FOCUS_NDW,
                                 "%s: CAN Focus and ND Wheel node is not available\n", ERR_CAN_SDO_FZM_ERROR};

// presence is an index taken from the node records; it is not range-checked here.
bool present(const sysinfo_t* si, int presence) { return si->nodePresent[presence] != 0; }

err_code_t remap(err_code_t err, err_code_t node_error)
{
    // Only the generic refusal is replaced; every other code passes unchanged.
    return err == ERR_CAN_SDO_DMD_ERROR ? node_error : err;
}

// The presence test of a wrapper, then the generic accessor on the node
// with the node's own SDO error.
template <class F> err_code_t on_node(sysinfo_t* si, const dmd_node_t& node, const char* caller, F&& call)
{
    if (!present(si, node.presence)) {
        // The message needs both a text and a caller; without either, the absence is still
        // answered, only silently.
        if (node.absent_message != nullptr && caller != nullptr)
            u_print_time_msg(node.absent_message, caller);
        return ERR_CAN_NODE_NOT_AVAIL;
    }
    // The transfer runs only for a present node, and with that node's id.
    return remap(call(node.id), node.sdo_error);
}

err_code_t dmd_read(sysinfo_t* si, std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex,
                    void* value, std::uint32_t length, const char* caller)
{
    if (!sys_is_can(si))
        return ERR_INVALID_PARAM;
    // Reads always restart the sleep timer (set_event 1).
    return can_sdo_read2(node_id, index, subindex, value, length, 1, ERR_CAN_SDO_DMD_ERROR, caller);
}

err_code_t dmd_write(sysinfo_t* si, std::uint8_t node_id, std::uint16_t index, std::uint8_t subindex,
                     const void* value, std::uint32_t length, const char* caller, std::uint8_t set_event = 1)
{
    if (!sys_is_can(si))
        return ERR_INVALID_PARAM;
    return can_sdo_write2(node_id, index, subindex, value, length, set_event, ERR_CAN_SDO_DMD_ERROR, caller);
}

bool is_type(const sysinfo_t* si, std::initializer_list<int> types)
{
    return u_one_of(si->systemType, types);
}

err_code_t set_dd_bit(sysinfo_t* si, const dmd_node_t& node, bool on)
{
    // Read-modify-write of bit 0 of the motor-1 control byte: two transfers, each with its own
    // presence check, so either can fail. Control 0x06 becomes 0x07 for on and stays 0x06 for off.
    std::uint8_t control = 0;
    err_code_t err = on_node(si, node, "can_set_dd_enable",
                             [&](std::uint8_t id) { return can_read_dmd_motor1_control(si, id, &control); });
    if (err != 0)
        return err;
    control = on ? (control | 0x01) : (control & ~0x01);
    return on_node(si, node, "can_set_dd_enable",
                   [&](std::uint8_t id) { return can_write_dmd_motor1_control(si, id, control); });
}

// Refreshes the ND wheel's motion bytes: from its status object, or from
// the reports that the decoder has waiting.
err_code_t refresh_ndw_state(sysinfo_t* si, bool sdo_status)
{
    // Without SDO status, the decoder's queued reports update the wheel's bytes, and this path has
    // no error to give.
    if (!sdo_status) {
        can_process_events(si);
        return 0;
    }
    std::uint8_t status = 0;
    err_code_t err = on_node(si, ndw_node, "can_read_ndw_status",
                             [&](std::uint8_t id) { return can_read_dmd_motor2_status(si, id, &status); });
    if (err == 0) {
        // Only the home bits and the moving bit are stored, the parts that the wait loops in
        // can_home_ndw compare.
        can_set_ndw_home_status(status & home_bits);
        can_set_ndw_moving(status & status_moving);
    }
    return err;
}

// Reports of the wheel's earlier moves may still wait in the queue; taken in
// after a command they would pass for its answer, so the decoder takes them
// in before the command, and the caller primes the wheel's state after.
void take_in_old_ndw_reports(sysinfo_t* si) { can_process_events(si); }

} // namespace

err_code_t can_read_dmd_motor1_control(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* control)
{
    // One byte at subindex 0; the accessors below differ only in object, subindex and length.
    return dmd_read(si, node_id, 0x2000, 0, control, 1, "can_read_dmd_motor1_control");
}

err_code_t can_write_dmd_motor1_control(sysinfo_t* si, std::uint8_t node_id, std::uint8_t control)
{
    return dmd_write(si, node_id, 0x2000, 0, &control, 1, "can_write_dmd_motor1_control");
}

err_code_t can_write_dmd_motor1_mode(sysinfo_t* si, std::uint8_t node_id, std::uint8_t mode)
{
    if (!sys_is_can(si))
        return ERR_INVALID_PARAM;
    // Checked after the CAN test, so a non-CAN system is refused without the message.
    if (mode > motor1_mode_max) {
        gl_PrintHook("%s: invalid mode=%d\n", "can_write_dmd_motor1_mode", int{mode});
        return ERR_INVALID_PARAM;
    }
    return dmd_write(si, node_id, 0x2002, 0, &mode, 1, "can_write_dmd_motor1_mode");
}

err_code_t can_write_dmd_motor1_targetVel(sysinfo_t* si, std::uint8_t node_id, float velocity)
{
    // Written as a negated range so that a NaN velocity is refused too; the float is sent as its
    // four raw bytes.
    if (!(velocity >= target_vel_min && velocity <= target_vel_max))
        return ERR_INVALID_PARAM;
    return dmd_write(si, node_id, 0x2004, 0, &velocity, 4, "can_write_dmd_motor1_targetVel");
}

err_code_t can_write_dmd_motor2_control(sysinfo_t* si, std::uint8_t node_id, std::uint8_t control)
{
    return dmd_write(si, node_id, 0x2020, 0, &control, 1, "can_write_dmd_motor2_control");
}

err_code_t can_read_dmd_motor2_status(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* status)
{
    return dmd_read(si, node_id, 0x2021, 0, status, 1, "can_read_dmd_motor2_status");
}

err_code_t can_read_dmd_motor2_llcLevel(sysinfo_t* si, std::uint8_t node_id, std::uint16_t* level,
                                        std::uint8_t invert)
{
    std::uint16_t value = 0;
    err_code_t err = dmd_read(si, node_id, 0x2028, 0, &value, 2, "can_read_dmd_motor2_llcLevel");
    if (err == 0)
        *level = invert ? static_cast<std::uint16_t>(~value) : value;
    return err;
}

err_code_t can_write_dmd_motor2_llcLevel(sysinfo_t* si, std::uint8_t node_id, std::uint16_t level,
                                         std::uint8_t invert)
{
    // The same complement as the read, so a read with the same invert gives back the level
    // written.
    const std::uint16_t value = invert ? static_cast<std::uint16_t>(~level) : level;
    // The gain control's own corrections do not count as the user's activity.
    const std::uint8_t set_event = can_agc_is_running() ? 0 : 1;
    return dmd_write(si, node_id, 0x2028, 0, &value, 2, "can_write_dmd_motor2_llcLevel", set_event);
}

err_code_t can_read_dmd_motor2_maxCurrent(sysinfo_t* si, std::uint8_t node_id, std::uint16_t* current)
{
    return dmd_read(si, node_id, 0x2036, 0, current, 2, "can_read_dmd_motor2_maxCurrent");
}

err_code_t can_write_dmd_motor2_current(sysinfo_t* si, std::uint8_t node_id, std::int16_t current)
{
    std::uint16_t limit = 0;
    // The write goes ahead only if the maximum current can be read; otherwise the read's error is
    // returned.
    err_code_t err = can_read_dmd_motor2_maxCurrent(si, node_id, &limit);
    if (err != 0)
        return err;
    // Two signed bytes; the ring-spot and AV callers pass the direction as the sign.
    return dmd_write(si, node_id, 0x2034, 0, &current, 2, "can_write_dmd_motor2_current");
}

err_code_t can_read_dmd_motor2_position(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* position)
{
    return dmd_read(si, node_id, 0x2047, 0, position, 1, "can_read_dmd_motor2_position");
}

err_code_t can_read_dmd_keypress_mode(sysinfo_t* si, std::uint8_t node_id, std::uint8_t* mode)
{
    // Subindex 8 of this object, where the other accessors use 0.
    return dmd_read(si, node_id, 0x2044, 8, mode, 1, "can_read_dmd_keypress_mode");
}

err_code_t can_write_dmd_keypress_mode(sysinfo_t* si, std::uint8_t node_id, std::uint8_t mode)
{
    return dmd_write(si, node_id, 0x2044, 8, &mode, 1, "can_write_dmd_keypress_mode");
}

// The per-node wrappers: each names itself in the absence message.
#define CAN_DMD_WRAPPER(name, node, generic, type)                                                           \
    err_code_t name(sysinfo_t* si, type value)                                                               \
    {                                                                                                        \
        return on_node(si, node, #name, [&](std::uint8_t id) { return generic(si, id, value); });            \
    }

// Each wrapper's own name becomes the caller in the absence message; the focus pair uses fzm_node,
// so its refusals come back as ERR_CAN_SDO_FZM_ERROR.
CAN_DMD_WRAPPER(can_read_rs_dd_control, rs_node, can_read_dmd_motor1_control, std::uint8_t*)
CAN_DMD_WRAPPER(can_write_rs_dd_control, rs_node, can_write_dmd_motor1_control, std::uint8_t)
CAN_DMD_WRAPPER(can_write_rs_dd_mode, rs_node, can_write_dmd_motor1_mode, std::uint8_t)
CAN_DMD_WRAPPER(can_read_rs_status, rs_node, can_read_dmd_motor2_status, std::uint8_t*)
CAN_DMD_WRAPPER(can_write_rs_current, rs_node, can_write_dmd_motor2_current, std::int16_t)
CAN_DMD_WRAPPER(can_read_rs_maxCurrent, rs_node, can_read_dmd_motor2_maxCurrent, std::uint16_t*)
CAN_DMD_WRAPPER(can_read_rs_position, rs_node, can_read_dmd_motor2_position, std::uint8_t*)
CAN_DMD_WRAPPER(can_read_rs_keypress_mode, rs_node, can_read_dmd_keypress_mode, std::uint8_t*)
CAN_DMD_WRAPPER(can_write_rs_keypress_mode, rs_node, can_write_dmd_keypress_mode, std::uint8_t)
CAN_DMD_WRAPPER(can_read_zoom_dd_control, zoom_node, can_read_dmd_motor1_control, std::uint8_t*)
CAN_DMD_WRAPPER(can_write_zoom_dd_control, zoom_node, can_write_dmd_motor1_control, std::uint8_t)
CAN_DMD_WRAPPER(can_write_zoom_dd_mode, zoom_node, can_write_dmd_motor1_mode, std::uint8_t)
CAN_DMD_WRAPPER(can_read_zoom_keypress_mode, zoom_node, can_read_dmd_keypress_mode, std::uint8_t*)
CAN_DMD_WRAPPER(can_write_zoom_keypress_mode, zoom_node, can_write_dmd_keypress_mode, std::uint8_t)
CAN_DMD_WRAPPER(can_read_focus_keypress_mode, fzm_node, can_read_dmd_keypress_mode, std::uint8_t*)
CAN_DMD_WRAPPER(can_write_focus_keypress_mode, fzm_node, can_write_dmd_keypress_mode, std::uint8_t)

#undef CAN_DMD_WRAPPER

err_code_t can_write_zoom_dd_targetVel(sysinfo_t* si, float velocity)
{
    err_code_t err = on_node(si, zoom_node, "can_write_zoom_dd_targetVel", [&](std::uint8_t id) {
        return can_write_dmd_motor1_targetVel(si, id, velocity);
    });
    // The velocity is recorded in sysinfo only after the node accepted it.
    if (err == 0)
        si->zoomDdTargetVel = velocity;
    return err;
}

err_code_t can_ndw_check_avail(sysinfo_t* si, const char* caller)
{
    // Only the presence test: a present node answers 0 with no transfer.
    return on_node(si, ndw_node, caller, [](std::uint8_t) { return err_code_t{0}; });
}

err_code_t can_read_ndw_llcLevel(sysinfo_t* si, std::uint16_t* level, std::uint8_t invert)
{
    return on_node(si, ndw_node, "can_read_ndw_llcLevel",
                   [&](std::uint8_t id) { return can_read_dmd_motor2_llcLevel(si, id, level, invert); });
}

err_code_t can_write_ndw_llcLevel(sysinfo_t* si, std::uint16_t level, std::uint8_t invert)
{
    if (err_code_t err = can_ndw_check_avail(si, "can_write_ndw_llcLevel"); err != 0)
        return err;
    // Reports of an earlier move still waiting would set the event for it.
    take_in_old_ndw_reports(si);
    // Without the event (before switch-on or after switch-off) nobody waits
    // for the move: the level is written all the same.
    pf_event_t stopped = 0;
    // Opening fails when no one created the event; the write then goes ahead with no signalling.
    const bool have_event = pf_event_open(&stopped, CAN_NDWHEEL_STOPPED_NAME);
    // Reset before the write, so a waiter sees the stop of this move and not of an earlier one.
    if (have_event)
        pf_event_reset(stopped);
    // Presence was checked above, so the generic write is called directly with the node id and its
    // refusal is remapped here.
    err_code_t err =
        remap(can_write_dmd_motor2_llcLevel(si, CAN_NODE_ID_FOCUS_NDW, level, invert), ERR_CAN_SDO_NDW_ERROR);
    if (have_event) {
        // A failed write starts no move, so the event is set to release whoever waits for the
        // stop.
        if (err != 0)
            pf_event_set(stopped);
        pf_event_close(stopped);
    }
    return err;
}

err_code_t can_home_ndw(sysinfo_t* si, bool sdo_status, int limit_ms)
{
    if (err_code_t err = can_ndw_check_avail(si, "can_home_ndw"); err != 0)
        return err;
    // Stale reports taken in now cannot pass for the answer to the home command.
    take_in_old_ndw_reports(si);
    // Preset to searching, so the loop below waits for a fresh report instead of ending on the
    // state from before the command.
    can_set_ndw_home_status(home_searching);
    err_code_t err = on_node(si, ndw_node, "can_write_ndw_control", [&](std::uint8_t id) {
        return can_write_dmd_motor2_control(si, id, motor2_home_search);
    });
    if (err != 0)
        return err;

    int elapsed = 0;
    // The limit is checked before each sleep: with limit_ms 1000 and a search that never ends, ten
    // polls run and the timeout comes at elapsed 1000; with limit_ms 0 it comes at once.
    while ((can_ndw_home_status() & home_bits) == home_searching) {
        if (elapsed >= limit_ms) {
            gl_PrintHook("%s: timeout waiting for home search, time=%d ms\n", "can_home_ndw", elapsed);
            return ERR_CAN_NDW_HOME_ERROR;
        }
        u_sleep(home_poll_ms);
        if ((err = refresh_ndw_state(si, sdo_status)) != 0)
            return err;
        elapsed += home_poll_ms;
    }
    // Any pattern other than 0x10 counts as a finished search and goes on to the move.
    if (const int status = can_ndw_home_status() & home_bits; status == home_failed) {
        gl_PrintHook("%s: llcHomeStatus=%d\n", "can_home_ndw", status);
        return ERR_CAN_NDW_HOME_ERROR;
    }

    // Preset to moving, so the second loop waits for a report that clears it.
    can_set_ndw_moving(status_moving);
    // elapsed carries over from the search, so limit_ms bounds both phases: a search that took 600
    // ms of 1000 leaves four polls for the move.
    while (elapsed < limit_ms) {
        u_sleep(home_poll_ms);
        if ((err = refresh_ndw_state(si, sdo_status)) != 0)
            return err;
        elapsed += home_poll_ms;
        if ((can_ndw_moving() & status_moving) == 0)
            return 0;
    }
    gl_PrintHook("%s: timeout waiting for move to initial position, time=%d ms\n", "can_home_ndw", elapsed);
    return ERR_CAN_NDW_HOME_ERROR;
}

// Sets or clears bit 0 of the keypress mode in place and leaves the other bits.
void can_keypress_mode_set_bit0(std::uint8_t* mode, bool on)
{
    *mode = on ? (*mode | 0x01) : (*mode & ~0x01);
}

void can_keypress_mode_set_bit1(std::uint8_t* mode, bool on)
{
    *mode = on ? (*mode | 0x02) : (*mode & ~0x02);
}

err_code_t can_set_rs_position(sysinfo_t* si, int position, bool wait)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // Only positions 0 and 1 exist; anything else is refused before any transfer.
    if (position != 0 && position != 1)
        return ERR_INVALID_PARAM;
    // Non-CAN or unmotorized systems have nothing to move and answer success.
    if (!sys_is_can(si) || !sys_rs_motorized(si))
        return 0;
    if (present(si, rs_node.presence)) {
        std::uint8_t now = 0;
        // The node reports position p as p + 1, and the move is skipped when it already stands
        // there; a failed read falls through to the move.
        if (can_read_rs_position(si, &now) == 0 && now == position + 1)
            return 0;
    }

    std::uint8_t keypress = 0;
    // For an absent node this answers ERR_CAN_NODE_NOT_AVAIL after printing the absence message.
    err_code_t err = can_read_rs_keypress_mode(si, &keypress);
    if (err != 0)
        return err;
    // The node's own keys would fight the move; they get their mode back after.
    const bool keys_off = (keypress & 0x02) != 0;
    if (keys_off) {
        std::uint8_t without = keypress;
        can_keypress_mode_set_bit1(&without, false);
        if ((err = can_write_rs_keypress_mode(si, without)) != 0)
            return err;
    }

    std::uint16_t limit = 0;
    err = can_read_rs_maxCurrent(si, &limit);
    if (err == 0) {
        // Position 0 drives with +limit and position 1 with -limit: a limit of 300 gives +300 or
        // -300.
        const int current = position == 0 ? int{limit} : -int{limit};
        err = can_write_rs_current(si, static_cast<std::int16_t>(current));
    }
    if (err == 0 && wait) {
        // Only these types report the end of the move; the others are taken
        // as done once the current is set.
        const bool watch = is_type(si, {23, 30, 32}) && present(si, rs_node.presence);
        // Preset to timeout, and set again after each report that the motor still moves, so 500
        // such reports end in ERR_RS_TIMEOUT.
        err = ERR_RS_TIMEOUT;
        for (int i = 0; i < rs_polls; ++i) {
            u_sleep(rs_poll_ms);
            std::uint8_t status = 0;
            // Unwatched types sleep one poll of 250 ms and then count as done.
            if (!watch) {
                err = 0;
                break;
            }
            err = can_read_rs_status(si, &status);
            // A read error ends the wait with that error; a clear moving bit ends it with 0.
            if (err != 0 || (status & status_moving) == 0)
                break;
            err = ERR_RS_TIMEOUT;
        }
    }
    if (keys_off) {
        // Restored even after a failed move; the move's error wins, and the restore's error is
        // answered only when the move succeeded.
        err_code_t restored = can_write_rs_keypress_mode(si, keypress);
        if (err == 0)
            err = restored;
    }
    return err;
}

// Starts at 255 and stays there for an absent node, which answers 0; raw 1 maps to position 0, raw
// 2 to position 1, anything else to 255.
err_code_t can_get_rs_position(sysinfo_t* si, std::uint8_t* position)
{
    *position = position_unknown;
    if (!present(si, rs_node.presence))
        return 0;
    std::uint8_t raw = 0;
    err_code_t err = can_read_rs_position(si, &raw);
    if (err == 0)
        *position = raw == 1 ? 0 : raw == 2 ? 1 : position_unknown;
    return err;
}

err_code_t can_set_dd_enable(sysinfo_t* si, bool on)
{
    // An absent zoom node is skipped; a zoom error stops the call before the ring-spot node.
    if (present(si, zoom_node.presence))
        if (err_code_t err = set_dd_bit(si, zoom_node, on); err != 0)
            return err;
    // The ring-spot disk is touched only when the system has a ring spot and its node is present.
    if (si->ringSpot != 0 && present(si, rs_node.presence))
        return set_dd_bit(si, rs_node, on);
    return 0;
}

float can_get_zoom_dd_target_vel(const sysinfo_t* si)
{
    if (si == nullptr)
        return default_target_vel;
    // -1 marks that no fixed rate is set, so the rate is derived from the measurement mode.
    if (si->diffDiskRate != -1.0f)
        return si->diffDiskRate;
    const acq_info_t& acq = si->acqInfo;
    double rate = default_target_vel;
    // An index beyond either bound leaves the default of 64.
    if (acq.measModeIndex <= acq.maxCameraSel && acq.measModeIndex < ACQ_MAX_MODES)
        rate = acq.modeRate[acq.measModeIndex];
    // Slow modes divide by the fraction and faster ones multiply: with fraction 0.5, rate 20 gives
    // 40, rate 60 gives 30 and the default 64 gives 32; above 75 the default 64 is returned as it
    // is.
    if (rate <= 30)
        return static_cast<float>(rate / si->diffDiskFraction);
    if (rate <= 75)
        return static_cast<float>(rate * si->diffDiskFraction);
    return default_target_vel;
}

err_code_t can_get_av_mode(sysinfo_t* si, std::uint8_t* mode)
{
    *mode = position_unknown;
    if (si == nullptr || !sys_is_can(si))
        return 0;
    // These types take the mode from the camera selection: primary camera 0 gives 1, any other
    // gives 0.
    if (is_type(si, {23, 25, 30, 32, 33})) {
        *mode = si->acqInfo.primaryCamSel == 0 ? 1 : 0;
        return 0;
    }
    // Only type 26 with an aux motor node reads the motor; every other case answers 0 and leaves
    // 255.
    if (si->systemType != 26 || !present(si, SYS_NODE_AUX_MOTOR))
        return 0;
    std::uint8_t raw = 0;
    err_code_t err =
        remap(can_read_dmd_motor2_position(si, CAN_NODE_ID_AUX_MOTOR, &raw), ERR_CAN_SDO_AUX_MOTOR_ERROR);
    // Raw position 1 gives mode 1 and 2 gives 0; other raw values leave 255.
    if (err == 0 && (raw == 1 || raw == 2))
        *mode = raw == 1 ? 1 : 0;
    return err;
}

err_code_t can_set_av_mode(sysinfo_t* si, bool on)
{
    // Only type 26 drives the motor; other types answer 0 with nothing done, and no presence test
    // is made.
    if (si->systemType != 26)
        return 0;
    // On drives with +500 and off with -500; a refused write comes back as
    // ERR_CAN_AUX_MOTOR_ERROR, refused status reads below as ERR_CAN_SDO_AUX_MOTOR_ERROR.
    err_code_t err =
        remap(can_write_dmd_motor2_current(si, CAN_NODE_ID_AUX_MOTOR, on ? av_current : -av_current),
              ERR_CAN_AUX_MOTOR_ERROR);
    if (err != 0)
        return err;
    // Up to 21 polls of 250 ms; a motor still moving after the last one gives ERR_AV_TIMEOUT.
    for (int i = 0; i < av_polls; ++i) {
        u_sleep(av_poll_ms);
        std::uint8_t status = 0;
        err = remap(can_read_dmd_motor2_status(si, CAN_NODE_ID_AUX_MOTOR, &status),
                    ERR_CAN_SDO_AUX_MOTOR_ERROR);
        if (err != 0)
            return err;
        if ((status & status_moving) == 0)
            return 0;
    }
    return ERR_AV_TIMEOUT;
}
