/*
 * Brings a system's motion controller from its configuration to a ready state, and takes it down
 * again. mc_setup finds the configuration file and device text, allocates the record if it is
 * missing, then calls mc_init and prepare_axes. mc_init clears the record, loads the axes and
 * opens the controller in the order its kind needs, then runs init_controller. Opening goes
 * through open_and_register, which selects the mc_ops driver table, opens communication and
 * registers the record with the device multiplexer. Each failing step undoes what it opened, and
 * calls into higher modules go through gl_McSetupSeams.
 */
#include "motion/mc_setup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "base/files.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/mc_ccl.h"
#include "motion/mc_config.h"
#include "motion/mc_ops.h"
#include "motion/mc_zeros.h"
#include "motion/qtx_library.h"
#include "platform/state_reset.h"

namespace {


// The loop stops at the end of either text, and the last test passes only when both ended
// together, so "veridanex" matches "VeridaneX" but "VeridaneX2" does not.
bool equals_ignoring_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool is_vdx_device(const char* device) { return equals_ignoring_case(device, "VeridaneX"); }

// What the multiplexer reads from a registered record.
int record_kind(void* m) { return static_cast<mc_info_t*>(m)->kind; }
pf_event_t record_interrupt(void* m) { return static_cast<mc_info_t*>(m)->intr_event; }
// Answers false when the library has no HasEvent entry; any nonzero answer from it counts as an
// event.
bool qtx_has_event(std::intptr_t handle)
{
    return mc_qtx_entry_points.HasEvent != nullptr && mc_qtx_entry_points.HasEvent(handle) != 0;
}

// Selects the driver for device, opens with open_text and registers the
// controller; every failure leaves the driver reset and nothing open.
err_code_t open_and_register(sysinfo_t* si, const char* device, const char* open_text, bool flag1, bool flag2)
{
    // Without an attached record there is nothing to select or register, and the driver table is
    // left untouched.
    mc_info_t* m = si->motionCtrlInfo;
    if (m == nullptr)
        return ERR_INVALID_PARAM;
    if (err_code_t err = mc_select_driver(si, m, device))
        return err;
    // open_text is the device text for mc_open_controller and the configuration path for
    // mc_open_controller_cfg.
    if (err_code_t err = mc_ops.mc_open_comm(si, open_text, flag1, flag2)) {
        // Putting the default table back means no later call through mc_ops reaches the driver
        // that failed to open.
        mc_reset_driver(si, m);
        m->handle = -1;
        return err;
    }
    // The multiplexer reads the kind, the interrupt event and library events through these
    // accessors, which cast the void pointer back to the record given to dev_add_device.
    gl_DevMcAccess.controller_kind = record_kind;
    gl_DevMcAccess.interrupt_event = record_interrupt;
    gl_DevMcAccess.qtx_has_event = qtx_has_event;
    if (err_code_t err = dev_add_device(DEV_TYPE_MC, static_cast<std::intptr_t>(m->handle), m)) {
        // mc_reset_driver closes a controller that is still open through the table before it
        // restores the defaults, so it must run before the handle is set to -1.
        mc_reset_driver(si, m);
        m->handle = -1;
        return err;
    }
    return 0;
}

// The system types whose Z stage of home type 5 is homed by its own
// sequence later, not at set-up.
bool z_homed_later(std::int32_t type)
{
    switch (type) {
    case SYS_TYPE_RELLONYQ:
    case SYS_TYPE_RELLONKL:
    case SYS_TYPE_RELLONYQKL:
    case SYS_TYPE_RELLONYQUWO:
    case SYS_TYPE_RELLONKLUWO:
    case SYS_TYPE_RELLONYQKLUWO:
    case SYS_TYPE_TH41:
    case SYS_TYPE_TH42S:
    case SYS_TYPE_TH42P:
    case SYS_TYPE_TH51:
    case SYS_TYPE_TH52S:
    case SYS_TYPE_TH52P:
        return true;
    default:
        return false;
    }
}

// The axes' preparation after mc_init: the Z calibration and homing at start.
err_code_t prepare_axes(sysinfo_t* si, mc_info_t* m)
{
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i) {
        mc_axis_t& a = m->axis[i];
        if (a.active == 0)
            continue;
        // Only a nonzero zAxisCal rescales the Z pitch, for example pitch 2.0 with zAxisCal 0.5
        // becomes 4.0; mc_init rebuilds the record before each call, so the division happens once
        // per set-up.
        if (i == m->z_axis && si->zAxisCal != 0.0f)
            a.pitch /= si->zAxisCal;
        if (a.home_type != 5)
            continue;
        // On the listed system types, when the controller supports feature 2, the Z axis is left
        // to its own homing sequence.
        if (i == m->z_axis && z_homed_later(si->systemType) &&
            mc_feature_supported(2, m, static_cast<unsigned>(si->serialNumber)))
            continue;
        err_code_t err = 0;
        // The home flag comes from the controller in init_controller. An unhomed axis is homed, a
        // homed Z axis gets its focus zero through the seam, and any other homed axis is left
        // alone.
        if (a.home == 0)
            err = mc_ops.mc_find_home(m, i);
        else if (i == m->z_axis)
            err = gl_McSetupSeams.set_focus_zero(m);
        if (err)
            return err;
    }
    // Position reporting is turned off on the a and b axes; an index of MC_N_AXES or more is
    // passed over.
    for (std::uint16_t axis : {m->a_axis, m->b_axis})
        if (axis < MC_N_AXES)
            if (err_code_t err = mc_ops.mc_axis_pos_report(m, axis, false))
                return err;
    return 0;
}

