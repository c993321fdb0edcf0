#include "motion/mc_setup.h"

namespace {

err_code_t ccl_init_not_avail(mc_info_t*, std::uint16_t) { return ERR_MC_NOT_AVAIL; }
err_code_t set_focus_zero_not_avail(mc_info_t*) { return ERR_MC_NOT_AVAIL; }

} // namespace

mc_setup_seams_t gl_McSetupSeams{ccl_init_not_avail, set_focus_zero_not_avail};

err_code_t mc_setup(sysinfo_t*, bool) { return ERR_MC_NOT_AVAIL; }
err_code_t mc_init(sysinfo_t*, const char*, const char*, bool, bool) { return ERR_MC_NOT_AVAIL; }
err_code_t mc_open_controller(sysinfo_t*, const char*, bool, bool) { return ERR_MC_NOT_AVAIL; }
err_code_t mc_open_controller_cfg(sysinfo_t*, const char*, const char*, bool, bool) { return ERR_MC_NOT_AVAIL; }
err_code_t mc_close_controller(sysinfo_t*, mc_info_t*) { return 0; }
err_code_t mc_load_config_file(mc_info_t*, const char*) { return ERR_MC_NOT_AVAIL; }
err_code_t mc_load_config_qtx(mc_info_t*) { return ERR_MC_NOT_AVAIL; }
