/*
 * Routes each instrument operation to the sequence for the record's board kind, whether a board
 * family or the CAN instrument, and keeps switch-on progress in instrOnReached so that inst_off
 * can tell what to undo. inst_on marks the attempt before the board's switch-on, marks it done
 * once that returns 0, and only then checks camera, frame grabber and light; instrOn is set only
 * when both pass. inst_check_sys_info reads the identity stored in the board's EEPROM and either
 * compares it with the record or copies it in after range checks. During static initialisation the
 * file also hands inst_get_av_mode to the configuration as its align-view query.
 */
#include "instrument/inst_facade.h"

#include "base/hooks.h"
#include "base/one_of.h"
#include "base/sleep.h"
#include "config/sys_caps.h"
#include "config/sys_names.h"
#include "config/sysinfo.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/board/pardo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dmd.h"
#include "instrument/can/can_inst.h"

namespace {

// The instrument layer answers the configuration's align-view question.
[[maybe_unused]] const bool av_query_installed = (sys_set_av_mode_query(inst_get_av_mode), true);

// The KLV board of the wave-monitor systems runs the RHW sequences.
bool rhw_system(const sysinfo_t* si) { return u_one_of(si->systemType, {SYS_TYPE_RHW, SYS_TYPE_WSKLV}); }

// Progress markers in instrOnReached: on_tried is stored before the board's switch-on runs and
// on_done once it returns 0; 0 means nothing was attempted since the last inst_off.
constexpr std::uint8_t on_tried = 1, on_done = 2;

// A failed CAN switch-on takes back what it set up; a failed serial or
// Pardo one leaves open what it opened.
bool reached_hardware(const sysinfo_t* si)
{
    // Example: switch-on returned 0 but the configuration check then failed, so instrOn is 0 while
    // instrOnReached is on_done, and the board is still switched off.
    if (si->instrOn != 0 || si->instrOnReached == on_done)
        return true;
    // After a switch-on that failed part way, only a non-CAN board with one of its three links
    // still open is switched off; a failed CAN switch-on counts as nothing reached.
    return si->instrOnReached == on_tried && si->instrBdType != INSTR_BD_CAN &&
           (inst_link_open(si->instrLink) || inst_link_open(si->wmLink) || inst_link_open(si->tempLink));
}

err_code_t config_error(const char* message)
{
    // The message goes through "%s", so a '%' inside it is printed rather than read as a format
    // directive.
    gl_PrintHook("%s", message);
    return ERR_SB_INST_CONFIG;
}

// A board whose firmware is too old for the camera.
err_code_t firmware_gate(const sysinfo_t* si, int yq_least, int klv_least, const char* camera)
{
    // Example: an XC7500 on a YQKL board at version 6 fails (6 < 7), while a KLV board at version
    // 6 passes (6 is not < 6); every other board kind is never gated.
    if (si->instrBdType == INSTR_BD_YQKL && si->instrSwVersion < yq_least) {
        gl_PrintHook("YQKL instr software version %d is incompatible with camera type %s.\n",
                     si->instrSwVersion, camera);
        return ERR_SB_INST_CONFIG;
    }
    if (si->instrBdType == INSTR_BD_KLV && si->instrSwVersion < klv_least) {
        gl_PrintHook("KLV instr software version %d is incompatible with camera type %s.\n",
                     si->instrSwVersion, camera);
        return ERR_SB_INST_CONFIG;
    }
    return 0;
}

err_code_t analog_grabber_check(sysinfo_t* si, bool* incompatible)
{
    const int camera = si->cameraType;
    // Any camera code above CAMERA_IMPERXVGA is refused on every analog grabber, along with the
    // three listed; the flag makes grabber_check print the combined grabber and camera message.
    if (u_one_of(camera, {CAMERA_INFRACAMA, CAMERA_DGFLY640, CAMERA_DGFLY1024}) ||
        camera > CAMERA_IMPERXVGA) {
        *incompatible = true;
        return ERR_SB_INST_CONFIG;
    }
    if (camera == CAMERA_XC7500 || camera == CAMERA_XC7500S)
        return firmware_gate(si, 7, 6, "XC7500");
    if (camera == CAMERA_CUSTOM) {
        err_code_t err = firmware_gate(si, 13, 8, "CUSTOM");
        // The custom camera needs YQKL version 13 or KLV version 8 first, and only then is its
        // set-up on the board run.
        return err != 0 ? err : kx_custom_camera(si);
    }
    return 0;
}

// Compatibility is reported through the one message naming grabber and camera; any other error
// from the analog checks, which print their own text, is returned as it came.
err_code_t grabber_check(sysinfo_t* si)
{
    bool incompatible = false;
    err_code_t err = 0;
    const int camera = si->cameraType;
    switch (si->fgType) {
    case FG_MATROX:
    case FG_PULSAR:
    case FG_GENESIS:
    case FG_CORONA:
    case FG_BANDIT:
    case FG_PC2VISION:
        err = analog_grabber_check(si, &incompatible);
        break;
    case FG_FIREWIRE:
        // Each digital grabber accepts only the camera codes listed; any other code on that
        // grabber is incompatible.
        incompatible = !u_one_of(camera, {17, 18, 21, 22, 24, 25});
        break;
    case FG_CAMERALINK:
        incompatible = !u_one_of(camera, {12, 13, 15, 19, 20, 23, 26, 27, 29, 32});
        break;
    case FG_FLASHBUS:
        incompatible = camera != CAMERA_CUSTOM;
        break;
    case FG_GIGE:
        incompatible = !u_one_of(camera, {12, 28, 30, 31});
        break;
    case FG_X64LVDS:
        incompatible = !u_one_of(camera, {12, 16});
        break;
    // Grabber kinds not listed accept every camera.
    default:
        break;
    }
    if (incompatible) {
        gl_PrintHook("%s frame grabber is incompatible with camera type %s\n", sb_fg_type_name(si->fgType),
                     sb_camera_type_name(camera));
        return ERR_SB_INST_CONFIG;
    }
    return err;
}

// Checks in order and stops at the first failure: known camera, grabber fit, then light type;
// noIntensAvg is only ever set here, never cleared.
err_code_t configuration_check(sysinfo_t* si)
{
    if (si->cameraType == CAMERA_UNKNOWN)
        return config_error("Unknown camera type\n");
    if (err_code_t err = grabber_check(si); err != 0)
        return err;
    // Light types 1 to 5 inclusive pass; 0 or 6 fails.
    if (si->lightType < 1 || si->lightType > 5)
        return config_error("Unknown light type\n");
    // These cameras' intensity is not averaged over frames.
    if (si->instrBdType == INSTR_BD_PARDO ||
        (u_one_of(si->instrBdType, {INSTR_BD_YQKL, INSTR_BD_KLV, INSTR_BD_KEZ}) &&
         u_one_of(si->cameraType, {CAMERA_VIDICON, CAMERA_INFRACAMA, CAMERA_CID2250})))
        si->noIntensAvg = 1;
    return 0;
}

// flag reaches only the Pardo sequence; a KLV board on an RHW or WSKLV system runs the RHW
// sequence instead of the KLV one. switch_off mirrors this dispatch, so the two must change
// together for inst_off to undo what inst_on did.
err_code_t switch_on(sysinfo_t* si, std::uint8_t flag)
{
    switch (si->instrBdType) {
    case INSTR_BD_YQKL:
        return yq_inst_on(si);
    case INSTR_BD_KLV:
        return rhw_system(si) ? rhw_inst_on(si) : klv_inst_on(si);
    case INSTR_BD_PARDO:
        return pardo_inst_on(si, flag);
    case INSTR_BD_KEZ:
        return kez_inst_on(si);
    case INSTR_BD_WGA:
        return wga_inst_on(si);
    case INSTR_BD_CAN:
        return can_inst_on(si);
    case INSTR_BD_NOTNEEDED:
        return 0;
    default:
        return ERR_WRONG_INSTR_BOARD;
    }
}

err_code_t switch_off(sysinfo_t* si)
{
    switch (si->instrBdType) {
    case INSTR_BD_YQKL:
        return yq_inst_off(si);
    case INSTR_BD_KLV:
        return rhw_system(si) ? rhw_inst_off(si) : klv_inst_off(si);
    case INSTR_BD_PARDO:
        return pardo_inst_off(si);
    case INSTR_BD_KEZ:
        return kez_inst_off(si);
    case INSTR_BD_WGA:
        return wga_inst_off(si);
    case INSTR_BD_CAN:
        return can_inst_off(si);
    case INSTR_BD_NOTNEEDED:
        return 0;
    default:
        return ERR_WRONG_INSTR_BOARD;
    }
}

// "Cal file says %s, instrument EEPROM says %s\n" after the mismatch line.
err_code_t mismatch(const char* what, const char* cal, const char* eeprom)
{
    gl_PrintHook("%s mismatch\n", what);
    gl_PrintHook("Cal file says %s, instrument EEPROM says %s\n", cal, eeprom);
    return ERR_SB_INST_CONFIG;
}

err_code_t number_mismatch(const char* what, long cal, long eeprom)
{
    gl_PrintHook("%s mismatch\n", what);
    gl_PrintHook("Cal file says %ld, instrument EEPROM says %ld\n", cal, eeprom);
    return ERR_SB_INST_CONFIG;
}

// The board information is read even when compare is 0, so a read error fails either way; with
// compare 0 nothing is adopted, and only the board type is ever compared.
err_code_t pardo_identity(sysinfo_t* si, int compare)
{
    int board = 0, low = 0, high = 0;
    err_code_t err = pardo_read_board_info(si, &board, &low, &high);
    if (err != 0 || compare == 0 || board == si->instrBdType)
        return err;
    return mismatch("Instrument board type", sb_board_type_name(si->instrBdType), sb_board_type_name(board));
}

// The identity as kx_read_eeprom_info fills it; the four kinds are single unsigned bytes.
struct identity_t {
    std::uint8_t system, camera, light, board;
    std::int32_t serial;
    std::uint16_t date;
};

// Fields are compared in a fixed order and only the first difference is reported.
err_code_t compare_identity(const sysinfo_t* si, const identity_t& ee)
{
    if (si->systemType != ee.system)
        return mismatch("System type", sb_system_type_name(si->systemType), sb_system_type_name(ee.system));
    if (si->instrBdType != ee.board)
        return mismatch("Instrument board type", sb_board_type_name(si->instrBdType),
                        sb_board_type_name(ee.board));
    if (si->cameraType != ee.camera)
        return mismatch("Camera type", sb_camera_type_name(si->cameraType), sb_camera_type_name(ee.camera));
    if (si->lightType != ee.light)
        return mismatch("Light type", sb_light_type_name(si->lightType), sb_light_type_name(ee.light));
    if (si->serialNumber != ee.serial)
        return number_mismatch("System serial number", si->serialNumber, ee.serial);
    if (si->yyww != ee.date)
        return number_mismatch("System date", si->yyww, ee.date);
    return 0;
}

// The EEPROM's kinds index the name tables and the dispatch: one outside
// its table is refused before anything goes into the record.
err_code_t adopt_identity(sysinfo_t* si, const identity_t& ee)
{
    // The kinds are unsigned bytes widened to int, so only the upper bound needs checking; a value
    // equal to its table's count is already out of range.
    struct kind_t {
        const char* what;
        int value, count;
    };
    const kind_t kinds[] = {{"system type", ee.system, SB_N_SYSTEM_TYPE_NAMES},
                            {"instrument board type", ee.board, SB_N_BOARD_TYPE_NAMES},
                            {"camera type", ee.camera, SB_N_CAMERA_TYPE_NAMES},
                            {"light type", ee.light, SB_N_LIGHT_TYPE_NAMES}};
    for (const kind_t& k : kinds) {
        if (k.value >= k.count) {
            gl_PrintHook("Instrument EEPROM %s %d is not known\n", k.what, k.value);
            return ERR_PARAM_OUT_OF_RANGE;
        }
    }
    // The record is written only after all four kinds have passed, so a refused identity leaves it
    // unchanged.
    si->systemType = ee.system;
    si->instrBdType = ee.board;
    si->cameraType = ee.camera;
    si->lightType = ee.light;
    si->serialNumber = ee.serial;
    si->yyww = ee.date;
    return 0;
}

} // namespace

