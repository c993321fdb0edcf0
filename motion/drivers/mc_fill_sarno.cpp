// The Sarno driver's operations in the driver table. The driver itself has
// not arrived: its slots keep the defaults, so a Sarno controller answers
// ERR_MC_NOT_AVAIL everywhere but get-kind, which names the kind.
#include "motion/drivers/mc_drivers.h"

namespace {

int kind() { return MC_KIND_SARNO; }

} // namespace

void mc_fill_ops_sarno(mc_ops_t* ops)
{
    ops->mc_get_kind = kind;
}
