/*
 * Public frame-grabber calls, mostly thin wrappers over the pl_ layer, plus the logic that sits
 * above it. This logic covers preview switching between the live and measurement modes, trigger
 * routing on CAN boards, display subsampling, and shutter conversion by camera type. fg_init binds
 * pl_device_setup and pl_update_sysinfo into the acquisition manager and installs the instrument
 * seams before acq_mgrinit, clearing the seams again if it fails. fg_close stops gain control,
 * removes the seams, unloads the library and closes the manager. fg_restart closes and
 * reinitializes with the record's calibration file, then starts live video.
 */
#include "acquisition/fg_front.h"

#include <cmath>
#include <string>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_internal.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/can/can_ramp_node.h"
#include "instrument/instr_seams.h"

using namespace pl_internal;

namespace {

// The overlay shows the measurement preview in mode 2 and live video in 4.
constexpr int OVERLAY_PREVIEW = 2;
constexpr int OVERLAY_LIVE = 4;
// The wait after a camera mode change before the overlay mode is set.
constexpr unsigned CAMERA_MODE_SETTLE_MS = 200;
// Cameras whose shutter takes a twentieth of the microseconds.
constexpr double SHUTTER_UNITS_PER_STEP = 20;
// Stepped cameras may expose for at most this fraction of the frame period: at 30 Hz that is
// 0.9825 × 1e6 / 30 = 32750.
constexpr double SHUTTER_PCT_FRACTION_MAX = 0.9825;
// Ceiling for the stepped cameras' upper limit, whatever the rate.
constexpr double SHUTTER_UPPER_MAX = 81900;

bool shutter_in_steps(int camera) { return camera == 21 || camera == 22 || camera == 25; }
// Period cameras take shutter values as a share of the frame period; this set includes every
// stepped camera.
bool shutter_in_period(int camera) { return camera == 15 || shutter_in_steps(camera); }
// Camera types outside 15 to 32, and 16, 17, 18 and 29, have no shutter control here.
bool shutter_unsupported(int camera)
{
    return camera < 15 || camera > 32 || camera == 16 || camera == 17 || camera == 18 || camera == 29;
}

// For these camera types a preview change reselects the live mode instead of toggling live video.
bool switches_modes(int camera)
{
    switch (camera) {
    case 1:
    case 6:
    case 7:
    case 8:
    case 9:
    case 13:
    case 29:
        return true;
    default:
        return false;
    }
}

// The frame period in microseconds; false without a camera rate.
bool frame_period(const sysinfo_t* si, const char* name, double* period)
{
    // A zero, negative or NaN rate fails. At 25 Hz the period is 40000 µs.
    if (!(si->cameraRate > 0)) {
        u_print_time_msg("%s: no camera rate\n", name);
        return false;
    }
    *period = 1e6 / si->cameraRate;
    return true;
}

// Only the request, timeout, AOI size and buffer are set, so the origin and frame number go as
// zero.
err_code_t read_onboard(sysinfo_t* si, std::int32_t request, const wn_window_t* window, void* buffer,
                        int timeout_ms)
{
    acq_read_t r{};
    r.request = request;
    r.timeoutMs = timeout_ms;
    r.aoiWidth = window->width;
    r.aoiHeight = window->height;
    r.buffer = buffer;
    return pl_read_onboard_result(si, &r);
}

err_code_t preview_off(sysinfo_t* si, const int* mode_index, const int* subsample)
{
    acq_info_t& a = si->acqInfo;
    // Cameras that do not switch modes only need live video on.
    if (!switches_modes(si->cameraType))
        return a.liveOn == 0 ? fg_live(si, 1) : 0;
    // The requested live mode and subsample are applied only if they differ, and live video
    // restarts with them.
    if (a.liveModeIndex == *mode_index && a.liveSubsample == *subsample)
        return 0;
    if (*mode_index < 0 || *mode_index >= a.acqPrimaryModeCount || *subsample < 1 || *subsample > 255) {
        u_print_time_msg("%s: invalid mode %d, subsampling %d\n", "fg_set_camera_mode", *mode_index,
                         *subsample);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    a.liveModeIndex = static_cast<std::uint8_t>(*mode_index);
    a.liveSubsample = static_cast<std::uint8_t>(*subsample);
    return fg_live(si, 1);
}

// The seam takes whole seconds.
err_code_t copy_frame_seconds(sysinfo_t* si, fblk_t* block, int number, int seconds)
{
    // The seam's whole seconds widen to double seconds.
    return fg_copy_frame(si, block, number, seconds);
}

// The instrument code's way to the frame grabber: the gain control's frames,
// the shutter as a light level, and the camera a switch-on selects.
void set_instrument_seams(bool on)
{
    // All six seams are set or cleared together.
    gl_InstrSeams.fg_select_camera = on ? fg_select_camera : nullptr;
    gl_InstrSeams.fg_grab_frames = on ? fg_grab_frames : nullptr;
    gl_InstrSeams.fg_copy_fb = on ? fg_copy_fb : nullptr;
    gl_InstrSeams.fg_copy_frame = on ? copy_frame_seconds : nullptr;
    gl_InstrSeams.pl_set_shutter_llc = on ? pl_set_shutter_llc : nullptr;
    gl_InstrSeams.pl_get_shutter_llc = on ? pl_get_shutter_llc : nullptr;
}

} // namespace

err_code_t fg_select_mode(sysinfo_t* si, int live) { return pl_select_mode(si, live); }
err_code_t fg_live(sysinfo_t* si, int on) { return pl_live(si, on); }
err_code_t fg_grab_frames(sysinfo_t* si, int count, int value) { return pl_grab_frames(si, count, value); }
void fg_stop(sysinfo_t* si) { pl_stop(si); }
err_code_t fg_copy_fb(sysinfo_t* si, fblk_t* block) { return pl_copy_fb(si, block); }
err_code_t fg_copy_frame(sysinfo_t* si, fblk_t* block, int number, double seconds)
{
    return pl_copy_frame(si, block, number, seconds);
}
err_code_t fg_set_subsample(sysinfo_t* si, pl_subsample_t* current, pl_subsample_t* new_settings, int* factor,
                            int* changed)
{
    return pl_set_subsample(si, current, new_settings, factor, changed);
}
int fg_is_full_res(sysinfo_t* si) { return pl_is_full_res(si); }
err_code_t fg_reopen(sysinfo_t* si) { return pl_reopen(si); }
err_code_t fg_select_camera(sysinfo_t* si, int which) { return pl_select_camera(si, which); }
err_code_t fg_get_display_size(sysinfo_t* si, acq_size_t* size) { return pl_get_display_size(si, size); }
err_code_t fg_graphics_clear(sysinfo_t* si) { return pl_graphics_clear(si); }
err_code_t fg_graphics_rect(sysinfo_t*, const wn_window_t* window) { return pl_graphics_rect(window); }
err_code_t fg_graphics_command(sysinfo_t*, const acq_graphics_cmd_t* command)
{
    return pl_graphics_command(command);
}
err_code_t fg_board_setup(sysinfo_t* si, int on) { return pl_board_setup(si, on); }
int fg_invertxy(sysinfo_t* si) { return pl_invertxy(si); }
int fg_display_portrait(sysinfo_t* si) { return pl_display_portrait(si); }
err_code_t fg_start_onboard_thread(sysinfo_t* si, int unused, int count, const wn_window_t* window,
                                   pf_thread_t* thread)
{
    return pl_start_onboard_thread(si, unused, count, window, thread);
}
err_code_t fg_acquire_stop(sysinfo_t* si) { return pl_acquire_stop(si); }

err_code_t fg_init(int, const char* cal_file, int flag)
{
    // The first argument is ignored. The manager is always initialized with 1.
    acq_set_fg_layer(pl_device_setup, pl_update_sysinfo);
    set_instrument_seams(true);
    err_code_t e = acq_mgrinit(1, cal_file, flag);
    if (e != 0)
        set_instrument_seams(false);
    return e;
}

err_code_t fg_restart(sysinfo_t* si)
{
    // The record's path goes with the record when the file is read again.
    const char* path = sysinfo[0].calFilePath;
    // The path is copied before fg_close, so the string passed to fg_init stays valid. A null path
    // stays null rather than becoming empty.
    std::string cal_file = path != nullptr ? path : "";
    fg_close(si);
    err_code_t e = fg_init(1, path != nullptr ? cal_file.c_str() : nullptr, 1);
    // Live video restarts on the first record, whichever record was passed in.
    return e != 0 ? e : fg_live(&sysinfo[0], 1);
}

void fg_close(sysinfo_t* si)
{
    // The seams are removed before the library is unloaded.
    agc_stop(si);
    set_instrument_seams(false);
    vd_ld_done();
    acq_mgrclose(si);
}

err_code_t fg_set_trigger(sysinfo_t* si, int request)
{
    bool can = si->instrBdType == INSTR_BD_CAN;
    err_code_t e = 0;
    // Request 1 writes 0 to the CAN trigger and sets trigger mode 2.0. Any other request writes 1,
    // unless a PI scanner is present, and sets trigger mode 1.0.
    if (request == 1) {
        if (can && (e = can_write_fg_trigger(si, 0)) != 0)
            return e;
        return pl_set_trig(si, 2.0);
    }
    if (can && !sys_has_pi_scanner(si) && (e = can_write_fg_trigger(si, 1)) != 0)
        return e;
    return pl_set_trig(si, 1.0);
}

err_code_t fg_get_subsampling(sysinfo_t* si, wn_window_t* window, int* display_subsample)
{
    const acq_info_t& a = si->acqInfo;
    bool live = a.liveOn != 0;
    const acq_size_t& size = live ? a.liveSize : a.measSize;
    int subsample = live ? a.liveSubsample : a.measSubsample;
    if (subsample < 1)
        subsample = 1;
    *window = {0, 0, static_cast<std::int16_t>(size.width / subsample),
               static_cast<std::int16_t>(size.height / subsample)};
    // The display is halved only during live video: either the measurement subsamples 2 against
    // live 1, or the measurement height is under three quarters of the live height. For example, 4
    // × 700 = 2800 < 3 × 1024 = 3072.
    bool halved = live && ((a.measSubsample == 2 && a.liveSubsample == 1) ||
                           4 * a.measSize.height < 3 * a.liveSize.height);
    *display_subsample = halved ? 2 : 1;
    return 0;
}

err_code_t fg_set_camera_mode(sysinfo_t* si, int preview, int* mode_index, int* subsample)
{
    acq_info_t& a = si->acqInfo;
    if (mode_index == nullptr || subsample == nullptr)
        return report("fg_set_camera_mode", ERR_INVALID_PARAM);
    err_code_t e = 0;
    // Preview 0 applies the caller's live mode and subsample.
    if (preview == 0) {
        e = preview_off(si, mode_index, subsample);
    } else if (a.liveOn == 0) {
        pl_graphics_mode(OVERLAY_PREVIEW);
        return report("fg_set_camera_mode", ERR_INVALID_PARAM);
    } else {
        *mode_index = a.liveModeIndex;
        *subsample = a.liveSubsample;
        // The caller gets back the live settings in force before the switch. Mode-switching
        // cameras then run live video in the measurement mode; others turn live video off unless
        // it is already at full resolution.
        if (switches_modes(si->cameraType)) {
            if (a.measModeIndex != a.liveModeIndex || a.measSubsample != a.liveSubsample) {
                a.liveModeIndex = a.measModeIndex;
                a.liveSubsample = a.measSubsample;
                e = fg_live(si, 1);
            }
        } else if (fg_is_full_res(si) == 0 && (e = fg_live(si, 0)) != 0) {
            pl_graphics_mode(OVERLAY_PREVIEW);
            return e;
        }
    }
    // Every path that reaches here waits and then sets the overlay, including a failed
    // preview_off.
    u_sleep(CAMERA_MODE_SETTLE_MS);
    pl_graphics_mode(preview != 0 ? OVERLAY_PREVIEW : OVERLAY_LIVE);
    return e;
}

err_code_t fg_kx_setup(sysinfo_t* si)
{
    // Repeats the kx set-up for the current live state, with the third argument 1.
    return kx_is_kx_board(si) ? pl_kx_setup(si, si->acqInfo.liveOn, 1) : 0;
}

err_code_t fg_read_onboard_result5(sysinfo_t* si, const wn_window_t* window, void* buffer, int timeout_ms)
{
    return read_onboard(si, 5, window, buffer, timeout_ms);
}
err_code_t fg_read_onboard_result6(sysinfo_t* si, const wn_window_t* window, void* buffer, int timeout_ms)
{
    return read_onboard(si, 6, window, buffer, timeout_ms);
}
err_code_t fg_read_onboard_result7(sysinfo_t* si, const wn_window_t* window, void* buffer, int timeout_ms)
{
    return read_onboard(si, 7, window, buffer, timeout_ms);
}

err_code_t fg_set_shutter(sysinfo_t* si, double value)
{
    // Stepped cameras take a twentieth: 1000 becomes 50, and fg_get_shutter multiplies back.
    if (shutter_in_steps(si->cameraType))
        value /= SHUTTER_UNITS_PER_STEP;
    err_code_t e = pl_set_shutter(si, value);
    return e != 0 ? report("fg_set_shutter", e) : 0;
}

err_code_t fg_get_shutter(sysinfo_t* si, double* value)
{
    err_code_t e = pl_get_shutter(si, value);
    if (e == 0 && shutter_in_steps(si->cameraType))
        *value *= SHUTTER_UNITS_PER_STEP;
    return e;
}

err_code_t fg_get_shutter_limits(const sysinfo_t* si, double* minimum, double* upper)
{
    *minimum = *upper = 100;
    if (si == nullptr || sys_led_config_bit2(si))
        return 0;
    int camera = si->cameraType;
    if (camera == 15) {
        struct rate_limit_t {
            double rate, upper;
        };
        // Camera 15 takes the upper limit of the tabled rate within 1 Hz, with minimum 3: at 30
        // Hz, 3 to 33330.
        for (rate_limit_t r : {rate_limit_t{30, 33330}, rate_limit_t{60, 16663}, rate_limit_t{43, 23000}})
            if (std::fabs(si->cameraRate - r.rate) <= 1.0) {
                *minimum = 3;
                *upper = r.upper;
            }
        return 0;
    }
    if (shutter_unsupported(camera))
        return 0;
    // Stepped cameras have a minimum of 100 for type 25 and 20 otherwise. Their upper limit is the
    // period fraction when a rate is known, capped at 81900.
    if (shutter_in_steps(camera)) {
        *minimum = camera == 25 ? 100 : 20;
        *upper = SHUTTER_UPPER_MAX;
        if (si->cameraRate > 0)
            *upper = std::fmin(SHUTTER_UPPER_MAX, SHUTTER_PCT_FRACTION_MAX * 1e6 / si->cameraRate);
        return 0;
    }
    *minimum = 1;
    *upper = 100;
    return 0;
}

err_code_t fg_set_shutter_pct(sysinfo_t* si, double value)
{
    if (shutter_unsupported(si->cameraType))
        return report("fg_set_shutter_pct", ERR_INVALID_PARAM);
    // Period cameras turn the percentage into microseconds: 50% at 30 Hz gives 16666.7. The value
    // is clamped to the limits, and for a stepped camera fg_set_shutter then sends 833.3.
    if (shutter_in_period(si->cameraType)) {
        double period = 0;
        if (!frame_period(si, "fg_set_shutter_pct", &period))
            return ERR_INVALID_PARAM;
        value = value * period / 100;
    }
    double minimum = 0;
    double upper = 0;
    fg_get_shutter_limits(si, &minimum, &upper);
    return fg_set_shutter(si, std::fmax(minimum, std::fmin(value, upper)));
}

err_code_t fg_get_shutter_pct(sysinfo_t* si, double* value)
{
    if (shutter_unsupported(si->cameraType))
        return report("fg_get_shutter_pct", ERR_INVALID_PARAM);
    if (err_code_t e = fg_get_shutter(si, value); e != 0)
        return e;
    double period = 0;
    // The inverse: 16666.7 at 30 Hz reads as 50%. Other cameras return the raw value.
    if (shutter_in_period(si->cameraType)) {
        if (!frame_period(si, "fg_get_shutter_pct", &period))
            return ERR_INVALID_PARAM;
        *value = 100 * *value / period;
    }
    return 0;
}

int fg_check_rate_table(const sysinfo_t* si, double rate)
{
    if (si == nullptr)
        return 0;
    const acq_info_t& a = si->acqInfo;
    int first_bits = 0;
    // The scan ends at the first zero rate. It returns 1 when modes within 1 Hz of the rate
    // disagree on nonzero bit depth: rates 30 and 30 with bits 8 and 12 give 1.
    for (int i = 0; i < ACQ_MAX_MODES && a.modeRate[i] != 0; ++i) {
        if (std::fabs(a.modeRate[i] - rate) > 1.0 || a.modeBits[i] == 0)
            continue;
        if (first_bits == 0)
            first_bits = a.modeBits[i];
        else if (a.modeBits[i] != first_bits)
            return 1;
    }
    return 0;
}
