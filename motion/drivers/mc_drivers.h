// The built-in fillers of the driver table, one per controller kind. A
// driver fills every slot of a table that holds the defaults except slot
// 12; until a driver's module arrives its filler leaves the defaults.
#pragma once

#include "motion/mc_ops.h"

void mc_fill_ops_sarno(mc_ops_t* ops);
void mc_fill_ops_pmac(mc_ops_t* ops);
void mc_fill_ops_vdx(mc_ops_t* ops);
