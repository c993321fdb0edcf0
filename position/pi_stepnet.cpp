/*
 * Serves two CAN node kinds with one set of routines; a StepnetKind value picks the instrument
 * type and the names each step prints or passes on. Open checks the record and the node id before
 * marking it open. Init and the reads go through the ready check, parse the node id from
 * posInstrDevice again on every call, then use SDO reads and writes of the node's status, control
 * and position objects. The StepNet read scales the position register by the configured factor;
 * the Renishaw reads convert counts through the laser wavelength and the air's index.
 */
#include "position/pi_stepnet.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "position/pi_can_driver.h"
#include "position/pi_laser.h"

namespace {

constexpr std::uint16_t status_object = 0x2190;
constexpr std::uint16_t control_object = 0x2194;
constexpr std::uint16_t position_object = 0x2240;
constexpr std::uint16_t fault_mask = 0xA0;
constexpr std::uint16_t reset_bit = 0x04;
constexpr unsigned reset_pulse_ms = 100;
constexpr unsigned reset_settle_ms = 1000;
constexpr long max_node_id = 127;
// The Renishaw's counts are 1/64 of half a wavelength.
constexpr double renishaw_counts_per_half_wave = 64.0;

// What tells the two node kinds apart: their type and the names they print
// and pass as caller names.
struct StepnetKind {
    int type;
    // open and close name the failure prints, and init is passed to pi_print_timed_failure. The
    // other five go as caller names to every SDO transfer made for that step.
    const char* open;
    const char* init;
    const char* close;
    const char* get_status;
    const char* reset;
    const char* set_position;
    const char* get_position;
};

constexpr StepnetKind stepnet{POSINSTR_STEPNET, "pi_stepnet_open", "pi_stepnet_init", "pi_stepnet_close",
                              "get_status",     "reset_stepnet",   "set_position",    "get_position"};
constexpr StepnetKind renishaw{POSINSTR_RENISHAW_STEPNET,  "pi_renishaw_stepnet_open",
                               "pi_renishaw_stepnet_init", "pi_renishaw_stepnet_close",
                               "get_renishaw_status",      "reset_renishaw",
                               "set_renishaw_position",    "get_renishaw_position"};

err_code_t read_object(std::uint8_t node, std::uint16_t index, void* value, std::uint32_t size,
                       const char* caller)
{
    return can_sdo_read2(node, index, 0, value, size, 1, ERR_CAN_SDO_DMI_ERROR, caller);
}

err_code_t write_object(std::uint8_t node, std::uint16_t index, const void* value, std::uint32_t size,
                        const char* caller)
{
    return can_sdo_write2(node, index, 0, value, size, 1, ERR_CAN_SDO_DMI_ERROR, caller);
}

// The number only has to start the text ("12x" is node 12).
err_code_t get_can_node_id_for_stepnet_device(const sysinfo_t* si, std::uint8_t* node)
{
    static const char* const function = "get_can_node_id_for_stepnet_device";
    if (si->posInstrDevice == nullptr) {
        gl_PrintHook("%s: posInstrDevice value is NULL\n", function);
        return ERR_INVALID_PARAM;
    }
    // errno is cleared so that ERANGE afterwards belongs to this strtol. strtol skips leading
    // blanks, so "  5" is node 5, while "0" and "128" are refused.
    errno = 0;
    char* end = nullptr;
    long id = std::strtol(si->posInstrDevice, &end, 10);
    // CAN node ids end at 127; a larger one would wrap into another node's.
    if (end == si->posInstrDevice || errno == ERANGE || id <= 0 || id > max_node_id) {
        gl_PrintHook("%s: posInstrDevice value \"%s\" is not a valid CAN node ID\n", function,
                     si->posInstrDevice);
        return ERR_INVALID_PARAM;
    }
    *node = static_cast<std::uint8_t>(id);
    return 0;
}

// Millimetres per count; it must be a non-zero finite number.
err_code_t get_scale_factor_for_stepnet_device(const sysinfo_t* si, double* scale)
{
    static const char* const function = "get_scale_factor_for_stepnet_device";
    if (si->posInstrConfig == nullptr) {
        gl_PrintHook("%s: posInstrConfig value is NULL\n", function);
        return ERR_INVALID_PARAM;
    }
    char* end = nullptr;
    double factor = std::strtod(si->posInstrConfig, &end);
    // "0.0005" gives 0.0005 mm per count. Empty text, "0", and infinite or NaN values are refused,
    // and trailing text is ignored.
    if (end == si->posInstrConfig || factor == 0.0 || !std::isfinite(factor)) {
        gl_PrintHook("%s: posInstrConfig value \"%s\" is not a valid scale factor\n", function,
                     si->posInstrConfig);
        return ERR_INVALID_PARAM;
    }
    *scale = factor;
    return 0;
}

err_code_t get_status(const StepnetKind& kind, std::uint8_t node, bool* faulty)
{
    std::uint16_t status = 0;
    err_code_t err = read_object(node, status_object, &status, sizeof status, kind.get_status);
    // *faulty is written only on a successful read, so callers keep their own default when the
    // read fails.
    if (err == 0)
        *faulty = (status & fault_mask) != 0;
    return err;
}

// Pulses the reset bit of the control word and gives the drive time to
// come back.
err_code_t reset_stepnet(const StepnetKind& kind, std::uint8_t node)
{
    std::uint16_t control = 0;
    err_code_t err = read_object(node, control_object, &control, sizeof control, kind.reset);
    if (err != 0)
        return err;
    // A control word of 0x0001 is written as 0x0005, then after 100 ms as 0x0001 again. The
    // original word is restored rather than one with the bit cleared, so a word already holding
    // the bit is written unchanged both times.
    const auto pulsed = static_cast<std::uint16_t>(control | reset_bit);
    err = write_object(node, control_object, &pulsed, sizeof pulsed, kind.reset);
    if (err != 0)
        return err;
    u_sleep(reset_pulse_ms);
    err = write_object(node, control_object, &control, sizeof control, kind.reset);
    if (err != 0)
        return err;
    // The reset returns only after this second wait, so init takes at least 1.1 s whenever a reset
    // runs.
    u_sleep(reset_settle_ms);
    return 0;
}

err_code_t set_position(const StepnetKind& kind, std::uint8_t node, std::int32_t counts)
{
    return write_object(node, position_object, &counts, sizeof counts, kind.set_position);
}

err_code_t get_position(const StepnetKind& kind, std::uint8_t node, std::int32_t* counts)
{
    *counts = 0;
    // counts was zeroed first, so a failed read leaves 0 rather than stale data.
    return read_object(node, position_object, counts, sizeof *counts, kind.get_position);
}

err_code_t open_node(const StepnetKind& kind, sysinfo_t* si)
{
    err_code_t err = pi_can_check_open(si, kind.type);
    std::uint8_t node = 0;
    // The node id is parsed only to refuse a bad one at open; it is not kept, and every later call
    // parses it again.
    if (err == 0)
        err = get_can_node_id_for_stepnet_device(si, &node);
    if (err != 0) {
        gl_PrintHook("%s: %s\n", kind.open, err_name(err));
        return err;
    }
    pi_can_mark_open(si);
    return 0;
}

err_code_t init_steps(const StepnetKind& kind, sysinfo_t* si, std::uint8_t reset)
{
    err_code_t err = pi_can_check_ready(si, kind.type);
    std::uint8_t node = 0;
    if (err == 0)
        err = get_can_node_id_for_stepnet_device(si, &node);
    if (err != 0)
        return err;
    bool faulty = false;
    if (reset == 0 && (err = get_status(kind, node, &faulty)) != 0)
        return err;
    if (reset == 1 || faulty) {
        if ((err = reset_stepnet(kind, node)) != 0 || (err = get_status(kind, node, &faulty)) != 0)
            return err;
        // A node still faulty after its reset fails init with ERR_POS_INSTR_INIT, and the position
        // is not zeroed.
        if (faulty)
            return ERR_POS_INSTR_INIT;
    }
    // Zeroing writes 0 to the same object the reads take counts from, so later positions count
    // from here.
    return set_position(kind, node, 0);
}

err_code_t init_node(const StepnetKind& kind, sysinfo_t* si, std::uint8_t reset)
{
    err_code_t err = init_steps(kind, si, reset);
    if (err != 0)
        pi_print_timed_failure(kind.init, "Error initializing", err);
    return err;
}

err_code_t close_node(const StepnetKind& kind, sysinfo_t* si)
{
    err_code_t err = pi_can_close(si, kind.type);
    if (err != 0)
        gl_PrintHook("%s: %s\n", kind.close, err_name(err));
    return err;
}

// The node of an open instrument, with somewhere to put the answer.
err_code_t ready_node(const StepnetKind& kind, const sysinfo_t* si, const void* out, std::uint8_t* node)
{
    err_code_t err = pi_can_check_ready(si, kind.type);
    if (err == 0 && out == nullptr)
        err = ERR_INVALID_PARAM;
    // The id is parsed only when the record is ready and the output pointer is non-null; otherwise
    // the first error is returned.
    return err == 0 ? get_can_node_id_for_stepnet_device(si, node) : err;
}

err_code_t check_faults(const StepnetKind& kind, std::uint8_t node)
{
    bool faulty = false;
    err_code_t err = get_status(kind, node, &faulty);
    // A set fault bit becomes ERR_POS_INSTR_READ; a failed status read passes its own code
    // through.
    return err == 0 && faulty ? ERR_POS_INSTR_READ : err;
}

double renishaw_mm(double n, double counts)
{
    // With n = 1 and 64 counts: 2 × 6.32992e-7 m × 64 / 64 × 1000 = 0.001265984 mm. A larger index
    // shortens the length per count.
    return 2 * (PI_LASER_WAVELENGTH_M / n) * counts / renishaw_counts_per_half_wave * 1000;
}

} // namespace

