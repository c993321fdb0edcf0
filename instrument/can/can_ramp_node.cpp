/*
 * Drives ramp hardware with CANopen SDO reads and writes, either on the bridge node or on the
 * PZT-ramp node that rampMux picks. The bridge_* helpers check that the system is a CAN one and
 * then address CAN_NODE_ID_RAMP. The pzt_* helpers first turn rampMux into a present node and its
 * SDO error code. On systems with a PI scanner, the bridge's start, status and select calls go to
 * the scanner objects instead. can_start_ramp ties these together in a fixed order: select the
 * table, check it is valid, check the engine is idle, then start. The PIFOC calls keep their
 * offset level and its time in si->pifocInfo.
 */
#include "instrument/can/can_ramp_node.h"

#include <climits>
#include <cmath>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/ramp_types.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/ramp/ramp_table.h"

namespace {

// Tables run from 0 to 3. Table n lives at object 0x2003+n, so table 3 is object 0x2006.
constexpr int ramp_tables = 4;
// Exclusive upper bound of the bridge's trigger frame, so frames 0 to 255 are accepted.
constexpr double bridge_frame_end = 256;
// Exclusive bound of a PZT node's trigger frame, so 0 to 16383 as the range message says.
constexpr double pzt_frame_end = 0x4000;
// Upper bound of a rate before it is multiplied by 1000, so the largest value sent is 200000.
constexpr float ramp_rate_max = 200.0f;
constexpr float syncgen_max = 100000.0f;
constexpr int pzt_samples_max = 0x4000;
constexpr std::uint16_t pzt_gain_max = 0x3FFF;
// Polls come 100 ms apart with no sleep before the first, so about 1.9 s of sleeping passes before
// the timeout.
constexpr int idle_polls = 20;
constexpr unsigned ramp_node_idle_poll_ms = 100;
// The offset must fit the 16-bit value written to object 0x2009.
constexpr std::int32_t pifoc_offset_max = 0xFFFF;
constexpr std::uint16_t config_pi_trigger = 0x2000;
constexpr std::uint8_t pi_ramp_running = 3;
constexpr unsigned pi_table_load_ms = 2000;

// Compares the major and minor bytes separately, each strictly greater. With both it needs the two
// bytes to be above, otherwise either one: 7.3 against (6,2,true) gives true, and 2.0 against
// (1,11,false) gives true.
bool fw_above(const sysinfo_t* si, int major, int minor, bool both)
{
    // With no record or no CAN info, every firmware predicate answers false.
    if (si == nullptr || si->canInfo == nullptr)
        return false;
    const bool major_above = si->canInfo->fwMajor > major;
    const bool minor_above = si->canInfo->fwMinor > minor;
    return both ? major_above && minor_above : major_above || minor_above;
}

std::uint16_t table_object(int n) { return static_cast<std::uint16_t>(0x2003 + n); }

bool table_ok(int n) { return n >= 0 && n < ramp_tables; }

// The node_error default is the ramp error. The supply-status, digital-output and diode accessors
// pass ERR_CAN_SDO_BRIDGE_ERROR instead.
err_code_t bridge_read(sysinfo_t* si, std::uint16_t index, std::uint8_t subindex, void* value,
                       std::uint32_t length, const char* caller,
                       err_code_t node_error = ERR_CAN_SDO_RAMP_ERROR)
{
    // The board check comes before any bus traffic, so a non-CAN system never reaches
    // can_sdo_read2.
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    return can_sdo_read2(CAN_NODE_ID_RAMP, index, subindex, value, length, 0, node_error, caller);
}

err_code_t bridge_write(sysinfo_t* si, std::uint16_t index, std::uint8_t subindex, const void* value,
                        std::uint32_t length, const char* caller,
                        err_code_t node_error = ERR_CAN_SDO_RAMP_ERROR)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    return can_sdo_write2(CAN_NODE_ID_RAMP, index, subindex, value, length, 0, node_error, caller);
}

