/*
 * Answers capability questions about a system record by testing its board type, system type,
 * camera type and a few flags. Most public predicates pair a board check (board_is or board_set)
 * with a test of systemType against a fixed set through u_one_of, and the CAN predicates narrow
 * further to one of two system-type lines. The board and type tests return false for a null
 * record, so predicates built on them need no null check of their own. The only state is the
 * align-view mode query pointer: it starts as a default that knows no instrument, is replaced
 * through sys_set_av_mode_query, and is called by inst_av_is_on only after sys_has_av passes.
 */
#include "config/sys_caps.h"

#include <initializer_list>

#include "base/one_of.h"
#include "config/sysinfo.h"

namespace {

// True only for a non-null record on the given board; the predicates below get their null check
// through this.
bool board_is(const sysinfo_t* si, std::int32_t board) { return si != nullptr && si->instrBdType == board; }

// Any value other than INSTR_BD_NONE counts, INSTR_BD_NOTNEEDED included.
bool board_set(const sysinfo_t* si) { return si != nullptr && si->instrBdType != INSTR_BD_NONE; }

// A null record is in no set.
bool type_in(const sysinfo_t* si, std::initializer_list<std::int32_t> set)
{
    return si != nullptr && u_one_of(si->systemType, set);
}

// The CAN systems of the KLV line, which carry the align view, the ND wheel
// and the gain control.
bool can_klv_line(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_CAN) && type_in(si, {23, 25, 26, 30, 32, 33});
}

// The CAN systems of the TH line; its set shares no type with can_klv_line, so a CAN record is in
// at most one of the two lines.
bool can_th_line(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_CAN) && type_in(si, {11, 13, 22, 28, 29, 31, 34, 35});
}

// Ring-spot types on the KLV board; type 18 has align view (sys_has_av) but is not among them.
bool klv_rs_type(const sysinfo_t* si) { return board_is(si, INSTR_BD_KLV) && type_in(si, {4, 8, 19, 27}); }

// The CAN ring-spot types, all of them within the CAN KLV line.
bool can_rs_type(const sysinfo_t* si) { return board_is(si, INSTR_BD_CAN) && type_in(si, {23, 30, 32}); }

// Reads the record without a null check; each use below comes after a board_is that has already
// returned false for null.
bool firmware_13(const sysinfo_t* si) { return si->instrSwVersion >= 13; }

// A null pifocInfo, with no sub-record allocated, means no PI scanner of either kind.
bool pifoc_type_is(const sysinfo_t* si, std::int32_t kind)
{
    return board_is(si, INSTR_BD_CAN) && si->pifocInfo != nullptr && si->pifocInfo->pifocType == kind;
}

// The default query: error 0 and mode 255, which inst_av_is_on never takes as on.
std::uint8_t no_instrument(sysinfo_t*, err_code_t* err)
{
    *err = 0;
    return 255;
}

// Shared by all records; replaced only through sys_set_av_mode_query.
sys_av_mode_query_t av_mode_query = no_instrument;

} // namespace

bool sys_has_llc_mode(const sysinfo_t* si) { return board_is(si, INSTR_BD_KLV) || can_klv_line(si); }

bool sys_is_pardo_or_can_th(const sysinfo_t* si) { return board_is(si, INSTR_BD_PARDO) || can_th_line(si); }

// Bit 2 (mask 0x04) of the first light-level block's config, only with an LED light;
// sb_init_sysinfo sets that config to 1, so this is false until configuration sets the bit.
bool sys_led_config_bit2(const sysinfo_t* si)
{
    return si != nullptr && si->lightType == LIGHT_LED && (si->llc[0].config & 0x04) != 0;
}

bool sys_has_av(const sysinfo_t* si)
{
    // sys_av_supported adds the firmware-13 condition for the KLV-board half only: a KLV board
    // with type 18 and instrSwVersion 12 has align view but it is not supported.
    return (board_is(si, INSTR_BD_KLV) && type_in(si, {4, 8, 18, 19, 27})) || can_klv_line(si);
}

