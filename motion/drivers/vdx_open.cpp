// The VDX driver's open, close and events, and its slots in the driver
// table. The open runs on a short-lived worker while the caller keeps the
// host's idle hook going; the library itself is bound here at each open.
#include <cfloat>

#include "base/buffer_text.h"
#include "base/clock.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sysinfo.h"
#include "instrument/can/can_events.h"
#include "instrument/dev_cntrl.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/vdx_driver.h"
#include "motion/mc_ops.h"
#include "motion/mc_units.h"
#include "motion/qtx_library.h"
#include "platform/events.h"
#include "platform/state_reset.h"

namespace {

// The open worker needs little stack; the host rounds it up to its minimum.
constexpr std::size_t OPEN_STACK_BYTES = 4095;
constexpr unsigned OPEN_STOP_BOUND_MS = 60000;
constexpr unsigned OPEN_POLL_MS = 1000;
// Position reports within this time of switching them on are not read.
constexpr double REPORTS_SETTLE_SECONDS = 3.0;
constexpr int EVENT_POSITION_REPORT = 1;
constexpr int EVENT_DROPPED = 2;
constexpr int EVENT_RESET = 3;
constexpr int EVENT_ESTOP = 5;
constexpr int CAN_BOARD = 8;

mc_vdx_thread_start_fn thread_start = nullptr;

void reset_module() { thread_start = nullptr; }

[[maybe_unused]] const bool module_registered = pf_state_register("VDX driver", reset_module, PF_STATE_SETTINGS);

mc_info_t* record_of(sysinfo_t* si) { return si == nullptr ? nullptr : si->motionCtrlInfo; }

// CAN events go back to the system's own connection once the library no
// longer passes them on. A switched-off instrument (its CAN device is off
// the multiplexer) has no connection to take them: callbacks registered
// then would stay with the bridge library after the whole system is closed.
void take_back_can_events(sysinfo_t* si)
{
    if (si->instrBdType != CAN_BOARD || !dev_is_device(DEV_CAN_HANDLE))
        return;
    if (can_register_events(si, 1) != 0)
        gl_PrintHook("Error registering for VD processing of CAN events\n");
    else
        gl_PrintHook("VD registered for processing of CAN events\n");
}

// A system without a CAN bridge record has no address to pass on.
const std::uint8_t* mac_of(const sysinfo_t* si)
{
    static const std::uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return si->canInfo == nullptr ? none : si->canInfo->mac;
}

err_code_t open_failure_code(err_code_t err)
{
    switch (err) {
    case ERR_MC_CONFIG_CORRUPT:
    case ERR_MC_CONFIG_MISSING:
    case ERR_MC_CONFIRM_INIT:
        return err;
    case ERR_MC_KILL_SWITCH:
        return ERR_MC_KILL_SWITCH_DURING_INIT;
    default:
        return ERR_MC_COMM;
    }
}

err_code_t connect(sysinfo_t* si, mc_info_t* m, const char* device, std::uint8_t open_flag, int form)
{
    std::int64_t handle = 0;
    err_code_t err =
        mc_qtx_status_to_err(mc_qtx_entry_points.OpenComm(device, mac_of(si), &handle, open_flag, form));
    if (err != 0) {
        const char* text = mc_qtx_entry_points.GetErrorString(handle);
        gl_PrintHook("mc_open_comm_vdx() error opening %s err=%d\n", device, err);
        gl_PrintHook("mc_open_comm_vdx() error message\n%s\n", text == nullptr ? "" : text);
        return open_failure_code(err);
    }
    m->handle = handle;
    const char* file = mc_qtx_entry_points.GetConfigurationFile != nullptr
                           ? mc_qtx_entry_points.GetConfigurationFile(handle)
                           : "Unknown - Look in RigProfile.config";
    gl_PrintHook("  Effective motion config file: %s\n", file == nullptr ? "" : file);
    if (mc_qtx_entry_points.RegisterCanEvents != nullptr &&
        mc_qtx_entry_points.RegisterCanEvents(handle, can_pdo_passthrough_callback,
                                              can_emcy_passthrough_callback) == 0)
        gl_PrintHook("mc_open_comm_vdx() failed to register for PDO and EMCY events\n%s\n",
                     mc_vdx_error_string(m));
    return 0;
}

err_code_t open_controller(mc_vdx_open_request_t* r)
{
    mc_info_t* m = record_of(r->si);
    if (m == nullptr || m->kind != MC_KIND_VDX)
        return ERR_MC_WRONG_MC;
    // An open controller is closed through the library that opened it,
    // before the library is bound again (a bind that fails leaves no entry
    // to close it with) and before it is initialised (so that the close
    // cannot undo the initialisation). Without a bound library no handle
    // can be reached any more.
    if (m->handle != -1 && mc_qtx_is_bound()) {
        if (err_code_t err = mc_close_comm_vdx(r->si, m))
            return err;
    }
    m->handle = -1;
    if (err_code_t err = mc_qtx_load_library())
        return err;
    mc_qtx_entry_points.InitQuorantix();
    return connect(r->si, m, r->device, r->open_flag, r->form);
}

} // namespace

