// The frame-grabber layer's device and mode handling: geometry bookkeeping,
// mode parameters, device selection and opening, live video, grabs,
// subsampling, reopening and the camera choice.
#include <cmath>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_internal.h"
#include "acquisition/frame_grabber.h"
#include "base/hooks.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/can/can_dmd.h"
#include "instrument/can/can_ramp_node.h"

using namespace pl_internal;

namespace {

// The integration time that live video on a KEZ board never exceeds, s.
constexpr double KEZ_LIVE_INTEGRATION_MAX_S = 0.032;

// An index outside the table gives mode id 0 instead of reading past the array.
int mode_id(const acq_info_t& a, int index)
{
    return index >= 0 && index < ACQ_MAX_MODES ? a.acqPrimaryModeIds[index] : 0;
}

// The device counts as open only while both an input and a mode are recorded.
bool device_is_open(const acq_info_t& a) { return a.acqOpenInput != 0 && a.acqOpenMode != 0; }

bool yqkl_firmware_4(const sysinfo_t* si)
{
    return si->instrBdType == INSTR_BD_YQKL && si->instrSwVersion >= 4;
}

// The library's select entries return 0 on failure.
int select_fn(vd_entry_t entry, int id) { return vd_entry<vd_select_fn>(entry)(id); }

// liveOn is cleared along with the open ids, because a closed device runs no live video.
void mark_closed(acq_info_t& a)
{
    a.acqOpenInput = 0;
    a.acqOpenMode = 0;
    a.liveOn = 0;
}

// The acquisition device whose input table holds the input (0: none).
int device_id_of_input(const acq_info_t& a, int input)
{
    // The first device whose table holds the input wins. Input 0 never matches, and the scan is
    // bounded by both the device count and the array size.
    for (int d = 0; d < a.acqDevCount && d < ACQ_MAX_DEVICES; ++d)
        for (int i = 0; i < ACQ_INPUTS_PER_DEVICE; ++i)
            if (input != 0 && a.acqInputIds[d][i] == input)
                return a.acqDevIds[d];
    return 0;
}

// Order: stop the gain control (abort if that fails), stop acquisition, close the device without
// checking the close, and clear the bookkeeping. Then switch the acquisition device only if it
// differs from the current one, and select the input, then the mode. Any failure after the close
// leaves the device closed and recorded as closed. With open nonzero, the device is opened at the
// end.
err_code_t change_input(sysinfo_t* si, int input, int mode, int open)
{
    acq_info_t& a = si->acqInfo;
    if (err_code_t e = agc_stop(si); e != 0)
        return e;
    acquire_stop();
    vd_entry<vd_call_fn>(VD_CLOSE_DEVICE)();
    mark_closed(a);
    int device = device_id_of_input(a, input);
    if (device == 0 || (device != a.acqCurDevice && select_fn(VD_SET_CURRENT_ACQ_DEVICE, device) == 0)) {
        u_print_time_msg("%s: could not set the selected acquisition device\n", "pl_device_setup");
        return ERR_ACQ_INVALID_DEVICE;
    }
    // The new device is recorded before the input is selected, so a later failure still leaves
    // acqCurDevice matching the library.
    a.acqCurDevice = device;
    if (select_fn(VD_SET_CURRENT_INPUT_DEVICE, input) == 0) {
        u_print_time_msg("%s: could not set the selected input device\n", "pl_device_setup");
        return library_error();
    }
    if (select_fn(VD_SET_CURRENT_INPUT_MODE, mode) == 0) {
        u_print_time_msg("%s: could not set the selected input mode\n", "pl_device_setup");
        return library_error();
    }
    return open != 0 ? pl_device_open(si) : 0;
}

// Like change_input, but the device and input stay as they are, and a failed close aborts before
// anything is changed.
err_code_t change_mode(sysinfo_t* si, int mode, int open)
{
    acq_info_t& a = si->acqInfo;
    if (err_code_t e = agc_stop(si); e != 0)
        return e;
    acquire_stop();
    if (vd_entry<vd_call_fn>(VD_CLOSE_DEVICE)() != 0) {
        u_print_time_msg("%s: could not close the device\n", "pl_device_setup");
        return library_error();
    }
    mark_closed(a);
    if (select_fn(VD_SET_CURRENT_INPUT_MODE, mode) == 0) {
        u_print_time_msg("%s: error setting selected input mode\n", "pl_device_setup");
        return library_error();
    }
    return open != 0 ? pl_device_open(si) : 0;
}

// The zoom diffuser disk turns at a speed that follows the camera rate.
err_code_t follow_zoom_disk(sysinfo_t* si)
{
    // Nothing happens without the zoom diffuser node. The target speed is written only when it
    // differs from the stored one, so repeated set-ups do not rewrite the node.
    if (si->nodePresent[SYS_NODE_ZOOM_DD] == 0)
        return 0;
    float velocity = can_get_zoom_dd_target_vel(si);
    return velocity != si->zoomDdTargetVel ? can_write_zoom_dd_targetVel(si, velocity) : 0;
}

err_code_t open_unless_open(sysinfo_t* si)
{
    if (device_is_open(si->acqInfo))
        return 0;
    // Any failure of pl_device_open is returned as library_error().
    return pl_device_open(si) != 0 ? library_error() : 0;
}

// The board set-up that follows a switch of live video.
err_code_t board_after_switch(sysinfo_t* si, bool kx_board, int on)
{
    // The caller decides which set-ups count as the kx board. CAN boards get pl_can_setup whatever
    // on is, and other boards need nothing.
    if (kx_board)
        return pl_kx_setup(si, on, 0);
    if (si->instrBdType == INSTR_BD_CAN)
        return pl_can_setup(si);
    return 0;
}

// The gain control stays suspended while a switch changes the device.
class agc_suspended {
  public:
    // Only systems with CAN gain control are suspended. For any other system si_ is null and the
    // destructor does nothing. The resume runs on every return path of the function that holds it.
    explicit agc_suspended(sysinfo_t* si) : si_(sys_has_can_agc(si) ? si : nullptr)
    {
        if (si_ != nullptr)
            agc_suspend(si_);
    }
    ~agc_suspended()
    {
        if (si_ != nullptr)
            agc_resume(si_);
    }
    agc_suspended(const agc_suspended&) = delete;
    agc_suspended& operator=(const agc_suspended&) = delete;