// Steps 3 to 12 of mc_init, after the controller is open.
err_code_t init_controller(sysinfo_t* si, mc_info_t* m, bool vdx)
{
    std::uint16_t error = 0;
    // The controller error is read before any other command. An error of 21 sets MC_STATE_ESTOP
    // and returns ERR_MC_KILL_SWITCH.
    if (err_code_t err = mc_ops.mc_get_error(m, MC_CONTROLLER, &error))
        return err;
    if (error == 21) {
        m->state = MC_STATE_ESTOP;
        return ERR_MC_KILL_SWITCH;
    }
    // The first enable only wakes the joysticks; the second one counts.
    mc_ops.mc_enable_joy(m, MC_ALL_AXES);
    // The VDX kind skips the configuration check and the revision query, so fw_major and fw_minor
    // keep the 0 from the memset in mc_init.
    if (!vdx) {
        char name[MC_CFG_NAME_SIZE] = {};
        std::uint16_t major = 0, minor = 0;
        if (err_code_t err = mc_ops.mc_get_config(m, name, &major, &minor))
            return err;
        // Terminating the name, even when the driver filled every byte, keeps strcmp inside the
        // buffer.
        name[MC_CFG_NAME_SIZE - 1] = '\0';
        // The controller must report the same name and the same major and minor version that
        // mc_load_config_file read; any mismatch returns ERR_MC_CONFIG.
        if (std::strcmp(name, m->cfg_name) != 0) {
            gl_PrintHook("file name\n");
            return ERR_MC_CONFIG;
        }
        if (major != m->cfg_major || minor != m->cfg_minor) {
            gl_PrintHook("vers number\n");
            return ERR_MC_CONFIG;
        }
        if (err_code_t err = mc_ops.mc_get_revision(m, &m->fw_major, &m->fw_minor))
            return err;
    }
    if (err_code_t err = mc_ops.mc_enable_joy(m, MC_ALL_AXES))
        return err;
    if (err_code_t err = mc_ops.mc_disable_fkey(m))
        return err;
    if (err_code_t err = mc_ops.mc_disable_pos_report(m))
        return err;
    m->joystick_stack_index = -1;
    m->pos_report_stack_index = -1;
    // Without feature 1 the home flags keep the 0 set by start_run_state, so prepare_axes treats
    // every axis as unhomed.
    if (mc_feature_supported(1, m, static_cast<unsigned>(si->serialNumber)))
        for (std::uint16_t i = 0; i < MC_N_AXES; ++i) {
            if (m->axis[i].active == 0)
                continue;
            std::uint16_t homed = 0;
            if (err_code_t err = mc_ops.mc_home_state(m, i, &homed))
                return err;
            m->axis[i].home = homed != 0 ? 1 : 0;
        }
    // An axis labelled 'r' serves as X when no axis is labelled 'X'. The indices found here drive
    // prepare_axes and the Z checks below.
    m->x_axis = mc_find_axis(m, 'X');
    if (m->x_axis == MC_AXIS_NOT_FOUND)
        m->x_axis = mc_find_axis(m, 'r');
    m->y_axis = mc_find_axis(m, 'Y');
    m->z_axis = mc_find_axis(m, 'Z');
    m->r_axis = mc_find_axis(m, 'R');
    m->p_axis = mc_find_axis(m, 'P');
    m->t_axis = mc_find_axis(m, 'T');
    m->A_axis = mc_find_axis(m, 'A');
    m->a_axis = mc_find_axis(m, 'a');
    m->B_axis = mc_find_axis(m, 'B');
    m->b_axis = mc_find_axis(m, 'b');
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i) {
        mc_axis_t& a = m->axis[i];
        if (a.active == 0)
            continue;
        // Each active axis is marked unknown first and then set to mode 0, which slot 4 defines as
        // relative.
        a.mode = MC_MODE_UNKNOWN;
        if (err_code_t err = mc_ops.mc_set_mode(m, i, 0))
            return err;
        if (a.can_closed_loop == 1) {
            err_code_t err = gl_McSetupSeams.ccl_init(m, i);
            // A closed-loop start that fails with ERR_MC_CAN_CLOSED_LOOP_DMI_INIT does not stop
            // set-up; any other error does.
            if (err != 0 && err != ERR_MC_CAN_CLOSED_LOOP_DMI_INIT)
                return err;
        }
    }
    // Without a Z axis, zExternalClosedLoop keeps the value the system record already had.
    if (m->z_axis < MC_N_AXES) {
        bool supported = false;
        if (err_code_t err = mc_ops.mc_get_supports_external_closed_loop(m, m->z_axis, &supported))
            return err;
        si->zExternalClosedLoop = supported ? 1 : 0;
    }
    m->settle_ms = m->kind == MC_KIND_PMAC ? 60 : 5;
    return 0;
}