// The camera frame at which the ramp's trigger address falls. Kept as a
// double so that the range checks see it before it is cut to 16 bits.
double trigger_frame(const rr_ramp_info_t* ramp)
{
    // Rounds half up from the scaled address. For example, trigStartAddr 1000, cameraRate 30 and
    // sampleClkFreq 10 give 30000/10000 = 3.0, plus 0.5, truncated to 3.
    const rr_ramp_hdr_t& h = ramp->hdr;
    return std::trunc(static_cast<double>(h.trigStartAddr) * h.cameraRate /
                          (static_cast<double>(h.sampleClkFreq) * 1000.0) +
                      0.5);
}

// Turns the double into an int for the %d in the range messages, clamping to the int limits.
int printable(double frame)
{
    // A zero sample clock together with a zero trigger address gives 0/0, which is NaN.
    if (std::isnan(frame))
        return INT_MIN;
    return frame >= INT_MAX ? INT_MAX : frame <= INT_MIN ? INT_MIN : static_cast<int>(frame);
}

// A PZT-ramp node's id, together with the error code passed to can_sdo_read2/can_sdo_write2 for
// it.
struct pzt_node_t {
    std::uint8_t id;
    err_code_t sdo_error;
};

// The node of rampMux, present; else the reason why there is none.
err_code_t pzt_node(sysinfo_t* si, pzt_node_t* node)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    // Only 0 (triple PZT) and 1 (large aperture) are valid. The nodePresent check keeps SDO
    // traffic away from a node that is not there.
    switch (si->rampMux) {
    case 0:
        if (si->nodePresent[SYS_NODE_TRIPLE_PZT] == 0) {
            gl_PrintHook("The triple PZT node is not available\n");
            return ERR_CAN_NODE_NOT_AVAIL;
        }
        *node = {CAN_NODE_ID_TRIPLEPZT, ERR_CAN_SDO_PZT_ERROR};
        return 0;
    case 1:
        if (si->nodePresent[SYS_NODE_LARGE_AP_PZT] == 0) {
            gl_PrintHook("The large aperture PZT power node is not available\n");
            return ERR_CAN_NODE_NOT_AVAIL;
        }
        *node = {CAN_NODE_ID_LARGEAP, ERR_CAN_SDO_LAP_ERROR};
        return 0;
    default:
        gl_PrintHook("Invalid parameter si->rampMux=%d\n", si->rampMux);
        return ERR_INVALID_PARAM;
    }
}

err_code_t pzt_read(sysinfo_t* si, std::uint16_t index, std::uint8_t subindex, void* value,
                    std::uint32_t length, const char* caller)
{
    pzt_node_t node{};
    if (err_code_t err = pzt_node(si, &node); err != 0)
        return err;
    return can_sdo_read2(node.id, index, subindex, value, length, 0, node.sdo_error, caller);
}

err_code_t pzt_write(sysinfo_t* si, std::uint16_t index, std::uint8_t subindex, const void* value,
                     std::uint32_t length, const char* caller)
{
    pzt_node_t node{};
    if (err_code_t err = pzt_node(si, &node); err != 0)
        return err;
    return can_sdo_write2(node.id, index, subindex, value, length, 0, node.sdo_error, caller);
}

} // namespace

bool can_bridge_fw_gt_1_11(const sysinfo_t* si) { return fw_above(si, 1, 11, false); }

bool can_bridge_fw_gt_5_5(const sysinfo_t* si) { return fw_above(si, 5, 5, true); }

bool can_bridge_fw_gt_6_2(const sysinfo_t* si) { return fw_above(si, 6, 2, true); }

// Both the board check and the table check run before the PI shortcut, so a bad n fails even on a
// PI system.
err_code_t can_read_ramp_valid(sysinfo_t* si, int n, std::uint8_t* valid)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (!table_ok(n))
        return ERR_PARAM_OUT_OF_RANGE;
    // The PI scanner keeps its own tables; the bridge's do not matter.
    if (sys_has_pi_scanner(si)) {
        *valid = 1;
        return 0;
    }
    return bridge_read(si, table_object(n), 1, valid, 1, "can_read_ramp_valid");
}

