/*
 * Ties a system's nominal magnifications to the WGA ones: wga_default_mags fills a mags record
 * with the allowed values, and wga_check_mags records which allowed value each nominal
 * magnification matches, refusing the system at the first one that matches none.
 */
#include <cmath>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "config/wga_materials.h"

namespace {

constexpr double wga_allowed_mags[WGA_N_MAGS] = {0.8, 1.0, 1.7, 4.0};
constexpr double wga_mag_tolerance = 0.001;

} // namespace

err_code_t wga_default_mags(wga_mags_t* mags)
{
    if (mags == nullptr)
        return ERR_INVALID_PARAM;
    for (int j = 0; j < WGA_N_MAGS; ++j)
        mags->mag[j] = wga_allowed_mags[j];
    return 0;
}

err_code_t wga_check_mags(const sysinfo_t* si, wga_info_t* wi)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (wi == nullptr)
        return ERR_WGA_NO_WGA_INFO;
    // Every entry starts at -1, so entries past nMags, and those after a refused magnification,
    // read as no match.
    for (std::int32_t& index : wi->magIndex)
        index = -1;
    // nMags comes from a file; the tables hold no more than SYS_MAX_MAGS.
    int n = si->nMags < SYS_MAX_MAGS ? si->nMags : SYS_MAX_MAGS;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < WGA_N_MAGS; ++j) {
            // A match needs a difference under one thousandth: a nominal 1.7004 gives index 2,
            // while 1.702 matches nothing.
            if (std::fabs(si->nomMag[i] - wga_allowed_mags[j]) < wga_mag_tolerance) {
                wi->magIndex[i] = j;
                break;
            }
        }
        if (wi->magIndex[i] < 0) {
            gl_PrintHook("Magnification %3.1f is not allowed on an WGA system\n", si->nomMag[i]);
            return ERR_WGA_INVALID_MAGNIFICATION;
        }
    }
    return 0;
}
