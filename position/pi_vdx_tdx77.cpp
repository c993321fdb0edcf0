/*
 * Fits the shared TDX77 channel steps to the interferometer board on a VDX motion controller. Each
 * reach in the board table calls a DMI entry of the motion wrapper library through posInstrHandle
 * and maps its status to an error code. Open checks the controller and device string, copies the
 * controller's handle into posInstrHandle and frees earlier posInstrData. Init, read_pos and
 * read_buffer then run tdx77_board_* on this table, whose ready re-checks that handle on every
 * call. Entries missing from an older library give ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION, except the
 * capture size, which reports nothing captured.
 */
#include "position/pi_vdx_tdx77.h"

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "motion/drivers/vdx_driver.h"
#include "motion/mc_ops.h"
#include "motion/qtx_library.h"
#include "position/pi_can_driver.h"
#include "position/tdx77_board.h"

namespace {

constexpr const char* name = "VDX TDX77";
constexpr const char* device_name = "VDXTDX77";
// The handle of a closed instrument or controller.
constexpr std::int64_t closed_handle = -1;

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
    // Checked before the controller, so an instrument never opened reports ERR_NO_POSITION_INSTR
    // rather than a communication error.
    if (si->posInstrHandle == closed_handle)
        return ERR_NO_POSITION_INSTR;
    const mc_info_t* m = si->motionCtrlInfo;
    // A controller closed and opened again under a new handle also fails here until the instrument
    // is opened again.
    if (m == nullptr || m->handle == closed_handle || m->handle != si->posInstrHandle ||
        mc_ops.mc_get_kind() != MC_KIND_VDX) {
        gl_PrintHook("Cannot use VDX TDX77, VDX motion not available\n");
        return ERR_POS_INSTR_COMM;
    }
    // The device string is parsed again on each call, giving the channel read and the set of
    // channels preset and checked.
    return tdx77_parse_device_as(device_name, si->posInstrDevice, chan_id, chan_select);
}

err_code_t read_status(const sysinfo_t* si, std::uint32_t* status)
{
    // Each reach checks its entry first, so an older library yields an error code rather than a
    // call through null.
    if (mc_qtx_entry_points.GetDmiStatus == nullptr)
        return unsupported();
    return mc_qtx_status_to_err(mc_qtx_entry_points.GetDmiStatus(si->posInstrHandle, status));
}

err_code_t reset_board(sysinfo_t* si)
{
    if (mc_qtx_entry_points.DmiReset == nullptr)
        return unsupported();
    return mc_qtx_status_to_err(mc_qtx_entry_points.DmiReset(si->posInstrHandle));
}

// The board's reset clears the controller's home flags.
err_code_t after_reset(sysinfo_t* si) { return mc_update_home_states_vdx(si->motionCtrlInfo); }

err_code_t preset(const sysinfo_t* si, int channel)
{
    if (mc_qtx_entry_points.SetDmiPreset == nullptr)
        return unsupported();
    // Sets the channel's count to 0; the shared steps call this once for each channel in the set.
    return mc_qtx_status_to_err(mc_qtx_entry_points.SetDmiPreset(si->posInstrHandle, channel, 0));
}

err_code_t read_counts(const sysinfo_t* si, int chan_id, std::int32_t* counts)
{
    if (mc_qtx_entry_points.GetDmiPosition == nullptr)
        return unsupported();
    return mc_qtx_status_to_err(mc_qtx_entry_points.GetDmiPosition(si->posInstrHandle, chan_id, counts));
}

// A library without the size entry reports nothing captured.
err_code_t capture_size(const sysinfo_t* si, int* size)
{
    *size = 0;
    // Returns 0, not an error, so a buffer read on such a library finds no samples rather than
    // failing.
    if (mc_qtx_entry_points.GetDmiCaptureBufferSize == nullptr)
        return 0;
    return mc_qtx_status_to_err(mc_qtx_entry_points.GetDmiCaptureBufferSize(si->posInstrHandle, size));
}

err_code_t capture_read(const sysinfo_t* si, std::int32_t* samples, int size, int* count)
{
    if (mc_qtx_entry_points.GetDmiCaptureBuffer == nullptr)
        return unsupported();
    return mc_qtx_status_to_err(
        mc_qtx_entry_points.GetDmiCaptureBuffer(si->posInstrHandle, samples, size, count));
}

// Every member is set, so the shared steps call after_reset and each reach through this table.
constexpr tdx77_board_t board = {
    .name = name,
    .ready = ready,
    .read_status = read_status,
    .reset = reset_board,
    .after_reset = after_reset,
    .preset = preset,
    .read_counts = read_counts,
    .capture_size = capture_size,
    .capture_read = capture_read,
};

err_code_t open_steps(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    const mc_info_t* m = si->motionCtrlInfo;
    if (m == nullptr)
        return ERR_MC_NOT_AVAIL;
    // The order sets the error: no motion record, then a controller of another kind, then a wrong
    // type or missing device.
    if (mc_ops.mc_get_kind() != MC_KIND_VDX)
        return ERR_MC_WRONG_MC;
    if (si->posInstrType != POSINSTR_VDXTDX77 || si->posInstrDevice == nullptr)
        return ERR_INVALID_PARAM;
    int chan_id = 0, chan_select = 0;
    err_code_t err = tdx77_parse_device_as(device_name, si->posInstrDevice, &chan_id, &chan_select);
    if (err != 0)
        return err;
    // Stored before the check, so a failed open leaves posInstrHandle at -1, which ready then
    // rejects.
    si->posInstrHandle = m->handle;
    if (si->posInstrHandle == closed_handle) {
        gl_PrintHook("Cannot open VDX TDX77, VDX motion not available\n");
        return ERR_POS_INSTR_COMM;
    }
    // The board keeps no data of its own, so data left by an earlier instrument is freed.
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
    // The shared steps print only status lines; the failure itself is printed here with its time.
    err_code_t err = tdx77_board_init(board, si, reset);
    if (err != 0)
        pi_print_timed_failure("pi_vdx_tdx77_init", "Error initializing VDX TDX77", err);
    return err;
}

err_code_t pi_vdx_tdx77_read_pos(sysinfo_t* si, double n, double* mm)
{
    return tdx77_board_read_pos(board, si, n, mm);
}

err_code_t pi_vdx_tdx77_read_buffer(sysinfo_t* si, double n, double values[], int capacity)
{
    return tdx77_board_read_buffer(board, si, n, values, capacity);
}

err_code_t pi_vdx_tdx77_close(sysinfo_t* si)
{
    // Closing uses the CAN close routine with this board's type.
    err_code_t err = pi_can_close(si, POSINSTR_VDXTDX77);
    if (err != 0)
        gl_PrintHook("Error closing VDX TDX 77: %s\r\n", err_name(err));
    return err;
}
