/*
 * Switches a CAN instrument on and off. can_inst_on clears any earlier switch-on and starts the
 * device multiplexer if it is not running, then runs can_switch_on, which stops at the first
 * error. That function connects the bridge, brings up the nodes of the system type (the TH paths
 * or the node-by-node path of can_klv_on), then does ramps, wave monitor, scanner and supplies,
 * turret and zoom, device registration, event callbacks and trigger bits. On failure,
 * undo_switch_on takes those steps back newest first. inst_state carries the connection and the
 * ND-wheel stop event across calls; can_inst_off undoes the switch-on and mostly ignores errors.
 */
#include "instrument/can/can_inst.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/hooks.h"
#include "base/sleep.h"
#include "config/bpix_file.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dll.h"
#include "instrument/can/can_dmd.h"
#include "instrument/can/can_events.h"
#include "instrument/can/can_nodes.h"
#include "instrument/can/can_ramp_node.h"
#include "instrument/can/klv_enc_zoom.h"
#include "instrument/can/sleep_mode.h"
#include "instrument/dev_cntrl.h"
#include "instrument/light/agc.h"
#include "instrument/light/llc.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/events.h"
#include "platform/state_reset.h"

namespace {

constexpr const char* can_inst_on_name = "can_inst_on";
// The node id and bit rate the bridge must report; any other pair is rewritten, and the bridge is
// then reconnected.
constexpr int bridge_node_id = 127;
constexpr int bridge_bit_rate = 1000;
constexpr unsigned bridge_settle_ms = 2000;
// The most reset-and-reconnect rounds connect_bridge makes for a bridge that keeps reporting an
// error.
constexpr int bridge_reset_passes = 10;
constexpr unsigned digital_out_settle_ms = 100;
constexpr int ndw_home_limit_ms = 10000;

// Bits of the bridge status byte. The external-supply bit must be set, and the minus and plus trip
// bits must be clear.
constexpr std::uint8_t supply_external_ok = 0x08;
constexpr std::uint8_t supply_minus_trip = 0x04;
constexpr std::uint8_t supply_plus_trip = 0x02;
// Bridge configuration bits: ramp enable and scanner trigger are always written set on switch-on,
// and ramp enable is cleared on switch-off.
constexpr std::uint16_t config_ramp_enable = 0x0100;
constexpr std::uint16_t config_pi_digital_trigger = 0x0800;
constexpr std::uint16_t config_scanner_trigger = 0x2000;
constexpr std::uint32_t wm_laser_on = 0x8000;
// The turret position is read only while this status bit is set; otherwise it stays 0 and prints
// as UNKNOWN.
constexpr std::uint8_t turret_position_known = 0x80;

// Any product id outside these lists fails the bring-up with ERR_CAN_INVALID_PRODUCTID.
constexpr std::int32_t led_products[] = {645010301, 645010701, 645014401};
constexpr std::int32_t brmtr_products[] = {645010901, 645010903};

// What the switch-on set up and the switch-off (or a failed switch-on)
// takes down. One instrument at a time is on: the CAN library has one
// connection.
struct inst_state_t {
    // Set once CAN_Connect succeeds; it decides whether the undo and the switch-off unregister and
    // disconnect.
    bool connected = false;
    // The named ND-wheel stop event, created once by klv_focus_ndw and held open so that the
    // decoder's open by name can find it.
    pf_event_t ndw_stopped = 0;
};
inst_state_t inst_state;

// Closes the handle and zeroes it, so a second call does nothing.
void close_ndw_event()
{
    if (inst_state.ndw_stopped != 0)
        pf_event_close(inst_state.ndw_stopped);
    inst_state.ndw_stopped = 0;
}

// The state reset closes the stop event and marks the connection gone without calling
// CAN_Disconnect.
[[maybe_unused]] const bool inst_state_registered = pf_state_register(
    "CAN instrument switch-on",
    [] {
        close_ndw_event();
        inst_state.connected = false;
    },
    PF_STATE_SETTINGS);

const char* yes_no(bool yes) { return yes ? "Yes" : "No"; }

template <std::size_t N> bool accepted(std::int32_t product, const std::int32_t (&codes)[N])
{
    return std::find(codes, codes + N, product) != codes + N;
}

bool operational(std::uint8_t node, const char* name)
{
    // The operational wait runs only when find_node has found the node.
    return find_node(node, name) && wait_for_node_operational(node, name);
}

// The bridge's settling after a reconfiguration or reset, then the new
// connection.
err_code_t settle_and_reconnect(const can_info_t* info)
{
    u_sleep(bridge_settle_ms);
    // A failure maps to ERR_CAN_FINDING_BRIDGE; inst_state.connected is still true from the first
    // connect, so the undo still disconnects.
    int r = CAN_Connect(can_ip_value(info->ip));
    if (r != CAN_DLL_OK) {
        u_print_time_msg("%s: CAN_Connect canErr = %d\n", can_inst_on_name, r);
        return ERR_CAN_FINDING_BRIDGE;
    }
    return 0;
}

err_code_t connect_bridge(sysinfo_t* si, can_info_t* info)
{
    // Every failure from here on returns at once; the caller undoes what was set up.
    if (err_code_t err = find_bridge(info); err != 0)
        return err;
    int r = CAN_Connect(can_ip_value(info->ip));
    if (r != CAN_DLL_OK) {
        u_print_time_msg("%s: CAN_Connect canErr = %d\n", can_inst_on_name, r);
        return ERR_CAN_FINDING_BRIDGE;
    }
    // Set right after the first connect succeeds, so every later failure in the switch-on leads
    // undo_switch_on to disconnect.
    inst_state.connected = true;

    if ((r = CAN_GetFirmwareVersion(&info->fwMajor, &info->fwMinor)) != CAN_DLL_OK) {
        u_print_time_msg("%s: CAN_GetFirmwareVersion canErr = %d\n", can_inst_on_name, r);
        return ERR_CAN_BRIDGE_ERROR;
    }
    gl_PrintHook("Bridge firmware version: major = %hu, minor = %hu\n",
                 static_cast<unsigned short>(info->fwMajor), static_cast<unsigned short>(info->fwMinor));
    int major = 0, minor = 0;
    can_get_dll_version(&major, &minor);
    gl_PrintHook("DLL version: major = %d, minor = %d\n", major, minor);

    int node_id = 0, bit_rate = 0;
    if ((r = CAN_GetBridgeConfiguration(&node_id, &bit_rate)) != CAN_DLL_OK) {
        u_print_time_msg("%s: CAN_GetBridgeConfiguration canErr = %d\n", can_inst_on_name, r);
        return ERR_CAN_BRIDGE_ERROR;
    }
    // Example: a bridge reporting node 1 at 500 is rewritten to 127 at 1000, then the code waits
    // 2000 ms and connects again.
    if (node_id != bridge_node_id || bit_rate != bridge_bit_rate) {
        if ((r = CAN_SetBridgeConfiguration(bridge_node_id, bridge_bit_rate)) != CAN_DLL_OK) {
            u_print_time_msg("%s: CAN_SetBridgeConfiguration canErr = %d\n", can_inst_on_name, r);
            return ERR_CAN_BRIDGE_ERROR;
        }
        if (err_code_t err = settle_and_reconnect(info); err != 0)
            return err;
    }

    int word = 0;
    // Each pass reads the last bridge error, and 0 ends the step with success. A nonzero word
    // leads to a reset and a reconnect, so up to 10 resets happen before ERR_CAN_BRIDGE_ERROR; the
    // word printed is the one read before the last reset.
    for (int pass = 0; pass < bridge_reset_passes; ++pass) {
        if ((r = CAN_GetLastBridgeError(&word)) != CAN_DLL_OK) {
            u_print_time_msg("%s: CAN_GetLastBridgeError canErr = %d\n", can_inst_on_name, r);
            return ERR_CAN_BRIDGE_ERROR;
        }
        if (word == 0)
            return 0;
        if (err_code_t err = can_reset_bridge(si); err != 0)
            return err;
        if (err_code_t err = settle_and_reconnect(info); err != 0)
            return err;
    }
    u_print_time_msg("%s: Unable to reset bridge with no errors after 10 tries: ", can_inst_on_name);
    gl_PrintHook("CAN_GetLastBridgeError = %d\n", word);
    return ERR_CAN_BRIDGE_ERROR;
}

err_code_t bring_up_nodes(sysinfo_t* si, can_info_t* info)
{
    // Dispatches on the raw system type number; the third group is the same set that can_inst_off
    // handles as klv. Any other type fails with ERR_WRONG_SYSTEM_TYPE.
    switch (si->systemType) {
    case 11:
    case 13:
    case 22:
    case 28:
    case 31:
    case 34:
        return can_th41_th51_on(si, info);
    case 29:
    case 35:
        return can_th42P_or_th52p_on(si, info);
    case 32:
    case 33:
        // Types 32 and 33 also clear expectPzt and expectLaps, so for them klv_nodes_present
        // reports no missing triple PZT or large-aperture node.
        si->expectPzt = 0;
        si->expectLaps = 0;
        [[fallthrough]];
    case 23:
    case 25:
    case 26:
    case 30:
        // The defaults for every type that goes to can_klv_on; largeApAvailable becomes 1 only
        // when the large-aperture node comes up.
        si->largeApAvailable = 0;
        si->pztPwr = -1;
        return can_klv_on(si, info);
    default:
        return ERR_WRONG_SYSTEM_TYPE;
    }
}

err_code_t wave_monitor_on(sysinfo_t* si)
{
    // The link is closed and opened again even when it is already open, and its input is flushed
    // before any read.
    if (si->wmLink != SIO_CLOSED)
        wm_comm_close(&si->wmLink);
    err_code_t err = wm_comm_open(si);
    if (err == 0)
        err = wm_flush_inp(si->wmLink);
    if (err != 0)
        return err;
    // With a wave monitor, the laser is switched on only if it is off; then come the monitor OPD,
    // the calibration, the ramp info and the bpix table. Without one, the laser is handled the
    // same way and then the system gain is written.
    if (sys_has_wm(si)) {
        wm_status_t status{};
        if ((err = wm_read_status(si->wmLink, &status)) != 0)
            return err;
        if ((static_cast<std::uint32_t>(status.flags) & wm_laser_on) == 0 &&
            (err = wm_set_laser_with_wait(si->wmLink, 1)) != 0)
            return err;
        if ((err = wm_write_mon_opd(si->wmLink, si->wmMonOPD)) != 0 || (err = wm_read_calibration(si)) != 0)
            return err;
        wm_print_calibration(si);
        if ((err = wm_init_ramp_info(si)) != 0)
            return err;
        return bpix_load_table(si);
    }
    int laser = 0;
    if ((err = wm_read_laser_state(si->wmLink, &laser)) != 0)
        return err;
    if ((static_cast<std::uint32_t>(laser) & wm_laser_on) == 0 &&
        (err = wm_set_laser_with_wait(si->wmLink, 1)) != 0)
        return err;
    return wm_write_sys_gain(si->wmLink, si->wmSysGain);
}

err_code_t scanner_and_supplies(sysinfo_t* si)
{
    // scannerKind is 1 for a PIFOC, which is checked first, 2 for a PZT and 0 for neither. An
    // ERR_NO_RAMP_INFO from the PIFOC offset is accepted, as the switch-on accepts an instrument
    // without ramps.
    si->scannerKind = 0;
    if (sys_has_pifoc(si)) {
        si->scannerKind = 1;
        err_code_t err = can_init_pifoc_offset(si, true);
        if (err != 0 && err != ERR_NO_RAMP_INFO)
            return err;
    } else if (sys_has_pzt(si)) {
        si->scannerKind = 2;
    }
    if (err_code_t err = can_write_syncgen(si, static_cast<float>(si->cameraRate)); err != 0)
        return err;
    // rampMux is set before each bridge status check, so the check runs once for each present PZT
    // node with that node's mux value; when both nodes are present it is left at 1.
    if (si->nodePresent[SYS_NODE_TRIPLE_PZT] != 0) {
        si->rampMux = 0;
        if (err_code_t err = can_check_bridge_status(si, 0); err != 0)
            return err;
    }
    if (si->nodePresent[SYS_NODE_LARGE_AP_PZT] != 0) {
        si->rampMux = 1;
        if (err_code_t err = can_check_bridge_status(si, 0); err != 0)
            return err;
    }
    return 0;
}

err_code_t turret_and_zoom(sysinfo_t* si, can_info_t* info)
{
    if (err_code_t err = can_get_brmtr_config(si); err != 0)
        return err;
    // The turret position is read only when the status says it is known; otherwise turretPos
    // becomes 0 and prints as UNKNOWN.
    if (si->turret[0] != 0) {
        gl_PrintHook(si->turret[0] == 2 ? "Encoded objective turret\n" : "Motorized objective turret\n");
        std::uint8_t status = 0;
        std::int32_t position = 0;
        if (err_code_t err = can_read_turret_status(si, &status); err != 0)
            return err;
        if ((status & turret_position_known) != 0)
            if (err_code_t err = can_read_turret(si, &position); err != 0)
                return err;
        si->turretPos = static_cast<std::uint8_t>(position);
        gl_PrintHook("Num objective turret positions = %d\n", si->turret[1]);
        if (si->turretPos != 0)
            gl_PrintHook("Current objective turret position = %d\n", si->turretPos);
        else
            gl_PrintHook("Current objective turret position = UNKNOWN\n");
    } else {
        gl_PrintHook("Num objective turret positions = %d\n", si->turret[1]);
    }
    if (si->zoom == 1 || si->zoom == 2) {
        gl_PrintHook(si->zoom == 1 ? "Encoded zoom changer\n" : "Motorized zoom changer\n");
        // The zoom positions are read only for SYS_TYPE_TH41 and SYS_TYPE_TH51, although the zoom
        // kind is printed for every type.
        if (si->systemType == SYS_TYPE_TH41 || si->systemType == SYS_TYPE_TH51)
            if (err_code_t err = can_read_all_zoom(si, info->zoomPos); err != 0)
                return err;
    }
    gl_PrintHook("Num zoom changer positions = %d\n", si->zoomPosCount);
    // Sets the light to 25 percent, then records that level as the previous level of the selected
    // LLC; an llcSel of 2 or more falls back to entry 0.
    if (err_code_t err = ac_llc_set_percent(si, 25.0f, 1); err != 0)
        return err;
    llc_cfg_t& llc = si->llc[si->llcSel < 2 ? si->llcSel : 0];
    llc.prevLevel = llc.level;
    return 0;
}

err_code_t pi_scanner_trigger_bits(sysinfo_t* si)
{
    // When can_bridge_fw_gt_1_11 is false, the step is skipped with success.
    if (!can_bridge_fw_gt_1_11(si))
        return 0;
    std::uint16_t config = 0;
    if (err_code_t err = can_bridge_read_config(si, &config); err != 0)
        return err;
    // The PI digital-trigger bit follows sys_has_pi_scanner, while ramp enable and scanner trigger
    // are forced on in the written word whatever was read.
    if (sys_has_pi_scanner(si)) {
        config |= config_pi_digital_trigger;
        gl_PrintHook("Enabling PI digital scanner triggering mode\n");
    } else if ((config & config_pi_digital_trigger) != 0) {
        config &= static_cast<std::uint16_t>(~config_pi_digital_trigger);
        gl_PrintHook("Disabling PI digital scanner triggering mode\n");
    }
    return can_bridge_write_config(si, config | config_ramp_enable | config_scanner_trigger);
}

// Takes down what a switch-on that failed had set up, newest first.
void undo_switch_on(sysinfo_t* si, bool multiplexer_started_here)
{
    sleep_mode_stop();
    if (dev_is_device(DEV_CAN_HANDLE))
        dev_remove_device(DEV_CAN_HANDLE);
    // The multiplexer is closed only if this switch-on started it; one that was already running is
    // left alone.
    if (multiplexer_started_here)
        dev_close_cntrl();
    close_ndw_event();
    if (si->wmLink != SIO_CLOSED)
        wm_comm_close(&si->wmLink);
    // Callbacks and subscriptions are dropped before the disconnect, and their results are ignored
    // so that every step runs.
    if (inst_state.connected) {
        CAN_RegisterEvents(nullptr, nullptr);
        CAN_UnregisterPDOs();
        CAN_Disconnect();
        inst_state.connected = false;
    }
}

err_code_t can_switch_on(sysinfo_t* si)
{
    can_info_t* info = si->canInfo;
    if (sys_has_can_agc(si)) {
        // Suspended for the switch-on, which turns the ND wheel itself.
        err_code_t err = can_agc_init();
        if (err == 0)
            err = can_agc_suspend(si, true);
        if (err != 0)
            return err;
    }
    // A first MAC byte of 255 is refused before anything connects.
    if (info->mac[0] == 255)
        return ERR_CAN_MACADDRESS_ERROR;
    if (err_code_t err = connect_bridge(si, info); err != 0)
        return err;
    // A node bring-up error returns before ramps, wave monitor and the rest; can_inst_on then
    // undoes the connection.
    if (err_code_t err = bring_up_nodes(si, info); err != 0)
        return err;

    // An instrument without ramps still switches on.
    err_code_t err = rr_get_ramp_info(si);
    if (err == ERR_NO_RAMP_INFO)
        err = 0;
    // With a tuned wave monitor, wave_monitor_on loads the bpix table itself (on its sys_has_wm
    // path); otherwise only the table is loaded.
    if (err == 0)
        err = sys_wm_is_tuned(si) ? wave_monitor_on(si) : bpix_load_table(si);
    if (err == 0)
        err = scanner_and_supplies(si);
    if (err == 0 && sys_has_can_brmtr(si))
        err = turret_and_zoom(si, info);
    // The device is registered only after all hardware steps have succeeded, and before the event
    // callbacks and subscriptions.
    if (err == 0)
        err = dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, si);
    if (err == 0)
        err = can_register_events(si, 1);
    if (err == 0)
        err = pi_scanner_trigger_bits(si);
    if (err != 0)
        return err;
    // Sleep mode and the AGC resume only on full success; after a failure the AGC stays suspended
    // until can_inst_on stops it.
    if (sleep_mode_enabled(si))
        sleep_mode_start(si);
    return sys_has_can_agc(si) ? can_agc_suspend(si, false) : 0;
}