bool sys_av_supported(const sysinfo_t* si)
{
    return (board_is(si, INSTR_BD_KLV) && type_in(si, {4, 8, 18, 19, 27}) && firmware_13(si)) ||
           can_klv_line(si);
}

bool sys_has_rs(const sysinfo_t* si)
{
    // The ringSpot flag must be set and the type must be in the ring-spot set of its own board.
    return si != nullptr && si->ringSpot != 0 && (klv_rs_type(si) || can_rs_type(si));
}

bool sys_rs_motorized(const sysinfo_t* si)
{
    if (si == nullptr || si->ringSpot == 0)
        return false;
    // On a KLV board a motorized ring spot needs firmware 13 or later; on CAN the ring-spot drive
    // node must be reported present with exactly 1.
    return (klv_rs_type(si) && firmware_13(si)) || (can_rs_type(si) && si->nodePresent[SYS_NODE_RS_DD] == 1);
}

bool sys_camera_in_group1(const sysinfo_t* si)
{
    // Cameras 6, 8 and 13 only; a CAN board must also be of the TH line, while any other board
    // passes.
    if (si == nullptr || !u_one_of(si->cameraType, {6, 8, 13}))
        return false;
    return !board_is(si, INSTR_BD_CAN) || can_th_line(si);
}

bool sys_camera_in_group2(const sysinfo_t* si)
{
    // Camera 15, 19 through 28, 30 or 31; 29 is not in the group.
    return si != nullptr && (si->cameraType == 15 || (si->cameraType >= 19 && si->cameraType <= 28) ||
                             u_one_of(si->cameraType, {30, 31}));
}

bool sys_type_in_group1(const sysinfo_t* si)
{
    return type_in(si, {3, 6, 7, 12, 13, 20, 22, 28, 29, 31, 34, 35});
}

bool sys_has_pifoc(const sysinfo_t* si)
{
    return board_set(si) && type_in(si, {5, 7, 11, 13, 16, 20, 22, 28, 31, 34});
}

bool sys_has_pi751_scanner(const sysinfo_t* si) { return pifoc_type_is(si, 1); }

bool sys_has_pi_scanner2(const sysinfo_t* si) { return pifoc_type_is(si, 2); }

// Kind 1 or kind 2, both only on a CAN board.
bool sys_has_pi_scanner(const sysinfo_t* si) { return sys_has_pi751_scanner(si) || sys_has_pi_scanner2(si); }

bool sys_has_pzt(const sysinfo_t* si)
{
    return board_set(si) && type_in(si, {4, 6, 7, 8, 12, 13, 14, 17, 18, 21, 23, 25, 26, 29, 35});
}

bool sys_is_yqkl_type(const sysinfo_t* si) { return board_set(si) && type_in(si, {7, 13}); }

bool sys_is_can_klv_group(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_CAN) && type_in(si, {23, 30, 32, 33});
}

bool sys_is_klv_board_or_can_group(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_KLV) || sys_is_can_klv_group(si);
}

bool sys_has_sleep_mode(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_CAN) && type_in(si, {23, 25, 30, 32});
}

bool sys_is_klv_family(const sysinfo_t* si)
{
    return type_in(si, {4, 8, 18, 19, 23, 25, 26, 27, 30, 32, 33});
}

// expectWand starts at 1 after sb_init_sysinfo, so a freshly set CAN KLV-line record has a wand
// until configuration clears it.
bool sys_has_can_wand(const sysinfo_t* si) { return can_klv_line(si) && si->expectWand != 0; }

bool sys_has_can_ndw(const sysinfo_t* si) { return can_klv_line(si); }

bool sys_can_ndw_enabled(const sysinfo_t* si)
{
    // Any CAN system type passes, unlike sys_has_can_agc, and only the exact value 1 enables.
    return board_is(si, INSTR_BD_CAN) && si->expectFocusNdw == 1;
}

