/*
 * Drives the HBDMI board through port I/O, with the handle in posInstrHandle and the board data in
 * posInstrData. pi_hbdmi_open opens the board numbered by the last digit of posInstrDevice,
 * allocates the board data and reads the configuration file into it. pi_hbdmi_init writes the
 * control, zero and set-up registers from that configuration. pi_hbdmi_read_pos reads one channel,
 * or the mean of the averaged channels, and converts counts to millimetres; on failure it can
 * print whatever statuses it gathered. Open must come before init and reads, and close frees both
 * the handle and the data.
 */
#include "position/pi_hbdmi.h"
#include "position/hbdmi_board.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "base/files.h"
#include "base/hooks.h"
#include "base/port_io.h"
#include "config/sysinfo.h"
#include "position/pi_laser.h"

namespace {

// These are offsets within the board's port window. Channel n's position is at REG_SETUP_1 +
// 4*(n-1) and its strength at REG_STRENGTH_1 + 2*(n-1); its status byte is read at port n itself.
enum : std::int32_t {
    REG_CONTROL = 0,     // write 32; read 8: general status
    REG_SETUP_1 = 4,     // write 16: set-up word; read 32: position (channels at 4, 8, 12)
    REG_ZERO_1 = 16,     // write 32: 0 at set-up (16, 20, 24)
    REG_STRENGTH_1 = 18, // read 16 (18, 20, 22)
    REG_SETUP_28 = 28,
};
// Written by hbdmi_setup_registers to REG_CONTROL and REG_SETUP_28 before the channel set-up
// words.
constexpr std::int32_t control_setup = 8;
constexpr std::int32_t setup_28 = 448;
// The board's counts are 1/64 of a wavelength.
constexpr double counts_per_wave = 64.0;

// Bits of a channel's status byte; hbdmi_read_channel_status unpacks each one into its own flag.
constexpr std::uint8_t chan_pll_error = 0x80;
constexpr std::uint8_t chan_velocity_error = 0x40;
constexpr std::uint8_t chan_filter_overflow = 0x20;
constexpr std::uint8_t chan_glitch = 0x10;
constexpr std::uint8_t chan_meas_lost = 0x08;
constexpr std::uint8_t chan_ref_lost = 0x04;
constexpr std::uint8_t chan_phase_overflow = 0x02;

// Channels are numbered from 1, and every per-channel array is indexed with channel - 1.
bool valid_channel(int channel) { return channel >= 1 && channel <= HBDMI_CHANNELS; }

// b defaults to a non-null literal, so a caller with a single pointer has only a checked. A closed
// handle or any null pointer gives ERR_INVALID_PARAM.
err_code_t check_helper(std::int64_t handle, const void* a, const void* b = "")
{
    return handle == RTIO_CLOSED || a == nullptr || b == nullptr ? ERR_INVALID_PARAM : 0;
}

err_code_t check_channel_helper(std::int64_t handle, const void* a, const void* b, int channel)
{
    err_code_t err = check_helper(handle, a, b);
    // The range check applies only once the handle and pointers pass, so ERR_INVALID_PARAM takes
    // precedence over ERR_PARAM_OUT_OF_RANGE.
    return err == 0 && !valid_channel(channel) ? ERR_PARAM_OUT_OF_RANGE : err;
}

rtio_handle_t device(std::int64_t handle) { return static_cast<rtio_handle_t>(handle); }

err_code_t write32(std::int64_t handle, std::int32_t port, std::int32_t value)
{
    return rtio_out32(device(handle), port, value);
}

err_code_t check_record(const sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    return si->posInstrType == POSINSTR_HBDMI ? 0 : ERR_INVALID_PARAM;
}

err_code_t check_open(const sysinfo_t* si)
{
    err_code_t err = check_record(si);
    // A handle of -1 or missing board data both mean the board was never opened, or was closed.
    if (err == 0 && (si->posInstrHandle == -1 || si->posInstrData == nullptr))
        err = ERR_NO_POSITION_INSTR;
    return err;
}

hbdmi_config_t* board_data(sysinfo_t* si) { return static_cast<hbdmi_config_t*>(si->posInstrData); }

err_code_t read_config_file(const char* name, hbdmi_config_t* data)
{
    if (name == nullptr || name[0] == '\0') {
        // Without one every channel would read 0 mm with a scale factor of 0.
        gl_PrintHook("No HBDMI configuration file is given (posInstrConfig)\r\n");
        return ERR_HBDMI_CONFIG;
    }
    char* found = nullptr;
    // u_find_file turns the name into the path the parser opens. On a parse failure, the parser's
    // message is printed.
    err_code_t err = u_find_file(name, &found);
    if (err != 0)
        return err;
    char message[HBDMI_CONFIG_MSG_SIZE];
    err = hbdmi_read_config(found, data, message);
    if (err != 0)
        gl_PrintHook("%s", message);
    return err;
}

err_code_t hbdmi_open_steps(sysinfo_t* si, std::int64_t* handle, hbdmi_config_t** data)
{
    const char* dev = si->posInstrDevice;
    // pi_hbdmi_open has already rejected an empty name, so strlen - 1 is in range. For example,
    // "hbdmi2" opens board 2.
    char last = dev[std::strlen(dev) - 1];
    if (std::isdigit(static_cast<unsigned char>(last)) == 0) {
        gl_PrintHook("\"%s\" does not end with a digit\r\n", dev);
        return ERR_INVALID_PARAM;
    }
    err_code_t err = hbdmi_open_board(last - '0', handle, data);
    // If the board opens but the file fails, the handle and data are still handed back, so that
    // the caller can close them.
    return err == 0 ? read_config_file(si->posInstrConfig, *data) : err;
}

// What a failed reading leaves for its report.
struct ReadReport {
    // Filled only as far as the reading got, so print_read_failure logs just the parts that were
    // actually read.
    int channel = 0;
    std::string detail;
    bool channel_status = false;
    bool strength_read = false;
    std::uint16_t strength = 0;
    bool general_status = false;
};

err_code_t fail(ReadReport& report, const std::string& detail, err_code_t err)
{
    report.detail = detail;
    return err;
}

// One channel in millimetres; bit_error is the answer to a status error bit.
err_code_t read_channel_mm(sysinfo_t* si, int channel, double n, err_code_t bit_error, double* mm,
                           ReadReport& report)
{
    hbdmi_config_t* data = board_data(si);
    // The report is cleared on every call. While averaging, it therefore describes only the last
    // channel tried.
    report = ReadReport{};
    report.channel = channel;
    const hbdmi_channel_cfg_t& chan = data->cfg.chan[channel - 1];
    if (chan.disabled != 0)
        return fail(report, "Channel is not enabled", ERR_INVALID_PARAM);
    // A channel that no Channel statement set up has no scale factor.
    if (chan.chanId == 0)
        return fail(report, "Channel is not configured", ERR_INVALID_PARAM);
    std::int32_t counts = 0;
    err_code_t err = hbdmi_read_channel_pos(si->posInstrHandle, data, channel, &counts);
    if (err != 0)
        return err;
    // The status is kept in the board data rather than locally, so that print_read_failure can log
    // it after this returns.
    hbdmi_chan_status_t* status = &data->chanStatus[channel - 1];
    if ((err = hbdmi_read_channel_status(si->posInstrHandle, data, channel, status)) != 0)
        return err;
    report.channel_status = true;
    // Any error bit discards the counts. Strength and general status are read for the report, and
    // the caller gets bit_error: ERR_DMI_CANNOT_AVERAGE_READINGS from read_average,
    // ERR_POS_INSTR_READ from read_steps.
    if (status->anyError != 0) {
        if ((err = hbdmi_read_signal_strength(si->posInstrHandle, data, channel, &report.strength)) != 0)
            return err;
        report.strength_read = true;
        if ((err = hbdmi_read_general_status(si->posInstrHandle, data, data->genStatus)) != 0)
            return err;
        report.general_status = true;
        return bit_error;
    }
    *mm = (PI_LASER_WAVELENGTH_M / n) * counts / counts_per_wave * chan.scaleFactor * 1000;
    return 0;
}

// Takes the mean of the channels flagged averaged; the first failing channel aborts the whole
// read. For example, readings of 10.0 and 10.2 mm give 10.1. No flagged channel gives
// ERR_INVALID_PARAM.
err_code_t read_average(sysinfo_t* si, double n, double* mm, ReadReport& report)
{
    const hbdmi_settings_t& cfg = board_data(si)->cfg;
    double sum = 0;
    int count = 0;
    for (int channel = 1; channel <= HBDMI_CHANNELS; ++channel) {
        const hbdmi_channel_cfg_t& chan = cfg.chan[channel - 1];
        if (chan.averaged == 0)
            continue;
        double one = 0;
        err_code_t err = read_channel_mm(si, channel, n, ERR_DMI_CANNOT_AVERAGE_READINGS, &one, report);
        if (err != 0)
            return err;
        sum += one;
        ++count;
    }
    if (count == 0)
        return ERR_INVALID_PARAM;
    *mm = sum / count;
    return 0;
}

err_code_t read_steps(sysinfo_t* si, int channel, double n, double* mm, ReadReport& report)
{
    if (mm == nullptr)
        return ERR_INVALID_PARAM;
    const hbdmi_settings_t& cfg = board_data(si)->cfg;
    // Averaging overrides the channel argument entirely.
    if (cfg.averaging != 0)
        return read_average(si, n, mm, report);
    // Any number outside 1..HBDMI_CHANNELS, such as 0, falls back to primaryChanId. If that is
    // also out of range, the read fails with ERR_PARAM_OUT_OF_RANGE.
    if (!valid_channel(channel))
        channel = cfg.primaryChanId;
    report.channel = channel;
    if (!valid_channel(channel))
        return fail(report, "Invalid channel ID " + std::to_string(channel), ERR_PARAM_OUT_OF_RANGE);
    return read_channel_mm(si, channel, n, ERR_POS_INSTR_READ, mm, report);
}

void print_read_failure(const hbdmi_config_t* data, const ReadReport& report, err_code_t err)
{
    gl_PrintHook("Error reading HBDMI channel %d: %s\r\n", report.channel, err_name(err));
    if (!report.detail.empty())
        gl_PrintHook("%s\r\n", report.detail.c_str());
    std::FILE* file = u_print_hook_file();
    if (file == nullptr)
        return;
    if (report.channel_status) {
        std::fprintf(file, "HBDMI channel %d status:\r\n", report.channel);
        hbdmi_log_channel_status(file, &data->chanStatus[report.channel - 1],
                                 report.strength_read ? &report.strength : nullptr);
    }
    if (report.general_status) {
        std::fprintf(file, "HBDMI general status:\r\n");
        hbdmi_log_general_status(file, data->genStatus);
    }
}

} // namespace