err_code_t node_missing(const char* message)
{
    gl_PrintHook("%s", message);
    return ERR_CAN_NODE_MISSING;
}

err_code_t invalid_product(const char* caller, std::int32_t product, const char* node)
{
    // The product id is printed as unsigned, so a negative id shows as a large number.
    gl_PrintHook("%s: Invalid productID = %u for %s\n", caller, static_cast<unsigned>(product), node);
    return ERR_CAN_INVALID_PRODUCTID;
}

err_code_t th_led_node(sysinfo_t* si, can_info_t* info, const char* caller)
{
    std::int32_t product = 0;
    // A node that is not operational gives ERR_CAN_LED_ERROR, and an operational node with an
    // unlisted product gives the invalid-product error; the id is stored only when both checks
    // pass.
    if (!get_operational_node(si, CAN_NODE_ID_LED, "CAN_NODE_ID_LED", &product))
        return ERR_CAN_LED_ERROR;
    if (!accepted(product, led_products))
        return invalid_product(caller, product, "CAN_NODE_ID_LED");
    info->ledProductId = product;
    return 0;
}

err_code_t th_brush_motor_node(sysinfo_t* si, can_info_t* info, const char* caller, bool clear_on_failure)
{
    // Returns success at once when no dual brush motor is expected. clear_on_failure lets the
    // caller choose whether a node that fails to come up is also marked absent; the product id is
    // never stored on a failure.
    if (si->expectDualBrushMotor == 0)
        return 0;
    std::int32_t product = 0;
    if (!get_operational_node(si, CAN_NODE_ID_BRUSHMOTOR, "CAN_NODE_ID_BRUSHMOTOR", &product)) {
        if (clear_on_failure)
            si->nodePresent[SYS_NODE_DUAL_BRUSH_MOTOR] = 0;
        return ERR_CAN_BRMOTOR_ERROR;
    }
    if (!accepted(product, brmtr_products))
        return invalid_product(caller, product, "CAN_NODE_ID_BRUSHMOTOR");
    info->brMotorProductId = product;
    return 0;
}