err_code_t inst_on(sysinfo_t* si, std::uint8_t flag)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // Marked before the board sequence so that a switch-on failing half way still lets inst_off
    // close what it opened.
    si->instrOnReached = on_tried;
    err_code_t err = switch_on(si, flag);
    if (err == 0) {
        si->instrOnReached = on_done;
        err = configuration_check(si);
    }
    if (err == 0)
        si->instrOn = 1;
    return err;
}

err_code_t inst_off(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // Read before instrOnReached is cleared, since reached_hardware depends on it.
    const bool act = reached_hardware(si);
    si->instrOnReached = 0;
    err_code_t err = act ? switch_off(si) : 0;
    // instrOn is cleared even when the board's switch-off fails.
    si->instrOn = 0;
    return err;
}

// large_aperture reaches only the plain KLV check and report_attenuator only the KLV and RHW
// checks; the KEZ and WGA checks take neither nor repower.
err_code_t inst_ps_test(sysinfo_t* si, std::uint8_t large_aperture, std::uint8_t report_attenuator,
                        std::uint8_t repower)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    switch (si->instrBdType) {
    case INSTR_BD_YQKL:
        return yq_power_check(si, repower);
    case INSTR_BD_KLV:
        return rhw_system(si) ? rhw_power_check(si, report_attenuator, repower)
                              : klv_power_check(si, large_aperture, report_attenuator, repower);
    case INSTR_BD_PARDO:
        return pardo_fault_check(si, repower);
    case INSTR_BD_KEZ:
        return kez_power_check(si);
    case INSTR_BD_WGA:
        return wga_power_check(si);
    case INSTR_BD_CAN:
        return can_check_bridge_status(si, repower);
    case INSTR_BD_NOTNEEDED:
        return 0;
    default:
        return ERR_WRONG_INSTR_BOARD;
    }
}