// Rounds a positive rate to the nearest whole number within 1..high, and the negated test also
// catches NaN. For example 65.536 gives 66, 0.4 gives 1, and infinity or 40000 with high 0x7FFF
// gives 32767.
std::uint16_t clamp_rate(double value, double high)
{
    // In double first: a zero or negative answer of the library must not
    // become an undefined conversion.
    if (!(value >= 1.0))
        return 1;
    if (value > high)
        return static_cast<std::uint16_t>(high);
    return static_cast<std::uint16_t>(std::min(high, std::trunc(value + 0.5)));
}

// What a freshly loaded axis starts with, whichever source described it.
void start_run_state(mc_axis_t* a)
{
    // Both loaders call this, so each loaded axis starts unhomed, with joystick and position
    // reporting on and no backlash or user zero.
    a->mode = 0;
    a->home = 0;
    a->joy_on = 1;
    a->pos_report_on = 1;
    a->backlash = 0;
    a->user_zero = 0;
    a->user_zero_set = 0;
}

} // namespace

// The defaults point at mc_ccl_init and mc_set_focus_zero. reset_seams, registered below for the
// platform state reset, restores the same pair after either entry is replaced.
mc_setup_seams_t gl_McSetupSeams{mc_ccl_init, mc_set_focus_zero};

namespace {

void reset_seams() { gl_McSetupSeams = {mc_ccl_init, mc_set_focus_zero}; }

[[maybe_unused]] const bool setup_seams_registered =
    pf_state_register("motion set-up seams", reset_seams, PF_STATE_SETTINGS);

} // namespace

err_code_t mc_setup(sysinfo_t* si, bool option)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // Closing a controller that is already open first means a repeated set-up starts from a closed
    // controller.
    if (si->motionCtrlInfo != nullptr && si->motionCtrlInfo->handle != -1)
        mc_close_controller(si, si->motionCtrlInfo);
    err_code_t err = 0;
    bool opened = false;
    const char* file = si->motionCtrlFile;
    // Copies: reading the configuration may read the calibration file again,
    // which replaces the record's texts.
    std::string path, device;
    // Both the file and the device text are required; an error here skips allocation and init and
    // goes straight to cleanup.
    if (file == nullptr || file[0] == '\0' || si->motionCtrlKind == nullptr || si->motionCtrlKind[0] == '\0') {
        gl_PrintHook("Missing motion controller config file or device file specification\n");
        err = ERR_INVALID_PARAM;
    } else {
        device = si->motionCtrlKind;
        // An absolute path is used as given. A relative one is looked up with u_find_file, and a
        // failed lookup gives ERR_CANT_READ_FILE.
        if (file[0] == '/') {
            path = file;
        } else {
            char* found = nullptr;
            if (u_find_file(file, &found) != 0 || found == nullptr) {
                gl_PrintHook("Cannot access motion controller config file %s\n", file);
                err = ERR_CANT_READ_FILE;
            } else {
                path = found;
            }
        }
    }
    // A zeroed record is allocated only when the system has none; an existing record is reused and
    // reinitialised by mc_init.
    if (err == 0 && si->motionCtrlInfo == nullptr) {
        si->motionCtrlInfo = static_cast<mc_info_t*>(gl_CallocHook(1, sizeof(mc_info_t)));
        if (si->motionCtrlInfo == nullptr)
            err = ERR_NO_MEM;
    }
    if (err == 0) {
        gl_PrintHook("Initializing motion controller\n");
        gl_PrintHook("\tConfig file: %s\n", path.c_str());
        gl_PrintHook("\tDevice file: %s\n", device.c_str());
        err = mc_init(si, path.c_str(), device.c_str(), true, option);
        // opened is set only when mc_init succeeded, since mc_init closes on its own failures;
        // only a failure in prepare_axes needs the close below.
        opened = err == 0;
    }
    if (err == 0)
        err = prepare_axes(si, si->motionCtrlInfo);
    if (err == 0)
        return 0;
    // On any failure the record is closed if still open, then released, freed and detached, so
    // motionCtrlInfo ends null.
    if (mc_info_t* m = si->motionCtrlInfo) {
        if (opened && m->handle != -1)
            mc_close_controller(si, m);
        mc_info_release(m);
        gl_FreeHook(m);
        si->motionCtrlInfo = nullptr;
    }
    gl_PrintHook("mc_setup failed: %s\n", err_name(err));
    return err;
}