// The LED at level 0 with the light source's PWM frequency and set-up byte,
// and the default current range.
err_code_t th_led_settings(sysinfo_t* si)
{
    // The steps stop at the first error; an llcSel of 2 or more falls back to entry 0.
    const llc_cfg_t& llc = si->llc[si->llcSel < 2 ? si->llcSel : 0];
    err_code_t err = can_write_llc(si, 0, false);
    if (err == 0)
        err = can_write_llc_pwmfreq(si, static_cast<std::uint32_t>(llc.ledFreq));
    if (err == 0)
        err = can_write_led_setup(si, llc.config);
    if (err == 0)
        err = can_set_llc_range(si, -1);
    return err;
}

err_code_t scanner_missing()
{
    gl_PrintHook("Scanner verification failed. Verify connections and configuration.\n");
    return ERR_CAN_DIGITAL_SCANNER_MISSING;
}

err_code_t th_scanner_checks(sysinfo_t* si)
{
    if (sys_has_pi_scanner2(si)) {
        std::int32_t amplitude = 0;
        // A failed ramp-select write or amplitude read counts as amplitude 0, so any failure reads
        // as a missing scanner.
        if (can_write_pi_ramp_select(si, 1) != 0 || can_read_pi_ramp_amplitude(si, &amplitude) != 0)
            amplitude = 0;
        if (amplitude == 0)
            return scanner_missing();
    }
    if (sys_has_pi751_scanner(si)) {
        std::uint32_t tables = 0;
        // For the PI 751, a load error and a load of zero tables both count as a missing scanner.
        if (can_pi_load_ddl_tables(si, &tables) != 0)
            return scanner_missing();
        gl_PrintHook("Loaded %d PI 751 digital scanner DDL tables\n", static_cast<int>(tables));
        if (tables == 0)
            return scanner_missing();
    }
    return 0;
}

