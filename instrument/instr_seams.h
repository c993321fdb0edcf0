// Calls from the board link and the board procedures into instrument modules
// that sit beside them: the device event multiplexer's registration and the
// PIFOC diagnostic log. Each is a function pointer that the owning module
// sets when it is linked in; null means that module is absent, and the call
// counts as done (nothing is watched, nothing is logged).
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;
struct fblk_t;

struct instr_seams_t {
    // dev_add_device (type bits, handle, context) and dev_remove_device (handle).
    err_code_t (*dev_add_device)(int type, std::intptr_t handle, void* context);
    err_code_t (*dev_remove_device)(std::intptr_t handle);
    // yq_log_pifoc_diagnostic (record, text; null text writes the column header).
    err_code_t (*yq_log_pifoc_diagnostic)(sysinfo_t* si, const char* text);
    // fg_select_camera (record, which camera: 0 primary, 1 second), filled by
    // the frame-grabber front end; null is a system without a grabber.
    err_code_t (*fg_select_camera)(sysinfo_t* si, int which);
    // The frame-grabber front end, which the acquisition library fills when it
    // starts: fg_grab_frames (record, count, value), fg_copy_fb (record, block),
    // fg_copy_frame (record, block, frame number, time-out in seconds), and the
    // camera-shutter light level. Null: no frame grabber, and the callers
    // through the seam answer ERR_ACQ_DEVICE_CLOSE.
    err_code_t (*fg_grab_frames)(sysinfo_t* si, int count, int value);
    err_code_t (*fg_copy_fb)(sysinfo_t* si, fblk_t* block);
    err_code_t (*fg_copy_frame)(sysinfo_t* si, fblk_t* block, int number, int seconds);
    err_code_t (*pl_set_shutter_llc)(sysinfo_t* si, int level);
    err_code_t (*pl_get_shutter_llc)(sysinfo_t* si, int* level);
};

extern instr_seams_t gl_InstrSeams;

// The multiplexer's type bit of an instrument-board serial link.
constexpr int INSTR_SEAM_DEV_TYPE_INSTR_BOARD = 2;

// The seams as the program starts: all null.
void instr_seams_reset();

// Through the seams; 0 where the module is absent.
err_code_t instr_dev_add_device(int type, std::intptr_t handle, void* context);
err_code_t instr_dev_remove_device(std::intptr_t handle);
err_code_t instr_log_pifoc_diagnostic(sysinfo_t* si, const char* text);
err_code_t instr_fg_select_camera(sysinfo_t* si, int which);
// ERR_ACQ_DEVICE_CLOSE, printed once naming the operation, without a frame grabber.
err_code_t instr_fg_grab_frames(sysinfo_t* si, int count, int value);
err_code_t instr_fg_copy_fb(sysinfo_t* si, fblk_t* block);
err_code_t instr_fg_copy_frame(sysinfo_t* si, fblk_t* block, int number, int seconds);
err_code_t instr_pl_set_shutter_llc(sysinfo_t* si, int level);
err_code_t instr_pl_get_shutter_llc(sysinfo_t* si, int* level);
