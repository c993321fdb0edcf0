#include "position/pi_driver_seams.h"

#include "platform/state_reset.h"

namespace {

template <class... Args> err_code_t not_available(Args...) { return ERR_NO_POSITION_INSTR; }

} // namespace

pi_driver_seams_t pi_builtin_drivers()
{
    pi_driver_seams_t d{};
    d.tolvar = {not_available<sysinfo_t*, int*>, not_available<sysinfo_t*, std::int32_t*, int*>};
    d.hbdmi = {not_available<sysinfo_t*>, not_available<sysinfo_t*>,
               not_available<sysinfo_t*, int, double, double*>};
    d.zencoder = {not_available<sysinfo_t*>, not_available<sysinfo_t*>};
    d.usded2 = {not_available<sysinfo_t*, std::uint8_t>, not_available<sysinfo_t*, double*>};
    const pi_dmi_driver_t dmi = {not_available<sysinfo_t*>, not_available<sysinfo_t*, std::uint8_t>,
                                 not_available<sysinfo_t*, double, double*>};
    d.tdx77 = dmi;
    d.vdx_tdx77 = dmi;
    d.renishaw_stepnet = dmi;
    d.stepnet = {not_available<sysinfo_t*>, not_available<sysinfo_t*, std::uint8_t>,
                 not_available<sysinfo_t*, double*>};
    return d;
}

pi_driver_seams_t pi_drivers = pi_builtin_drivers();

namespace {

[[maybe_unused]] const bool registered = pf_state_register(
    "position drivers", [] { pi_drivers = pi_builtin_drivers(); }, PF_STATE_SETTINGS);

} // namespace
