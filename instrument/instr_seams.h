// Calls from the board link and the board procedures into instrument modules
// that sit beside them: the device event multiplexer's registration and the
// PIFOC diagnostic log. Each is a function pointer that the owning module
// sets when it is linked in; null means that module is absent, and the call
// counts as done (nothing is watched, nothing is logged).
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

struct instr_seams_t {
    // dev_add_device (type bits, handle, context) and dev_remove_device (handle).
    err_code_t (*dev_add_device)(int type, std::intptr_t handle, void* context);
    err_code_t (*dev_remove_device)(std::intptr_t handle);
    // yq_log_pifoc_diagnostic (record, text; null text writes the column header).
    err_code_t (*yq_log_pifoc_diagnostic)(sysinfo_t* si, const char* text);
    // fg_select_camera (record, which camera: 0 primary, 1 second), filled by
    // the frame-grabber front end; null is a system without a grabber.
    err_code_t (*fg_select_camera)(sysinfo_t* si, int which);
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
