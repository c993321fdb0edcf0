/*
 * Wraps SDO reads and writes to single CAN nodes (LED, brush motor, DMI, and any node's identity
 * object) in typed functions that check arguments and the board kind before any bus traffic. The
 * anonymous-namespace helpers fix the node id and node-specific error code, so each public
 * function supplies only index, subindex, buffer and length. Every function taking the sysinfo_t
 * returns ERR_WRONG_INSTR_BOARD on a non-CAN board, some after a range check; the DMI functions
 * take no record and skip that check. Zoom reads depend on the zoom type and the brush motor
 * product id in canInfo, and can_get_brmtr_config fills the position count that can_read_all_zoom
 * later uses.
 */
#include "instrument/can/can_nodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_events.h"

namespace {

// Brush motor product id whose zoom bytes are used as positions directly, with the raw value 15
// mapped to the unknown position -2.
constexpr std::int32_t brmtr_product_plain = 645010901;
constexpr std::int32_t zoom_pos_unknown = -2;
constexpr std::uint8_t zoom_raw_unknown = 15;
// can_dmi_reset makes this many ready polls, sleeping u_sleep(50) before each, then gives up with
// ERR_HW_FAIL.
constexpr int dmi_ready_polls = 10;
constexpr unsigned dmi_ready_poll_ms = 50;

// LED objects are always written at subindex 0, so callers pass only index, value and byte length.
err_code_t led_write(sysinfo_t* si, std::uint16_t index, const void* value, std::uint32_t length,
                     const char* caller)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    return can_sdo_write2(CAN_NODE_ID_LED, index, 0, value, length, 0, ERR_CAN_SDO_LED_ERROR, caller);
}

err_code_t brmtr_read(std::uint16_t index, std::uint8_t subindex, void* value, std::uint32_t length,
                      const char* caller)
{
    return can_sdo_read2(CAN_NODE_ID_BRUSHMOTOR, index, subindex, value, length, 0, ERR_CAN_SDO_BRMOTOR_ERROR,
                         caller);
}

// Turret reads need turret type 1 or 2 in turret[0]; any other value means no motorized or encoded
// turret.
err_code_t turret_check(const sysinfo_t* si)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (si->turret[0] != 1 && si->turret[0] != 2)
        return ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE;
    return 0;
}

// Gives 0 when canInfo is absent, so neither product-specific zoom branch in can_read_zoom
// matches.
std::int32_t brmtr_product(const sysinfo_t* si)
{
    return si->canInfo != nullptr ? si->canInfo->brMotorProductId : 0;
}

// Example: raw 3 gives position 3; raw 15 gives -2.
std::int32_t zoom_from_byte(std::uint8_t raw) { return raw == zoom_raw_unknown ? zoom_pos_unknown : raw; }

err_code_t dmi_read(std::uint16_t index, std::uint8_t subindex, void* value, std::uint32_t length,
                    const char* caller)
{
    return can_sdo_read2(CAN_NODE_ID_DMI, index, subindex, value, length, 0, ERR_CAN_SDO_DMI_ERROR, caller);
}

err_code_t dmi_write(std::uint16_t index, std::uint8_t subindex, const void* value, std::uint32_t length,
                     const char* caller)
{
    return can_sdo_write2(CAN_NODE_ID_DMI, index, subindex, value, length, 0, ERR_CAN_SDO_DMI_ERROR, caller);
}

// Axis 1 uses subindex 1; every other axis value uses subindex 2.
std::uint8_t dmi_axis_sub(int axis) { return axis == 1 ? 1 : 2; }

} // namespace

// Reads the 32-bit value at object 0x1018 subindex 3 and splits it into halves, e.g. 0x00020005
// gives major 2 and minor 5; on a read error the outputs are left untouched.
err_code_t can_read_version(sysinfo_t* si, std::uint8_t node_id, std::uint16_t* major, std::uint16_t* minor)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    std::uint32_t version = 0;
    err_code_t err =
        can_sdo_read2(node_id, 0x1018, 3, &version, sizeof version, 0, ERR_CAN_ERROR, "can_read_version");
    if (err != 0)
        return err;
    *major = static_cast<std::uint16_t>(version >> 16);
    *minor = static_cast<std::uint16_t>(version & 0xFFFF);
    return 0;
}

err_code_t can_write_led_setup(sysinfo_t* si, std::uint8_t setup)
{
    return led_write(si, 0x2000, &setup, 1, "can_write_led_setup");
}

err_code_t can_write_llc(sysinfo_t* si, std::uint16_t level, bool invert)
{
    // With invert the bitwise complement goes on the bus, e.g. level 0x00FF is sent as 0xFF00;
    // can_read_llc undoes it when given the same flag.
    std::uint16_t value = invert ? static_cast<std::uint16_t>(~level) : level;
    return led_write(si, 0x2001, &value, 2, "can_write_llc");
}