// Bit layout: 0x200 disabled, 0x100 polarity 1, 0x80 output type 1, resolution 1-3 shifted left by
// 5, the filter bits, and data rate 1-3 in the low bits; out-of-range values add nothing. For
// example, resolution 2, filter 5 and rate 1 give 64 + 20 + 1 = 85.
std::uint16_t hbdmi_setup_word(const hbdmi_channel_cfg_t* chan)
{
    // Filter code 4 has no bits of its own: it is written as 0.
    static constexpr std::uint16_t filter_bits[8] = {0, 4, 8, 12, 0, 20, 24, 28};
    std::uint16_t word = 0;
    if (chan->disabled != 0)
        word |= 0x200;
    if (chan->polarity == 1)
        word |= 0x100;
    if (chan->outputType == 1)
        word |= 0x80;
    if (chan->resolution >= 1 && chan->resolution <= 3)
        word |= static_cast<std::uint16_t>(chan->resolution << 5);
    if (chan->filterCutoff >= 0 && chan->filterCutoff <= 7)
        word |= filter_bits[chan->filterCutoff];
    if (chan->dataRate >= 1 && chan->dataRate <= 3)
        word |= static_cast<std::uint16_t>(chan->dataRate);
    return word;
}

err_code_t hbdmi_open_board(int board, std::int64_t* handle, hbdmi_config_t** data)
{
    if (handle == nullptr || data == nullptr)
        return ERR_INVALID_PARAM;
    *handle = RTIO_CLOSED;
    *data = nullptr;
    rtio_handle_t h = RTIO_CLOSED;
    err_code_t err = rtio_open(board, &h);
    if (err != 0)
        return err;
    // The calloc'd data starts zeroed, apart from lastPos, which is set to INT_MAX. A failed
    // allocation closes the device again.
    auto* d = static_cast<hbdmi_config_t*>(gl_CallocHook(1, sizeof(hbdmi_config_t)));
    if (d == nullptr) {
        rtio_close(&h);
        return ERR_NO_MEM;
    }
    for (std::uint32_t& pos : d->lastPos)
        pos = INT_MAX;
    *handle = h;
    *data = d;
    return 0;
}

