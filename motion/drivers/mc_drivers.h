// The built-in fillers of the driver table, one per controller kind. A
// driver fills every slot of a table that holds the defaults except slot
// 12; until a driver's module arrives its filler leaves the defaults.
#pragma once

#include <cstdint>

#include "motion/mc_ops.h"

void mc_fill_ops_sarno(mc_ops_t* ops);
void mc_fill_ops_pmac(mc_ops_t* ops);
void mc_fill_ops_vdx(mc_ops_t* ops);

// When position reports were last switched on (u_time_seconds), for every
// driver: position reports that come soon after carry no positions yet.
// -infinity until the first switch.
void mc_note_pos_report_on();
double mc_pos_report_on_time();
// After a serial controller switched its position reports: the time noted
// when on, the record's state, and the multiplexer's event state for the
// controller's handle.
void mc_note_pos_reports(mc_info_t* m, bool on);

// The fixed answers of the slots that a controller does not have, shared by
// the drivers. Any slot can take the one that succeeds without doing
// anything; a slot that asks a yes-or-no question answers no.
template <typename... Args> err_code_t mc_slot_nothing(Args...) { return 0; }
inline err_code_t mc_slot_no(mc_info_t*, bool* out)
{
    *out = false;
    return 0;
}
inline err_code_t mc_slot_no(mc_info_t*, std::uint16_t, bool* out)
{
    *out = false;
    return 0;
}
// The controller kind and the axis count.
template <int N> int mc_slot_number() { return N; }

// Fills the slots of vector and delayed motion, the stage clamp and auto
// focus for a controller that has none of them.
inline void mc_fill_ops_without_clamp_and_focus(mc_ops_t* ops)
{
    ops->mc_vect_motion = mc_slot_nothing;
    ops->mc_get_vect_motion = mc_slot_no;
    ops->mc_delay_motion = mc_slot_nothing;
    ops->mc_get_delay_motion = mc_slot_no;
    ops->mc_cancel_delayed_motion = mc_slot_nothing;
    ops->mc_clamp_stage = mc_slot_nothing;
    ops->mc_unclamp_stage = mc_slot_nothing;
    ops->mc_enable_auto_clamp = mc_slot_nothing;
    ops->mc_disable_auto_clamp = mc_slot_nothing;
    ops->mc_enable_auto_focus = mc_slot_nothing;
    ops->mc_disable_auto_focus = mc_slot_nothing;
    ops->mc_auto_focus_zero_set = mc_slot_nothing;
    ops->mc_auto_focus_zero_clear = mc_slot_nothing;
    ops->mc_is_auto_focus_enabled = mc_slot_no;
    ops->mc_is_auto_focus_zero_set = mc_slot_no;
    ops->mc_is_stage_clamped = mc_slot_no;
}
