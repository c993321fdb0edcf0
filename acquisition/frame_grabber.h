// The frame-grabber layer: the camera and frame grabber driven through the
// acquisition library that acq_mgr.h binds. Device and mode selection, the
// image geometry of the record's acqInfo, the camera's clock and sync through
// the instrument board, live video, grabs, frame copies into frame blocks,
// onboard processing, overlay graphics, gain and shutter.
//
// Every operation that can fail returns the shared error code and prints its
// own failure; where the library refused, its last error is fetched
// (acq_report_error) and returned, ERR_INVALID_PARAM when it has none.
#pragma once

#include <cstdint>

#include "acquisition/acq_blocks.h"
#include "base/errors.h"
#include "config/acq_info.h"
#include "data/frame_block.h"
#include "data/window.h"
#include "platform/threads.h"

struct sysinfo_t;

// The measurement settings that pl_set_subsample reports and takes.
struct pl_subsample_t {
    std::int32_t modeIndex;
    std::int32_t frameSkip;
    std::int32_t subsample;
    wn_window_t window;
};

// Queries of the input device, the mode and the display.
int pl_invertxy(sysinfo_t* si);
int pl_display_portrait(sysinfo_t* si);
int pl_interlaced(sysinfo_t* si);

// Geometry and mode parameters of the live (1) or measurement (0) mode.
err_code_t pl_update_sysinfo(sysinfo_t* si, int live);
err_code_t pl_mode_setup(sysinfo_t* si, int live);
err_code_t pl_select_mode(sysinfo_t* si, int live);

// Device selection and opening. A change of input or mode stops the gain
// control and the acquisition and closes the device first.
err_code_t pl_device_open(sysinfo_t* si);
err_code_t pl_device_setup(sysinfo_t* si, int input, int mode, int open);

// The camera's clock and sync through the instrument board.
err_code_t pl_board_setup(sysinfo_t* si, int on);
err_code_t pl_can_setup(sysinfo_t* si);
err_code_t pl_kx_setup(sysinfo_t* si, int on, int force);
// The camera integration code of a KEZ board for t seconds, 0 to 255.
int pl_integration_code(double seconds);

err_code_t pl_live(sysinfo_t* si, int on);
void pl_stop(sysinfo_t* si);
err_code_t pl_acquire_stop(sysinfo_t* si);
err_code_t pl_set_trig(sysinfo_t* si, double value);
err_code_t pl_grab_frames(sysinfo_t* si, int count, int value);

// current and new, factor and changed may each be null.
err_code_t pl_set_subsample(sysinfo_t* si, pl_subsample_t* current, pl_subsample_t* new_settings, int* factor,
                            int* changed);
int pl_is_full_res(sysinfo_t* si);
err_code_t pl_reopen(sysinfo_t* si);
err_code_t pl_select_camera(sysinfo_t* si, int which);

// One frame into a block of one frame, the newest; one copy runs at a time
// (pl_copy_fb_mutex), from whichever thread.
err_code_t pl_copy_fb(sysinfo_t* si, fblk_t* block);
// The newest frame (number -1) or that frame, waiting up to the seconds given.
err_code_t pl_copy_frame(sysinfo_t* si, fblk_t* block, int number, double seconds);
err_code_t pl_read_onboard_result(sysinfo_t* si, acq_read_t* request);

// Onboard processing of count frames over the window: on a thread of its own
// when thread is given (the caller joins and closes it), else here.
err_code_t pl_start_onboard_thread(sysinfo_t* si, int unused, int count, const wn_window_t* window,
                                   pf_thread_t* thread);
unsigned pl_onboard_thread(void* argument);

err_code_t pl_get_display_size(sysinfo_t* si, acq_size_t* size);
err_code_t pl_graphics_clear(sysinfo_t* si);
err_code_t pl_graphics_rect(const wn_window_t* window);
err_code_t pl_graphics_command(const acq_graphics_cmd_t* command);
err_code_t pl_graphics_mode(int value);

err_code_t pl_set_gain(sysinfo_t* si, double value);
err_code_t pl_set_shutter(sysinfo_t* si, double value);
err_code_t pl_get_shutter(sysinfo_t* si, double* value);
// The shutter as a light level (system type 21): level = limit - shutter.
err_code_t pl_set_shutter_llc(sysinfo_t* si, int level);
err_code_t pl_get_shutter_llc(sysinfo_t* si, int* level);
