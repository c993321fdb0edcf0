// The acquisition manager: the binding of the acquisition library
// "VdAcq.dll" and of the live-display module that its INI file names, the
// reservation of the acquisition system for one process, the enumeration of
// devices, cameras and modes into system record 0, and the translation of
// the library's error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "acquisition/acq_blocks.h"
#include "base/entry_table.h"
#include "base/errors.h"
#include "platform/events.h"

struct sysinfo_t;

// The library's entry points, in the order they are resolved.
enum vd_entry_t {
    VD_INIT_DEVICE_MGR,
    VD_FREE_DEVICE_RESOURCES,
    VD_GET_NUM_ACQ_DEVICES,
    VD_GET_FIRST_ACQ_DEVICE_NAME,
    VD_GET_NEXT_ACQ_DEVICE_NAME,
    VD_GET_ACQ_DEVICE_ID,
    VD_SET_CURRENT_ACQ_DEVICE,
    VD_OPEN_DEVICE,
    VD_CLOSE_DEVICE,
    VD_READ_DEVICE,
    VD_ACQUIRE_START,
    VD_ACQUIRE_STOP,
    VD_ACQ_DEVICE_QUERY,
    VD_ACQ_DEVICE_SET,
    VD_GET_LAST_ACQ_ERROR,
    VD_GET_NUM_INPUT_DEVICES,
    VD_GET_FIRST_INPUT_DEVICE_NAME,
    VD_GET_NEXT_INPUT_DEVICE_NAME,
    VD_GET_INPUT_DEVICE_ID,
    VD_SET_CURRENT_INPUT_DEVICE,
    VD_GET_CURRENT_INPUT_DEVICE,
    VD_ACQ_INPUT_DEVICE_QUERY,
    VD_ACQ_INPUT_DEVICE_SET,
    VD_GET_NUM_INPUT_MODES,
    VD_GET_FIRST_INPUT_MODE_NAME,
    VD_GET_NEXT_INPUT_MODE_NAME,
    VD_GET_INPUT_MODE_ID,
    VD_SET_CURRENT_INPUT_MODE,
    VD_GET_CURRENT_INPUT_MODE,
    VD_ACQ_INPUT_MODE_QUERY,
    VD_ACQ_INPUT_MODE_SET,
    VD_ENTRY_COUNT
};

// The calling forms of the entry points.
typedef int (*vd_init_fn)(const char* ini_file);
typedef int (*vd_call_fn)(void);
typedef const char* (*vd_name_fn)(void);
typedef int (*vd_id_of_fn)(const char* name);
typedef int (*vd_select_fn)(int id);
typedef int (*vd_read_fn)(acq_read_t* request);
typedef int (*vd_start_fn)(acq_start_t* request);
typedef int (*vd_query_fn)(const char* key, double* value);
// The value is a double, except for "CFG FILE PATH" (a string) and
// "GRAPHICS COMMAND" (an acq_graphics_cmd_t).
typedef int (*vd_set_fn)(const char* key, const void* value);

// The live-display entry points of the frame-grabber module; kept for the
// application, nothing here calls them.
enum vd_ld_entry_t {
    VD_LD_SET_N_FRINGES,
    VD_LD_SET_PHASE_RES,
    VD_LD_SET_VORN_SCALE,
    VD_LD_SET_MIN_AREA,
    VD_LD_RUN_COMMAND,
    VD_LD_ENTRY_COUNT
};

// The bindings. A test may replace entries (u_entry_replace); the library's
// file name of the acquisition table may be changed by a test and is put
// back by the module's reset.
extern u_entry_table_t vd_acq_library;
extern u_entry_table_t vd_ld_library;

// The typed entry of the bound library (null while not bound).
template <class F> F vd_entry(vd_entry_t entry) { return u_entry_fn<F>(vd_acq_library.entries[entry]); }
template <class F> F vd_ld_entry(vd_ld_entry_t entry) { return u_entry_fn<F>(vd_ld_library.entries[entry]); }

// Module state that the frame-grabber layer shares.
// Lets one frame copy run at a time: auto-reset, created signalled by
// acq_mgropen, closed by acq_mgrclose (0 while there is none).
extern pf_event_t pl_copy_fb_mutex;
// The last camera-sync index written to a serial instrument board; -1
// unknown, which it is again whenever the library is opened.
extern int kx_sync_cache;
// The device's "ONBOARD PROC" value at start-up (0 when it does not answer).
extern int onboard_proc;

// The frame-grabber layer's device set-up and geometry bookkeeping, which
// the acquisition start calls; it installs them when it is linked in. A null
// operation is skipped.
typedef err_code_t (*acq_device_setup_fn)(sysinfo_t* si, int input, int mode, int open);
typedef err_code_t (*acq_update_sysinfo_fn)(sysinfo_t* si, int live);
void acq_set_fg_layer(acq_device_setup_fn device_setup, acq_update_sysinfo_fn update_sysinfo);

// Starts the acquisition system on system record 0 (the flag is not used):
// reads the calibration file, reserves the system ("VORNVDCAL"), opens the
// library, enumerates, and sets the device up in the measurement and the live
// mode. Any failure after the calibration read closes again, so the
// reservation is never left held.
err_code_t acq_mgrinit(int unit, const char* cal_file, int flag);
// Loads and binds the library and initialises it with the INI file.
err_code_t acq_mgropen(const char* ini_file);
// Frees the library's resources and unloads it; with a record also gives the
// reservation back and clears acqReady. Closes pl_copy_fb_mutex.
void acq_mgrclose(sysinfo_t* si);
// The library's last error, printed, as a shared code (0 when there is none).
err_code_t acq_report_error();
// The three enumeration steps.
err_code_t acq_getdevices(sysinfo_t* si);
err_code_t acq_getinputdev(sysinfo_t* si);
err_code_t acq_getinputmodes(sysinfo_t* si);

// The library's error code as a shared code, and its text (with its line end).
err_code_t acq_error_code(int library_error, const char** text = nullptr);
// A value that the library answered, truncated toward zero and bounded to
// the int16 range (NaN: 0).
std::int16_t acq_to_int16(double value);
// The same for int32 (NaN and infinities: 0).
std::int32_t acq_to_int32(double value);
// The live and measurement mode indexes for a camera type.
void acq_mode_indexes(int camera_type, int system_type, int mode_count, std::uint8_t* live,
                      std::uint8_t* meas);

// Loads the frame-grabber module that the INI file names and binds its
// live-display entry points; ERR_ACQ_INVALID_DLL when it cannot. The module
// is loaded from the program's own directory only, never through a search
// path, so a name with a directory part is refused.
err_code_t vd_ld_init();
// Clears the live-display bindings and unloads the module.
void vd_ld_done();

// The value of a key in a section of an INI file, as the host's profile
// reader gives it: sections and keys compared without case, blanks around
// the value and one pair of surrounding quotes dropped, at most size - 1
// characters. The default when the file, the section or the key is missing.
void acq_ini_string(const char* path, const char* section, const char* key, const char* fallback, char* value,
                    std::size_t size);
// Where the host's profile reader looks for an INI file of that name: a
// name with a directory part as given, any other in the directory that
// "SystemRoot" names (empty without SystemRoot).
std::string acq_ini_path(const char* ini_file);