err_code_t enumerate(std::uint8_t* states, const char* caller)
{
    // states is indexed by node id and must hold CAN_NODE_COUNT entries.
    int r = CAN_EnumerateNodes(states);
    if (r != CAN_DLL_OK) {
        u_print_time_msg("%s: CAN_EnumerateNodes canErr = %d\n", caller, r);
        return can_err_to_err(r);
    }
    return 0;
}

// A node's presence flag: cleared with the error when it is present but
// does not become operational.
err_code_t klv_node(sysinfo_t* si, int presence, std::uint8_t node, const char* name, err_code_t error)
{
    // An absent node passes with 0. When error is 0, a failed wait only clears the flag, which is
    // how the wands are treated.
    if (si->nodePresent[presence] == 0 || operational(node, name))
        return 0;
    si->nodePresent[presence] = 0;
    return error;
}

// The diffuser disk of a dual-motor-driver node switched on (bit 0 of
// motor 1's control byte), and bit 1 of its keypress mode set.
template <class ReadControl, class WriteControl>
err_code_t diffuser_disk_on(sysinfo_t* si, ReadControl read, WriteControl write)
{
    std::uint8_t control = 0;
    err_code_t err = read(si, &control);
    // Writes only when bit 0 is clear and keeps the other bits, so a disk that is already on costs
    // a read and no write.
    if (err == 0 && (control & 0x01) == 0)
        err = write(si, static_cast<std::uint8_t>(control | 0x01));
    return err;
}

