/*
 * Reads an interferometer through a tdx77_board_t, a table of board operations; can_board is the
 * CAN DMI implementation behind the pi_tdx77 calls. The generic init, read-position and
 * read-buffer routines ask the board for the channel id and selection parsed from posInstrDevice.
 * They then judge the board's status word, where bit 0 marks an error and channel 1's bits sit 6
 * above channel 2's, printing per-channel errors when asked. Counts become millimetres through the
 * laser wavelength and the air's refractive index.
 */
#include "position/pi_tdx77.h"
#include "position/tdx77_board.h"

#include <algorithm>
#include <cmath>

#include "base/hooks.h"
#include "base/time_text.h"
#include "config/sysinfo.h"
#include "instrument/can/can_nodes.h"
#include "position/pi_can_driver.h"
#include "position/pi_laser.h"

namespace {

constexpr std::uint32_t status_error = 0x01;
constexpr std::uint32_t status_reference = 0x02;
constexpr std::uint32_t channel_bits = 0xFC;
constexpr std::uint32_t channel_measurement = 0x04;
// The TDX77's counts are 1/512 of half a wavelength.
constexpr double counts_per_half_wave = 512.0;

struct ChannelError {
    std::uint32_t bit;
    const char* text;
};

constexpr ChannelError channel_errors[] = {
    {0x08, "\t\tQuadrature velocity error\n"},
    {0x10, "\t\tDigital filter overflow error\n"},
    {0x20, "\t\tInterpolation overflow error\n"},
    {0x40, "\t\tPosition overflow error\n"},
};

struct Stamp {
    // The timestamp is built when the temporary is made and lives until the end of the full print
    // statement, so its text stays valid for the call.
    Stamp() { u_timestamp_string(text); }
    char text[40];
};

void print_general_errors(const char* name, std::uint32_t status)
{
    gl_PrintHook("%s %s general errors:\n", Stamp().text, name);
    if ((status & status_reference) == 0)
        gl_PrintHook("\t\tNo reference signal present\n");
}

void print_channel_errors(const char* name, int channel, std::uint32_t status)
{
    gl_PrintHook("%s %s channel %d errors:\n", Stamp().text, name, channel);
    // Status 0x100 for channel 1 shifts to 0x04, the measurement bit, so no missing-signal line is
    // printed.
    std::uint32_t bits = (channel == 1 ? status >> 6 : status) & channel_bits;
    if ((bits & channel_measurement) == 0)
        gl_PrintHook("\t\tNo measurement signal present\n");
    for (const ChannelError& e : channel_errors)
        if ((bits & e.bit) != 0)
            gl_PrintHook("%s", e.text);
}

std::uint8_t judge_status(const char* name, std::uint32_t status, int chan_select, std::uint8_t log)
{
    // Only bit 0 decides the result; the other bits are only printed, and only when log is 1.
    std::uint8_t ok = (status & status_error) == 0 ? 1 : 0;
    if (ok == 0 && log == 1) {
        print_general_errors(name, status);
        // chan_select is a bit set: 1 picks channel 1, 2 picks channel 2, and 3 picks both.
        for (int channel : {1, 2})
            if ((chan_select & channel) != 0)
                print_channel_errors(name, channel, status);
    }
    return ok;
}

double counts_to_mm(double n, double counts)
{
    // With n = 1 and 512 counts: 2 × 6.32992e-7 m × 512 / 512 × 1000 = 0.001265984 mm.
    return 2 * (PI_LASER_WAVELENGTH_M / n) * counts / counts_per_half_wave * 1000;
}

err_code_t check_status(const tdx77_board_t& board, const sysinfo_t* si, int chan_select, std::uint8_t log,
                        std::uint8_t* ok)
{
    std::uint32_t status = 0;
    err_code_t err = board.read_status(si, &status);
    if (err == 0)
        *ok = judge_status(board.name, status, chan_select, log);
    return err;
}

err_code_t check_ok(const tdx77_board_t& board, const sysinfo_t* si, int chan_select, err_code_t not_ok)
{
    std::uint8_t ok = 0;
    err_code_t err = check_status(board, si, chan_select, 1, &ok);
    // The status is always logged here. A cleared error bit returns 0, a set one returns the
    // caller's code, and a failed read returns its own error.
    return err == 0 && ok == 0 ? not_ok : err;
}

err_code_t read_samples(const tdx77_board_t& board, const sysinfo_t* si, double n, double values[],
                        int capacity)
{
    int size = 0;
    err_code_t err = board.capture_size(si, &size);
    if (err != 0)
        return err;
    // The board's size must be 1 to capacity, so values can hold every sample; a negative count
    // from the node is refused here too.
    if (size <= 0 || size > capacity)
        return ERR_POS_INSTR_READ;
    auto* samples =
        static_cast<std::int32_t*>(gl_MallocHook(static_cast<std::size_t>(size) * sizeof(std::int32_t)));
    if (samples == nullptr)
        return ERR_NO_MEM;
    int count = 0;
    err = board.capture_read(si, samples, size, &count);
    // The board's count is believed only as far as the buffer it filled.
    count = std::clamp(count, 0, size);
    // On a failed read nothing is converted. Slots past count keep what the caller put there,
    // which is HUGE_VAL for the buffer read.
    if (err == 0)
        for (int i = 0; i < count; ++i)
            values[i] = counts_to_mm(n, samples[i]);
    gl_FreeHook(samples);
    return err;
}

// The CAN DMI node.
err_code_t can_ready(const sysinfo_t* si, int* chan_id, int* chan_select)
{
    err_code_t err = pi_can_check_ready(si, POSINSTR_TDX77);
    return err == 0 ? tdx77_parse_device(si->posInstrDevice, chan_id, chan_select) : err;
}

err_code_t can_read_status(const sysinfo_t*, std::uint32_t* status)
{
    return can_dmi_read_all_status(status);
}

err_code_t can_reset(sysinfo_t*) { return can_dmi_reset(); }

err_code_t can_preset(const sysinfo_t*, int channel) { return can_dmi_preset_pos(channel, 0); }

err_code_t can_read_counts(const sysinfo_t*, int chan_id, std::int32_t* counts)
{
    return can_dmi_read_pos(chan_id, counts);
}

err_code_t can_capture_size(const sysinfo_t*, int* size)
{
    std::int32_t count = 0;
    err_code_t err = can_dmi_read_capture_buffer_count(&count);
    if (err != 0)
        return err;
    // The count comes from the node; the node operation holds no more than
    // its own bound either.
    if (count > CAN_DMI_MAX_CAPTURE)
        return ERR_POS_INSTR_READ;
    *size = count;
    return 0;
}

err_code_t can_capture_read(const sysinfo_t*, std::int32_t* samples, int size, int* count)
{
    // A successful array read counts as filling all size slots, and a failed one as none.
    err_code_t err = can_dmi_read_capture_buffer_array(samples, size);
    *count = err == 0 ? size : 0;
    return err;
}

// A null after_reset makes tdx77_board_init skip that step. The CAN operations ignore their record
// argument, which lets tdx77_check_status pass nullptr.
constexpr tdx77_board_t can_board = {
    .name = "TDX77",
    .ready = can_ready,
    .read_status = can_read_status,
    .reset = can_reset,
    .after_reset = nullptr,
    .preset = can_preset,
    .read_counts = can_read_counts,
    .capture_size = can_capture_size,
    .capture_read = can_capture_read,
};

} // namespace