unsigned mc_open_comm_vdx(void* request)
{
    auto* r = static_cast<mc_vdx_open_request_t*>(request);
    err_code_t err = open_controller(r);
    // A controller that never came up leaves the CAN events with the system.
    if (err != 0 && r->si != nullptr)
        take_back_can_events(r->si);
    r->result = err;
    r->done.store(1);
    return 0;
}

err_code_t mc_start_open_comm_vdx(sysinfo_t* si, const char* device, bool flag1, bool)
{
    mc_vdx_open_request_t r{si, device, 0, {0}, static_cast<std::uint8_t>(flag1 ? 1 : 0), 1};
    pf_thread_t thread = 0;
    mc_vdx_thread_start_fn start = thread_start != nullptr ? thread_start : pf_thread_start;
    bool started = start(&thread, mc_open_comm_vdx, &r, OPEN_STACK_BYTES, "VDX open", OPEN_STOP_BOUND_MS);
    if (!started)
        mc_open_comm_vdx(&r);
    // u_sleep runs the host's idle hook after each round.
    while (r.done.load() == 0)
        u_sleep(OPEN_POLL_MS);
    if (started) {
        // The worker touches the request no more; it is waited for so that
        // no thread outlives the open.
        pf_thread_join(thread, PF_WAIT_FOREVER);
        pf_thread_close(thread);
    }
    return r.result;
}

err_code_t mc_close_comm_vdx(sysinfo_t* si, mc_info_t* m)
{
    if (m == nullptr || m->kind != MC_KIND_VDX)
        return ERR_MC_WRONG_MC;
    if (!mc_qtx_is_bound()) {
        // Nothing can reach the controller without the library.
        m->handle = -1;
        return mc_vdx_fail("mc_close_comm_vdx", m, ERR_VDX_NO_DLL);
    }
    if (m->handle == -1)
        return 0;
    if (mc_qtx_entry_points.UnregisterCanEvents != nullptr) {
        mc_qtx_entry_points.UnregisterCanEvents(m->handle);
        const char* text = mc_vdx_error_string(m);
        if (text[0] != '\0')
            gl_PrintHook("mc_close_comm_vdx() error unregistering PDO and EMCY events\n%s\n", text);
    }
    if (err_code_t err = mc_qtx_status_to_err(mc_qtx_entry_points.CloseComm(m->handle)))
        return mc_vdx_fail("mc_close_comm_vdx", m, err);
    m->handle = -1;
    mc_qtx_entry_points.CloseQuorantix();
    if (si != nullptr)
        take_back_can_events(si);
    return 0;
}

err_code_t mc_read_event_vdx(mc_info_t* m, int* event)
{
    if (!mc_qtx_is_bound())
        return mc_vdx_fail("mc_read_event_vdx", m, ERR_VDX_NO_DLL);
    int code = 0;
    if (err_code_t err = mc_qtx_status_to_err(mc_qtx_entry_points.GetEvent(m->handle, &code)))
        return mc_vdx_fail("mc_read_event_vdx", m, err);
    if (code == EVENT_ESTOP)
        m->state = MC_STATE_ESTOP;
    else if (code == EVENT_RESET)
        m->state = MC_STATE_RESET;
    *event = code;
    return 0;
}

namespace {

// Fresh reported positions of axes 0-5; FLT_MAX where none is known.
err_code_t refresh_reported_positions(mc_info_t* m)
{
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i) {
        mc_axis_t& a = m->axis[i];
        double counts = DBL_MAX;
        if (i < VDX_AXES && mc_vdx_has_node(a)) {
            if (err_code_t err = mc_vdx_read_counts(m, i, &counts))
                return err;
        }
        std::int32_t c = 0;
        a.pos_rep = mc_vdx_int_counts(counts, &c) ? mc_counts_to_units(m, i, c) : FLT_MAX;
    }
    return 0;
}

} // namespace

err_code_t mc_get_event_vdx(mc_info_t* m, int* event, int* argument)
{
    *event = 0;
    *argument = 0;
    if (!mc_qtx_is_bound())
        return mc_vdx_fail("mc_get_event_vdx", m, ERR_VDX_NO_DLL);
    err_code_t ready = mc_check_ready(m);
    if (ready != 0 && ready != ERR_MC_KILL_SWITCH && ready != ERR_MC_NEEDS_RESET)
        return mc_vdx_fail("mc_get_event_vdx", m, ready);
    bool recent = u_time_seconds() - mc_pos_report_on_time() < REPORTS_SETTLE_SECONDS;
    if (err_code_t err = mc_read_event_vdx(m, event))
        return err;
    if (*event == EVENT_POSITION_REPORT && !recent) {
        if (err_code_t err = refresh_reported_positions(m))
            return mc_vdx_fail("mc_get_event_vdx", m, err);
    }
    if (*event == EVENT_DROPPED)
        *event = 0;
    return 0;
}

