/*
 * Routes each seam call to the matching pointer in gl_McSeams through one shared helper. A null
 * pointer gives ERR_MC_NOT_AVAIL, and any other pointer's answer is returned unchanged. The table
 * starts value-initialised with every pointer null. mc_seams_reset, registered with
 * pf_state_register under PF_STATE_SETTINGS, restores that state and drops any pointer set since.
 */
#include "motion/mc_seams.h"

#include "platform/state_reset.h"

mc_seams_t gl_McSeams{};

namespace {

[[maybe_unused]] const bool seams_registered =
    pf_state_register("motion seams", mc_seams_reset, PF_STATE_SETTINGS);

template <class F, class... A> err_code_t through(F* fn, A... args)
{
    return fn != nullptr ? fn(args...) : ERR_MC_NOT_AVAIL;
}

} // namespace

void mc_seams_reset() { gl_McSeams = mc_seams_t{}; }

err_code_t mc_seam_ccl_get_amplifier_status(mc_info_t* rec, std::uint16_t axis, int* statusword, int* status)
{
    return through(gl_McSeams.ccl_get_amplifier_status, rec, axis, statusword, status);
}

err_code_t mc_seam_ccl_check_in_position(mc_info_t* rec, std::uint16_t axis, std::time_t* start,
                                         std::uint8_t* in_position)
{
    return through(gl_McSeams.ccl_check_in_position, rec, axis, start, in_position);
}

err_code_t mc_seam_ccl_set_home_ok(mc_info_t* rec, std::uint16_t axis, std::uint8_t flag)
{
    return through(gl_McSeams.ccl_set_home_ok, rec, axis, flag);
}

err_code_t mc_seam_pi_read_pos(sysinfo_t* si, int unit, double* pos)
{
    return through(gl_McSeams.pi_read_pos, si, unit, pos);
}