err_code_t tdx77_parse_device_as(const char* device_name, const char* device, int* chan_id, int* chan_select)
{
    if (device == nullptr || chan_id == nullptr || chan_select == nullptr)
        return ERR_INVALID_PARAM;
    // Only the first two characters are checked. "13" gives chan_id 1 and chan_select 3, both
    // channels; "13x" is taken the same way, and "1" fails on its terminator.
    if (device[0] != '1' && device[0] != '2') {
        gl_PrintHook("First character of %s device parameter is the chan_id; it must be '1' or '2'\n",
                     device_name);
        return ERR_INVALID_PARAM;
    }
    if (device[1] < '1' || device[1] > '3') {
        gl_PrintHook(
            "Second character of %s device parameter is the chan_select; it must be '1', '2' or '3'\n",
            device_name);
        return ERR_INVALID_PARAM;
    }
    *chan_id = device[0] - '0';
    *chan_select = device[1] - '0';
    return 0;
}

err_code_t tdx77_parse_device(const char* device, int* chan_id, int* chan_select)
{
    return tdx77_parse_device_as("TDX77", device, chan_id, chan_select);
}

void tdx77_print_general_errors(std::uint32_t status) { print_general_errors("TDX77", status); }

void tdx77_print_channel_errors(int channel, std::uint32_t status)
{
    print_channel_errors("TDX77", channel, status);
}