err_code_t can_read_llc(sysinfo_t* si, std::uint16_t* level, bool invert)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    std::uint16_t value = 0;
    err_code_t err =
        can_sdo_read2(CAN_NODE_ID_LED, 0x2001, 0, &value, 2, 0, ERR_CAN_SDO_LED_ERROR, "can_read_llc");
    if (err != 0)
        return err;
    *level = invert ? static_cast<std::uint16_t>(~value) : value;
    return 0;
}

err_code_t can_write_llc_avgcurlmt(sysinfo_t* si, std::uint16_t value)
{
    // Limits are 1000 here, 10000 for forward voltage and 1000000 for PWM frequency; an
    // out-of-range value is refused before any write.
    if (value > 1000)
        return ERR_PARAM_OUT_OF_RANGE;
    return led_write(si, 0x2002, &value, 2, "can_write_llc_avgcurlmt");
}

err_code_t can_write_llc_fwdvlt(sysinfo_t* si, std::uint16_t value)
{
    if (value > 10000)
        return ERR_PARAM_OUT_OF_RANGE;
    return led_write(si, 0x2004, &value, 2, "can_write_llc_fwdvlt");
}

err_code_t can_write_llc_pwmfreq(sysinfo_t* si, std::uint32_t value)
{
    if (value > 1000000)
        return ERR_PARAM_OUT_OF_RANGE;
    return led_write(si, 0x2006, &value, 4, "can_write_llc_pwmfreq");
}

// Ranges 0 and 1 take their limits from the llc set selected by the low bit of llcSel; any other
// range uses 1000 and 4500. A zero field skips its write, the voltage is written only once the
// current write has succeeded, and any failure is printed.
err_code_t can_set_llc_range(sysinfo_t* si, int range)
{
    err_code_t err = ERR_WRONG_INSTR_BOARD;
    if (sys_is_can(si)) {
        std::uint16_t current = 1000;
        std::uint16_t voltage = 4500;
        if (range == 0 || range == 1) {
            const llc_cfg_t& llc = si->llc[si->llcSel & 1];
            current = llc.avgCurLimit[range];
            voltage = llc.fwdVoltage[range];
        }
        err = current != 0 ? can_write_llc_avgcurlmt(si, current) : 0;
        if (err == 0 && voltage != 0)
            err = can_write_llc_fwdvlt(si, voltage);
    }
    if (err != 0)
        gl_PrintHook("%s failed: %s\n", "can_set_llc_range", err_name(err));
    return err;
}

err_code_t can_read_turret(sysinfo_t* si, std::int32_t* position)
{
    if (err_code_t err = turret_check(si); err != 0)
        return err;
    std::uint8_t value = 0;
    // The turret position is one byte from object 0x2002, widened to 32 bits only when the read
    // succeeds.
    err_code_t err = brmtr_read(0x2002, 0, &value, 1, "can_read_turret");
    if (err == 0)
        *position = value;
    return err;
}

err_code_t can_read_turret_status(sysinfo_t* si, std::uint8_t* status)
{
    if (err_code_t err = turret_check(si); err != 0)
        return err;
    return brmtr_read(0x2001, 0, status, 1, "can_read_turret_status");
}

err_code_t can_read_zoom(sysinfo_t* si, std::int32_t* code)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (si->zoom == 0)
        return ERR_ZOOM_NOT_AVAILABLE;
    std::uint8_t raw = 0;
    err_code_t err = brmtr_read(0x2012, 0, &raw, 1, "can_read_zoom");
    if (err != 0)
        return err;
    const std::int32_t product = brmtr_product(si);
    // For the coded product, raw values 0 to 7 go through can_zoom_code_of_raw and a larger one
    // yields code 0 with ERR_PARAM_OUT_OF_RANGE; the last zoom code is stored only while it still
    // holds 255.
    if (si->zoom == 1 && product == CAN_BRMTR_PRODUCT_CODED) {
        if (raw > 7) {
            *code = 0;
            return ERR_PARAM_OUT_OF_RANGE;
        }
        *code = can_zoom_code_of_raw(raw);
        if (can_last_zoom_code() == 255)
            can_set_last_zoom_code(static_cast<std::uint8_t>(*code));
    } else if ((si->zoom == 1 || si->zoom == 2) && product == brmtr_product_plain) {
        *code = zoom_from_byte(raw);
    }
    return 0;
}

