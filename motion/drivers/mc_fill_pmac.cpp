// The PMAC driver's operations in the driver table. Slots that the driver
// does not fill yet keep the defaults.
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_open.h"

namespace {

int kind() { return MC_KIND_PMAC; }

} // namespace

void mc_fill_ops_pmac(mc_ops_t* ops)
{
    ops->mc_get_kind = kind;
    ops->mc_close_comm = mc_close_comm_pmac;
    ops->mc_open_comm = mc_open_comm_pmac;
    ops->mc_flush_comm = mc_flush_comm_pmac;
}