err_code_t klv_nodes_present(sysinfo_t* si)
{
    // Every flag starts cleared, so any flag the table below does not set stays 0.
    for (std::uint8_t& present : si->nodePresent)
        present = 0;
    std::uint8_t states[CAN_NODE_COUNT] = {};
    if (err_code_t err = enumerate(states, "can_klv_on"); err != 0)
        return err;
    struct {
        int presence;
        std::uint8_t node;
        const char* line;
    } const nodes[] = {
        {SYS_NODE_TRIPLE_PZT, CAN_NODE_ID_TRIPLEPZT, "  Triple PZT          : %s\n"},
        {SYS_NODE_LARGE_AP_PZT, CAN_NODE_ID_LARGEAP, "  Large Aperture      : %s\n"},
        {SYS_NODE_WAND, CAN_NODE_ID_WAND, "  Primary Wand        : %s\n"},
        {SYS_NODE_WAND2, CAN_NODE_ID_WAND2, "  Secondary Wand      : %s\n"},
        {SYS_NODE_ZOOM_DD, CAN_NODE_ID_DD_ZOOM, "  Zoom & Diffuser Disk: %s\n"},
        {SYS_NODE_RS_DD, CAN_NODE_ID_DD_RS, "  HaB & Diffuser Disk : %s\n"},
        {SYS_NODE_FOCUS_NDW, CAN_NODE_ID_FOCUS_NDW, "  Focus & ND Wheel    : %s\n"},
        {SYS_NODE_AUX_MOTOR, CAN_NODE_ID_AUX_MOTOR, "  Auxiliary Motor     : %s\n"},
    };
    // A node counts as present only when its enumerated state equals CAN_NODE_PRESENT.
    for (const auto& n : nodes)
        si->nodePresent[n.presence] = states[n.node] == CAN_NODE_PRESENT ? 1 : 0;
    gl_PrintHook("Instrument CAN node status:\n");
    for (const auto& n : nodes)
        gl_PrintHook(n.line, yes_no(si->nodePresent[n.presence] != 0));

    struct {
        bool expected;
        int presence;
        const char* message;
    } const expected[] = {
        {si->expectPzt != 0, SYS_NODE_TRIPLE_PZT, "Missing the CAN Triple PZT node\n"},
        {si->expectLaps != 0, SYS_NODE_LARGE_AP_PZT, "Missing the CAN Large Aperture node\n"},
        {si->expectZoom != 0, SYS_NODE_ZOOM_DD, "Missing the CAN Zoom & Diffuser Disk node\n"},
        {si->ringSpot != 0, SYS_NODE_RS_DD, "Missing the CAN Ring/Spot & Diffuser Disk node\n"},
        {si->expectFocusNdw != 0, SYS_NODE_FOCUS_NDW, "Missing the CAN Focus & ND Wheel node\n"},
        {si->systemType == SYS_TYPE_LWPCAN, SYS_NODE_AUX_MOTOR, "Missing the CAN Auxiliary Motor node\n"},
    };
    // Only the first expected node that is absent is reported. The auxiliary motor is required
    // only on SYS_TYPE_LWPCAN, and the wands are never required.
    for (const auto& e : expected)
        if (e.expected && si->nodePresent[e.presence] == 0)
            return node_missing(e.message);
    return 0;
}

