#include "position/pi_vdx_tdx77.h"

#include <algorithm>
#include <cmath>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "motion/drivers/vdx_driver.h"
#include "motion/mc_ops.h"
#include "motion/qtx_library.h"
#include "position/pi_can_driver.h"
#include "position/pi_tdx77.h"

namespace {

constexpr const char* name = "VDX TDX77";
constexpr const char* device_name = "VDXTDX77";
constexpr std::int64_t closed = -1;

// A motion library older than the DMI entries.
err_code_t unsupported()
{
    gl_PrintHook(
        "Support for motion DLL controlled DMI position instrument requires v1.5.1.17780 or later of "
        "the motion DLL\n");
    return ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION;
}

// An open instrument whose controller still holds the handle it was opened
// with: the library is not asked through a handle that the controller has
// given back.
err_code_t ready(const sysinfo_t* si, int* chan_id, int* chan_select)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (si->posInstrType != POSINSTR_VDXTDX77)
        return ERR_INVALID_PARAM;
    if (si->posInstrHandle == closed)
        return ERR_NO_POSITION_INSTR;
    const mc_info_t* m = si->motionCtrlInfo;
    if (m == nullptr || m->handle == closed || m->handle != si->posInstrHandle ||
        mc_ops.mc_get_kind() != MC_KIND_VDX) {
        gl_PrintHook("Cannot use VDX TDX77, VDX motion not available\n");
        return ERR_POS_INSTR_COMM;
    }
    return tdx77_parse_device_as(device_name, si->posInstrDevice, chan_id, chan_select);
}

err_code_t check_status(const sysinfo_t* si, int chan_select, std::uint8_t log, std::uint8_t* ok)
{
    if (mc_qtx_entry_points.GetDmiStatus == nullptr)
        return unsupported();
    std::uint32_t status = 0;
    err_code_t err = mc_qtx_status_to_err(mc_qtx_entry_points.GetDmiStatus(si->posInstrHandle, &status));
    if (err == 0)
        *ok = tdx77_judge_status(name, status, chan_select, log);
    return err;
}

err_code_t check_ok(const sysinfo_t* si, int chan_select, err_code_t not_ok)
{
    std::uint8_t ok = 0;
    err_code_t err = check_status(si, chan_select, 1, &ok);
    return err == 0 && ok == 0 ? not_ok : err;
}

err_code_t reset_board(sysinfo_t* si, int chan_select)
{
    if (mc_qtx_entry_points.DmiReset == nullptr)
        return unsupported();
    err_code_t err = mc_qtx_status_to_err(mc_qtx_entry_points.DmiReset(si->posInstrHandle));
    if (err == 0)
        err = check_ok(si, chan_select, ERR_POS_INSTR_INIT);
    // The board's reset clears the controller's home flags.
    return err == 0 ? mc_update_home_states_vdx(si->motionCtrlInfo) : err;
}

err_code_t init_steps(sysinfo_t* si, std::uint8_t reset)
{
    int chan_id = 0, chan_select = 0;
    err_code_t err = ready(si, &chan_id, &chan_select);
    if (err != 0)
        return err;
    std::uint8_t ok = 1;
    if (reset == 0 && (err = check_status(si, chan_select, 0, &ok)) != 0)
        return err;
    if ((reset == 1 || ok == 0) && (err = reset_board(si, chan_select)) != 0)
        return err;
    if (mc_qtx_entry_points.SetDmiPreset == nullptr)
        return unsupported();
    for (int channel : {1, 2})
        if ((chan_select & channel) != 0 &&
            (err = mc_qtx_status_to_err(mc_qtx_entry_points.SetDmiPreset(si->posInstrHandle, channel, 0))) !=
                0)
            return err;
    return 0;
}