  private:
    sysinfo_t* si_;
};

// Live video on a KEZ board integrates for the camera's readout time, held
// under 32 ms by halving the excess.
err_code_t kez_live_integration(sysinfo_t* si)
{
    double clock = 0;
    // Without a pixel clock, or with a zero clock, the integration is skipped and the call still
    // succeeds; this avoids dividing by zero.
    if (mode_query("PIXEL CLOCK", &clock) == 0 || clock == 0)
        return 0;
    // Readout time is readout clocks over pixel clock. For example, 2000000 / 40e6 = 0.05 s, which
    // is over 0.032, so it becomes (0.05 + 0.032) / 2 = 0.041 s.
    double t = mode_value("READOUT CLOCKS", 0) / clock;
    if (t > KEZ_LIVE_INTEGRATION_MAX_S)
        t = (t + KEZ_LIVE_INTEGRATION_MAX_S) / 2;
    // The shutter output gets the integration code truncated to 8 bits. The shutter is switched on
    // only if that write succeeded.
    err_code_t e = kx_shutter_output(si, static_cast<std::uint8_t>(pl_integration_code(t)));
    if (e == 0)
        e = kx_shutter_state(si, 1);
    if (e != 0)
        return e;
    // The device's integration period is in ms and capped at 32, so 0.041 s sends 32. The set's
    // result is not checked.
    device_set("INTEGRATION PERIOD", std::fmin(t * 1000, 32));
    return 0;
}

// Running live video is stopped first. The device is then set up without opening: the primary
// input with the live mode, or the secondary input and mode. Next come the live sizes and the
// board. liveOn becomes 1 only after live video starts, so a failure returns with it at 0 or as it
// was.
err_code_t live_on(sysinfo_t* si)
{
    acq_info_t& a = si->acqInfo;
    if (a.liveOn == 1) {
        acquire_stop();
        a.liveOn = 0;
    }
    err_code_t e = a.primaryCamSel != 0
                       ? pl_device_setup(si, a.acqPrimaryInput, mode_id(a, a.liveModeIndex), 0)
                       : pl_device_setup(si, a.acqSecondaryInput, a.acqSecondaryModeId, 0);
    if (e == 0)
        e = pl_update_sysinfo(si, 1);
    if (e == 0)
        e = board_after_switch(
            si, (si->instrBdType == INSTR_BD_KLV && a.primaryCamSel != 0) || yqkl_firmware_4(si), 1);
    if (e != 0)
        return e;
    // An already open device only gets its trigger mode reset. Otherwise pl_device_open opens it,
    // and the open sets the trigger itself.
    if (device_is_open(a))
        pl_set_trig(si, 1.0);
    else if (pl_device_open(si) != 0)
        return library_error();
    // The result of the live mode set-up is not checked.
    pl_mode_setup(si, 1);
    if (si->instrBdType == INSTR_BD_KEZ && (e = kez_live_integration(si)) != 0)
        return e;
    start_live();
    a.liveOn = 1;
    return 0;
}

// Returns to the primary input's measurement mode whichever camera was live, then refreshes the
// measurement sizes. The board set-up covers KLV, KEZ and YQKL firmware 4. The device is opened if
// needed and the measurement scaling applied, and the overlay finally goes to mode 2.
err_code_t live_off(sysinfo_t* si)
{
    acq_info_t& a = si->acqInfo;
    acquire_stop();
    a.liveOn = 0;
    err_code_t e = pl_device_setup(si, a.acqPrimaryInput, mode_id(a, a.measModeIndex), 0);
    if (e == 0)
        e = pl_update_sysinfo(si, 0);
    if (e == 0)
        e = board_after_switch(
            si, si->instrBdType == INSTR_BD_KLV || si->instrBdType == INSTR_BD_KEZ || yqkl_firmware_4(si), 0);
    if (e == 0)
        e = open_unless_open(si);
    if (e == 0)
        e = pl_mode_setup(si, 0);
    if (e != 0)
        return e;
    return pl_graphics_mode(2);
}

} // namespace

