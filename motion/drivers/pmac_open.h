// The PMAC driver's communication operations in the driver table: open
// (slot 52), close (slot 51) and flush (slot 53).
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/sysinfo.h"
#include "motion/mc_info.h"

// Opens the board that the device text names ("PMAC1", "pmac1", "1") for
// the system's motion-info record, closing an open handle of the record
// first: the handle is tagged, the firmware read, the board taken out of
// stand-alone mode, its host-link interrupt variables set and, where the
// library takes one, an interrupt event hooked. ERR_MC_COMM when the board
// cannot be opened or set up (a negative board number included); a failure
// after the open leaves the board open and the handle set. The two flags
// are not used by this driver.
err_code_t mc_open_comm_pmac(sysinfo_t* si, const char* device, bool flag1, bool flag2);
// Puts the board back into stand-alone mode, ends its interrupt and counts
// the record's open off; a board that another record still holds is left
// as it is. The handle is -1 afterwards unless the close failed; the board
// table's ERR_PMAC_DEVICE_STILL_OPEN comes back while some board stays open.
err_code_t mc_close_comm_pmac(sysinfo_t* si, mc_info_t* m);
// Discards the board's pending output; handle is a record's handle. 0.
err_code_t mc_flush_comm_pmac(std::int64_t handle);
