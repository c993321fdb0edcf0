// CAN closed-loop axes: an axis whose amplifier is also a CANopen drive on
// the instrument's bus and whose position loop is closed through the CAN DMI
// node. Bringing the loop up, reading and resetting the amplifier, the
// in-position check of a settling axis, the closed-loop switch and the
// per-axis home-good flag kept in step with the DMI node's home-required
// bit. Every transfer goes through the instrument's SDO access.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/errors.h"

struct mc_info_t;
struct sysinfo_t;

// The amplifier's objects, all at subindex 0.
enum mc_ccl_objects : std::uint16_t {
    // 2 bytes; bit 7 taken low then high resets a fault.
    MC_CCL_CONTROLWORD = 0x6040,
    // 2 bytes; bit 3 is the fault bit.
    MC_CCL_STATUSWORD = 0x6041,
    // 4 bytes; bit 19 is a fault bit.
    MC_CCL_STATUS = 0x1002,
    // 4 bytes; written 0 after a fault reset.
    MC_CCL_POSITION_INTERNAL = 0x6063,
    // 4 bytes, signed.
    MC_CCL_POSITION_WINDOW = 0x6067,
    // 4 bytes, signed: following error actual value.
    MC_CCL_FOLLOWING_ERROR = 0x60F4,
    // 2 bytes: 2 on, 0 off; bit 1 reads back as the state. It lives on the
    // amplifier of the Z axis, whichever closed-loop axis is named.
    MC_CCL_LOOP_SWITCH = 0x21D6,
};

// How long a settling axis may take before its following error decides.
constexpr std::time_t MC_CCL_SETTLE_SECONDS = 5;

// The amplifier node of an axis by its role: X 16, Y 18, Z 20, P 22, R 24.
err_code_t mc_ccl_node_id(mc_info_t* mci, std::uint16_t axis, std::uint8_t* node);
// Reads the statusword and the status register and keeps both, with the
// time, in the axis record.
err_code_t mc_ccl_get_amplifier_status(mc_info_t* mci, std::uint16_t axis, int* statusword, int* status);
// ok (may be null) is 1 when the amplifier shows no fault; a fault costs the
// axis its good home and, with reset 1, is reset once and looked at again.
err_code_t mc_ccl_check_amplifier(mc_info_t* mci, std::uint16_t axis, int reset, std::uint8_t* ok);
err_code_t mc_ccl_reset_amplifier(mc_info_t* mci, std::uint16_t axis);
err_code_t mc_ccl_get_amplifier_position_window(mc_info_t* mci, std::uint16_t axis, std::int32_t* window);
err_code_t mc_ccl_get_amplifier_position_error(mc_info_t* mci, std::uint16_t axis, std::int32_t* error);
// Called repeatedly while the axis settles. A start of 0 is set to now; for
// MC_CCL_SETTLE_SECONDS the answer is "not yet"; later the following error
// decides, measured with the loop switched off for the moment.
err_code_t mc_ccl_check_in_position(mc_info_t* mci, std::uint16_t axis, std::time_t* start,
                                    std::uint8_t* in_position);
err_code_t mc_ccl_get_closed_loop(mc_info_t* mci, std::uint16_t axis, std::uint8_t* on);
// on 1 switches the loop on, any other value off.
err_code_t mc_ccl_set_closed_loop(mc_info_t* mci, std::uint16_t axis, int on);
err_code_t mc_ccl_set_z_closed_loop(sysinfo_t* si, int on);
// flag 1 clears the DMI node's home-required state first and sets the flag
// only when that succeeds; any other flag clears it.
err_code_t mc_ccl_set_home_ok(mc_info_t* mci, std::uint16_t axis, std::uint8_t flag);
// 1 while the flag is set and the DMI node requires no home; a home
// required clears the flag.
err_code_t mc_ccl_get_home_ok(mc_info_t* mci, std::uint16_t axis, std::uint8_t* ok);
// Brings the loop of one axis up: the DMI node reset when it reports an
// error, the amplifier checked and reset, then the loop switched on.
err_code_t mc_ccl_init(mc_info_t* mci, std::uint16_t axis);