err_code_t pi_tdx77_open(sysinfo_t* si)
{
    err_code_t err = pi_can_check_open(si, POSINSTR_TDX77);
    // A null device is refused here, before the parse, so it goes through the open failure print.
    if (err == 0 && si->posInstrDevice == nullptr)
        err = ERR_INVALID_PARAM;
    int chan_id = 0, chan_select = 0;
    if (err == 0)
        err = tdx77_parse_device(si->posInstrDevice, &chan_id, &chan_select);
    if (err != 0) {
        gl_PrintHook("Error opening TDX77: %s\n", err_name(err));
        return err;
    }
    pi_can_mark_open(si);
    return 0;
}

err_code_t tdx77_check_status(int chan_select, std::uint8_t log, std::uint8_t* ok)
{
    if (ok == nullptr)
        return ERR_INVALID_PARAM;
    return check_status(can_board, nullptr, chan_select, log, ok);
}

err_code_t tdx77_board_init(const tdx77_board_t& board, sysinfo_t* si, std::uint8_t reset)
{
    int chan_id = 0, chan_select = 0;
    err_code_t err = board.ready(si, &chan_id, &chan_select);
    if (err != 0)
        return err;
    std::uint8_t ok = 1;
    // reset 0 reads the status without logging and resets only when bit 0 is set. reset 1 resets
    // without looking. Any other value keeps ok at 1 and goes straight to the presets.
    if (reset == 0 && (err = check_status(board, si, chan_select, 0, &ok)) != 0)
        return err;
    if (reset == 1 || ok == 0) {
        // After the reset the status is read again with logging. A still-failing board ends init
        // with ERR_POS_INSTR_INIT, before after_reset and the presets run.
        if ((err = board.reset(si)) != 0 || (err = check_ok(board, si, chan_select, ERR_POS_INSTR_INIT)) != 0)
            return err;
        if (board.after_reset != nullptr && (err = board.after_reset(si)) != 0)
            return err;
    }
    // Each selected channel is preset; on the CAN board that sets its position to 0.
    for (int channel : {1, 2})
        if ((chan_select & channel) != 0 && (err = board.preset(si, channel)) != 0)
            return err;
    return 0;
}

err_code_t tdx77_board_read_pos(const tdx77_board_t& board, const sysinfo_t* si, double n, double* mm)
{
    // Once mm is known to be non-null, *mm is set to 0 and keeps that value whenever the read
    // fails.
    if (mm == nullptr)
        return ERR_INVALID_PARAM;
    *mm = 0;
    int chan_id = 0, chan_select = 0;
    err_code_t err = board.ready(si, &chan_id, &chan_select);
    std::int32_t counts = 0;
    if (err == 0)
        err = board.read_counts(si, chan_id, &counts);
    // The status is read after the counts, so a count followed by an error status is refused with
    // ERR_POS_INSTR_READ.
    if (err == 0)
        err = check_ok(board, si, chan_select, ERR_POS_INSTR_READ);
    if (err == 0)
        *mm = counts_to_mm(n, counts);
    return err;
}

err_code_t tdx77_board_read_buffer(const tdx77_board_t& board, const sysinfo_t* si, double n, double values[],
                                   int capacity)
{
    if (capacity <= 0 || values == nullptr)
        return ERR_INVALID_PARAM;
    // Every slot starts as HUGE_VAL. Slots the capture does not fill keep it, and all of them keep
    // it on an error.
    std::fill(values, values + capacity, HUGE_VAL);
    int chan_id = 0, chan_select = 0;
    err_code_t err = board.ready(si, &chan_id, &chan_select);
    if (err == 0)
        err = check_ok(board, si, chan_select, ERR_POS_INSTR_READ);
    return err == 0 ? read_samples(board, si, n, values, capacity) : err;
}

err_code_t pi_tdx77_init(sysinfo_t* si, std::uint8_t reset)
{
    err_code_t err = tdx77_board_init(can_board, si, reset);
    if (err != 0)
        pi_print_timed_failure("pi_tdx77_init", "Error initializing TDX77", err);
    return err;
}

err_code_t pi_tdx77_read_pos(sysinfo_t* si, double n, double* mm)
{
    return tdx77_board_read_pos(can_board, si, n, mm);
}

err_code_t pi_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity)
{
    return tdx77_board_read_buffer(can_board, si, n, values, capacity);
}

err_code_t pi_tdx77_close(sysinfo_t* si)
{
    err_code_t err = pi_can_close(si, POSINSTR_TDX77);
    if (err != 0)
        gl_PrintHook("Error closing TDX 77: %s\r\n", err_name(err));
    return err;
}