err_code_t mc_flush_events_vdx(mc_info_t* m)
{
    int event = 0;
    return mc_read_event_vdx(m, &event);
}

err_code_t mc_get_revision_vdx(mc_info_t* m, std::uint16_t* major, std::uint16_t* minor)
{
    if (err_code_t err = mc_vdx_check_ready(m))
        return mc_vdx_fail("mc_get_revision_vdx", m, err);
    *major = m->fw_major = 1;
    *minor = m->fw_minor = 0;
    gl_PrintHook("Motion Controller Firmware version: major = %hu\tminor = %hu\n", *major, *minor);
    return 0;
}

err_code_t mc_get_config_vdx(mc_info_t* m, char* name, std::uint16_t* major, std::uint16_t* minor)
{
    if (err_code_t err = mc_vdx_check_ready(m))
        return mc_vdx_fail("mc_get_config_vdx", m, err);
    nt_copy_to_buffer("file.cfg", name, MC_CFG_NAME_SIZE);
    *major = 1;
    *minor = 0;
    return 0;
}

err_code_t mc_vdx_check_ready(const mc_info_t* m)
{
    if (!mc_qtx_is_bound())
        return ERR_VDX_NO_DLL;
    return mc_check_ready(m);
}

const char* mc_vdx_error_string(const mc_info_t* m)
{
    if (mc_qtx_entry_points.GetErrorString == nullptr)
        return "Quorantix.dll is not loaded";
    const char* text = mc_qtx_entry_points.GetErrorString(m->handle);
    return text == nullptr ? "" : text;
}

err_code_t mc_vdx_fail(const char* name, const mc_info_t* m, err_code_t err)
{
    if (err != 0)
        u_print_time_msg("%s failed: %s; %s\n", name, err_name(err), mc_vdx_error_string(m));
    return err;
}

void mc_vdx_set_thread_start(mc_vdx_thread_start_fn start) { thread_start = start; }

mc_vdx_thread_start_fn mc_vdx_thread_start() { return thread_start; }

void mc_fill_ops_vdx(mc_ops_t* ops)
{
    ops->mc_get_axis_config = mc_get_axis_config_vdx;
    ops->mc_set_accel = mc_set_accel_vdx;
    ops->mc_set_velocity = mc_set_velocity_vdx;
    ops->mc_set_ss_vel = mc_slot_nothing;
    ops->mc_set_mode = mc_set_mode_vdx;
    ops->mc_enable_fkey = mc_slot_nothing;
    ops->mc_disable_fkey = mc_slot_nothing;
    ops->mc_enable_joy = mc_enable_joystick_vdx;
    ops->mc_disable_joy = mc_disable_joystick_vdx;
    ops->mc_enable_pos_report = mc_enable_pos_report_vdx;
    ops->mc_disable_pos_report = mc_disable_pos_report_vdx;
    ops->mc_move = mc_move_vdx;
    ops->mc_stop = mc_stop_vdx;
    ops->mc_get_status = mc_get_status_vdx;
    ops->mc_get_error = mc_get_error_vdx;
    ops->mc_get_ipos = mc_get_ipos_vdx;
    ops->mc_get_revision = mc_get_revision_vdx;
    ops->mc_fkey_label = mc_slot_nothing;
    ops->mc_z_home = mc_z_home_vdx;
    ops->mc_find_home = mc_find_home_vdx;
    ops->mc_get_event = mc_get_event_vdx;
    ops->mc_flush_events = mc_flush_events_vdx;
    ops->mc_get_config = mc_get_config_vdx;
    ops->mc_home_state = mc_home_state_vdx;
    ops->mc_axis_pos_report = mc_axis_pos_report_vdx;
    ops->mc_get_kind = mc_slot_number<MC_KIND_VDX>;
    ops->mc_queue_joystick = mc_queue_joystick_vdx;
    ops->mc_home_multiple_axes = mc_home_multiple_axes_vdx;
    mc_fill_ops_without_clamp_and_focus(ops);
    ops->mc_get_max_axes = mc_slot_number<VDX_AXES>;
    ops->mc_get_supports_external_closed_loop = mc_get_supports_external_closed_loop_vdx;
    ops->mc_get_external_closed_loop_enabled = mc_get_external_closed_loop_enabled_vdx;
    ops->mc_set_external_closed_loop_enabled = mc_set_external_closed_loop_enabled_vdx;
    ops->mc_get_external_closed_loop_amp_fault = mc_get_external_closed_loop_amp_fault_vdx;
    ops->mc_set_align_view_indicator = mc_set_align_view_indicator_vdx;
    ops->mc_close_comm = mc_close_comm_vdx;
    ops->mc_open_comm = mc_start_open_comm_vdx;
    ops->mc_flush_comm = mc_slot_nothing;
}