err_code_t can_write_ramp_trigger(sysinfo_t* si, int n, const rr_ramp_info_t* ramp)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (!table_ok(n) || ramp == nullptr)
        return ERR_PARAM_OUT_OF_RANGE;
    // Stays a double here so that NaN and values beyond 16 bits fail the check before the cast. A
    // negated test is used because every comparison with NaN is false.
    const double frame = trigger_frame(ramp);
    if (!(frame >= 0 && frame < bridge_frame_end)) {
        gl_PrintHook("%s: calculated frameNumber=%d outside of valid range\n", "can_write_ramp_trigger",
                     printable(frame));
        return ERR_PARAM_OUT_OF_RANGE;
    }
    // Safe to narrow now that the frame is known to lie in [0, 256).
    const auto value = static_cast<std::uint16_t>(frame);
    return bridge_write(si, table_object(n), 2, &value, 2, "can_write_ramp_trigger");
}

err_code_t can_write_ramp_rate(sysinfo_t* si, int n, float rate)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    // The negated form also rejects a NaN rate. The bounds are inclusive, so 0 and 200 both pass.
    if (!table_ok(n) || !(rate >= 0 && rate <= ramp_rate_max))
        return ERR_PARAM_OUT_OF_RANGE;
    // Sent as a 4-byte float scaled by 1000; 1.5 becomes 1500.
    const float value = rate * 1000.0f;
    return bridge_write(si, table_object(n), 4, &value, 4, "can_write_ramp_rate");
}

err_code_t can_write_ramp_data(sysinfo_t* si, int n, const void* samples)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (!table_ok(n) || samples == nullptr)
        return ERR_PARAM_OUT_OF_RANGE;
    // The whole table is always sent, so samples must point to CAN_RAMP_TABLE_BYTES bytes.
    return bridge_write(si, table_object(n), 5, samples, CAN_RAMP_TABLE_BYTES, "can_write_ramp_data");
}

err_code_t can_read_bridge_status(sysinfo_t* si, std::uint8_t* status)
{
    return bridge_read(si, 0x2010, 1, status, 1, "can_read_bridge_status", ERR_CAN_SDO_BRIDGE_ERROR);
}

err_code_t can_write_fg_trigger(sysinfo_t* si, std::uint16_t value)
{
    // Firmware up to 1.11 keeps the setting in one byte.
    const std::uint32_t length = can_bridge_fw_gt_1_11(si) ? 2 : 1;
    // Low byte first. With a 1-byte length only the low byte goes out, so 0x0102 sends 0x02.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>(value >> 8)};
    return bridge_write(si, 0x2010, 5, bytes, length, "can_write_fg_trigger");
}

err_code_t can_bridge_read_config(sysinfo_t* si, std::uint16_t* config)
{
    return bridge_read(si, 0x2010, 2, config, 2, "can_bridge_read_config");
}

err_code_t can_bridge_write_config(sysinfo_t* si, std::uint16_t config)
{
    return bridge_write(si, 0x2010, 2, &config, 2, "can_bridge_write_config");
}

err_code_t can_write_syncgen(sysinfo_t* si, float frequency)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    // Inclusive range 0 to 100000, and a NaN frequency is rejected.
    if (!(frequency >= 0 && frequency <= syncgen_max))
        return ERR_PARAM_OUT_OF_RANGE;
    return bridge_write(si, 0x2030, 0, &frequency, 4, "can_write_syncgen");
}

err_code_t can_bridge_write_digitalout(sysinfo_t* si, std::uint8_t value)
{
    return bridge_write(si, 0x6200, 1, &value, 1, "can_bridge_write_digitalout", ERR_CAN_SDO_BRIDGE_ERROR);
}

err_code_t can_bridge_read_digitalout(sysinfo_t* si, std::uint8_t* value)
{
    return bridge_read(si, 0x6200, 1, value, 1, "can_bridge_read_digitalout", ERR_CAN_SDO_BRIDGE_ERROR);
}