err_code_t klv_focus_ndw(sysinfo_t* si, can_info_t* info)
{
    if (!operational(CAN_NODE_ID_FOCUS_NDW, "CAN_NODE_ID_FOCUS_NDW"))
        return ERR_CAN_FOCUS_NDW_ERROR;
    // The stop event is created before the homing so that the decoder's open by name can find it;
    // a handle kept from an earlier switch-on is reused. Failure gives ERR_INTERNAL_HV.
    if (inst_state.ndw_stopped == 0 &&
        !pf_event_create(&inst_state.ndw_stopped, true, true, CAN_NDWHEEL_STOPPED_NAME)) {
        gl_PrintHook("%s: Error creating event to signal ND wheel is stopped\n", "can_klv_on");
        return ERR_INTERNAL_HV;
    }
    if (err_code_t err = can_home_ndw(si, true, ndw_home_limit_ms); err != 0) {
        gl_PrintHook("%s: Error homing the ND wheel\n", "can_klv_on");
        return err;
    }
    // After homing, LLC mode 1 is set; then the focus keypress mode is read, bit 0 is set and the
    // rest of the byte is written back unchanged.
    err_code_t err = ac_llc_mode(si, 1);
    if (err == 0)
        err = can_read_focus_keypress_mode(si, &info->focusKeypressMode);
    if (err == 0) {
        can_keypress_mode_set_bit0(&info->focusKeypressMode, true);
        err = can_write_focus_keypress_mode(si, info->focusKeypressMode);
    }
    return err;
}

err_code_t can_klv_bring_up(sysinfo_t* si, can_info_t* info)
{
    if (err_code_t err = klv_nodes_present(si); err != 0)
        return err;
    // When present, the triple PZT and large-aperture nodes must become operational, and their
    // errors end the bring-up.
    err_code_t err = klv_node(si, SYS_NODE_TRIPLE_PZT, CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT",
                              ERR_CAN_TRIPLEPZT_ERROR);
    if (err != 0)
        return err;
    if (si->nodePresent[SYS_NODE_TRIPLE_PZT] != 0)
        si->pztPwr = -1;
    if ((err = klv_node(si, SYS_NODE_LARGE_AP_PZT, CAN_NODE_ID_LARGEAP, "CAN_NODE_ID_LARGEAP",
                        ERR_CAN_LARGEAP_ERROR)) != 0)
        return err;
    if (si->nodePresent[SYS_NODE_LARGE_AP_PZT] != 0)
        si->largeApAvailable = 1;
    // A wand that does not come up is only not there.
    klv_node(si, SYS_NODE_WAND, CAN_NODE_ID_WAND, "CAN_NODE_ID_WAND", 0);
    klv_node(si, SYS_NODE_WAND2, CAN_NODE_ID_WAND2, "CAN_NODE_ID_WAND2", 0);

    // The zoom node is brought up, its disk switched on and keypress bit 1 set; its mode and
    // velocity are written later, after the focus and ND wheel.
    if (si->nodePresent[SYS_NODE_ZOOM_DD] != 0) {
        if ((err = klv_node(si, SYS_NODE_ZOOM_DD, CAN_NODE_ID_DD_ZOOM, "CAN_NODE_ID_DD_ZOOM",
                            ERR_CAN_DD_ZOOM_ERROR)) != 0)
            return err;
        if ((err = diffuser_disk_on(si, can_read_zoom_dd_control, can_write_zoom_dd_control)) != 0 ||
            (err = can_read_zoom_keypress_mode(si, &info->zoomKeypressMode)) != 0)
            return err;
        can_keypress_mode_set_bit1(&info->zoomKeypressMode, true);
        if ((err = can_write_zoom_keypress_mode(si, info->zoomKeypressMode)) != 0)
            return err;
    }
    if (si->nodePresent[SYS_NODE_RS_DD] != 0) {
        if ((err = klv_node(si, SYS_NODE_RS_DD, CAN_NODE_ID_DD_RS, "CAN_NODE_ID_DD_RS",
                            ERR_CAN_DD_RS_ERROR)) != 0)
            return err;
        // ringSpot is set whenever the ring/spot node is present and up, even when not expected,
        // so the mode write further down also runs for it.
        si->ringSpot = 1;
        // The ring/spot is moved to position 0 and waited for before its keypress mode is read and
        // changed.
        if ((err = diffuser_disk_on(si, can_read_rs_dd_control, can_write_rs_dd_control)) != 0 ||
            (err = can_set_rs_position(si, 0, true)) != 0 ||
            (err = can_read_rs_keypress_mode(si, &info->rsKeypressMode)) != 0)
            return err;
        can_keypress_mode_set_bit1(&info->rsKeypressMode, true);
        if ((err = can_write_rs_keypress_mode(si, info->rsKeypressMode)) != 0)
            return err;
    }
    if (si->expectFocusNdw != 0 && (err = klv_focus_ndw(si, info)) != 0)
        return err;

    if (si->nodePresent[SYS_NODE_ZOOM_DD] != 0) {
        if ((err = can_write_zoom_dd_mode(si, 0)) != 0)
            return err;
        // Before the acquisition has started there is no frame rate and so
        // no velocity; the camera mode set-up writes it once there is one.
        const float velocity = can_get_zoom_dd_target_vel(si);
        if (velocity > 0.0f && (err = can_write_zoom_dd_targetVel(si, velocity)) != 0)
            return err;
    }
    if (si->ringSpot != 0 && si->nodePresent[SYS_NODE_RS_DD] != 0 && (err = can_write_rs_dd_mode(si, 1)) != 0)
        return err;

    // The auxiliary motor is checked on every type that comes here, but its align-view mode is
    // switched off only on SYS_TYPE_LWPCAN.
    if ((err = klv_node(si, SYS_NODE_AUX_MOTOR, CAN_NODE_ID_AUX_MOTOR, "CAN_NODE_ID_AUX_MOTOR",
                        ERR_CAN_AUX_MOTOR_ERROR)) != 0)
        return err;
    if (si->nodePresent[SYS_NODE_AUX_MOTOR] != 0 && si->systemType == SYS_TYPE_LWPCAN &&
        (err = can_set_av_mode(si, false)) != 0)
        return err;

    // The output is 4 on SYS_TYPE_LWPCAN, else 1 for camera type 29, else nothing; any write is
    // followed by a 100 ms settle.
    const int digital_out = si->systemType == SYS_TYPE_LWPCAN ? 4 : si->cameraType == 29 ? 1 : 0;
    if (digital_out != 0) {
        if ((err = can_bridge_write_digitalout(si, static_cast<std::uint8_t>(digital_out))) != 0)
            return err;
        u_sleep(digital_out_settle_ms);
    }
    // The backlash is set last, on every bring-up that reaches this point.
    return klv_enc_zoom_set_backlash(si);
}

} // namespace

