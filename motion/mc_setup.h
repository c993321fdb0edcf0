// Opening, preparing and closing the motion controller of a system.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "motion/mc_info.h"

struct sysinfo_t;

// Opens the motion controller named by the system's MotionCtrl line and
// homes the axes that are homed at start; option goes to mc_init as flag2.
// A failure leaves the system with no record and nothing open.
err_code_t mc_setup(sysinfo_t* si, bool option);
// Initialises the record attached to the system record from the
// configuration and the controller.
err_code_t mc_init(sysinfo_t* si, const char* path, const char* device, bool flag1, bool flag2);
// Selects the driver, opens the communication and registers the controller
// with the device multiplexer; a failed registration undoes the open.
err_code_t mc_open_controller(sysinfo_t* si, const char* device, bool flag1, bool flag2);
// The same for the VDX kind, whose open receives the configuration path.
err_code_t mc_open_controller_cfg(sysinfo_t* si, const char* path, const char* device, bool flag1, bool flag2);
// Removes the controller from the multiplexer, closes the communication and
// resets the driver table; all three happen whatever the first answers.
err_code_t mc_close_controller(sysinfo_t* si, mc_info_t* m);
// Reads the motion configuration file into the record (ERR_MC_CONFIG for
// any failure of the reader).
err_code_t mc_load_config_file(mc_info_t* m, const char* path);
// Fills the axis records from the motion wrapper library.
err_code_t mc_load_config_qtx(mc_info_t* m);

// Calls that set-up makes into the modules built above it, through one seam
// each; a module that arrives points its entry here. The defaults answer
// ERR_MC_NOT_AVAIL.
struct mc_setup_seams_t {
    // Starts the CAN closed loop of an axis.
    err_code_t (*ccl_init)(mc_info_t* m, std::uint16_t axis);
    // Sets the focus zero of a homed Z axis.
    err_code_t (*set_focus_zero)(mc_info_t* m);
};
extern mc_setup_seams_t gl_McSetupSeams;