err_code_t can_set_align_illumination_diode(sysinfo_t* si, bool on)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    const can_info_t* info = si->canInfo;
    // With no CAN info, or a major version of 0, nothing is sent and success is returned.
    if (info == nullptr || info->fwMajor == 0)
        return 0;
    // Versions before 10.9 take this path: 10.8 does, 10.9 and 11.0 do not.
    if (info->fwMajor < 10 || (info->fwMajor == 10 && info->fwMinor < 9)) {
        // Older bridges drive the diode from digital output bit 0, active low.
        std::uint8_t out = 0;
        err_code_t err = can_bridge_read_digitalout(si, &out);
        if (err != 0)
            return err;
        // Read-modify-write keeps the other output bits. Since bit 0 is active low, on clears it
        // and off sets it.
        out = on ? (out & ~0x01) : (out | 0x01);
        return can_bridge_write_digitalout(si, out);
    }
    const std::uint8_t enable = 1;
    const std::uint8_t level = on ? 1 : 0;
    // Enable (0x6240) is written before the level (0x6220), and the level is written only if the
    // enable succeeded.
    err_code_t err =
        bridge_write(si, 0x6240, 1, &enable, 1, "can_set_align_illumination_diode", ERR_CAN_SDO_BRIDGE_ERROR);
    if (err == 0)
        err = bridge_write(si, 0x6220, 1, &level, 1, "can_set_align_illumination_diode",
                           ERR_CAN_SDO_BRIDGE_ERROR);
    return err;
}

err_code_t can_ramp_start(sysinfo_t* si)
{
    // The PI redirect comes before the bridge write, so with a PI scanner object 0x2000 is never
    // touched.
    if (sys_has_pi_scanner(si))
        return can_pi_ramp_start(si);
    const std::uint8_t start = 1;
    return bridge_write(si, 0x2000, 0, &start, 1, "can_ramp_start");
}

err_code_t can_read_ramp_status(sysinfo_t* si, std::uint8_t* status)
{
    if (sys_has_pi_scanner(si))
        return can_read_pi_ramp_status(si, status);
    return bridge_read(si, 0x2000, 0, status, 1, "can_read_ramp_status");
}

err_code_t can_write_ramp_select(sysinfo_t* si, int n)
{
    // The redirect comes before the table check, so on PI systems n follows the scanner's range
    // from 1 to can_pi_max_ramp_select rather than 0 to 3.
    if (sys_has_pi_scanner(si))
        return can_write_pi_ramp_select(si, n);
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (!table_ok(n))
        return ERR_PARAM_OUT_OF_RANGE;
    const auto table = static_cast<std::uint8_t>(n);
    return bridge_write(si, 0x2001, 0, &table, 1, "can_write_ramp_select");
}

err_code_t can_wait_ramp_idle(sysinfo_t* si)
{
    if (!sys_has_pifoc(si))
        return ERR_WRONG_SYSTEM_TYPE;
    for (int i = 0; i < idle_polls; ++i) {
        if (i > 0)
            u_sleep(ramp_node_idle_poll_ms);
        std::uint8_t status = 0;
        err_code_t err = can_read_ramp_status(si, &status);
        // Status 0 means idle and ends the wait with success. A read error ends it at once with
        // that error.
        if (err != 0 || status == 0)
            return err;
    }
    return ERR_RAMP_WAIT_TIMEOUT;
}

err_code_t can_write_pifoc_offset(sysinfo_t* si, std::int32_t offset, bool wait)
{
    // The range is checked first, so even a PI system rejects an offset outside 0 to 0xFFFF.
    if (offset < 0 || offset > pifoc_offset_max)
        return ERR_PARAM_OUT_OF_RANGE;
    // With a PI scanner the offset is accepted and nothing is written.
    if (sys_has_pi_scanner(si))
        return 0;
    // The offset's time goes into the PIFOC record: without one there is
    // nowhere to keep it, so nothing is written.
    if (si != nullptr && si->pifocInfo == nullptr)
        return ERR_INVALID_PARAM;
    const auto value = static_cast<std::uint16_t>(offset);
    err_code_t err = bridge_write(si, 0x2009, 1, &value, 2, "can_write_pifoc_offset");
    if (err != 0)
        return err;
    // levelTime is stored only after a successful write, and before the optional wait.
    si->pifocInfo->levelTime = u_time_seconds();
    return wait ? can_wait_ramp_idle(si) : 0;
}

