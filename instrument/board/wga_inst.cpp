// The WGA board: switch-on with its camera halves, materials file, laser
// and temperature controller, the supply check and switch-off.
#include <cstring>
#include <string>

#include "base/directories.h"
#include "base/files.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "config/wga_materials.h"
#include "data/matrix.h"
#include "data/window.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/light/llc.h"
#include "instrument/light/temp_controller.h"
#include "instrument/ramp/pifoc.h"
#include "platform/paths.h"

namespace {

// The file names of the WGA record that are written as they stand: a root
// or a drive.
bool names_its_place(const char* name)
{
    // Precondition: name is not null. True for a leading slash or backslash, or a colon as the
    // second character. name[1] is read only when name[0] is not the terminator, so an empty name
    // is not read past its end and gives false.
    return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// One memset per row, starting at (w.x, y), for w.width bytes. The window is not clipped here, so
// it must lie inside the mask.
void fill_mask(mat_u1_t* mask, const wn_window_t& w, std::uint8_t value)
{
    for (int y = w.y; y < w.y + w.height; ++y)
        std::memset(mat_u1_pixel_ptr(mask, w.x, y), value, static_cast<std::size_t>(w.width));
}

// The window rows are filled one at a time, because the pointer comes from a one-row window for
// each row.
void fill_map(mat_i2_t* map, const wn_window_t& w, std::int16_t value)
{
    for (int y = w.y; y < w.y + w.height; ++y) {
        wn_window_t row{w.x, static_cast<std::int16_t>(y), w.width, 1};
        std::int16_t* p = mat_i2_pixel_ptr(map, &row);
        for (int x = 0; x < w.width; ++x)
            p[x] = value;
    }
}

// The label map and mask over the camera frame of mode 0, split into two
// halves when the camera is.
err_code_t set_camera_halves(sysinfo_t* si)
{
    wga_info_t* wi = si->wgaInfo;
    const acq_size_t size = si->acqInfo.modeSize[0];
    const wn_window_t frame{0, 0, size.width, size.height};
    // Both matrices are sized to the full mode-0 frame; a failure in either returns before
    // matrixValid is set.
    err_code_t err = mat_u1_resize(&wi->mask, &frame, false);
    if (err == 0)
        err = mat_i2_resize(&wi->labelMap, &frame, false);
    if (err != 0)
        return err;
    wi->matrixValid = 1;
    switch (si->cameraSplitAxis) {
    // No split: the whole frame is one channel, with mask 1 and label 0 everywhere.
    case 0:
        fill_mask(&wi->mask, frame, 1);
        fill_map(&wi->labelMap, frame, 0);
        wi->nChannels = 1;
        return 0;
    case 1: {
        // The split must lie exactly at half the width; for example, a width of 512 requires
        // cameraSplit[0] == 256.
        const int middle = size.width / 2;
        if (si->cameraSplit[0] != middle) {
            gl_PrintHook("Camera split loc must be %d instead of %d\n", middle, si->cameraSplit[0]);
            return ERR_INVALID_PARAM;
        }
        const std::int16_t camera[2] = {size.width, size.height};
        wn_window_t* halves = si->cameraSplitWindow;
        // The two halves are written into si->cameraSplitWindow, so the adjusted windows stay on
        // the record after return.
        err = wn_split_window(camera, middle, si->cameraSplit[1], &halves[0], &halves[1]);
        if (err != 0)
            return err;
        // Background first: pixels outside both halves end with mask 0 and label -32768.
        fill_mask(&wi->mask, frame, 0);
        fill_map(&wi->labelMap, frame, -32768);
        for (int i = 0; i < 2; ++i) {
            // Each half loses one row at the top and one at the bottom, so y 0 and height 480
            // become y 1 and height 478. Only those rows get mask 1 and label i (0 or 1).
            halves[i].y = static_cast<std::int16_t>(halves[i].y + 1);
            halves[i].height = static_cast<std::int16_t>(halves[i].height - 2);
            fill_mask(&wi->mask, halves[i], 1);
            fill_map(&wi->labelMap, halves[i], static_cast<std::int16_t>(i));
        }
        wi->nChannels = 2;
        return 0;
    }
    default:
        gl_PrintHook("Invalid camera split type = %d\n", si->cameraSplitAxis);
        return ERR_PARAM_OUT_OF_RANGE;
    }
}

err_code_t start_temperature_controller(sysinfo_t* si)
{
    // A link still open from an earlier start is closed before any reopen, and the result of that
    // close is ignored.
    if (inst_link_open(si->tempLink))
        temp_comm_close(&si->tempLink);
    // Sensor type 0 means no controller; this returns success with the link closed.
    if (si->tempSensorType == 0)
        return 0;
    err_code_t err = temp_comm_open(&si->tempLink, si->tempSensorPort);
    if (err == 0)
        err = wga_temp_startup(si->tempLink);
    if (err == 0)
        return 0;
    // Any open or startup error is printed by name, but it reaches the caller as
    // ERR_TEMP_SENSOR_INIT.
    gl_PrintHook("Error initializing temperature sensor: %s\n", err_name(err));
    return ERR_TEMP_SENSOR_INIT;
}

// A relative log file name lives in the configuration directory.
err_code_t place_log_file(wga_info_t* wi)
{
    // Null, empty, rooted or drive names are left as they are; a null configuration directory
    // falls back to ".".
    if (wi->logFile == nullptr || wi->logFile[0] == '\0' || names_its_place(wi->logFile))
        return 0;
    const char* dir = u_config_dir();
    std::string path = pf_path_join(dir != nullptr ? dir : ".", wi->logFile);
    return sb_set_text(&wi->logFile, path.c_str()) == 0 ? 0 : ERR_NO_MEM;
}

err_code_t log_switch_on(sysinfo_t* si, bool again)
{
    wga_info_t* wi = si->wgaInfo;
    char when[64];
    // The "again" flag chooses the reset wording over the switch-on wording.
    std::string line = std::string(again ? "WGA Instrument reset " : "WGA Instrument on ") +
                       inst_ctime_text(inst_now_seconds(), when);
    gl_PrintHook("%s", line.c_str());
    if (wi->logFile == nullptr || wi->logFile[0] == '\0')
        return 0;
    gl_PrintHook("WGA Log File: %s\n", wi->logFile);
    // The same line, prefixed with "# ", goes to the log file, along with the record's size and
    // keep limits.
    return u_log_to_file(wi->logFile, ("# " + line).c_str(), wi->logLimit, wi->logKeep);
}

err_code_t wga_bring_up(sysinfo_t* si)
{
    // The scanner is a PIFOC (kind 1), and the expansion version and the large aperture are
    // cleared before the hardware sequence.
    si->pztKind = 1;
    si->llc[0].mode = 0;
    si->instrSwVersion2 = 0;
    si->largeApertureActive = 0;
    // The light goes to 0 % and the PIFOC to level 0 before the supply check, the ramp table and
    // the PIFOC init; the light goes to 100 % only after all of them. The first failure skips the
    // rest.
    err_code_t err = ac_llc_set_percent(si, 0.0f, 1);
    if (err == 0)
        err = yq_set_pifoc_level(si, 0, true);
    if (err == 0)
        err = wga_power_check(si);
    if (err == 0)
        err = inst_read_ramp_table(si);
    if (err == 0)
        err = yq_init_pifoc(si);
    if (err == 0)
        err = ac_llc_set_percent(si, 100.0f, 1);
    if (err != 0)
        return err;
    ac_llc_keep_level(si);
    // Only camera selection 0 is accepted.
    if (si->acqInfo.maxCameraSel != 0) {
        gl_PrintHook("Invalid maxCameraSel = %d\n", si->acqInfo.maxCameraSel);
        return ERR_INVALID_PARAM;
    }
    if ((err = set_camera_halves(si)) != 0)
        return err;
    wga_reset_info(si->wgaInfo);
    if ((err = wga_load_materials_file(si)) != 0)
        return err;
    // wgaReinit is set only by a whole successful wga_inst_on, so "again" is true from the second
    // successful switch-on onwards.
    const bool again = wga_reinit(si);
    // A laser that is not ready now is reported; the switch-on goes on.
    if (again)
        wga_check_tdx_laser(si);
    if ((err = wga_reset_tdx(si)) != 0)
        return err;
    if ((err = start_temperature_controller(si)) != 0)
        return err;
    if ((err = place_log_file(si->wgaInfo)) != 0)
        return err;
    return log_switch_on(si, again);
}

} // namespace

bool wga_reinit(const sysinfo_t* si) { return si != nullptr && si->wgaReinit != 0; }

err_code_t wga_inst_on(sysinfo_t* si)
{
    err_code_t err = 0;
    // The checks run in order, and the first failure wins; every failure, including those from
    // kx_inst_start and the bring-up, is printed once by name.
    if (si == nullptr) {
        err = ERR_SYS_INFO_NOT_AVAIL;
    } else if (si->wgaInfo == nullptr) {
        gl_PrintHook("wga_inst_on: wgaInfo is NULL\n");
        err = ERR_WGA_NO_WGA_INFO;
    } else if (si->instrBdType != INSTR_BD_WGA) {
        gl_PrintHook("wga_inst_on: Not an WGA instrument board\n");
        err = ERR_WRONG_INSTR_BOARD;
    }
    if (err == 0)
        err = kx_inst_start(si);
    if (err == 0)
        err = wga_bring_up(si);
    if (err != 0) {
        gl_PrintHook("wga_inst_on failed: %s\n", err_name(err));
        return err;
    }
    // Set only on success, so a failed switch-on does not make the next one a reset.
    si->wgaReinit = 1;
    return 0;
}

err_code_t wga_power_check(sysinfo_t* si)
{
    // A null record is refused as well as a board of another type; otherwise the result is the
    // supply check for the WGA set.
    if (si == nullptr || si->instrBdType != INSTR_BD_WGA) {
        gl_PrintHook("wga_inst_on: Not an WGA instrument board\n");
        return ERR_WRONG_INSTR_BOARD;
    }
    return kx_supply_check(si, KX_SUPPLY_WGA);
}

err_code_t wga_inst_off(sysinfo_t* si)
{
    // With no record or a board of another type there is nothing to switch off, so this returns
    // success.
    if (si == nullptr || si->instrBdType != INSTR_BD_WGA)
        return 0;
    // Dark by an absolute 0 %: a relative one would leave the light as it is.
    err_code_t first = ac_llc_set_percent(si, 0.0f, 1);
    // Keeps only the first error, so every later close still runs after a failure, and that first
    // error is returned.
    auto keep = [&first](err_code_t err) {
        if (first == 0)
            first = err;
    };
    if (inst_link_open(si->tempLink))
        keep(temp_comm_close(&si->tempLink));
    if (inst_link_open(si->instrLink))
        keep(ur_closeKX(&si->instrLink));
    // The info is freed whatever the earlier steps returned.
    wga_free_info(si);
    if (first == 0)
        inst_print_time_line("WGA Instrument off");
    return first;
}

err_code_t wga_load_materials_file(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    wga_info_t* wi = si->wgaInfo;
    if (wi == nullptr)
        return ERR_WGA_NO_WGA_INFO;
    // The previous materials are freed before the name is checked, so a load that then fails
    // leaves materials null.
    if (wi->mags != nullptr && wi->mags->materials != nullptr) {
        gl_FreeHook(wi->mags->materials);
        wi->mags->materials = nullptr;
    }
    const char* name = wi->materialsFile;
    if (name == nullptr || name[0] == '\0') {
        gl_PrintHook("WGA materials file name is NULL\n");
        return ERR_INVALID_PARAM;
    }
    // A relative name is looked up with u_find_file, and the path found replaces materialsFile on
    // the record.
    if (!names_its_place(name)) {
        char* found = nullptr;
        err_code_t err = u_find_file(name, &found);
        if (err == 0)
            err = sb_set_text(&wi->materialsFile, found);
        if (err != 0) {
            gl_PrintHook("Cannot access WGA materials file \"%s\"\n", name);
            gl_PrintHook("%s\n", err_name(err));
            return ERR_WGA_CANT_READ_MATLS_FILE;
        }
    }
    // A record without mags fails as ERR_NO_MEM, which reaches the caller as the materials-file
    // error.
    err_code_t err =
        wi->mags != nullptr ? wga_read_materials(wi->materialsFile, &wi->mags->materials) : ERR_NO_MEM;
    if (err != 0) {
        gl_PrintHook("Error reading WGA materials file \"%s\"\n", wi->materialsFile);
        gl_PrintHook("%s\n", err_name(err));
        return ERR_WGA_CANT_READ_MATLS_FILE;
    }
    // The loaded materials must also pass wga_check_mags, whose result is returned.
    return wga_check_mags(si, wi);
}

err_code_t wga_check_tdx_laser(sysinfo_t* si)
{
    std::uint8_t value = 0;
    // The lock flag must be nonzero and the measurement-error flag zero; the second flag is read
    // only after the first passes.
    err_code_t err = wga_read_tdx_lockedp(si, &value);
    if (err == 0 && value == 0) {
        gl_PrintHook("TDX laser unstable\n");
        err = ERR_TDX_LASER_UNSTABLE;
    }
    if (err == 0)
        err = wga_read_tdx_measerr(si, &value);
    if (err == 0 && value != 0) {
        gl_PrintHook("TDX laser beam interrupted\n");
        err = ERR_TDX_BEAM_INTERRUPTED;
    }
    // No magnification measured before can be trusted now.
    if (err != 0 && si != nullptr && si->wgaInfo != nullptr)
        std::memset(si->wgaInfo->runtime.magValid, 0, sizeof si->wgaInfo->runtime.magValid);
    return err;
}