err_code_t mc_init(sysinfo_t* si, const char* path, const char* device, bool flag1, bool flag2)
{
    mc_info_t* m = si != nullptr ? si->motionCtrlInfo : nullptr;
    if (m == nullptr || path == nullptr || device == nullptr) {
        gl_PrintHook("mc_init failed: %s\n", err_name(ERR_INVALID_PARAM));
        return ERR_INVALID_PARAM;
    }
    // Releasing and then zeroing the record clears every axis, name and version from an earlier
    // run. Kind NONE and handle -1 mark nothing open for the error path below.
    mc_info_release(m);
    std::memset(m, 0, sizeof *m);
    m->kind = MC_KIND_NONE;
    m->handle = -1;
    const bool vdx = is_vdx_device(device);
    err_code_t err = 0;
    // VDX opens first, because its axes are read from the library through the open handle. Other
    // kinds read the file first, so cfg_name and the versions are in place for the check in
    // init_controller.
    if (vdx) {
        err = mc_open_controller_cfg(si, path, device, flag1, flag2);
        if (err == 0)
            err = mc_load_config_qtx(m);
    } else {
        err = mc_load_config_file(m, path);
        if (err == 0)
            err = mc_open_controller(si, device, flag1, flag2);
    }
    if (err == 0)
        err = init_controller(si, m, vdx);
    if (err == 0)
        return 0;
    gl_PrintHook("mc_init failed: %s\n", err_name(err));
    // The close happens only when an open set the handle, and the release comes after the driver
    // is gone.
    if (m->handle != -1)
        mc_close_controller(si, m);
    mc_info_release(m);
    return err;
}

err_code_t mc_open_controller(sysinfo_t* si, const char* device, bool flag1, bool flag2)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    return open_and_register(si, device, device, flag1, flag2);
}

err_code_t mc_open_controller_cfg(sysinfo_t* si, const char* path, const char* device, bool flag1, bool flag2)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    return open_and_register(si, device, path, flag1, flag2);
}

err_code_t mc_close_controller(sysinfo_t* si, mc_info_t* m)
{
    // A kind outside MC_KIND_SARNO..MC_KIND_VDX means no driver is selected, so there is nothing
    // to close and the answer is 0.
    if (m == nullptr || m->kind < MC_KIND_SARNO || m->kind > MC_KIND_VDX)
        return 0;
    err_code_t err = dev_remove_device(static_cast<std::intptr_t>(m->handle));
    err_code_t closed = mc_ops.mc_close_comm(si, m);
    // Closed whatever the controller answered: the reset must not close again.
    m->handle = -1;
    mc_reset_driver(si, m);
    // The multiplexer's error takes priority; the close's error is returned only when removal
    // succeeded.
    return err != 0 ? err : closed;
}