// source may be data itself, as from pi_hbdmi_init; the configuration is copied only when they
// differ. setupWord records just the words actually written, so a mid-way failure leaves the later
// entries 0.
err_code_t hbdmi_setup_registers(std::int64_t handle, hbdmi_config_t* data, const hbdmi_config_t* source)
{
    err_code_t err = check_helper(handle, data, source);
    if (err != 0)
        return err;
    std::memset(data->setupWord, 0, sizeof data->setupWord);
    if ((err = write32(handle, REG_CONTROL, control_setup)) != 0)
        return err;
    // Clears ports 16, 20 and 24, stopping before REG_SETUP_28.
    for (std::int32_t port = REG_ZERO_1; port < REG_SETUP_28; port += 4)
        if ((err = write32(handle, port, 0)) != 0)
            return err;
    if ((err = write32(handle, REG_SETUP_28, setup_28)) != 0)
        return err;
    for (int c = 0; c < HBDMI_CHANNELS; ++c) {
        std::uint16_t word = hbdmi_setup_word(&source->cfg.chan[c]);
        if ((err = rtio_out16(device(handle), REG_SETUP_1 + 4 * c, word)) != 0)
            return err;
        data->setupWord[c] = word;
    }
    if (source != data)
        data->cfg = source->cfg;
    return 0;
}