err_code_t can_init_pifoc_offset(sysinfo_t* si, bool wait)
{
    if (!sys_has_pifoc(si))
        return ERR_WRONG_SYSTEM_TYPE;
    pifoc_info_t* pifoc = si->pifocInfo;
    if (pifoc == nullptr)
        return ERR_INVALID_PARAM;
    // noModel is set even if the function then returns ERR_NO_RAMP_INFO.
    pifoc->noModel = 1;
    if (si->ramps == nullptr || si->nRamps <= 0)
        return ERR_NO_RAMP_INFO;
    pifoc->bLevel = 0;
    pifoc->uLevel = 0;
    bool have_b = false;
    // Takes the offset of the first 'b' ramp, then of the first 'u' ramp after it; a 'u' before
    // any 'b' is not looked at. Polarities u, b, u with offsets 5, 7, 9 give bLevel 7 and uLevel
    // 9. With no 'b' ramp both stay 0, and ERR_NO_RAMP_INFO follows.
    for (int i = 0; i < si->nRamps; ++i) {
        const rr_ramp_hdr_t& h = si->ramps[i].hdr;
        if (!have_b) {
            if (h.polar == 'b') {
                pifoc->bLevel = h.offset;
                have_b = true;
            }
        } else if (h.polar == 'u') {
            pifoc->uLevel = h.offset;
            break;
        }
    }
    // levelKind 1 marks the bipolar level and 2 the unipolar one. uLevel is used only when bLevel
    // is 0.
    if (pifoc->bLevel != 0) {
        pifoc->level = pifoc->bLevel;
        pifoc->levelKind = 1;
    } else if (pifoc->uLevel != 0) {
        pifoc->level = pifoc->uLevel;
        pifoc->levelKind = 2;
    } else {
        return ERR_NO_RAMP_INFO;
    }
    // 1 when the bipolar level was chosen. Because uLevel is nonzero when chosen, it cannot equal
    // a zero bLevel, so the unipolar case gives -1.
    pifoc->state = pifoc->level == pifoc->bLevel ? 1 : -1;
    return can_write_pifoc_offset(si, pifoc->level, wait);
}

err_code_t can_start_ramp(sysinfo_t* si, int index)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (si->ramps == nullptr || si->nRamps <= 0)
        return ERR_NO_RAMP_INFO;
    if (index < 0 || index >= si->nRamps)
        return ERR_INVALID_RAMP_INDEX;
    // When both node kinds are present the bridge is used, and every later step follows that same
    // choice.
    const bool bridge = sys_has_can_ramp_node(si);
    if (!bridge && !sys_has_can_pztramp_node(si))
        return ERR_INTERNAL_HV;
    rr_ramp_info_t& ramp = si->ramps[index];
    // slot is the instrument's table number, not the entry's index in si->ramps.
    const int table = ramp.slot;

    err_code_t err = bridge ? can_write_ramp_select(si, table) : can_write_pztramp_select(si, table);
    if (err != 0)
        return err;
    // A PI scanner holds ramps of its own: before the first start of an
    // entry its parameters must be the scanner's. A mismatch turns the
    // scanner's triggering on before it is reported.
    if (ramp.startTime == 0 && sys_has_pi_scanner(si) && can_bridge_fw_gt_6_2(si)) {
        err = rr_check_pi_ramp(si, &ramp);
        if (err != 0) {
            std::uint16_t config = 0;
            // Setting the trigger bit is best effort: its errors are dropped, and the caller gets
            // the check's error.
            if (can_bridge_read_config(si, &config) == 0)
                can_bridge_write_config(si, config | config_pi_trigger);
            return err;
        }
    }
    std::uint8_t valid = 0;
    err = bridge ? can_read_ramp_valid(si, table, &valid) : can_read_pztramp_valid(si, table, &valid);
    if (err != 0)
        return err;
    // A table not marked valid is reported as a bad ramp index, and nothing is started.
    if (valid == 0)
        return ERR_INVALID_RAMP_INDEX;
    std::uint8_t status = 0;
    err = bridge ? can_read_ramp_status(si, &status) : can_read_pztramp_status(si, &status);
    if (err != 0)
        return err;
    if (status != 0) {
        gl_PrintHook("can_start_ramp/pztramp: cannot start ramp, status = %d\n", int{status});
        return ERR_RAMP_BUSY;
    }
    err = bridge ? can_ramp_start(si) : can_pztramp_start(si);
    // startTime is set only on success. Once it is nonzero, later starts skip the PI ramp check.
    if (err == 0)
        ramp.startTime = static_cast<std::int64_t>(u_time_seconds());
    return err;
}