// A failed query counts as non-interlaced, and any positive value as interlaced.
int pl_interlaced(sysinfo_t*)
{
    double value = 0;
    if (mode_query("DATA INTERLACE", &value) == 0) {
        u_print_time_msg("%s: error querying interlaced, default to non-interlaced\n", "pl_interlaced");
        return 0;
    }
    return value > 0 ? 1 : 0;
}

int pl_invertxy(sysinfo_t*)
{
    double value = 0;
    // A failed query counts as not inverted, with no message.
    return input_query("INVERTXY", &value) != 0 && value > 0 ? 1 : 0;
}

int pl_display_portrait(sysinfo_t* si)
{
    const acq_info_t& a = si->acqInfo;
    // Portrait only when the display's own size is in use (the 2 bit) and that size is narrower
    // than it is tall.
    return (a.displayType & 2) != 0 && a.displaySize.width < a.displaySize.height ? 1 : 0;
}

err_code_t pl_update_sysinfo(sysinfo_t* si, int live)
{
    acq_info_t& a = si->acqInfo;
    // A reference, so the sizes below are written into liveSize or measSize.
    acq_size_t& size = live != 0 ? a.liveSize : a.measSize;
    int subsample = live != 0 ? a.liveSubsample : a.measSubsample;
    // Sizes are the mode's maximum user size over the data scale, with default scale 1: a width of
    // 1280 at scale 2 gives 640.
    size.width = acq_to_int16(mode_value("MAX USER WIDTH", 0) / mode_value("X DATA SCALE", 1));
    size.height = acq_to_int16(mode_value("MAX USER HEIGHT", 0) / mode_value("Y DATA SCALE", 1));
    // Periods, clock, pixel size, rate, interlace and integration are recorded only for the
    // measurement mode.
    if (live == 0) {
        double value = 0;
        if (mode_query("HORZ. PERIOD", &value) != 0)
            a.hPeriod = acq_to_int32(value);
        if (mode_query("VERT. PERIOD", &value) != 0)
            a.vPeriod = acq_to_int32(2 * value);
        if (mode_query("PIXEL CLOCK", &value) != 0)
            a.pixelClock = value * 1e-6;
        if (input_query("PIXEL SIZE", &value) != 0)
            a.pixelSize = value;
        // SMD4M15 takes its rate from the per-mode table; an index past the table gives 0.
        if (si->cameraType == CAMERA_SMD4M15) {
            si->cameraRate = a.measModeIndex < ACQ_MAX_MODES ? a.modeRate[a.measModeIndex] : 0;
        } else {
            // The current rate is the query's default, so a failed query leaves the rate as it was
            // and changed false.
            double rate = mode_value("DATA RATE", si->cameraRate);
            bool changed = rate != si->cameraRate;
            si->cameraRate = rate;
            a.interlaced = static_cast<std::uint8_t>(pl_interlaced(si));
            // The sync generator is rewritten only when the rate changed, on a CAN board with the
            // instrument on. ERR_CAN_NOT_CONNECTED does not count as a failure.
            if (changed && si->instrBdType == INSTR_BD_CAN && si->instrOn != 0) {
                err_code_t e = can_write_syncgen(si, static_cast<float>(rate));
                if (e != 0 && e != ERR_CAN_NOT_CONNECTED) {
                    u_print_time_msg("%s: error writing sync gen rate: %s\n", "pl_update_sysinfo",
                                     err_name(e));
                    return e;
                }
            }
        }
        a.measIntegration = a.measModeIndex < ACQ_MAX_MODES ? a.modeIntegMs[a.measModeIndex] : 0;
    }
    // The image is centred on the display. Display width 1024 with width 1280 at subsample 2 gives
    // x = (1024 - 640) / 2 = 192. Subsample 0 skips this step rather than dividing by zero.
    if ((a.displayType & 2) != 0 && subsample > 0) {
        a.imageOrigin.x = static_cast<std::int16_t>((a.displaySize.width - size.width / subsample) / 2);
        a.imageOrigin.y = static_cast<std::int16_t>((a.displaySize.height - size.height / subsample) / 2);
    }
    return 0;
}