err_code_t hbdmi_close_board(std::int64_t* handle, hbdmi_config_t** data)
{
    if (handle == nullptr || data == nullptr || *handle == RTIO_CLOSED)
        return ERR_INVALID_PARAM;
    rtio_handle_t h = device(*handle);
    err_code_t err = rtio_close(&h);
    // A device that refused its close is of no further use either.
    *handle = RTIO_CLOSED;
    gl_FreeHook(*data);
    *data = nullptr;
    return err;
}

err_code_t hbdmi_read_channel_pos(std::int64_t handle, hbdmi_config_t* data, int channel,
                                  std::int32_t* counts)
{
    err_code_t err = check_channel_helper(handle, data, counts, channel);
    if (err == 0)
        err = rtio_in32(device(handle), REG_SETUP_1 + 4 * (channel - 1), counts);
    // The raw count is kept as its unsigned bit pattern.
    if (err == 0)
        data->lastPos[channel - 1] = static_cast<std::uint32_t>(*counts);
    return err;
}

err_code_t hbdmi_read_channel_status(std::int64_t handle, hbdmi_config_t* data, int channel,
                                     hbdmi_chan_status_t* status)
{
    err_code_t err = check_channel_helper(handle, data, status, channel);
    std::uint8_t raw = 0;
    if (err == 0)
        err = rtio_in8(device(handle), channel, &raw);
    if (err != 0)
        return err;
    data->chanStatusRaw[channel - 1] = raw;
    const hbdmi_channel_cfg_t& chan = data->cfg.chan[channel - 1];
    // The mask 0xFE covers exactly the seven named bits, so anyError is set when any of them is
    // and bit 0 is ignored. disabled and averaged come from the configuration, not the byte.
    auto bit = [raw](std::uint8_t mask) { return static_cast<std::uint8_t>((raw & mask) != 0); };
    *status = hbdmi_chan_status_t{channel,
                                  chan.disabled,
                                  chan.averaged,
                                  bit(chan_pll_error),
                                  bit(chan_velocity_error),
                                  bit(chan_filter_overflow),
                                  bit(chan_glitch),
                                  bit(chan_meas_lost),
                                  bit(chan_ref_lost),
                                  bit(chan_phase_overflow),
                                  bit(0xFE)};
    return 0;
}

err_code_t hbdmi_read_signal_strength(std::int64_t handle, hbdmi_config_t* data, int channel,
                                      std::uint16_t* strength)
{
    err_code_t err = check_channel_helper(handle, data, strength, channel);
    std::int16_t raw = 0;
    if (err == 0)
        err = rtio_in16(device(handle), REG_STRENGTH_1 + 2 * (channel - 1), &raw);
    if (err == 0)
        *strength = static_cast<std::uint16_t>(raw);
    return err;
}