err_code_t can_enable_pi_scanner_trigger(sysinfo_t* si)
{
    // If the firmware is not above 1.11, or there is no PI scanner, this does nothing and returns
    // success.
    if (!can_bridge_fw_gt_1_11(si) || !sys_has_pi_scanner(si))
        return 0;
    std::uint16_t config = 0;
    err_code_t err = can_bridge_read_config(si, &config);
    if (err == 0)
        err = can_bridge_write_config(si, config | config_pi_trigger);
    return err;
}

// 15 for a PI 751 scanner, 100 for the other scanner kind, else 0. With 0, every ramp select fails
// its range check.
int can_pi_max_ramp_select(const sysinfo_t* si)
{
    if (sys_has_pi751_scanner(si))
        return 15;
    if (sys_has_pi_scanner2(si))
        return 100;
    return 0;
}

err_code_t can_pi_ramp_start(sysinfo_t* si)
{
    if (!sys_has_pi_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    const std::uint8_t start = 1;
    return bridge_write(si, 0x2041, 6, &start, 1, "can_pi_ramp_start");
}

err_code_t can_write_pi_ramp_select(sysinfo_t* si, int n)
{
    if (!sys_has_pi_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    if (n < 1 || n > can_pi_max_ramp_select(si))
        return ERR_PARAM_OUT_OF_RANGE;
    const auto ramp = static_cast<std::uint8_t>(n);
    return bridge_write(si, 0x2041, 1, &ramp, 1, "can_write_pi_ramp_select");
}

err_code_t can_read_pi_ramp_status(sysinfo_t* si, std::uint8_t* status)
{
    if (!sys_has_pi_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    std::uint16_t value = 0;
    // Firmware above 5.5 reads its running flag from 0x2040; older firmware reads 0x2041 subindex
    // 11. Both reads are 2 bytes.
    err_code_t err = can_bridge_fw_gt_5_5(si)
                         ? bridge_read(si, 0x2040, 0, &value, 2, "can_read_pi_ramp_status")
                         : bridge_read(si, 0x2041, 11, &value, 2, "can_read_pi_ramp_status");
    if (err == 0)
        *status = value != 0 ? pi_ramp_running : 0;
    return err;
}

err_code_t can_read_pi_ramp_amplitude(sysinfo_t* si, std::int32_t* amplitude)
{
    if (!sys_has_pi_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    return bridge_read(si, 0x2041, 2, amplitude, 4, "can_read_pi_ramp_amplitude");
}

err_code_t can_read_pi_ramp_velocity(sysinfo_t* si, std::int32_t* velocity)
{
    if (!sys_has_pi_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    return bridge_read(si, 0x2041, 3, velocity, 4, "can_read_pi_ramp_velocity");
}

err_code_t can_read_pi_serial_integer(sysinfo_t* si, std::uint8_t subindex, std::uint32_t length,
                                      std::uint32_t* value, const char* caller)
{
    if (!sys_has_pi_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    // Only 1, 2 or 4 bytes are allowed, which keeps the read inside the 4-byte buffer.
    if (value == nullptr || (length != 1 && length != 2 && length != 4))
        return ERR_INVALID_PARAM;
    std::uint8_t bytes[4] = {};
    err_code_t err = bridge_read(si, 0x2041, subindex, bytes, length, caller);
    if (err != 0)
        return err;
    *value = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        *value |= std::uint32_t{bytes[i]} << (8 * i);
    return 0;
}

err_code_t can_pi_load_ddl_tables(sysinfo_t* si, std::uint32_t* count)
{
    static const char* const self = "can_pi_load_ddl_tables";
    if (!sys_has_pi751_scanner(si))
        return sys_is_can(si) ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    if (count == nullptr)
        return ERR_INVALID_PARAM;
    // Writing 0 to subindex 19 makes the scanner load. After the delay, the count is read as 2
    // bytes from subindex 20.
    const std::uint8_t load = 0;
    err_code_t err = bridge_write(si, 0x2041, 19, &load, 1, self);
    if (err != 0)
        return err;
    // The idle hook runs right after the delay.
    u_sleep(pi_table_load_ms);
    return can_read_pi_serial_integer(si, 20, 2, count, self);
}

err_code_t can_pztramp_start(sysinfo_t* si)
{
    const std::uint8_t start = 1;
    return pzt_write(si, 0x2000, 0, &start, 1, "can_pztramp_start");
}

err_code_t can_read_pztramp_status(sysinfo_t* si, std::uint8_t* status)
{
    return pzt_read(si, 0x2000, 0, status, 1, "can_read_pztramp_status");
}

err_code_t can_write_pztramp_select(sysinfo_t* si, int n)
{
    if (!table_ok(n))
        return sys_is_can(si) ? ERR_PARAM_OUT_OF_RANGE : ERR_WRONG_INSTR_BOARD;
    const auto table = static_cast<std::uint8_t>(n);
    return pzt_write(si, 0x2001, 0, &table, 1, "can_write_pztramp_select");
}

err_code_t can_read_pztramp_valid(sysinfo_t* si, int n, std::uint8_t* valid)
{
    if (!table_ok(n))
        return sys_is_can(si) ? ERR_PARAM_OUT_OF_RANGE : ERR_WRONG_INSTR_BOARD;
    return pzt_read(si, table_object(n), 1, valid, 1, "can_read_pztramp_valid");
}

err_code_t can_write_pztramp_trigger(sysinfo_t* si, int n, const rr_ramp_info_t* ramp)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (!table_ok(n) || ramp == nullptr)
        return ERR_PARAM_OUT_OF_RANGE;
    double frame = trigger_frame(ramp);
    // Type 25 counts the trigger in half frames, offset by one.
    if (si->systemType == 25)
        frame = 2 * frame + 1;
    // The bound applies after the type-25 doubling. Frame 3 becomes 7 and passes, while frame 8192
    // becomes 16385 and is rejected.
    if (!(frame >= 0 && frame < pzt_frame_end)) {
        gl_PrintHook("%s: calculated frameNumber=%d outside of valid range [%d,%d]\n",
                     "can_write_pztramp_trigger", printable(frame), 0, 16383);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    const auto value = static_cast<std::uint16_t>(frame);
    return pzt_write(si, table_object(n), 2, &value, 2, "can_write_pztramp_trigger");
}

err_code_t can_write_pztramp_rate(sysinfo_t* si, int n, float rate)
{
    if (!table_ok(n))
        return sys_is_can(si) ? ERR_PARAM_OUT_OF_RANGE : ERR_WRONG_INSTR_BOARD;
    // Scaled by 1000 as on the bridge, but this path has no rate bounds or NaN check.
    const float value = rate * 1000.0f;
    return pzt_write(si, table_object(n), 4, &value, 4, "can_write_pztramp_rate");
}

err_code_t can_write_pztramp_data(sysinfo_t* si, int n, const std::uint16_t* samples, int count)
{
    // From 1 to 16384 samples of 2 bytes each, so at most 32768 bytes go into subindex 5.
    if (!table_ok(n) || samples == nullptr || count < 1 || count > pzt_samples_max)
        return sys_is_can(si) ? ERR_PARAM_OUT_OF_RANGE : ERR_WRONG_INSTR_BOARD;
    return pzt_write(si, table_object(n), 5, samples, static_cast<std::uint32_t>(count) * 2,
                     "can_write_pztramp_data");
}

err_code_t can_write_pztramp_gain(sysinfo_t* si, int n, int channel, std::uint16_t value)
{
    if (!table_ok(n) || channel < 1 || channel > 3 || value > pzt_gain_max)
        return sys_is_can(si) ? ERR_PARAM_OUT_OF_RANGE : ERR_WRONG_INSTR_BOARD;
    // Channels 1 to 3 map to subindices 6 to 8 of the table's object.
    return pzt_write(si, table_object(n), static_cast<std::uint8_t>(5 + channel), &value, 2,
                     "can_write_pztramp_gain");
}

err_code_t can_read_pztramp_errchk(sysinfo_t* si, std::uint8_t* faults)
{
    std::uint32_t word = 0;
    err_code_t err = pzt_read(si, 0x1002, 0, &word, 4, "can_read_pztramp_errchk");
    if (err == 0)
        *faults = static_cast<std::uint8_t>(word >> 24);
    return err;
}