err_code_t can_init_th_node_availability(sysinfo_t* si)
{
    // Writes only the brush-motor and triple PZT presence flags. The ramper and LED are only
    // printed and are checked later by their own operational waits. "Ignore" marks a node that the
    // configuration does not expect.
    std::uint8_t states[CAN_NODE_COUNT] = {};
    if (err_code_t err = enumerate(states, "can_init_th_node_availability"); err != 0)
        return err;
    auto present = [&](std::uint8_t node) { return states[node] == CAN_NODE_PRESENT; };
    si->nodePresent[SYS_NODE_DUAL_BRUSH_MOTOR] = present(CAN_NODE_ID_BRUSHMOTOR) ? 1 : 0;
    si->nodePresent[SYS_NODE_TRIPLE_PZT] = present(CAN_NODE_ID_TRIPLEPZT) ? 1 : 0;
    gl_PrintHook("Instrument CAN node status:\n");
    gl_PrintHook("  Ramper           : %s  \n", yes_no(present(CAN_NODE_ID_RAMP)));
    gl_PrintHook("  LED              : %s  \n", yes_no(present(CAN_NODE_ID_LED)));
    gl_PrintHook("  Dual Brush Motor : %s%s\n", yes_no(present(CAN_NODE_ID_BRUSHMOTOR)),
                 si->expectDualBrushMotor != 0 ? "" : ", Ignore");
    gl_PrintHook("  Triple PZT       : %s%s\n", yes_no(present(CAN_NODE_ID_TRIPLEPZT)),
                 si->expectPzt != 0 ? "" : ", Ignore");
    return 0;
}

err_code_t can_th41_th51_on(sysinfo_t* si, can_info_t* info)
{
    static const char* const self = "can_th41_th51_on";
    if (err_code_t err = can_init_th_node_availability(si); err != 0)
        return err;
    // The brush motor must be present only when it is expected; this path does not check whether
    // the triple PZT is present.
    if (si->expectDualBrushMotor != 0 && si->nodePresent[SYS_NODE_DUAL_BRUSH_MOTOR] == 0)
        return node_missing("Missing the CAN Dual Brush Motor node\n");
    if (!operational(CAN_NODE_ID_RAMP, "CAN_NODE_ID_RAMP"))
        return ERR_CAN_RAMP_ERROR;
    err_code_t err = th_scanner_checks(si);
    if (err == 0)
        err = th_led_node(si, info, self);
    if (err == 0)
        err = th_brush_motor_node(si, info, self, true);
    if (err != 0)
        return err;
    // Reset after the nodes are checked, so the first zoom PDO of this switch-on reports a
    // position.
    can_reset_zoom_decoder();
    if ((err = th_led_settings(si)) != 0)
        return err;
    // For the coded brush-motor product, the zoom is read once; the code is discarded and only the
    // error is kept.
    if (info->brMotorProductId == CAN_BRMTR_PRODUCT_CODED) {
        std::int32_t code = 0;
        err = can_read_zoom(si, &code);
    }
    return err;
}