err_code_t read_samples(const sysinfo_t* si, double n, double values[], int capacity)
{
    int size = 0;
    if (mc_qtx_entry_points.GetDmiCaptureBufferSize != nullptr) {
        err_code_t err =
            mc_qtx_status_to_err(mc_qtx_entry_points.GetDmiCaptureBufferSize(si->posInstrHandle, &size));
        if (err != 0)
            return err;
    }
    if (size <= 0 || size > capacity)
        return ERR_POS_INSTR_READ;
    if (mc_qtx_entry_points.GetDmiCaptureBuffer == nullptr)
        return unsupported();
    auto* samples =
        static_cast<std::int32_t*>(gl_MallocHook(static_cast<std::size_t>(size) * sizeof(std::int32_t)));
    if (samples == nullptr)
        return ERR_NO_MEM;
    int count = 0;
    err_code_t err = mc_qtx_status_to_err(
        mc_qtx_entry_points.GetDmiCaptureBuffer(si->posInstrHandle, samples, size, &count));
    // The library's count is believed only as far as the buffer it filled.
    count = std::clamp(count, 0, size);
    if (err == 0)
        for (int i = 0; i < count; ++i)
            values[i] = tdx77_counts_to_mm(n, samples[i]);
    gl_FreeHook(samples);
    return err;
}

err_code_t open_steps(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    const mc_info_t* m = si->motionCtrlInfo;
    if (m == nullptr)
        return ERR_MC_NOT_AVAIL;
    if (mc_ops.mc_get_kind() != MC_KIND_VDX)
        return ERR_MC_WRONG_MC;
    if (si->posInstrType != POSINSTR_VDXTDX77 || si->posInstrDevice == nullptr)
        return ERR_INVALID_PARAM;
    int chan_id = 0, chan_select = 0;
    err_code_t err = tdx77_parse_device_as(device_name, si->posInstrDevice, &chan_id, &chan_select);
    if (err != 0)
        return err;
    si->posInstrHandle = m->handle;
    if (si->posInstrHandle == closed) {
        gl_PrintHook("Cannot open VDX TDX77, VDX motion not available\n");
        return ERR_POS_INSTR_COMM;
    }
    gl_FreeHook(si->posInstrData);
    si->posInstrData = nullptr;
    return 0;
}

} // namespace

err_code_t pi_vdx_tdx77_open(sysinfo_t* si)
{
    err_code_t err = open_steps(si);
    if (err != 0)
        gl_PrintHook("Error opening VDX TDX77: %s\n", err_name(err));
    return err;
}

err_code_t pi_vdx_tdx77_init(sysinfo_t* si, std::uint8_t reset)
{
    err_code_t err = init_steps(si, reset);
    if (err != 0)
        pi_print_timed_failure("pi_vdx_tdx77_init", "Error initializing VDX TDX77", err);
    return err;
}

err_code_t pi_vdx_tdx77_read_pos(sysinfo_t* si, double n, double* mm)
{
    if (mm == nullptr)
        return ERR_INVALID_PARAM;
    *mm = 0;
    int chan_id = 0, chan_select = 0;
    err_code_t err = ready(si, &chan_id, &chan_select);
    if (err != 0)
        return err;
    if (mc_qtx_entry_points.GetDmiPosition == nullptr)
        return unsupported();
    std::int32_t counts = 0;
    err = mc_qtx_status_to_err(mc_qtx_entry_points.GetDmiPosition(si->posInstrHandle, chan_id, &counts));
    if (err == 0)
        err = check_ok(si, chan_select, ERR_POS_INSTR_READ);
    if (err == 0)
        *mm = tdx77_counts_to_mm(n, counts);
    return err;
}

err_code_t pi_vdx_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity)
{
    if (capacity <= 0 || values == nullptr)
        return ERR_INVALID_PARAM;
    std::fill(values, values + capacity, HUGE_VAL);
    int chan_id = 0, chan_select = 0;
    err_code_t err = ready(si, &chan_id, &chan_select);
    if (err == 0)
        err = check_ok(si, chan_select, ERR_POS_INSTR_READ);
    return err == 0 ? read_samples(si, n, values, capacity) : err;
}

err_code_t pi_vdx_tdx77_close(sysinfo_t* si)
{
    err_code_t err = pi_can_close(si, POSINSTR_VDXTDX77);
    if (err != 0)
        gl_PrintHook("Error closing VDX TDX 77: %s\r\n", err_name(err));
    return err;
}