err_code_t pl_mode_setup(sysinfo_t* si, int live)
{
    if (!library_bound())
        return ERR_ACQ_DEVICE_CLOSE;
    const acq_info_t& a = si->acqInfo;
    double subsample = live != 0 ? a.liveSubsample : a.measSubsample;
    // The scale sent is the mode's reported scale times the subsample factor: scale 1 with
    // subsample 2 sends 2.
    double x = mode_value("X DATA SCALE", 1) * subsample;
    double y = mode_value("Y DATA SCALE", 1) * subsample;
    if (device_set("X DATA SCALE", x) == 0 || device_set("Y DATA SCALE", y) == 0) {
        u_print_time_msg("%s: error setting subsampling = (%g,%g)\n", "pl_mode_setup", x, y);
        return library_error();
    }
    // Measurement sends measSkip + 1, so a skip of 0 sends 1. Live video always sends 1.
    int skip = live != 0 ? 1 : a.measSkip + 1;
    if (device_set("DATA SKIP", skip) == 0) {
        u_print_time_msg("%s: error setting frame skip = %d\n", "pl_mode_setup", skip);
        return library_error();
    }
    // The AOI origin is sent only for SMD4M15, and the first failing set stops the set-up.
    if (si->cameraType == CAMERA_SMD4M15) {
        if (device_set("AOI ORIGIN X", a.aoiOrigin.x) == 0) {
            u_print_time_msg("%s: error setting AOI origin X = %d\n", "pl_mode_setup", a.aoiOrigin.x);
            return library_error();
        }
        if (device_set("AOI ORIGIN Y", a.aoiOrigin.y) == 0) {
            u_print_time_msg("%s: error setting AOI origin Y = %d\n", "pl_mode_setup", a.aoiOrigin.y);
            return library_error();
        }
    }
    return 0;
}