err_code_t inst_reset(sysinfo_t* si)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (si->instrBdType == INSTR_BD_NOTNEEDED)
        return 0;
    if (si->instrBdType == INSTR_BD_CAN) {
        err_code_t err = can_reset_bridge(si);
        if (err != 0)
            return err;
        // The bridge takes its time to come back.
        u_sleep(6000);
        // The CAN instrument is switched on again after its bridge reset, so a reset leaves it
        // ready.
        return can_inst_on(si);
    }
    if (si->instrBdType == INSTR_BD_PARDO)
        return pardo_inst_reset(si);
    // Every remaining board kind, including kinds switch_on refuses, has its instrument link
    // closed if open and then reopened through ur_initKX.
    if (inst_link_open(si->instrLink))
        ur_closeKX(&si->instrLink);
    return ur_initKX(si);
}

err_code_t inst_check_sys_info(sysinfo_t* si, int compare)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // A record with no board, a CAN instrument or no board needed has no EEPROM identity to check,
    // and succeeds.
    if (u_one_of(si->instrBdType, {INSTR_BD_NONE, INSTR_BD_CAN, INSTR_BD_NOTNEEDED}))
        return 0;
    if (si->instrBdType == INSTR_BD_PARDO)
        return pardo_identity(si, compare);
    identity_t ee{};
    err_code_t err =
        kx_read_eeprom_info(si, &ee.system, &ee.camera, &ee.light, &ee.board, &ee.serial, &ee.date);
    if (err != 0)
        return err;
    return compare != 0 ? compare_identity(si, ee) : adopt_identity(si, ee);
}

