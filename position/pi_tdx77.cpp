#include "position/pi_tdx77.h"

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
    std::uint32_t bits = (channel == 1 ? status >> 6 : status) & channel_bits;
    if ((bits & channel_measurement) == 0)
        gl_PrintHook("\t\tNo measurement signal present\n");
    for (const ChannelError& e : channel_errors)
        if ((bits & e.bit) != 0)
            gl_PrintHook("%s", e.text);
}

// The channels of an open instrument of this type.
err_code_t ready_channels(const sysinfo_t* si, int* chan_id, int* chan_select)
{
    err_code_t err = pi_can_check_ready(si, POSINSTR_TDX77);
    return err == 0 ? tdx77_parse_device(si->posInstrDevice, chan_id, chan_select) : err;
}

err_code_t check_ok(int chan_select, err_code_t not_ok)
{
    std::uint8_t ok = 0;
    err_code_t err = tdx77_check_status(chan_select, 1, &ok);
    return err == 0 && ok == 0 ? not_ok : err;
}

err_code_t init_steps(sysinfo_t* si, std::uint8_t reset)
{
    int chan_id = 0, chan_select = 0;
    err_code_t err = ready_channels(si, &chan_id, &chan_select);
    if (err != 0)
        return err;
    std::uint8_t ok = 1;
    if (reset == 0 && (err = tdx77_check_status(chan_select, 0, &ok)) != 0)
        return err;
    if (reset == 1 || ok == 0) {
        if ((err = can_dmi_reset()) != 0 || (err = check_ok(chan_select, ERR_POS_INSTR_INIT)) != 0)
            return err;
    }
    for (int channel : {1, 2})
        if ((chan_select & channel) != 0 && (err = can_dmi_preset_pos(channel, 0)) != 0)
            return err;
    return 0;
}

err_code_t read_samples(double n, double values[], int capacity)
{
    std::int32_t count = 0;
    err_code_t err = can_dmi_read_capture_buffer_count(&count);
    if (err != 0)
        return err;
    // The count comes from the node; the node operation holds no more than
    // its own bound either.
    if (count <= 0 || count > capacity || count > CAN_DMI_MAX_CAPTURE)
        return ERR_POS_INSTR_READ;
    auto* samples =
        static_cast<std::int32_t*>(gl_MallocHook(static_cast<std::size_t>(count) * sizeof(std::int32_t)));
    if (samples == nullptr)
        return ERR_NO_MEM;
    err = can_dmi_read_capture_buffer_array(samples, count);
    if (err == 0)
        for (std::int32_t i = 0; i < count; ++i)
            values[i] = tdx77_counts_to_mm(n, samples[i]);
    gl_FreeHook(samples);
    return err;
}

} // namespace

err_code_t tdx77_parse_device_as(const char* device_name, const char* device, int* chan_id, int* chan_select)
{
    if (device == nullptr || chan_id == nullptr || chan_select == nullptr)
        return ERR_INVALID_PARAM;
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

std::uint8_t tdx77_judge_status(const char* name, std::uint32_t status, int chan_select, std::uint8_t log)
{
    std::uint8_t ok = (status & status_error) == 0 ? 1 : 0;
    if (ok == 0 && log == 1) {
        print_general_errors(name, status);
        for (int channel : {1, 2})
            if ((chan_select & channel) != 0)
                print_channel_errors(name, channel, status);
    }
    return ok;
}

err_code_t tdx77_check_status(int chan_select, std::uint8_t log, std::uint8_t* ok)
{
    if (ok == nullptr)
        return ERR_INVALID_PARAM;
    std::uint32_t status = 0;
    err_code_t err = can_dmi_read_all_status(&status);
    if (err != 0)
        return err;
    *ok = tdx77_judge_status("TDX77", status, chan_select, log);
    return 0;
}

double tdx77_counts_to_mm(double n, double counts)
{
    return 2 * (PI_LASER_WAVELENGTH_M / n) * counts / counts_per_half_wave * 1000;
}

err_code_t pi_tdx77_open(sysinfo_t* si)
{
    err_code_t err = pi_can_check_open(si, POSINSTR_TDX77);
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

err_code_t pi_tdx77_init(sysinfo_t* si, std::uint8_t reset)
{
    err_code_t err = init_steps(si, reset);
    if (err != 0)
        pi_print_timed_failure("pi_tdx77_init", "Error initializing TDX77", err);
    return err;
}

err_code_t pi_tdx77_read_pos(sysinfo_t* si, double n, double* mm)
{
    if (mm == nullptr)
        return ERR_INVALID_PARAM;
    *mm = 0;
    int chan_id = 0, chan_select = 0;
    err_code_t err = ready_channels(si, &chan_id, &chan_select);
    std::int32_t counts = 0;
    if (err == 0)
        err = can_dmi_read_pos(chan_id, &counts);
    if (err == 0)
        err = check_ok(chan_select, ERR_POS_INSTR_READ);
    if (err == 0)
        *mm = tdx77_counts_to_mm(n, counts);
    return err;
}

err_code_t pi_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity)
{
    if (capacity <= 0 || values == nullptr)
        return ERR_INVALID_PARAM;
    std::fill(values, values + capacity, HUGE_VAL);
    int chan_id = 0, chan_select = 0;
    err_code_t err = ready_channels(si, &chan_id, &chan_select);
    if (err == 0)
        err = check_ok(chan_select, ERR_POS_INSTR_READ);
    if (err == 0)
        err = read_samples(n, values, capacity);
    return err;
}

err_code_t pi_tdx77_close(sysinfo_t* si)
{
    err_code_t err = pi_can_close(si, POSINSTR_TDX77);
    if (err != 0)
        gl_PrintHook("Error closing TDX 77: %s\r\n", err_name(err));
    return err;
}