// The input and mode are read back from the library rather than from the record. Both must be
// nonzero.
err_code_t pl_device_open(sysinfo_t* si)
{
    acq_info_t& a = si->acqInfo;
    int input = library_bound() ? vd_entry<vd_call_fn>(VD_GET_CURRENT_INPUT_DEVICE)() : 0;
    int mode = library_bound() ? vd_entry<vd_call_fn>(VD_GET_CURRENT_INPUT_MODE)() : 0;
    if (input == 0 || mode == 0) {
        u_print_time_msg("%s: Error opening device\n", "pl_device_open");
        return ERR_ACQ_DEVICE_CLOSE;
    }
    // The library's open returns nonzero on failure, unlike its select calls. On failure the
    // recorded ids are cleared. On success the trigger is set, its result unchecked, before the
    // ids are recorded.
    if (vd_entry<vd_call_fn>(VD_OPEN_DEVICE)() != 0) {
        u_print_time_msg("%s: Could not open the device in the selected mode\n", "pl_device_open");
        a.acqOpenInput = 0;
        a.acqOpenMode = 0;
        return library_error();
    }
    pl_set_trig(si, 1.0);
    a.acqOpenInput = input;
    a.acqOpenMode = mode;
    return 0;
}

err_code_t pl_device_setup(sysinfo_t* si, int input, int mode, int open)
{
    if (!library_bound()) {
        u_print_time_msg("%s: DLL handle invalid\n", "pl_device_setup");
        return ERR_ACQ_DEVICE_CLOSE;
    }
    acq_info_t& a = si->acqInfo;
    err_code_t e = 0;
    bool changed = false;
    // A new input goes through change_input, which also selects the mode. The same input with a
    // new mode only reselects the mode. The same input and mode changes nothing, and the open flag
    // is ignored.
    if (input != a.acqOpenInput) {
        e = change_input(si, input, mode, open);
        changed = true;
    } else if (mode != a.acqOpenMode) {
        e = change_mode(si, mode, open);
        changed = true;
    }
    // The zoom disk follows only after an actual change.
    if (e == 0 && changed)
        e = follow_zoom_disk(si);
    // A failed change leaves the diode as it was: the failure is the result.
    if (e == 0 && (si->systemType == SYS_TYPE_RHW_CAN || si->systemType == SYS_TYPE_WSKLVCAN))
        e = can_set_align_illumination_diode(si, a.primaryCamSel == 0);
    return e != 0 ? report("pl_device_setup", e) : 0;
}

err_code_t pl_select_mode(sysinfo_t* si, int live)
{
    agc_suspended held(si);
    acq_info_t& a = si->acqInfo;
    if (a.liveOn == 1)
        acquire_stop();
    // Selecting a mode always returns to the primary camera. The device is opened, then scaled,
    // and then the sizes are recorded for the chosen mode.
    a.primaryCamSel = 1;
    err_code_t e =
        pl_device_setup(si, a.acqPrimaryInput, mode_id(a, live != 0 ? a.liveModeIndex : a.measModeIndex), 1);
    if (e == 0)
        e = pl_mode_setup(si, live);
    if (e == 0)
        e = pl_update_sysinfo(si, live);
    return e;
}