err_code_t pi_stepnet_open(sysinfo_t* si) { return open_node(stepnet, si); }

err_code_t pi_stepnet_init(sysinfo_t* si, std::uint8_t reset) { return init_node(stepnet, si, reset); }

err_code_t pi_stepnet_read_pos(sysinfo_t* si, double* mm)
{
    std::uint8_t node = 0;
    double scale = 0;
    err_code_t err = ready_node(stepnet, si, mm, &node);
    if (err == 0)
        err = get_scale_factor_for_stepnet_device(si, &scale);
    if (err == 0)
        err = check_faults(stepnet, node);
    std::int32_t counts = 0;
    if (err == 0)
        err = get_position(stepnet, node, &counts);
    // With scale 0.0005, 2000 counts give 1 mm. On any error, *mm is left as the caller had it.
    if (err == 0)
        *mm = scale * counts;
    return err;
}

err_code_t pi_stepnet_close(sysinfo_t* si) { return close_node(stepnet, si); }

err_code_t pi_renishaw_stepnet_open(sysinfo_t* si) { return open_node(renishaw, si); }

err_code_t pi_renishaw_stepnet_init(sysinfo_t* si, std::uint8_t reset)
{
    return init_node(renishaw, si, reset);
}

err_code_t pi_renishaw_stepnet_read_pos(sysinfo_t* si, double n, double* mm)
{
    std::uint8_t node = 0;
    err_code_t err = ready_node(renishaw, si, mm, &node);
    if (err == 0)
        err = check_faults(renishaw, node);
    std::int32_t counts = 0;
    if (err == 0)
        err = get_position(renishaw, node, &counts);
    if (err == 0)
        *mm = renishaw_mm(n, counts);
    return err;
}

err_code_t pi_renishaw_stepnet_read_pos_avg(sysinfo_t* si, double n, int count, double* mm)
{
    std::uint8_t node = 0;
    // A count of 0 or less is refused before any transfer, which also keeps the mean below from
    // dividing by zero.
    err_code_t err = count > 0 ? ready_node(renishaw, si, mm, &node) : ERR_INVALID_PARAM;
    if (err == 0)
        err = check_faults(renishaw, node);
    double sum = 0;
    // The first failed read ends the loop and skips the second fault check. Counts are summed as
    // double rather than in 32 bits. Readings of 10, 11 and 12 give a mean of 11 counts.
    for (int i = 0; err == 0 && i < count; ++i) {
        std::int32_t counts = 0;
        err = get_position(renishaw, node, &counts);
        sum += counts;
    }
    // A fault that came up during the readings spoils their mean.
    if (err == 0)
        err = check_faults(renishaw, node);
    if (err == 0)
        *mm = renishaw_mm(n, sum / count);
    return err;
}

err_code_t pi_renishaw_stepnet_close(sysinfo_t* si) { return close_node(renishaw, si); }
