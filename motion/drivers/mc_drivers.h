// The built-in fillers of the driver table, one per controller kind. A
// driver fills every slot of a table that holds the defaults except slot
// 12; until a driver's module arrives its filler leaves the defaults.
#pragma once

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