err_code_t pl_live(sysinfo_t* si, int on)
{
    agc_suspended held(si);
    return on != 0 ? live_on(si) : live_off(si);
}

// Every error here is ignored. On KEZ boards the shutter is switched off as well.
void pl_stop(sysinfo_t* si)
{
    agc_stop(si);
    acquire_stop();
    if (si->instrBdType == INSTR_BD_KEZ)
        kx_shutter_state(si, 0);
}

err_code_t pl_acquire_stop(sysinfo_t* si)
{
    if (err_code_t e = agc_stop(si); e != 0)
        return e;
    // The library's stop returns 0 on failure. That failure, like an unbound library, is returned
    // as the reported error.
    if (!library_bound() || vd_entry<vd_call_fn>(VD_ACQUIRE_STOP)() == 0)
        return acq_report_error();
    return 0;
}

err_code_t pl_set_trig(sysinfo_t*, double value)
{
    if (device_set("TRIGGER MODE", value) == 0) {
        u_print_time_msg("%s: error setting trigger mode = %g\n", "pl_set_trig", value);
        // The failure is library_error() when the library is bound, and ERR_ACQ_DEVICE_CLOSE
        // otherwise.
        return library_bound() ? library_error() : ERR_ACQ_DEVICE_CLOSE;
    }
    return 0;
}

err_code_t pl_grab_frames(sysinfo_t* si, int count, int value)
{
    if (!library_bound() || !device_is_open(si->acqInfo)) {
        u_print_time_msg("%s: acquisition device not open for grabbing\n", "pl_grab_frames");
        return ERR_ACQ_DEVICE_CLOSE;
    }
    // Grabs always use the measurement scaling and skip.
    if (err_code_t e = pl_mode_setup(si, 0); e != 0)
        return e;
    if (si->instrBdType == INSTR_BD_KEZ) {
        double q = 0;
        // The query gives ms, and the code takes seconds: 20 ms gives pl_integration_code(0.02). A
        // failed or zero query only prints a message, and the grab goes on.
        if (mode_query("MEAS INTEGRATION PERIOD", &q) != 0 && q != 0) {
            device_set("INTEGRATION PERIOD", q);
            err_code_t e = kx_shutter_output(si, static_cast<std::uint8_t>(pl_integration_code(q / 1000)));
            if (e == 0)
                e = kx_shutter_state(si, 1);
            if (e != 0)
                return e;
        } else {
            u_print_time_msg("%s: integration period cannot be set\n", "pl_grab_frames");
        }
    }
    // start_frames returns 0 on failure.
    if (start_frames(ACQ_START_GRAB, count, value, nullptr) == 0)
        return library_error();
    return 0;
}