err_code_t can_read_all_zoom(sysinfo_t* si, std::int32_t* zoom_pos)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    if (si->zoom == 0)
        return ERR_ZOOM_NOT_AVAILABLE;
    // The coded product has no per-position table, so this read is refused for it.
    if (si->zoom == 1 && brmtr_product(si) == CAN_BRMTR_PRODUCT_CODED)
        return ERR_INVALID_PARAM;
    // The node reports six positions; a seventh configured one stays unknown.
    for (int i = 0; i < CAN_N_ZOOM_POS; ++i)
        zoom_pos[i] = zoom_pos_unknown;
    std::uint8_t bytes[6] = {};
    err_code_t err = brmtr_read(0x2015, 0, bytes, sizeof bytes, "can_read_all_zoom");
    if (err != 0)
        return err;
    // zoomPosCount is clamped to 0..6, e.g. a count of 4 fills four entries from the node's bytes
    // and the rest stay -2.
    const int n = si->zoomPosCount < 0 ? 0 : std::min<int>(si->zoomPosCount, sizeof bytes);
    for (int i = 0; i < n; ++i)
        zoom_pos[i] = zoom_from_byte(bytes[i]);
    return 0;
}

err_code_t can_get_brmtr_config(sysinfo_t* si)
{
    if (!sys_is_can(si))
        return ERR_WRONG_INSTR_BOARD;
    std::uint8_t config[2] = {};
    err_code_t err = brmtr_read(0x2020, 1, config, sizeof config, "can_get_brmtr_config");
    if (err != 0)
        return err;
    // Only the low three bits of each byte count: the first is the zoom position count, the second
    // goes to turret[1].
    si->zoomPosCount = config[0] & 7;
    si->turret[1] = config[1] & 7;
    return 0;
}

err_code_t can_dmi_read_pos(int axis, std::int32_t* position)
{
    *position = 0;
    return dmi_read(0x6020, dmi_axis_sub(axis), position, 4, "can_dmi_read_pos");
}

err_code_t can_dmi_preset_pos(int axis, std::int32_t position)
{
    return dmi_write(0x6010, dmi_axis_sub(axis), &position, 4, "can_dmi_preset_pos");
}

err_code_t can_dmi_read_all_status(std::uint32_t* status)
{
    *status = 0;
    return dmi_read(0x1002, 0, status, 4, "can_dmi_read_all_status");
}

err_code_t can_dmi_reset()
{
    // Sets bit 15 of control object 0x2100, then polls bit 0 of object 0x2000; returns 0 as soon
    // as that bit is clear, or at once with any read error.
    const std::uint16_t reset = 0x8000;
    err_code_t err = dmi_write(0x2100, 0, &reset, 2, "can_dmi_reset");
    if (err != 0)
        return err;
    for (int i = 0; i < dmi_ready_polls; ++i) {
        u_sleep(dmi_ready_poll_ms);
        std::uint8_t ready = 0;
        err = dmi_read(0x2000, 0, &ready, 1, "can_dmi_reset");
        if (err != 0 || (ready & 0x01) == 0)
            return err;
    }
    u_print_time_msg("%s: not ready after %d iterations\n", "can_dmi_reset", dmi_ready_polls);
    return ERR_HW_FAIL;
}

err_code_t can_dmi_read_capture_buffer_count(std::int32_t* count)
{
    return dmi_read(0x2002, 3, count, 4, "can_dmi_read_capture_buffer_count");
}

err_code_t can_dmi_read_capture_buffer_array(std::int32_t* values, std::int32_t count)
{
    // The count comes from the node: refuse one that the receive buffer
    // cannot hold before anything is transferred.
    if (count < 0 || count > CAN_DMI_MAX_CAPTURE)
        return ERR_PARAM_OUT_OF_RANGE;
    if (count == 0)
        return 0;
    // Each value arrives as four big-endian bytes, e.g. 00 00 01 02 gives 258, whatever the host
    // byte order.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 4);
    err_code_t err = dmi_read(0x2002, 4, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                              "can_dmi_read_capture_buffer_array");
    if (err != 0)
        return err;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* b = &bytes[static_cast<std::size_t>(i) * 4];
        values[i] = static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                              std::uint32_t{b[2]} << 8 | b[3]);
    }
    return 0;
}

err_code_t can_dmi_read_home_required(std::uint8_t* required)
{
    *required = 1;
    std::uint32_t status = 0;
    err_code_t err = dmi_read(0x1002, 0, &status, 4, "can_dmi_read_home_required");
    if (err == 0)
        *required = static_cast<std::uint8_t>((status >> 22) & 1);
    return err;
}

err_code_t can_dmi_reset_home_required()
{
    // Writes bit 6 to the same control object that can_dmi_reset uses with bit 15.
    const std::uint16_t clear = 0x40;
    return dmi_write(0x2100, 0, &clear, 2, "can_dmi_reset_home_required");
}
