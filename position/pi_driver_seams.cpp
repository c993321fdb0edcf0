/*
 * Builds the table of position-instrument driver entry points from each driver's own functions and
 * stores it in the global pi_drivers when the program starts. It also registers a settings-state
 * reset that rebuilds the table, so any entry a test has replaced goes back to the built-in
 * driver.
 */
#include "position/pi_driver_seams.h"

#include "platform/state_reset.h"
#include "position/pi_hbdmi.h"
#include "position/pi_stepnet.h"
#include "position/pi_tdx77.h"
#include "position/pi_tolvar.h"
#include "position/pi_usded2.h"
#include "position/pi_vdx_tdx77.h"
#include "position/pi_zencoder.h"

pi_driver_seams_t pi_builtin_drivers()
{
    pi_driver_seams_t d{};
    d.tolvar = {pi_tolvar_init, pi_tolvar_pos};
    d.hbdmi = {pi_hbdmi_open, pi_hbdmi_init, pi_hbdmi_read_pos};
    d.zencoder = {pi_dmiCtrl::initZEncoder, pi_dmiCtrl::readPosZEncoder};
    d.usded2 = {pi_usded2_open, pi_usded2_pos};
    d.tdx77 = {pi_tdx77_open, pi_tdx77_init, pi_tdx77_read_pos};
    d.vdx_tdx77 = {pi_vdx_tdx77_open, pi_vdx_tdx77_init, pi_vdx_tdx77_read_pos};
    d.renishaw_stepnet = {pi_renishaw_stepnet_open, pi_renishaw_stepnet_init, pi_renishaw_stepnet_read_pos};
    d.stepnet = {pi_stepnet_open, pi_stepnet_init, pi_stepnet_read_pos};
    return d;
}

pi_driver_seams_t pi_drivers = pi_builtin_drivers();

namespace {

// The flag is there only so that the registration call runs when the program loads. The reset
// lambda rebuilds the whole table rather than single entries.
[[maybe_unused]] const bool driver_seams_registered = pf_state_register(
    "position drivers", [] { pi_drivers = pi_builtin_drivers(); }, PF_STATE_SETTINGS);

} // namespace