err_code_t pl_set_subsample(sysinfo_t* si, pl_subsample_t* current, pl_subsample_t* new_settings, int* factor,
                            int* changed)
{
    acq_info_t& a = si->acqInfo;
    auto measurement_window = [&a]() {
        // A zero subsample is treated as 1, so the division is defined.
        int s = a.measSubsample > 0 ? a.measSubsample : 1;
        return wn_window_t{0, 0, static_cast<std::int16_t>(a.measSize.width / s),
                           static_cast<std::int16_t>(a.measSize.height / s)};
    };
    wn_window_t old_window = measurement_window();
    // current receives the settings and window as they stand before any change.
    if (current != nullptr)
        *current = {a.measModeIndex, a.measSkip, a.measSubsample, old_window};
    if (changed != nullptr)
        *changed = 0;
    // Without new settings the call only reports.
    if (new_settings == nullptr)
        return 0;
    err_code_t e = 0;
    // Validated ranges fit the byte fields. A frame skip of at most 254 keeps measSkip + 1 from
    // pl_mode_setup within 255. The mode index must also fit both the mode count and the tables.
    if (new_settings->modeIndex != a.measModeIndex || new_settings->frameSkip != a.measSkip ||
        new_settings->subsample != a.measSubsample) {
        // The record keeps them in bytes, and the mode index addresses the
        // per-mode tables.
        if (new_settings->modeIndex < 0 || new_settings->modeIndex >= a.acqPrimaryModeCount ||
            new_settings->modeIndex >= ACQ_MAX_MODES || new_settings->frameSkip < 0 ||
            new_settings->frameSkip > 254 || new_settings->subsample < 1 || new_settings->subsample > 255) {
            u_print_time_msg("%s: invalid settings\n", "pl_set_subsample");
            return ERR_PARAM_OUT_OF_RANGE;
        }
        // New values are stored before live video is turned off. A failure after this point leaves
        // them stored, and changed is still set to 1.
        a.measModeIndex = static_cast<std::uint8_t>(new_settings->modeIndex);
        a.measSkip = static_cast<std::uint8_t>(new_settings->frameSkip);
        a.measSubsample = static_cast<std::uint8_t>(new_settings->subsample);
        e = pl_live(si, 0);
        if (e == 0)
            e = pl_mode_setup(si, 0);
        if (changed != nullptr)
            *changed = 1;
        // The old window is mapped onto the new one only when both current and factor are given.
        // pl_live(0) has refreshed measSize by then, so the new window has the new size.
        if (current != nullptr && factor != nullptr) {
            wn_window_t new_window = measurement_window();
            wn_map_window(&old_window, &old_window, &new_window, nullptr, factor, nullptr);
        }
    }
    // Filled on every path with settings: a call without a change gets the current window.
    new_settings->window = measurement_window();
    return e;
}

int pl_is_full_res(sysinfo_t* si)
{
    const acq_info_t& a = si->acqInfo;
    // Full resolution means the measurement and live modes have equal sizes and equal subsampling.
    return a.measSize.width == a.liveSize.width && a.measSize.height == a.liveSize.height &&
                   a.measSubsample == a.liveSubsample
               ? 1
               : 0;
}

err_code_t pl_reopen(sysinfo_t* si)
{
    acq_info_t& a = si->acqInfo;
    // Live video must be off: this path rebuilds only the measurement set-up.
    if (a.liveOn != 0) {
        u_print_time_msg("%s: not while live video runs\n", "pl_reopen");
        return ERR_INVALID_PARAM;
    }
    // Set-up, scaling, board, open, and then the scaling again, so the last scaling is applied to
    // the device as it ends up open.
    err_code_t e = pl_device_setup(si, a.acqPrimaryInput, mode_id(a, a.measModeIndex), 0);
    if (e == 0)
        e = pl_mode_setup(si, 0);
    if (e == 0)
        e = board_after_switch(si, si->instrBdType == INSTR_BD_KLV || yqkl_firmware_4(si), 0);
    if (e == 0)
        e = open_unless_open(si);
    return e != 0 ? e : pl_mode_setup(si, 0);
}

err_code_t pl_select_camera(sysinfo_t* si, int which)
{
    if (which != 0 && which != 1) {
        u_print_time_msg("%s: invalid camera = %d\n", "pl_select_camera", which);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    acq_info_t& a = si->acqInfo;
    int input = a.acqPrimaryInput;
    // Camera 0 uses the last mode in the primary table; with an empty table, mode_id(-1) gives 0.
    int mode = mode_id(a, a.acqPrimaryModeCount - 1);
    if (which == 0) {
        a.primaryCamSel = 1;
    } else if (a.acqSecondaryModeCount > 0) {
        a.primaryCamSel = 0;
        input = a.acqSecondaryInput;
        mode = a.acqSecondaryModeId;
    }
    // The device is opened first, then live video started, and then the live sizes recorded.
    err_code_t e = pl_device_setup(si, input, mode, 1);
    if (e == 0)
        e = pl_live(si, 1);
    if (e == 0)
        e = pl_update_sysinfo(si, 1);
    return e;
}
