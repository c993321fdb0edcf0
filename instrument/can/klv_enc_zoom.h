// The encoded zoom of the focus & ND-wheel node (64): its software position
// limits, motion mode and backlash, the firmware it needs, and the
// magnification calibration file that maps positions to magnifications.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"

struct arr_fpair_t;
struct klv_enc_zoom_t;
struct sysinfo_t;

err_code_t klv_enc_zoom_set_soft_limits(std::int32_t low, std::int32_t high);
// Motion mode 3, then the soft limits of the record's wand limits.
err_code_t klv_enc_zoom_set_motion_mode(sysinfo_t* si);
// ERR_KLV_ENC_ZOOM_FIRMWARE_VERSION_OLD below version 4.3.
err_code_t klv_enc_zoom_check_firmware(sysinfo_t* si);
// The set-up at switch-on: firmware, motion mode and limits, backlash and
// the calibration table (a missing file is no failure). Nothing when the
// encoded zoom is absent or not enabled.
err_code_t klv_enc_zoom_set_backlash(sysinfo_t* si);

// Loads the calibration table, unless the file loaded last is unchanged.
// Messages for the user are appended to msg when it is not null.
err_code_t klv_enc_zoom_load_cal(klv_enc_zoom_t* zoom, std::string* msg);
// Reads a calibration file into table (pairs of position, magnification).
err_code_t klv_enc_zoom_read_cal_file(const char* path, arr_fpair_t* table, std::string* msg);