bool inst_rs_at_position0(sysinfo_t* si)
{
    if (!sys_has_rs(si))
        return false;
    // Starts at 255 so that a query which succeeds without writing the position cannot read as
    // position 0.
    std::uint8_t position = 255;
    // KLV boards ask the board; every other board kind is asked through the CAN instrument.
    err_code_t err =
        si->instrBdType == INSTR_BD_KLV ? kx_wand_mode2(si, &position) : can_get_rs_position(si, &position);
    return err == 0 && position == 0;
}

std::uint8_t inst_get_av_mode(sysinfo_t* si, err_code_t* err)
{
    err_code_t local = 0;
    // Callers may pass a null err: the error then lands in a local and only the returned 255 shows
    // the failure.
    err_code_t& e = err != nullptr ? *err : local;
    e = 0;
    std::uint8_t mode = 255;
    if (si != nullptr && si->instrBdType == INSTR_BD_KLV) {
        if ((e = kx_av_mode(si, &mode)) != 0)
            u_print_time_msg("kx_av_mode failed: %s\n", err_name(e));
    } else if (si != nullptr && si->instrBdType == INSTR_BD_CAN) {
        if ((e = can_get_av_mode(si, &mode)) != 0)
            u_print_time_msg("can_get_av_mode failed: %s\n", err_name(e));
    } else {
        // Boards other than KLV and CAN have no align-view mode; they get ERR_BAD_PARAM and 255
        // without a printed message.
        e = ERR_BAD_PARAM;
    }
    return e == 0 ? mode : 255;
}
