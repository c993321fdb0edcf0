/*
 * Holds the display-name tables of the record's enumerated kinds and one lookup per table. Each
 * lookup goes through row, which bounds the value against the table's count and falls back to row
 * 0 on anything outside it. Row 0 is the neutral entry of each table: "Unknown" or "None" for most
 * kinds, "Default" for camera alignment and "Manual" for light-level modes.
 */
#include "config/sys_names.h"

// Indexed by systemType: 22, 28, 29, 31, 34 and 35 are the TH entries that sys_caps.cpp treats as
// the TH line, and 23 "KlvCan" starts the CAN KLV line.
const char* const sb_system_type_names[SB_N_SYSTEM_TYPE_NAMES] = {
    "Unknown",     "Tavik",         "Rellon",      "RellonNT", "KLV",      "RellonYQ",
    "RellonKL",    "RellonYQKL",    "TavikKLV",    "JXA",      "RellonVS", "RellonYQUWO",
    "RellonKLUWO", "RellonYQKLUWO", "Pardo",       "KEZ",      "WGA",      "Vesklo",
    "LWP",         "RHW",           "RellonDelta", "VKS40",    "TH41",     "KlvCan",
    "TavikFP",     "TavikPH",       "LwpCan",      "WsKlv",    "TH42S",    "TH42P",
    "RHW_CAN",     "TH51",          "WsKlvCan",    "KEZ_CAN",  "TH52S",    "TH52P",
};

// Indexed by instrBdType; 8 is "CAN" and 9 "NOTNEEDED".
const char* const sb_board_type_names[SB_N_BOARD_TYPE_NAMES] = {
    "None", "YQKL", "JD", "KLV", "Ombra", "Pardo", "KEZ", "WGA", "CAN", "NOTNEEDED",
};

const char* const sb_camera_type_names[SB_N_CAMERA_TYPE_NAMES] = {
    "Unknown", "XC77CE",  "J71830",  "CID2220",   "VIDICON",   "EEV1715A",   "TM6705",
    "XC7500",  "XC7500S", "SMD4M15", "INFRACAMA", "CID2250",   "CUSTOM",     "TM6710",
    "QPX410",  "BASLER",  "SU320",   "DGFLY640",  "DGFLY1024", "IMPERXVGA",  "ADIMEC1000",
    "A311F",   "A312F",   "TM6740",  "DGFLY6200", "SCA640",    "ADIMEC4050", "ADIMEC4150",
    "PIA640",  "E2V7899", "PIA1000", "SCA640G",   "A504K",
};

const char* const sb_fg_type_names[SB_N_FG_TYPE_NAMES] = {
    "None",     "KVF",        "Matrox",   "Pulsar", "Genesis", "Corona",    "Bandit",
    "FireWire", "CameraLink", "FlashBus", "GigE",   "X64LVDS", "PC2Vision",
};

const char* const sb_light_type_names[SB_N_LIGHT_TYPE_NAMES] = {
    "Unknown", "HeNe", "Diode", "White", "Special", "LED",
};

const char* const sb_posinstr_names[SB_N_POSINSTR_NAMES] = {
    "None",      "Tolvar",           "TDX",     "Heid",  "HBDMI",
    "MicroLYNX", "ZEncoder",         "USDED2",  "TDX77", "METRONICS",
    "VDXTDX77",  "Renishaw_StepNet", "StepNet",
};

const char* const sb_temp_sensor_names[SB_N_TEMP_SENSOR_NAMES] = {"None", "Euro2216e"};

const char* const sb_llc_instr_names[SB_N_LLC_INSTR_NAMES] = {"None", "KRV55", "KRV55_B", "PARDO"};

const char* const sb_camera_align_names[SB_N_CAMERA_ALIGN_NAMES] = {"Default", "Center", "TopLeft"};

// One entry longer than its count to hold the closing null; the lookup bounds by the count, so it
// never returns that null.
const char* const sb_llc_mode_names[SB_N_LLC_MODE_NAMES + 1] = {"Manual", "Auto", "AutoHi", "Knob", nullptr};

namespace {

// N is taken from the array itself, while count comes from the caller; every caller passes the
// table's size constant, so only the LLC-mode table has an entry past count.
template <int N> const char* row(const char* const (&table)[N], int count, int value)
{
    static_assert(N > 0);
    // Negative or too-large values give row 0: sb_light_type_name(6) gives "Unknown" and
    // sb_board_type_name(-1) gives "None".
    return value >= 0 && value < count ? table[value] : table[0];
}

} // namespace

const char* sb_system_type_name(int value)
{
    return row(sb_system_type_names, SB_N_SYSTEM_TYPE_NAMES, value);
}
const char* sb_board_type_name(int value) { return row(sb_board_type_names, SB_N_BOARD_TYPE_NAMES, value); }
const char* sb_camera_type_name(int value)
{
    return row(sb_camera_type_names, SB_N_CAMERA_TYPE_NAMES, value);
}
const char* sb_fg_type_name(int value) { return row(sb_fg_type_names, SB_N_FG_TYPE_NAMES, value); }
const char* sb_light_type_name(int value) { return row(sb_light_type_names, SB_N_LIGHT_TYPE_NAMES, value); }
const char* sb_posinstr_name(int value) { return row(sb_posinstr_names, SB_N_POSINSTR_NAMES, value); }
const char* sb_temp_sensor_name(int value)
{
    return row(sb_temp_sensor_names, SB_N_TEMP_SENSOR_NAMES, value);
}
const char* sb_llc_instr_name(int value) { return row(sb_llc_instr_names, SB_N_LLC_INSTR_NAMES, value); }
const char* sb_camera_align_name(int value)
{
    return row(sb_camera_align_names, SB_N_CAMERA_ALIGN_NAMES, value);
}
// Only values 0 to 3 map to a name; 4 falls back to "Manual", not to the table's closing null.
const char* sb_llc_mode_name(int value) { return row(sb_llc_mode_names, SB_N_LLC_MODE_NAMES, value); }