bool sys_has_llc(const sysinfo_t* si)
{
    if (si == nullptr)
        return false;
    switch (si->instrBdType) {
    case INSTR_BD_CAN:
        // On CAN, an LED light, or an enabled ND wheel on the KLV line; a CAN TH-line record with
        // a HeNe light has no light-level control.
        return si->lightType == LIGHT_LED || (sys_has_can_ndw(si) && sys_can_ndw_enabled(si));
    case INSTR_BD_YQKL:
    case INSTR_BD_KLV:
    case INSTR_BD_PARDO:
    case INSTR_BD_KEZ:
        return true;
    case INSTR_BD_NOTNEEDED:
        // Every system type except TavikFP.
        return si->systemType != SYS_TYPE_TAVIKFP;
    // Every other board value, INSTR_BD_NONE included, has no light-level control.
    default:
        return false;
    }
}

bool sys_has_can_ramp_node(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_CAN) && type_in(si, {11, 13, 22, 28, 31, 34});
}

bool sys_has_can_pztramp_node(const sysinfo_t* si)
{
    return board_is(si, INSTR_BD_CAN) && type_in(si, {23, 25, 26, 29, 35});
}

bool sys_is_wl_tuned(const sysinfo_t* si) { return type_in(si, {19, 27, 30, 32, 33}); }

bool sys_type_in_group2(const sysinfo_t* si)
{
    // Types 4 through 35 less the excluded set: 19 passes, while 20 (excluded) and 3 (below the
    // range) fail.
    return si != nullptr && si->systemType >= 4 && si->systemType <= 35 &&
           !u_one_of(si->systemType, {5, 9, 10, 11, 16, 20, 22, 24, 28, 31, 34});
}

bool sys_type_in_group3(const sysinfo_t* si) { return type_in(si, {5, 7, 11, 13, 22, 28, 31, 34}); }

bool sys_type_in_group4(const sysinfo_t* si)
{
    return type_in(si, {5, 6, 7, 10, 11, 12, 13, 14, 15, 17, 20, 21, 22, 28, 29, 31, 34, 35});
}

bool sys_has_can_brmtr(const sysinfo_t* si)
{
    if (!board_is(si, INSTR_BD_CAN))
        return false;
    // Types 11 and 13 always have the brush motor on CAN; the rest of the TH line only when
    // expectDualBrushMotor is nonzero, which sb_init_sysinfo sets to 1.
    return type_in(si, {11, 13}) || (type_in(si, {22, 28, 29, 31, 34, 35}) && si->expectDualBrushMotor != 0);
}

bool sys_is_can(const sysinfo_t* si) { return board_is(si, INSTR_BD_CAN); }

bool sys_has_can_agc(const sysinfo_t* si) { return can_klv_line(si) && si->expectFocusNdw == 1; }

// Same types as sys_is_wl_tuned, with a board also required.
bool sys_wm_is_tuned(const sysinfo_t* si) { return board_set(si) && type_in(si, {19, 27, 30, 32, 33}); }

bool sys_has_wm(const sysinfo_t* si) { return board_set(si) && type_in(si, {19, 30}); }

float sys_get_scale_pair(const sysinfo_t* si, bool flag)
{
    // The TH-family set; a null record fails it and gets the general pair.
    if (type_in(si, {22, 28, 29, 31, 34, 35}))
        return flag ? 0.5f : 0.01f;
    return flag ? 1.0f : 0.2f;
}

void sys_set_av_mode_query(sys_av_mode_query_t query)
{
    // Null brings back the default, so av_mode_query is never null when called.
    av_mode_query = query != nullptr ? query : no_instrument;
}

bool inst_av_is_on(sysinfo_t* si, err_code_t* err)
{
    err_code_t local = 0;
    // err may be null; the error then goes to a local.
    err_code_t* e = err != nullptr ? err : &local;
    *e = 0;
    // A system without align view never reaches the instrument and reports error 0.
    if (!sys_has_av(si))
        return false;
    std::uint8_t mode = av_mode_query(si, e);
    // A query error counts as off even when the mode byte is 1.
    return *e == 0 && mode == 1;
}
