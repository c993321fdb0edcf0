// Calls from the controller-independent motion operations into pieces that
// sit above or beside them: the CAN closed-loop axis checks, the position
// instrument and the CAN SDO write. Each is a function pointer that the
// owning module sets when it is linked in; null means that piece is absent,
// and the call answers ERR_MC_NOT_AVAIL.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/errors.h"

struct mc_info_t;
struct sysinfo_t;

struct mc_seams_t {
    // mc_ccl_get_amplifier_status (record, axis, statusword out, status out).
    err_code_t (*ccl_get_amplifier_status)(mc_info_t* rec, std::uint16_t axis, int* statusword, int* status);
    // mc_ccl_check_in_position (record, axis, the axis's in-position timer, in-position out).
    err_code_t (*ccl_check_in_position)(mc_info_t* rec, std::uint16_t axis, std::time_t* start,
                                        std::uint8_t* in_position);
    // mc_ccl_set_home_ok (record, axis, flag).
    err_code_t (*ccl_set_home_ok)(mc_info_t* rec, std::uint16_t axis, std::uint8_t flag);
    // pi_dmiCtrl_readPos (system record, unit code, position out).
    err_code_t (*pi_read_pos)(sysinfo_t* si, int unit, double* pos);
};

extern mc_seams_t gl_McSeams;

// The seams as the program starts: all null.
void mc_seams_reset();

// Through the seams; ERR_MC_NOT_AVAIL where the piece is absent.
err_code_t mc_seam_ccl_get_amplifier_status(mc_info_t* rec, std::uint16_t axis, int* statusword, int* status);
err_code_t mc_seam_ccl_check_in_position(mc_info_t* rec, std::uint16_t axis, std::time_t* start,
                                         std::uint8_t* in_position);
err_code_t mc_seam_ccl_set_home_ok(mc_info_t* rec, std::uint16_t axis, std::uint8_t flag);
err_code_t mc_seam_pi_read_pos(sysinfo_t* si, int unit, double* pos);
