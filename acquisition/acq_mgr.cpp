/*
 * Binds the acquisition library through an entry table, reserves the acquisition system with a
 * named process lock, and drives start-up. acq_mgrinit reads the calibration, reserves, opens the
 * library, runs the three enumeration steps, and selects the device and primary input. It then
 * sets up the measurement and live modes through the hooks that acq_set_fg_layer installs.
 * Failures go through acq_mgrclose, which frees the library's resources, unloads it, gives the
 * reservation back and closes the copy event. acq_reset, registered with the state-reset service,
 * returns all module state, hooks and bindings to their load-time values.
 */
#include "acquisition/acq_mgr.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "base/directories.h"
#include "base/files.h"
#include "base/hooks.h"
#include "config/cal_file.h"
#include "config/sys_names.h"
#include "config/sysinfo.h"
#include "platform/process.h"
#include "platform/process_lock.h"
#include "platform/state_reset.h"

namespace {

constexpr const char* VD_ACQ_DLL = "VdAcq.dll";
constexpr const char* VD_ACQ_INI = "VdAcq.ini";
constexpr const char* ACQ_RESERVATION = "VORNVDCAL";
// How long reserve_system waits for the reservation, in milliseconds, before it reports the system
// as busy.
constexpr std::int64_t ACQ_RESERVATION_WAIT_MS = 500;

// The order must match vd_entry_t, because vd_entry indexes this table by that enum.
u_entry_t vd_acq_entries[VD_ENTRY_COUNT] = {
    {"InitDeviceMgr", true},
    {"FreeDeviceResources", true},
    {"GetNumAcqDevices", true},
    {"GetFirstAcqDeviceName", true},
    {"GetNextAcqDeviceName", true},
    {"GetAcqDeviceId", true},
    {"SetCurrentAcqDevice", true},
    {"OpenDevice", true},
    {"CloseDevice", true},
    {"ReadDevice", true},
    {"AcquireStart", true},
    {"AcquireStop", true},
    {"AcqDeviceQuery", true},
    {"AcqDeviceSet", true},
    {"GetLastAcqError", true},
    {"GetNumInputDevices", true},
    {"GetFirstInputDeviceName", true},
    {"GetNextInputDeviceName", true},
    {"GetInputDeviceId", true},
    {"SetCurrentInputDevice", true},
    {"GetCurrentInputDevice", true},
    {"AcqInputDeviceQuery", true},
    {"AcqInputDeviceSet", true},
    {"GetNumInputModes", true},
    {"GetFirstInputModeName", true},
    {"GetNextInputModeName", true},
    {"GetInputModeId", true},
    {"SetCurrentInputMode", true},
    {"GetCurrentInputMode", true},
    {"AcqInputModeQuery", true},
    {"AcqInputModeSet", true},
};

// 0 means no reservation is held; reserve_system, acq_mgrclose and acq_reset all test it.
pf_process_lock_t reservation = 0;
// Set by acq_set_fg_layer; while null, set_up_modes skips the step.
acq_device_setup_fn fg_device_setup = nullptr;
acq_update_sysinfo_fn fg_update_sysinfo = nullptr;

struct acq_error_t {
    const char* text;
    err_code_t code;
};

// Indexed by the library's error code; row 0 stands for every code outside
// the list.
const acq_error_t acq_errors[] = {
    {"Unknown\n", ERR_UNKNOWN},
    {"Device Open\n", ERR_ACQ_DEVICE_OPEN},
    {"Control File\n", ERR_ACQ_CMD},
    {"Host Resource\n", ERR_ACQ_CMD},
    {"Input Device Open\n", ERR_ACQ_DEVICE_OPEN},
    {"Device Busy\n", ERR_ACQ_DEVICE_BUSY},
    {"Device Closed\n", ERR_ACQ_DEVICE_CLOSE},
    {"Device Not Ready\n", ERR_ACQ_CMD},
    {"Device Buffer\n", ERR_ACQ_CMD},
    {"Out Of Memory\n", ERR_ACQ_CMD},
    {"Invalid Device Mode Specified\n", ERR_ACQ_INVALID_MODE},
    {"Invalid Device Specified\n", ERR_ACQ_CMD},
    {"Invalid Parameter\n", ERR_ACQ_CMD},
    {"Missing Parameter\n", ERR_ACQ_CMD},
    {"System\n", ERR_ACQ_CMD},
    {"System Resource\n", ERR_ACQ_CMD},
    {"Timed Out Waiting for Frames\n", ERR_ACQ_TIMEOUT},
    {"Frame Buffer Overflow\n", ERR_LOST_FRAME},
    {"Data Corrupt\n", ERR_FRAME_DATA_CORRUPT},
    {"Unknown\n", ERR_ACQ_CMD},
    {"Device\n", ERR_ACQ_CMD},
    {"Missed Frame\n", ERR_LOST_FRAME},
    {"Device Initialize\n", ERR_ACQ_CMD},
    {"Configuration File Invalid\n", ERR_ACQ_CFGFILE_INVALID},
    {"Cannot Find File\n", ERR_CANT_OPEN_FILE},
    {"Field Drop\n", ERR_LOST_FRAME},
    {"Attempt to use unsupported functionality\n", ERR_ACQ_CMD},
};

// Unlike acq_mgrclose, this does not call FreeDeviceResources. It unloads both modules and
// restores their entry tables and file names, which undoes test replacements. It also gives back
// the reservation and clears the event, the caches and the hooks.
void acq_reset()
{
    if (u_entry_is_bound(&vd_acq_library))
        u_entry_release(&vd_acq_library);
    u_entry_restore(&vd_acq_library);
    vd_acq_library.library_name = VD_ACQ_DLL;
    vd_ld_done();
    u_entry_restore(&vd_ld_library);
    vd_ld_library.library_name = "lumicapt.dll";
    if (reservation != 0)
        pf_process_lock_release(reservation);
    reservation = 0;
    if (pl_copy_fb_mutex != 0)
        pf_event_close(pl_copy_fb_mutex);
    pl_copy_fb_mutex = 0;
    kx_sync_cache = -1;
    onboard_proc = 0;
    fg_device_setup = nullptr;
    fg_update_sysinfo = nullptr;
}

[[maybe_unused]] const bool acq_registered =
    pf_state_register("acquisition manager", acq_reset, PF_STATE_SETTINGS);

// Puts "NAME=directory" for the three variables of the acquisition library,
// unless the first is set already.
void set_library_environment()
{
    // When PULSARRES is already set, none of the three is touched; without a configuration
    // directory none is set either.
    std::string present;
    const char* dir = u_config_dir();
    if (pf_get_env("PULSARRES", present) || dir == nullptr)
        return;
    for (const char* name : {"PULSARRES", "PULSARVCF", "PULSARDCF"})
        pf_set_env(name, dir);
}

void echo_ini_file(const char* ini_file)
{
    gl_PrintHook("INI file = %s\n", ini_file);
    std::string path = acq_ini_path(ini_file);
    if (path.empty()) {
        gl_PrintHook("Cannot access SystemRoot environment variable\n");
        return;
    }
    // Only the lowest bit of the result decides whether the file is echoed.
    if ((u_is_file(pf_name_t(path.c_str())) & 1) == 0) {
        gl_PrintHook("Cannot access INI file %s\n", path.c_str());
        return;
    }
    gl_PrintHook("Contents of INI file %s:\n", path.c_str());
    u_echo_file(path.c_str(), "  ");
}

// Passing the record makes the close also give back the reservation and clear acqReady.
err_code_t fail_init(sysinfo_t* si, err_code_t e)
{
    acq_mgrclose(si);
    return e;
}

err_code_t reserve_system()
{
    // A second start in this process holds it already; asking again would
    // only wait for ourselves and lose the handle that the close gives back.
    if (reservation != 0)
        return 0;
    pf_process_lock_t taken = 0;
    // Both the busy and the failed case print and then fall through to ERR_ACQ_INIT_DEV.
    switch (pf_process_lock_acquire(ACQ_RESERVATION, ACQ_RESERVATION_WAIT_MS, &taken)) {
    case PF_LOCK_TAKEN:
        reservation = taken;
        return 0;
    case PF_LOCK_BUSY:
        u_print_time_msg("%s: Acquisition system in use by another process\n", "acq_mgrinit");
        break;
    case PF_LOCK_FAILED:
        u_print_time_msg("%s: Cannot create system resource\n", "acq_mgrinit");
        break;
    }
    return ERR_ACQ_INIT_DEV;
}

int mgr_query(vd_entry_t entry, const char* key, double* value)
{
    return vd_entry<vd_query_fn>(entry)(key, value);
}

// The device set up in the measurement and then in the live mode, with the
// display of a grabber that has its own.
err_code_t set_up_modes(sysinfo_t* si)
{
    acq_info_t& a = si->acqInfo;
    si->acqInfo.acqInitDone = 1;
    a.primaryCamSel = 1;
    err_code_t e = 0;
    if (fg_device_setup != nullptr)
        e = fg_device_setup(si, a.acqPrimaryInput, a.acqPrimaryModeIds[a.measModeIndex], 1);
    if (e == 0 && fg_update_sysinfo != nullptr)
        e = fg_update_sysinfo(si, 0);
    if (e == 0 && fg_device_setup != nullptr)
        e = fg_device_setup(si, a.acqPrimaryInput, a.acqPrimaryModeIds[a.liveModeIndex], 1);
    if (e != 0)
        return e;
    double value = 0;
    // Bit 2 of the display type marks a device with its own display; only then is the display size
    // asked for, and it stays 0 by 0 when either query fails.
    a.displayType = mgr_query(VD_ACQ_DEVICE_QUERY, "DISPLAY TYPE", &value) != 0 ? acq_to_int32(value) : 0;
    a.displaySize = {0, 0};
    double width = 0;
    double height = 0;
    if ((a.displayType & 2) != 0 && mgr_query(VD_ACQ_DEVICE_QUERY, "MAX DISPLAY WIDTH", &width) != 0 &&
        mgr_query(VD_ACQ_DEVICE_QUERY, "MAX DISPLAY HEIGHT", &height) != 0)
        a.displaySize = {acq_to_int16(width), acq_to_int16(height)};
    // The live geometry is recorded only after the display size is known.
    if (fg_update_sysinfo != nullptr && (e = fg_update_sysinfo(si, 1)) != 0)
        return e;
    onboard_proc = mgr_query(VD_ACQ_DEVICE_QUERY, "ONBOARD PROC", &value) != 0 ? acq_to_int32(value) : 0;
    // acqReady is set only after every step has succeeded.
    a.acqReady = 1;
    return 0;
}

} // namespace