err_code_t can_th42P_or_th52p_on(sysinfo_t* si, can_info_t* info)
{
    static const char* const self = "can_th42P_or_th52p_on";
    if (err_code_t err = can_init_th_node_availability(si); err != 0)
        return err;
    if (si->expectPzt != 0 && si->nodePresent[SYS_NODE_TRIPLE_PZT] == 0)
        return node_missing("Missing the CAN Triple PZT node\n");
    if (si->expectDualBrushMotor != 0 && si->nodePresent[SYS_NODE_DUAL_BRUSH_MOTOR] == 0)
        return node_missing("Missing the CAN Dual Brush Motor node\n");
    // Both the ramper and the triple PZT must become operational, and either failure gives
    // ERR_CAN_RAMP_ERROR; once both pass, the triple PZT is marked present.
    if (!operational(CAN_NODE_ID_RAMP, "CAN_NODE_ID_RAMP") ||
        !operational(CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT"))
        return ERR_CAN_RAMP_ERROR;
    si->nodePresent[SYS_NODE_TRIPLE_PZT] = 1;
    err_code_t err = th_led_node(si, info, self);
    // A brush motor that fails here keeps its presence flag.
    if (err == 0)
        err = th_brush_motor_node(si, info, self, false);
    if (err == 0)
        err = th_led_settings(si);
    return err;
}

err_code_t can_klv_on(sysinfo_t* si, can_info_t* info)
{
    err_code_t err = can_klv_bring_up(si, info);
    // The disks are switched off only if a disk node's flag is still set; a node whose flag was
    // cleared by a failed wait is left as it is. The result of that switch-off is ignored.
    if (err != 0 && (si->nodePresent[SYS_NODE_ZOOM_DD] != 0 || si->nodePresent[SYS_NODE_RS_DD] != 0))
        can_set_dd_enable(si, false);
    return err;
}

err_code_t can_check_bridge_status(sysinfo_t* si, int)
{
    std::uint8_t status = 0;
    if (err_code_t err = can_read_bridge_status(si, &status); err != 0)
        return err;
    const char* fault = nullptr;
    // Supply faults are checked in the order external, minus, plus, and only the first one found
    // is printed.
    if ((status & supply_external_ok) == 0)
        fault = "Bridge Status: External 12V power fault\n";
    else if ((status & supply_minus_trip) != 0)
        fault = "Bridge Status: -12V power trip\n";
    else if ((status & supply_plus_trip) != 0)
        fault = "Bridge Status: +12V power trip\n";
    // PZT fault bits are read only when the supplies are fine and a PZT node is present; the first
    // set bit in table order wins. Example: bits 0x41 report channel A, not VSync. Any fault gives
    // ERR_INST_POWER.
    if (fault == nullptr &&
        (si->nodePresent[SYS_NODE_TRIPLE_PZT] != 0 || si->nodePresent[SYS_NODE_LARGE_AP_PZT] != 0)) {
        std::uint8_t bits = 0;
        if (err_code_t err = can_read_pztramp_errchk(si, &bits); err != 0)
            return err;
        static const struct {
            std::uint8_t bit;
            const char* text;
        } pzt_faults[] = {
            {0x01, "Triple PZT node: Large aperture channel A fault\n"},
            {0x02, "Triple PZT node: Large aperture channel B fault\n"},
            {0x04, "Triple PZT node: Large aperture channel C fault\n"},
            {0x10, "Triple PZT node: High voltage supply under-voltage fault\n"},
            {0x20, "Triple PZT node: High voltage supply over-voltage fault\n"},
            {0x40, "Triple PZT node: VSync lost\n"},
        };
        for (const auto& f : pzt_faults)
            if (fault == nullptr && (bits & f.bit) != 0)
                fault = f.text;
    }
    if (fault == nullptr)
        return 0;
    u_print_time_msg("%s", fault);
    return ERR_INST_POWER;
}

err_code_t can_inst_on(sysinfo_t* si)
{
    err_code_t err = 0;
    bool multiplexer_started_here = false;
    if (si == nullptr || !sys_is_can(si)) {
        err = ERR_WRONG_INSTR_BOARD;
    } else if (si->canInfo == nullptr) {
        err = ERR_HW_FAIL;
    } else {
        // A device left registered from before is removed before the new switch-on.
        if (dev_is_device(DEV_CAN_HANDLE))
            dev_remove_device(DEV_CAN_HANDLE);
        // A new connection replaces the one of an earlier switch-on.
        if (inst_state.connected)
            undo_switch_on(si, false);
        // The CAN device registers at the end: a multiplexer that is not
        // running yet is started now, before any node is touched.
        if (!dev_is_initialised()) {
            err = dev_init_cntrl(0);
            multiplexer_started_here = err == 0;
        }
        if (err == 0)
            err = can_switch_on(si);
        if (err != 0) {
            // The AGC is stopped before the undo, and the undo closes the multiplexer only if this
            // call started it.
            can_agc_stop(si);
            undo_switch_on(si, multiplexer_started_here);
        }
    }
    if (err != 0) {
        u_print_time_msg("%s: %s\n", can_inst_on_name, err_name(err));
        return err;
    }
    u_print_time_msg("Instrument ON\n");
    return 0;
}

err_code_t can_inst_off(sysinfo_t* si)
{
    if (si == nullptr || !sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    err_code_t result = 0;
    bool klv = false;
    // The klv types are listed by raw number, the same set that bring_up_nodes sends to
    // can_klv_on.
    for (int type : {23, 25, 26, 30, 32, 33})
        klv = klv || si->systemType == type;
    if (klv) {
        sleep_mode_stop();
        can_agc_done();
        close_ndw_event();
    }
    // Hardware writes happen only over a live connection, and their errors are ignored; the
    // exception is the bridge configuration read, whose error becomes the result. The ramp-enable
    // clear is written only after a good read.
    if (inst_state.connected) {
        if (sys_has_can_ramp_node(si))
            can_write_pifoc_offset(si, 0, false);
        if (sys_is_pardo_or_can_th(si)) {
            can_write_llc(si, 0, false);
            can_write_led_setup(si, 0);
        }
        if (klv)
            can_set_dd_enable(si, false);
        if (can_bridge_fw_gt_1_11(si)) {
            std::uint16_t config = 0;
            result = can_bridge_read_config(si, &config);
            if (result == 0)
                can_bridge_write_config(si, static_cast<std::uint16_t>(config & ~config_ramp_enable));
        }
        if (si->cameraType == 29) {
            can_bridge_write_digitalout(si, 0);
            u_sleep(digital_out_settle_ms);
        }
    }
    // The device is removed whether or not a connection exists.
    if (dev_is_device(DEV_CAN_HANDLE))
        dev_remove_device(DEV_CAN_HANDLE);
    if (inst_state.connected) {
        can_register_events(si, 0);
        can_events_free_resources();
        CAN_Disconnect();
        inst_state.connected = false;
    }
    // can_free_info runs on every path that gets past the board check, whatever the result.
    can_free_info(si);
    u_print_time_msg("Instrument OFF\n");
    return result;
}
