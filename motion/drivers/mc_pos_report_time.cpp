/*
 * Keeps one process-wide time of the last switch-on of position reports, shared by every driver. A
 * settings reset returns it to minus infinity, which lies before any clock reading.
 */
#include <limits>

#include "base/clock.h"
#include "instrument/dev_cntrl.h"
#include "motion/drivers/mc_drivers.h"
#include "platform/state_reset.h"

namespace {

double switched_on = -std::numeric_limits<double>::infinity();

void reset_time() { switched_on = -std::numeric_limits<double>::infinity(); }

const bool report_time_registered = pf_state_register("position report time", reset_time, PF_STATE_SETTINGS);

} // namespace

void mc_note_pos_report_on() { switched_on = u_time_seconds(); }

double mc_pos_report_on_time() { return switched_on; }

void mc_note_pos_reports(mc_info_t* m, bool on)
{
    if (on)
        mc_note_pos_report_on();
    // The record's state follows either switch, but the time is noted only on switching on.
    m->pos_report_state = on ? 1 : 0;
    // The multiplexer reports its own refusal; the controller is switched all the same.
    dev_set_event_state(static_cast<std::intptr_t>(m->handle), on ? 1 : 0);
}