u_entry_table_t vd_acq_library = {VD_ACQ_DLL, vd_acq_entries, std::size(vd_acq_entries)};
pf_event_t pl_copy_fb_mutex = 0;
// -1 means unknown; acq_mgropen and acq_reset set it back.
int kx_sync_cache = -1;
int onboard_proc = 0;

std::int16_t acq_to_int16(double value)
{
    // !(value > -32768) catches both values at or below the bound and NaN; value != value tells
    // NaN apart. For example, 40000 gives 32767, -1.9 gives -1, and NaN gives 0.
    if (!(value > -32768.0))
        return value != value ? 0 : -32768;
    if (value > 32767.0)
        return 32767;
    return static_cast<std::int16_t>(value);
}

std::int32_t acq_to_int32(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The value is clamped, then the cast truncates: 3e9 gives 2147483647, and -7.8 gives -7.
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

void acq_set_fg_layer(acq_device_setup_fn device_setup, acq_update_sysinfo_fn update_sysinfo)
{
    fg_device_setup = device_setup;
    fg_update_sysinfo = update_sysinfo;
}

err_code_t acq_error_code(int library_error, const char** text)
{
    // For example, 16 maps to row 16, ERR_ACQ_TIMEOUT, while 0, -3 or 27 map to row 0,
    // ERR_UNKNOWN.
    int row =
        library_error >= 1 && library_error < static_cast<int>(std::size(acq_errors)) ? library_error : 0;
    if (text != nullptr)
        *text = acq_errors[row].text;
    return acq_errors[row].code;
}

err_code_t acq_report_error()
{
    // Returns 0 without asking when the library is not bound. The text carries its own line end,
    // so it is printed through "%s".
    if (!u_entry_is_bound(&vd_acq_library))
        return 0;
    int library_error = vd_entry<vd_call_fn>(VD_GET_LAST_ACQ_ERROR)();
    if (library_error == 0)
        return 0;
    const char* text = nullptr;
    err_code_t e = acq_error_code(library_error, &text);
    u_print_time_msg("Acq Error: ");
    gl_PrintHook("%s", text);
    return e;
}

void acq_mode_indexes(int camera_type, int system_type, int mode_count, std::uint8_t* live,
                      std::uint8_t* meas)
{
    int l = 0;
    int m = 0;
    // With one mode or none, both indexes stay 0. The listed types use mode 1 for both; types 2
    // and 3 use 1 for live only; CAMERA_CUSTOM uses 0 for system types 24 and 25 and 1 otherwise.
    if (mode_count > 1) {
        switch (camera_type) {
        case 1:
        case 6:
        case 8:
        case 9:
        case 11:
        case 13:
        case 19:
        case 20:
        case 23:
        case 29:
            l = m = 1;
            break;
        case 2:
        case 3:
            l = 1;
            break;
        case CAMERA_CUSTOM:
            l = m = system_type == 24 || system_type == 25 ? 0 : 1;
            break;
        default:
            break;
        }
    }
    *live = static_cast<std::uint8_t>(l);
    *meas = static_cast<std::uint8_t>(m);
}

err_code_t acq_mgropen(const char* ini_file)
{
    gl_PrintHook("Loading library %s\n", VD_ACQ_DLL);
    // An already bound library goes on to initialise again. A missing library returns without
    // closing, while an invalid one is closed first.
    switch (u_entry_bind(&vd_acq_library)) {
    case U_BIND_OK:
    case U_BIND_ALREADY_BOUND:
        break;
    case U_BIND_MISSING_LIBRARY:
        u_print_time_msg("%s: VdAcq.dll missing\n", "acq_mgropen");
        return ERR_ACQ_MISSING_DLL;
    case U_BIND_INVALID_LIBRARY:
    case U_BIND_MISSING_ENTRY:
        u_print_time_msg("%s: VdAcq.dll invalid or corrupted\n", "acq_mgropen");
        acq_mgrclose(nullptr);
        return ERR_ACQ_INVALID_DLL;
    }
    // The variables are set before the library is initialised.
    set_library_environment();

    gl_PrintHook("Initializing %s\n", VD_ACQ_DLL);
    if (ini_file != nullptr)
        echo_ini_file(ini_file);
    if (vd_entry<vd_init_fn>(VD_INIT_DEVICE_MGR)(ini_file) == 0) {
        u_print_time_msg("%s: VdAcq.dll initialization failed - verify that VdAcq.ini is correct\n",
                         "acq_mgropen");
        acq_mgrclose(nullptr);
        return ERR_ACQ_INIT_DEV;
    }
    // The live-display binding is optional: its failure is only printed, and the open still
    // succeeds.
    if (vd_ld_init() != 0) {
        vd_ld_done();
        gl_PrintHook("Veridane control of live display settings is not enabled.\n");
    }
    kx_sync_cache = -1;
    // The event is created only when none exists, so a repeated open keeps the existing one.
    if (pl_copy_fb_mutex == 0 && !pf_event_create(&pl_copy_fb_mutex, false, true, nullptr)) {
        pl_copy_fb_mutex = 0;
        u_print_time_msg("%s: Cannot create pl_copy_fb_mutex\n", "acq_mgropen");
        return ERR_UNKNOWN;
    }
    return 0;
}

// Each step checks its own state, so calling it twice or on a partial start does nothing extra.
// acq_mgropen passes null, which keeps the reservation.
void acq_mgrclose(sysinfo_t* si)
{
    if (u_entry_is_bound(&vd_acq_library)) {
        vd_entry<vd_call_fn>(VD_FREE_DEVICE_RESOURCES)();
        u_entry_release(&vd_acq_library);
    }
    if (si != nullptr) {
        if (reservation != 0)
            pf_process_lock_release(reservation);
        reservation = 0;
        si->acqInfo.acqReady = 0;
    }
    if (pl_copy_fb_mutex != 0)
        pf_event_close(pl_copy_fb_mutex);
    pl_copy_fb_mutex = 0;
}

err_code_t acq_mgrinit(int unit, const char* cal_file, int /*flag*/)
{
    sysinfo_t* si = &sysinfo[0];
    acq_info_t& a = si->acqInfo;
    si->sysIndex = 0;
    a.acqReady = 0;
    // Only the low byte of the unit is kept.
    si->unit = static_cast<std::uint8_t>(unit & 0xFF);
    a.printedVersion = 0;
    // No descriptor of the calibration file is kept open by this system; the
    // field only says none is.
    si->calFd = 0;

    err_code_t e = sb_readCal(0, cal_file);
    if (e != 0)
        return fail_init(si, e);
    if ((e = reserve_system()) != 0)
        return fail_init(si, e);
    // The open's own error code is replaced by ERR_ACQ_INIT_DEV.
    if (acq_mgropen(VD_ACQ_INI) != 0)
        return fail_init(si, ERR_ACQ_INIT_DEV);

    a.acqCurDevice = a.acqOpenInput = a.acqOpenMode = 0;
    a.liveOn = 0;
    a.measSkip = 0;
    a.measSubsample = 1;
    a.liveSubsample = 1;
    a.syncIndexBase = 0;
    a.aoiOrigin = {0, 0};
    a.imageOrigin = {0, 0};
    a.liveSize = {0, 0};
    a.camResCache = -1;

    // The order is required: each step reads the fields that the one before it filled.
    if ((e = acq_getdevices(si)) != 0 || (e = acq_getinputdev(si)) != 0 || (e = acq_getinputmodes(si)) != 0)
        return fail_init(si, e);

    gl_PrintHook("Num acquisition devices    = %d\n", a.acqDevCount);
    gl_PrintHook("Num cameras                = %d\n", a.acqInputCount);
    gl_PrintHook("Num primary camera modes   = %d\n", a.acqPrimaryModeCount);
    gl_PrintHook("Num secondary camera modes = %d\n", a.acqSecondaryModeCount);
    gl_PrintHook(
        "Primary camera type        = %s\n",
        sb_camera_type_names[si->cameraType >= 0 && si->cameraType < SB_N_CAMERA_TYPE_NAMES ? si->cameraType
                                                                                            : 0]);
    acq_mode_indexes(si->cameraType, si->systemType, a.acqPrimaryModeCount, &a.liveModeIndex,
                     &a.measModeIndex);

    // The device and primary input are selected again, because the secondary mode step may have
    // left another one current.
    if (vd_entry<vd_select_fn>(VD_SET_CURRENT_ACQ_DEVICE)(a.acqCurDevice) == 0) {
        u_print_time_msg("%s: Cannot select the current acquisition device\n", "acq_mgrinit");
        return fail_init(si, ERR_ACQ_INVALID_DEVICE);
    }
    // This key takes a string, not a double, as its value.
    if (const char* dir = u_config_dir())
        vd_entry<vd_set_fn>(VD_ACQ_DEVICE_SET)("CFG FILE PATH", dir);
    if (vd_entry<vd_select_fn>(VD_SET_CURRENT_INPUT_DEVICE)(a.acqPrimaryInput) == 0) {
        u_print_time_msg("%s: Cannot set selected input device\n", "acq_mgrinit");
        return fail_init(si, ERR_ACQ_INVALID_DEVICE);
    }
    if ((e = set_up_modes(si)) != 0)
        return fail_init(si, e);
    return 0;
}