err_code_t mc_load_config_file(mc_info_t* m, const char* path)
{
    m->fw_major = 0;
    m->fw_minor = 0;
    mc_config_t cfg;
    mc_config_defaults(&cfg);
    err_code_t err = mc_read_config_file(path, &cfg);
    mc_config_free(&cfg);
    // Any reader error is reported as ERR_MC_CONFIG, with no field changed apart from the zeroed
    // firmware revision.
    if (err != 0)
        return ERR_MC_CONFIG;
    // The name is copied whole and terminated, because init_controller compares it with strcmp.
    std::memcpy(m->cfg_name, cfg.name, sizeof m->cfg_name);
    m->cfg_name[MC_CFG_NAME_SIZE - 1] = '\0';
    m->cfg_major = cfg.major;
    m->cfg_minor = cfg.minor;
    const std::uint8_t options[MC_N_STAGE_OPTIONS] = {cfg.zt8_disable, cfg.sclk_type, cfg.z_enc_type,
                                                      cfg.hbdmi_x,     cfg.hbdmi_y,   cfg.eib_disable};
    std::memcpy(m->stage_options, options, sizeof options);
    for (int i = 0; i < MC_N_AXES; ++i) {
        const mc_cfg_axis_t& c = cfg.axes[i];
        mc_axis_t& a = m->axis[i];
        a.label = c.label;
        a.version = c.version;
        // An axis counts as active, or as having limit switches, only when the matching flag bit
        // is set in the file.
        a.active = (c.flags & MC_CFG_GOT_AXIS) != 0 ? 1 : 0;
        a.steps = cfg.steps_per_rev[i];
        a.pitch = cfg.pitch[i];
        a.divisor = c.mult;
        a.limit_sw = (c.flags & MC_CFG_GOT_LIMITS) != 0 ? 1 : 0;
        a.home_type = c.home_type;
        a.home_limit_pos = cfg.home_limit_pos[i];
        a.accel = c.prog_accel;
        a.velocity = c.prog_rate;
        a.zero = cfg.travel[i].zero;
        a.min = cfg.travel[i].min;
        a.max = cfg.travel[i].max;
        a.motor_num = static_cast<std::int16_t>(cfg.motors[i].motor_num);
        a.board = cfg.motors[i].pmac_board;
        a.microsteps = cfg.motors[i].microstep;
        a.can_closed_loop = cfg.can_closed_loop[i];
        start_run_state(&a);
        // home_ok is set to 1 after start_run_state, because start_run_state does not set it.
        a.home_ok = 1;
    }
    return 0;
}

err_code_t mc_load_config_qtx(mc_info_t* m)
{
    const mc_qtx_entry_points_t& q = mc_qtx_entry_points;
    // Without the library's GetLabel entry no axis can be read, and the record is left unchanged.
    if (q.GetLabel == nullptr)
        return ERR_MC_NOT_AVAIL;
    static constexpr char spare_labels[] = "123456789abcdefghijk";
    const std::int64_t h = m->handle;
    for (int i = 0; i < MC_N_AXES; ++i) {
        mc_axis_t& a = m->axis[i];
        char label = 0;
        // An axis whose label cannot be read takes the spare label at its index and stays
        // inactive.
        if (q.GetLabel(h, i, &label) != 0) {
            a.label = spare_labels[i];
            a.active = 0;
        } else {
            a.label = label;
            // Library axes get fixed steps, microsteps and limit switches, and divisor 16, which
            // the rate conversions below use.
            a.steps = 1;
            a.microsteps = 1;
            a.limit_sw = 1;
            a.divisor = 16;
            start_run_state(&a);
            a.can_closed_loop = 0;
            int node = 0, home_type = 0, accel = 0, velocity = 0;
            double pitch = 0, zero = 0, min = 0, max = 0;
            q.GetNodeId(h, i, &node);
            q.GetPitch(h, i, &pitch);
            q.GetHomeType(h, i, &home_type);
            q.GetTravelZero(h, i, &zero);
            q.GetTravelMin(h, i, &min);
            q.GetTravelMax(h, i, &max);
            q.GetAcceleration(h, i, &accel);
            q.GetVelocity(h, i, &velocity);
            a.pitch = static_cast<float>(pitch);
            a.home_type = static_cast<std::int16_t>(home_type);
            a.zero = static_cast<float>(zero);
            a.min = static_cast<float>(min);
            a.max = static_cast<float>(max);
            // Acceleration becomes 9.77e8 / (accel * divisor). For example, accel 5000 with
            // divisor 16 gives 12212.5, rounded to 12213, and accel 0 gives infinity, clamped to
            // 32767.
            a.accel = clamp_rate(9.77e8 / (static_cast<double>(accel) * a.divisor), 0x7FFF);
            // Velocity becomes velocity * divisor * 32768 / 8e6. For example, 1000 with divisor 16
            // gives 65.536, rounded to 66.
            a.velocity = clamp_rate(static_cast<double>(velocity) * a.divisor * 32768.0 / 8e6, 0x3FFF);
            const auto number = static_cast<std::uint16_t>(node);
            // The node number is raised by one, so node 0 gives motor 1. The exception is 0xFFFF,
            // which stays as it is and reads back as -1.
            a.motor_num = static_cast<std::int16_t>(number != 0xFFFF ? number + 1 : number);
            a.active = 1;
        }
        int error = 0;
        q.GetError(h, &error);
    }
    return 0;
}
