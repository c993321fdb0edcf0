// The frame-grabber front end: the fg_ operations through which the
// instrument code and the application use the acquisition system. Most
// forward to the frame-grabber layer (frame_grabber.h); the start, restart
// and close, the trigger, the measurement preview, the subsampling report,
// the shutter in camera units and in percent of the frame period, and the
// rate-table check are its own.
#pragma once

#include "acquisition/frame_grabber.h"

struct sysinfo_t;

err_code_t fg_select_mode(sysinfo_t* si, int live);
err_code_t fg_live(sysinfo_t* si, int on);
err_code_t fg_grab_frames(sysinfo_t* si, int count, int value);
void fg_stop(sysinfo_t* si);
err_code_t fg_copy_fb(sysinfo_t* si, fblk_t* block);
err_code_t fg_copy_frame(sysinfo_t* si, fblk_t* block, int number, double seconds);
err_code_t fg_set_subsample(sysinfo_t* si, pl_subsample_t* current, pl_subsample_t* new_settings, int* factor,
                            int* changed);
int fg_is_full_res(sysinfo_t* si);
err_code_t fg_reopen(sysinfo_t* si);
err_code_t fg_select_camera(sysinfo_t* si, int which);
err_code_t fg_get_display_size(sysinfo_t* si, acq_size_t* size);
err_code_t fg_graphics_clear(sysinfo_t* si);
err_code_t fg_graphics_rect(sysinfo_t* si, const wn_window_t* window);
err_code_t fg_graphics_command(sysinfo_t* si, const acq_graphics_cmd_t* command);
err_code_t fg_board_setup(sysinfo_t* si, int on);
int fg_invertxy(sysinfo_t* si);
int fg_display_portrait(sysinfo_t* si);
err_code_t fg_start_onboard_thread(sysinfo_t* si, int unused, int count, const wn_window_t* window,
                                   pf_thread_t* thread);
err_code_t fg_acquire_stop(sysinfo_t* si);

// Starts the acquisition system on record 0 with the calibration file.
err_code_t fg_init(int unused, const char* cal_file, int flag);
// Closes and starts the acquisition system again with the calibration file
// that record 0 was read from, and switches live video on.
err_code_t fg_restart(sysinfo_t* si);
void fg_close(sysinfo_t* si);

// Request 1: external trigger; any other: the grabber's own.
err_code_t fg_set_trigger(sysinfo_t* si, int request);
// The image window of the live (while live) or measurement geometry, and
// the subsampling at which the display shows it.
err_code_t fg_get_subsampling(sysinfo_t* si, wn_window_t* window, int* display_subsample);
// Lets live video show the measurement mode (preview set) and return to the
// live mode it showed before (preview clear, with the values that the
// preview reported through mode_index and subsample).
err_code_t fg_set_camera_mode(sysinfo_t* si, int preview, int* mode_index, int* subsample);
// The camera sync of a serial board written again, whatever it holds.
err_code_t fg_kx_setup(sysinfo_t* si);
err_code_t fg_read_onboard_result5(sysinfo_t* si, const wn_window_t* window, void* buffer, int timeout_ms);
err_code_t fg_read_onboard_result6(sysinfo_t* si, const wn_window_t* window, void* buffer, int timeout_ms);
err_code_t fg_read_onboard_result7(sysinfo_t* si, const wn_window_t* window, void* buffer, int timeout_ms);

// The shutter in the camera's units.
err_code_t fg_set_shutter(sysinfo_t* si, double value);
err_code_t fg_get_shutter(sysinfo_t* si, double* value);
// The shutter in percent of the frame period (or raw, for cameras that take
// no period), clamped to the camera's limits.
err_code_t fg_set_shutter_pct(sysinfo_t* si, double value);
err_code_t fg_get_shutter_pct(sysinfo_t* si, double* value);
// The least shutter value and the upper limit of the camera; a null record
// gives 100 and 100.
err_code_t fg_get_shutter_limits(const sysinfo_t* si, double* minimum, double* upper);
// 1 when two modes within 1 Hz of the rate carry different modeBits.
int fg_check_rate_table(const sysinfo_t* si, double rate);