err_code_t hbdmi_read_general_status(std::int64_t handle, hbdmi_config_t* data,
                                     std::uint8_t flags[HBDMI_GS_FLAGS])
{
    // Seven flags from the control register byte. Bit 0x40 is not among them.
    static constexpr std::uint8_t masks[HBDMI_GS_FLAGS] = {0x80, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    err_code_t err = check_helper(handle, data, flags);
    std::uint8_t raw = 0;
    if (err == 0)
        err = rtio_in8(device(handle), REG_CONTROL, &raw);
    if (err != 0)
        return err;
    data->genStatusRaw = raw;
    for (int i = 0; i < HBDMI_GS_FLAGS; ++i)
        flags[i] = static_cast<std::uint8_t>((raw & masks[i]) != 0);
    return 0;
}

err_code_t hbdmi_write_control(std::int64_t handle, std::uint8_t, int selector)
{
    // Passing "" makes check_helper test only the handle.
    err_code_t err = check_helper(handle, "");
    if (err != 0)
        return err;
    if (selector < 1 || selector > 3)
        return ERR_PARAM_OUT_OF_RANGE;
    // Selector 1, 2 or 3 writes the single bit 1, 2 or 4 to the control register.
    return write32(handle, REG_CONTROL, 1 << (selector - 1));
}

err_code_t pi_hbdmi_open(sysinfo_t* si)
{
    err_code_t err = check_record(si);
    if (err == 0 && (si->posInstrDevice == nullptr || si->posInstrDevice[0] == '\0'))
        err = ERR_INVALID_PARAM;
    if (err == 0) {
        // An instrument still open goes first, so that its board opens again.
        auto* old = board_data(si);
        // When a handle is open, the close frees the old data and nulls old. Otherwise data left
        // without a handle is freed here.
        if (si->posInstrHandle != -1)
            hbdmi_close_board(&si->posInstrHandle, &old);
        gl_FreeHook(old);
        si->posInstrHandle = -1;
        si->posInstrData = nullptr;
        std::int64_t handle = RTIO_CLOSED;
        hbdmi_config_t* data = nullptr;
        err = hbdmi_open_steps(si, &handle, &data);
        if (err == 0) {
            si->posInstrHandle = handle;
            si->posInstrData = data;
        } else if (handle != RTIO_CLOSED) {
            hbdmi_close_board(&handle, &data);
        }
    }
    if (err != 0)
        gl_PrintHook("Error opening HBDMI: %s\r\n", err_name(err));
    return err;
}

err_code_t pi_hbdmi_init(sysinfo_t* si)
{
    err_code_t err = check_open(si);
    if (err == 0) {
        hbdmi_config_t* data = board_data(si);
        std::FILE* file = u_print_hook_file();
        // The configuration is logged only when its diagnostic bit is set and the print hook has a
        // file.
        if ((data->cfg.diagOpts & HBDMI_DIAG_CONFIG) != 0 && file != nullptr)
            hbdmi_log_config(file, data);
        // Passing data as both target and source programs the registers from the loaded
        // configuration without copying it.
        err = hbdmi_setup_registers(si->posInstrHandle, data, data);
    }
    if (err != 0)
        gl_PrintHook("Error initializing HBDMI: %s\r\n", err_name(err));
    return err;
}

err_code_t pi_hbdmi_read_pos(sysinfo_t* si, int channel, double n, double* mm)
{
    err_code_t err = check_open(si);
    if (err != 0)
        return err;
    ReadReport report;
    err = read_steps(si, channel, n, mm, report);
    const hbdmi_config_t* data = board_data(si);
    // Failure details are printed only when the configuration asks for them with
    // HBDMI_DIAG_READ_ERRORS.
    if (err != 0 && (data->cfg.diagOpts & HBDMI_DIAG_READ_ERRORS) != 0)
        print_read_failure(data, report, err);
    return err;
}

err_code_t pi_hbdmi_close(sysinfo_t* si)
{
    err_code_t err = check_record(si);
    // A record whose handle is already -1 returns 0 and leaves posInstrData as it is.
    if (err == 0 && si->posInstrHandle != -1) {
        auto* data = board_data(si);
        err = hbdmi_close_board(&si->posInstrHandle, &data);
        si->posInstrData = nullptr;
    }
    if (err != 0)
        gl_PrintHook("Error closing HBDMI: %s\r\n", err_name(err));
    return err;
}
