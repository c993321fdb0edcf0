// The camera's clock and sync: the sync code of the camera's rate written to
// the serial instrument board's I/O registers or to the CAN bridge's digital
// output, the camera resolution, and the KEZ camera's integration code.
#include <cmath>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_internal.h"
#include "acquisition/frame_grabber.h"
#include "base/hooks.h"
#include "base/sleep.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/can/can_ramp_node.h"

using namespace pl_internal;

namespace {

// The I/O registers of the serial board's camera sync: the first selects,
// the second takes the index in its high nibble.
constexpr int SYNC_SELECT_ADDRESS = 4222;
constexpr int SYNC_INDEX_ADDRESS = 4223;
constexpr std::uint8_t SYNC_SELECT = 240;
// The board needs this long after a YQKL camera-resolution change, ms.
constexpr unsigned YQKL_CAMERA_RES_SETTLE_MS = 240;
// One step of the KEZ camera's integration clock, s.
constexpr double KEZ_CLOCK_STEP_S = 1.043e-5;

// A listed rate of a camera, and its offsets from the sync base: the serial
// board's index and the bridge's digital output (from base >> 2).
struct sync_rate_t {
    int camera;
    double rate;
    int index_offset;
    int digital_offset;
};

const sync_rate_t sync_rates[] = {
    {CAMERA_TM6705, 221.6, 2, 4}, {CAMERA_TM6705, 130, 0, 0},     {CAMERA_TM6705, 120, 1, 8},
    {CAMERA_TM6705, 60, 3, 12},   {CAMERA_XC7500S, 59.82, 3, 12}, {CAMERA_XC7500S, 29.97, 2, 4},
};

const sync_rate_t* sync_rate(int camera, double rate)
{
    for (const sync_rate_t& r : sync_rates)
        if (r.camera == camera && std::fabs(rate - r.rate) <= 1.0)
            return &r;
    return nullptr;
}

bool has_sync_table(const sysinfo_t* si)
{
    return si->cameraType == CAMERA_TM6705 ||
           (si->cameraType == CAMERA_XC7500S && si->instrBdType != INSTR_BD_KLV);
}

// The mode's rate, and the row of the sync table for it where the camera
// has one (null otherwise); a rate the table does not list is refused.
err_code_t rate_row(const sysinfo_t* si, double* rate, const sync_rate_t** row)
{
    *row = nullptr;
    if (mode_query("DATA RATE", rate) == 0)
        return ERR_ACQ_INVALID_MODE;
    if (!has_sync_table(si))
        return 0;
    *row = sync_rate(si->cameraType, *rate);
    return *row != nullptr ? 0 : ERR_ACQ_INVALID_MODE;
}

// The sync index as the board's two registers take it; the cache holds it
// only once both were written.
err_code_t write_sync_index(sysinfo_t* si, int index, bool cached, int force)
{
    std::uint8_t byte = static_cast<std::uint8_t>(index);
    if (cached && byte == kx_sync_cache && force == 0)
        return 0;
    err_code_t e = kx_write_io(si, SYNC_SELECT_ADDRESS, SYNC_SELECT);
    if (e == 0)
        e = kx_write_io(si, SYNC_INDEX_ADDRESS, static_cast<std::uint8_t>(byte * 16));
    if (e == 0 && cached)
        kx_sync_cache = byte;
    return e;
}

err_code_t send_camera_res(sysinfo_t* si, int value)
{
    acq_info_t& a = si->acqInfo;
    if (value == a.camResCache)
        return 0;
    err_code_t e = kx_camera_res(si, static_cast<std::uint8_t>(value));
    if (e != 0)
        return e;
    a.camResCache = value;
    if (si->instrBdType == INSTR_BD_YQKL)
        u_sleep(YQKL_CAMERA_RES_SETTLE_MS);
    return 0;
}

// The sync of the camera's rate through a serial board (serial) or the CAN
// bridge.
err_code_t camera_sync(sysinfo_t* si, bool serial, int on, int force)
{
    double rate = 0;
    const sync_rate_t* r = nullptr;
    if (err_code_t e = rate_row(si, &rate, &r); e != 0)
        return e;
    int base = si->acqInfo.syncIndexBase;
    if (r != nullptr)
        return serial ? write_sync_index(si, base + r->index_offset, si->cameraType == CAMERA_TM6705, force)
                      : can_bridge_write_digitalout(
                            si, static_cast<std::uint8_t>((base >> 2) + r->digital_offset));
    if (si->cameraType == CAMERA_TM6710) {
        device_set("MAN SHUTTER", base);
        return 0;
    }
    if (!serial)
        return 0;
    switch (si->cameraType) {
    case CAMERA_XC7500S: // on a KLV board
        return send_camera_res(si, rate <= 29.97 ? 1 : 0);
    case CAMERA_XC77CE:
        return send_camera_res(si, rate > 25 ? 0 : 1);
    case CAMERA_SMD4M15:
        return si->instrBdType == INSTR_BD_KEZ && on != 0 ? kx_shutter_state(si, 0) : 0;
    default:
        return 0;
    }
}

} // namespace

int pl_integration_code(double seconds)
{
    double n = std::log2(seconds / (32 * KEZ_CLOCK_STEP_S));
    if (!(n >= 1))
        n = 0;
    double k = std::trunc(n);
    double m = seconds / (std::exp2(k) * KEZ_CLOCK_STEP_S) - 32;
    double code = k * 32 + std::trunc(m + 0.5);
    // The board takes one byte; a time past its range gets the nearest code.
    if (!(code > 0))
        return 0;
    return code > 255 ? 255 : static_cast<int>(code);
}

err_code_t pl_kx_setup(sysinfo_t* si, int on, int force)
{
    err_code_t e = kx_is_kx_board(si) ? camera_sync(si, true, on, force) : ERR_WRONG_INSTR_BOARD;
    return e != 0 ? report("pl_kx_setup", e) : 0;
}

err_code_t pl_can_setup(sysinfo_t* si)
{
    err_code_t e = si->instrBdType == INSTR_BD_CAN ? camera_sync(si, false, 0, 0) : ERR_WRONG_INSTR_BOARD;
    return e != 0 ? report("pl_can_setup", e) : 0;
}

err_code_t pl_board_setup(sysinfo_t* si, int on)
{
    if (si->instrBdType == INSTR_BD_CAN)
        return pl_can_setup(si);
    if (kx_is_kx_board(si))
        return pl_kx_setup(si, on, 0);
    return 0;
}
