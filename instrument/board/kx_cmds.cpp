/*
 * Holds one table of every command in the shared vocabulary with, per board set, the command's
 * code and its request and reply LEN bytes, and derives from it the per-set arrays the header
 * exports. The length tables are built at compile time, and the name tables are built once during
 * static initialization. Static asserts tie the rows to kx_cmd_t, so a command's enum value
 * indexes its row directly. kx_set_of_board, kx_cmd_code and kx_cmd_base_name read these tables.
 * Each board kind's error table feeds kx_decode_board_error, which turns a board's error byte into
 * a message and a shared error code.
 */
#include "instrument/board/kx_cmds.h"

#include <array>
#include <string>

#include "base/hooks.h"
#include "config/sysinfo.h"

namespace {

// One command's place in one set; code is also the index into that set's length and name tables.
struct set_entry {
    int code; // -1: the set has no such command
    // The request and reply LEN bytes, copied unchanged into the set's kx_cmd_len_t entry at index
    // code.
    std::uint8_t request;
    std::uint8_t reply;
};

struct cmd_row {
    kx_cmd_t cmd;
    const char* name;
    // Indexed by kx_set_t, so the four columns must keep that enum's order.
    set_entry in[KX_N_SETS]; // KX1, KX2, KEZ, WGA
};

// Marks a set that lacks the command: its -1 code makes both table builders skip the column and
// makes kx_cmd_code return -1.
constexpr set_entry none{-1, 0, 0};

// One row per command, in the order of kx_cmd_t.
constexpr cmd_row rows[] = {
    {KX_CMD_INVALID, "INVALID", {{0, 0, 0}, {0, 0, 0}, none, {0, 0, 0}}},
    {KX_CMD_MOTOR_MOVE, "MOTOR_MOVE", {{1, 5, 0}, none, none, {1, 3, 0}}},
    {KX_CMD_MOTOR_READ, "MOTOR_READ", {{2, 3, 3}, none, none, {2, 2, 3}}},
    {KX_CMD_PZT_SET, "PZT_SET", {{3, 8, 0}, {1, 8, 0}, {1, 4, 0}, none}},
    {KX_CMD_PZT_POWER, "PZT_POWER", {{4, 3, 0}, {2, 3, 0}, none, none}},
    {KX_CMD_LLC_SET, "LLC_SET", {{5, 4, 0}, {3, 3, 0}, {3, 3, 0}, {3, 4, 0}}},
    {KX_CMD_LLC_READ, "LLC_READ", {{6, 2, 4}, {4, 2, 3}, {4, 2, 3}, {4, 2, 4}}},
    {KX_CMD_LLC_MODE_SET, "LLC_MODE_SET", {{7, 5, 0}, {5, 4, 0}, none, none}},
    {KX_CMD_LLC_MODE_READ, "LLC_MODE_READ", {{8, 2, 3}, {6, 2, 3}, none, none}},
    {KX_CMD_RAMP_REQUEST, "RAMP_REQUEST", {{9, 2, 14}, {27, 2, 6}, {23, 2, 6}, {7, 2, 14}}},
    {KX_CMD_EE_SERIAL_SET, "EE_SERIAL_SET", {{10, 6, 0}, {7, 6, 0}, {5, 6, 0}, {8, 6, 0}}},
    {KX_CMD_EE_SERIAL_READ, "EE_SERIAL_READ", {{11, 2, 6}, {8, 2, 6}, {6, 2, 6}, {9, 2, 6}}},
    {KX_CMD_EE_CAMERA_SET, "EE_CAMERA_SET", {{12, 3, 0}, {9, 3, 0}, {7, 3, 0}, {10, 3, 0}}},
    {KX_CMD_EE_CAMERA_READ, "EE_CAMERA_READ", {{13, 2, 3}, {10, 2, 3}, {8, 2, 3}, {11, 2, 3}}},
    {KX_CMD_EE_LIGHT_SET, "EE_LIGHT_SET", {{14, 3, 0}, {11, 3, 0}, {9, 3, 0}, {12, 3, 0}}},
    {KX_CMD_EE_LIGHT_READ, "EE_LIGHT_READ", {{15, 2, 3}, {12, 2, 3}, {10, 2, 3}, {13, 2, 3}}},
    {KX_CMD_EE_SYSTEM_SET, "EE_SYSTEM_SET", {{16, 3, 0}, {13, 3, 0}, {11, 3, 0}, {14, 3, 0}}},
    {KX_CMD_EE_SYSTEM_READ, "EE_SYSTEM_READ", {{17, 2, 3}, {14, 2, 3}, {12, 2, 3}, {15, 2, 3}}},
    {KX_CMD_EE_SYSDATE_SET, "EE_SYSDATE_SET", {{18, 4, 0}, {15, 4, 0}, {13, 4, 0}, {16, 4, 0}}},
    {KX_CMD_EE_SYSDATE_READ, "EE_SYSDATE_READ", {{19, 2, 4}, {16, 2, 4}, {14, 2, 4}, {17, 2, 4}}},
    {KX_CMD_EE_INSTRBD_SET, "EE_INSTRBD_SET", {{20, 3, 0}, {17, 3, 0}, {15, 3, 0}, {18, 3, 0}}},
    {KX_CMD_EE_INSTRBD_READ, "EE_INSTRBD_READ", {{21, 2, 3}, {18, 2, 3}, {16, 2, 3}, {19, 2, 3}}},
    {KX_CMD_ADC_P12_READ, "ADC_P12_READ", {{22, 2, 3}, {19, 2, 3}, {17, 2, 3}, {20, 2, 3}}},
    {KX_CMD_ADC_N15_READ, "ADC_N15_READ", {{23, 2, 3}, {20, 2, 3}, {18, 2, 3}, {21, 2, 3}}},
    {KX_CMD_ADC_P15_READ, "ADC_P15_READ", {{24, 2, 3}, {21, 2, 3}, {19, 2, 3}, {22, 2, 3}}},
    {KX_CMD_ADC_P200_READ, "ADC_P200_READ", {{25, 2, 3}, {22, 2, 3}, none, none}},
    {KX_CMD_SYSERR, "SYSERR", {{26, 2, 3}, {23, 2, 3}, {20, 2, 3}, {23, 2, 3}}},
    {KX_CMD_PZT_CHK, "PZT_CHK", {{27, 2, 3}, {24, 2, 3}, none, none}},
    {KX_CMD_RESET_UART, "RESET_UART", {{28, 2, 0}, {25, 2, 0}, {21, 2, 0}, {24, 2, 0}}},
    {KX_CMD_READ_IO, "READ_IO", {{29, 4, 5}, {52, 4, 5}, {40, 4, 5}, {25, 4, 5}}},
    {KX_CMD_WRITE_IO, "WRITE_IO", {{30, 5, 0}, {53, 5, 0}, {41, 5, 0}, {26, 5, 0}}},
    {KX_CMD_SW_VERSION, "SW_VERSION", {{31, 2, 3}, {28, 2, 3}, {24, 2, 3}, {27, 2, 3}}},
    {KX_CMD_RAMP_LOAD, "RAMP_LOAD", {{32, 15, 0}, {29, 15, 0}, {25, 15, 0}, {28, 15, 0}}},
    {KX_CMD_RAMP_DAC, "RAMP_DAC", {{33, 4, 0}, {30, 4, 0}, {26, 4, 0}, {29, 4, 0}}},
    {KX_CMD_RAMP_DATA, "RAMP_DATA", {{34, 4, 3}, {45, 4, 3}, {34, 4, 3}, {30, 4, 3}}},
    {KX_CMD_RAMP_COMPLETE, "RAMP_COMPLETE", {{35, 2, 0}, {46, 2, 0}, {35, 2, 0}, {31, 2, 0}}},
    {KX_CMD_RAMP_ABORT, "RAMP_ABORT", {{36, 2, 0}, none, none, {32, 2, 0}}},
    {KX_CMD_RAMP_DELETE, "RAMP_DELETE", {{37, 3, 0}, {47, 3, 0}, {36, 3, 0}, {33, 3, 0}}},
    {KX_CMD_RAMP_IDLE, "RAMP_IDLE", {{38, 2, 3}, {48, 2, 3}, {37, 2, 3}, {34, 2, 3}}},
    {KX_CMD_RAMP_START, "RAMP_START", {{39, 3, 0}, {26, 3, 0}, {22, 3, 0}, {35, 3, 0}}},
    {KX_CMD_PZT3_DISCONNECT, "PZT3_DISCONNECT", {{40, 3, 0}, none, none, none}},
    {KX_CMD_POWER_CHK, "POWER_CHK", {{41, 2, 3}, {49, 2, 3}, {38, 2, 3}, {36, 2, 3}}},
    {KX_CMD_PIFOC_LEVEL, "PIFOC_LEVEL", {{42, 4, 0}, none, none, {37, 4, 0}}},
    {KX_CMD_PIFOC_RESET, "PIFOC_RESET", {{43, 5, 0}, none, none, {38, 5, 0}}},
    {KX_CMD_CAMERA_RES, "CAMERA_RES", {{44, 3, 0}, {54, 3, 0}, none, none}},
    {KX_CMD_PZT_TYPE, "PZT_TYPE", {{45, 3, 0}, none, none, none}},
    {KX_CMD_PC_READ, "PC_READ", {{46, 2, 27}, none, none, none}},
    {KX_CMD_PC_ADC_SET, "PC_ADC_SET", {{47, 7, 0}, none, none, none}},
    {KX_CMD_PC_ADC_READ, "PC_ADC_READ", {{48, 3, 7}, none, none, none}},
    {KX_CMD_RAMP_COMP_LOAD, "RAMP_COMP_LOAD", {{49, 10, 0}, none, none, none}},
    {KX_CMD_PC_RAMP_DONE, "PC_RAMP_DONE", {{50, 2, 0}, none, none, none}},
    {KX_CMD_EXPANSION_BD, "EXPANSION_BD", {{51, 2, 3}, none, none, none}},
    {KX_CMD_LCZDRIVE, "LCZDRIVE", {{52, 3, 0}, none, none, none}},
    {KX_CMD_RAMP_UPDATERATE, "RAMP_UPDATERATE", {{53, 5, 3}, none, none, {40, 5, 3}}},
    {KX_CMD_CUSTOM_CAMERA, "CUSTOM_CAMERA", {{54, 10, 0}, {56, 4, 0}, none, {41, 10, 0}}},
    {KX_CMD_ZOOM_POSITION, "ZOOM_POSITION", {{55, 0, 3}, none, none, none}},
    {KX_CMD_TURRET_POSITION, "TURRET_POSITION", {{56, 0, 3}, none, none, none}},
    {KX_CMD_ZOOMPOS_REPORT, "ZOOMPOS_REPORT", {{57, 3, 0}, none, none, none}},
    {KX_CMD_TURRETPOS_REPORT, "TURRETPOS_REPORT", {{58, 3, 0}, none, none, none}},
    {KX_CMD_WAND, "WAND", {none, {31, 3, 0}, {27, 3, 0}, none}},
    {KX_CMD_TOLVAR_INIT, "TOLVAR_INIT", {none, {32, 2, 3}, none, none}},
    {KX_CMD_TOLVAR_POS, "TOLVAR_POS", {none, {33, 2, 8}, none, none}},
    {KX_CMD_LLC_STABLE, "LLC_STABLE", {none, {34, 2, 3}, {28, 2, 3}, none}},
    {KX_CMD_FKEY, "FKEY", {none, {35, 0, 3}, {29, 0, 3}, none}},
    {KX_CMD_VIDEO_PR, "VIDEO_PR", {none, {36, 2, 0}, {30, 2, 0}, none}},
    {KX_CMD_LOCK_POS, "LOCK_POS", {none, {37, 3, 0}, {31, 3, 0}, none}},
    {KX_CMD_WAND_MOTION, "WAND_MOTION", {none, {38, 2, 3}, {32, 2, 3}, none}},
    {KX_CMD_WAND_MODE, "WAND_MODE", {none, {39, 2, 3}, {33, 2, 3}, none}},
    {KX_CMD_PZT3, "PZT3", {none, {40, 2, 3}, none, none}},
    {KX_CMD_PZT3_RESET, "PZT3_RESET", {none, {41, 2, 0}, none, none}},
    {KX_CMD_PZT3_STATUS, "PZT3_STATUS", {none, {42, 2, 3}, none, none}},
    {KX_CMD_PZT3_PWRCHK, "PZT3_PWRCHK", {none, {43, 2, 3}, none, none}},
    {KX_CMD_PZT3_RAMP, "PZT3_RAMP", {none, {44, 8, 0}, none, none}},
    {KX_CMD_TOLVAR, "TOLVAR", {none, {50, 2, 3}, none, none}},
    {KX_CMD_DD_VOLTCHK, "DD_VOLTCHK", {none, {51, 2, 3}, none, none}},
    {KX_CMD_ALIGN_VIEW, "ALIGN_VIEW", {none, {55, 0, 3}, {39, 0, 3}, none}},
    {KX_CMD_RING_SPOT, "RING_SPOT", {none, {57, 0, 3}, none, none}},
    {KX_CMD_CHANGE_RINGSPOT, "CHANGE_RINGSPOT", {none, {58, 3, 0}, none, none}},
    {KX_CMD_CHANGE_ALIGNVIEW, "CHANGE_ALIGNVIEW", {none, {59, 3, 0}, none, none}},
    {KX_CMD_WAND_MODE2, "WAND_MODE2", {none, {60, 2, 3}, none, none}},
    {KX_CMD_AV_MOVING, "AV_MOVING", {none, {61, 2, 3}, none, none}},
    {KX_CMD_RS_MOVING, "RS_MOVING", {none, {62, 2, 3}, none, none}},
    {KX_CMD_SHUTTER_STATE, "SHUTTER_STATE", {none, none, {2, 3, 0}, none}},
    {KX_CMD_SHUTTER_OUTPUT, "SHUTTER_OUTPUT", {none, none, {42, 3, 0}, none}},
    {KX_CMD_READ_TDX_LOCKEDP, "READ_TDX_LOCKEDP", {none, none, none, {5, 2, 3}}},
    {KX_CMD_READ_TDX_MEASERR, "READ_TDX_MEASERR", {none, none, none, {6, 2, 3}}},
    {KX_CMD_RESET_TDX, "RESET_TDX", {none, none, none, {39, 2, 0}}},
};
// Adding or dropping a row without the matching kx_cmd_t change stops the build here.
static_assert(std::size(rows) == KX_N_CMDS);

// Checked at compile time: row i must carry command i, which kx_cmd_code and kx_cmd_base_name rely
// on when they index rows by the enum value.
constexpr bool rows_in_order()
{
    for (int i = 0; i < KX_N_CMDS; ++i)
        if (rows[i].cmd != i)
            return false;
    return true;
}
static_assert(rows_in_order());

// The number of codes each set's tables cover; every code the rows give a set must be below this
// size, since the builders index by code.
constexpr int set_size[KX_N_SETS] = {64, 64, 43, 48};
// Prefixes for the generated names, in kx_set_t order.
constexpr const char* set_prefix[KX_N_SETS] = {"KX1", "KX2", "KEZ", "WGA"};

// Builds one set's length table at compile time. Each code the set has gets its row's request and
// reply LEN; codes with no command stay {0, 0} from the value-initialization. Example: KX1
// RAMP_REQUEST has code 9, so entry 9 becomes {2, 14}. If two rows shared a code, the later row
// would overwrite the earlier.
template <int Set> constexpr std::array<kx_cmd_len_t, set_size[Set]> lengths_of()
{
    std::array<kx_cmd_len_t, set_size[Set]> table{};
    for (const cmd_row& row : rows)
        if (row.in[Set].code >= 0)
            table[row.in[Set].code] = {row.in[Set].request, row.in[Set].reply};
    return table;
}

// These constants have static storage, so the pointers exported from them below stay valid for the
// whole program.
constexpr auto kx1_lengths = lengths_of<KX_SET_KX1>();
constexpr auto kx2_lengths = lengths_of<KX_SET_KX2>();
constexpr auto kez_lengths = lengths_of<KX_SET_KEZ>();
constexpr auto wga_lengths = lengths_of<KX_SET_WGA>();

// The names are made once, before main, and never change.
struct name_tables {
    // Owns the name strings; ptr holds c_str() pointers into them, which stay valid because the
    // strings are never changed after construction.
    std::array<std::string, 64> text[KX_N_SETS];
    std::array<const char*, 64> ptr[KX_N_SETS];
    name_tables()
    {
        for (int set = 0; set < KX_N_SETS; ++set) {
            // Codes no row uses keep a null pointer, as the header promises.
            ptr[set].fill(nullptr);
            for (const cmd_row& row : rows) {
                int code = row.in[set].code;
                if (code < 0)
                    continue;
                // Example: KEZ POWER_CHK, code 38, becomes "KEZ_POWER_CHK_CMD", reachable at
                // ptr[2][38].
                text[set][code] = std::string(set_prefix[set]) + "_" + row.name + "_CMD";
                ptr[set][code] = text[set][code].c_str();
            }
        }
    }
};

// Builds the names on the first call, as a function-local static whose initialization C++ runs
// once even with concurrent callers; every later call returns the same object.
const name_tables& names()
{
    static const name_tables tables;
    return tables;
}

// Calling names() here is what builds the tables during this file's dynamic initialization rather
// than on a later first use.
[[maybe_unused]] const name_tables& names_made_early = names();

// Also filled during dynamic initialization, which runs in declaration order within this file, so
// kx_cmd_name_table, declared later, copies pointers that are already set.
const char* const* const name_ptrs[KX_N_SETS] = {names().ptr[0].data(), names().ptr[1].data(),
                                                 names().ptr[2].data(), names().ptr[3].data()};

// Board error tables.
constexpr kx_board_error_t kx1_errors[] = {
    {1, "Motor movement has timed out", ERR_TURRET_TIMEOUT},
    {2, "PZT stack fault", ERR_PZT_STACK_FAULT},
    {3, "PZT ground fault", ERR_PZT_GROUND_FAULT},
    {4, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {5, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {6, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {7, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {8, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {9, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {10, "Over voltage +200 volt power supply", ERR_INST_POWER},
    {11, "Under voltage +200 volt power supply", ERR_INST_POWER},
    {12, "No LCA installed", ERR_HW_FAIL},
    {13, "LCA INIT* stuck hi", ERR_HW_FAIL},
    {14, "LCA INIT* stuck lo", ERR_HW_FAIL},
    {15, "LCA READY* stuck low", ERR_HW_FAIL},
    {16, "LCA READY* stuck high", ERR_HW_FAIL},
    {17, "LCA early done", ERR_HW_FAIL},
    {18, "LCA no done", ERR_HW_FAIL},
    {19, "Fatal turret hardware problem", ERR_HW_FAIL},
    {20, "Invalid ramp type", ERR_INVALID_PARAM},
    {21, "Invalid motor type", ERR_INVALID_PARAM},
    {22, "Motor already moving", ERR_HW_FAIL},
    {23, "Invalid ramp index", ERR_INVALID_PARAM},
};

// The same byte means different faults in different sets: 20 here is the attenuator, while on KX1
// it is an invalid ramp type. Bytes are unique within each table, so the decoder's first match is
// the only match.
constexpr kx_board_error_t kx2_errors[] = {
    {1, "PZT stack fault", ERR_PZT_STACK_FAULT},
    {2, "PZT ground fault", ERR_PZT_GROUND_FAULT},
    {3, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {4, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {5, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {6, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {7, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {8, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {9, "Over voltage +200 volt power supply", ERR_INST_POWER},
    {10, "Under voltage +200 volt power supply", ERR_INST_POWER},
    {11, "No LCA installed", ERR_HW_FAIL},
    {12, "LCA INIT* stuck high", ERR_HW_FAIL},
    {13, "LCA INIT* stuck low", ERR_HW_FAIL},
    {14, "LCA READY* stuck low", ERR_HW_FAIL},
    {15, "LCA READY* stuck high", ERR_HW_FAIL},
    {16, "LCA early done", ERR_HW_FAIL},
    {17, "LCA no done", ERR_HW_FAIL},
    {18, "Diffuser disc error voltage too high", ERR_HW_FAIL},
    {19, "Ramp DAC output voltage incorrect", ERR_HW_FAIL},
    {20, "Attenuator in out position", ERR_HW_FAIL},
};

// KEZ's table has no PZT fault, +200 V or motor rows.
constexpr kx_board_error_t kez_errors[] = {
    {1, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {2, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {3, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {4, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {5, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {6, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {7, "LCA INIT* stuck high", ERR_HW_FAIL},
    {8, "LCA INIT* stuck low", ERR_HW_FAIL},
    {9, "LCA READY* stuck low", ERR_HW_FAIL},
    {10, "LCA READY* stuck high", ERR_HW_FAIL},
    {11, "LCA early done", ERR_HW_FAIL},
    {12, "LCA no done", ERR_HW_FAIL},
};

constexpr kx_board_error_t wga_errors[] = {
    {1, "Motor movement has timed out", ERR_TURRET_TIMEOUT},
    {2, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {3, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {4, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {5, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {6, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {7, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {8, "No LCA installed", ERR_HW_FAIL},
    {9, "LCA INIT* stuck hi", ERR_HW_FAIL},
    {10, "LCA INIT* stuck lo", ERR_HW_FAIL},
    {11, "LCA READY* stuck low", ERR_HW_FAIL},
    {12, "LCA READY* stuck high", ERR_HW_FAIL},
    {13, "LCA early done", ERR_HW_FAIL},
    {14, "LCA no done", ERR_HW_FAIL},
    {15, "Fatal turret hardware problem", ERR_HW_FAIL},
    {16, "Invalid ramp type", ERR_INVALID_PARAM},
    {17, "Invalid motor type", ERR_INVALID_PARAM},
    {18, "Motor already moving", ERR_HW_FAIL},
    {19, "Invalid ramp index", ERR_INVALID_PARAM},
    {20, " Invalid motor position", ERR_INVALID_PARAM},
};

} // namespace

// Pointers into the compile-time arrays; each array's length is the matching kx_cmd_table_size
// entry.
const kx_cmd_len_t* const kx_cmd_len_table[KX_N_SETS] = {kx1_lengths.data(), kx2_lengths.data(),
                                                         kez_lengths.data(), wga_lengths.data()};
const int kx_cmd_table_size[KX_N_SETS] = {set_size[0], set_size[1], set_size[2], set_size[3]};
const char* const* const kx_cmd_name_table[KX_N_SETS] = {name_ptrs[0], name_ptrs[1], name_ptrs[2],
                                                         name_ptrs[3]};
// Literal values, not derived from the rows. They equal the largest code the rows give each set
// (KX1 TURRETPOS_REPORT 58, KX2 RS_MOVING 62, KEZ SHUTTER_OUTPUT 42, WGA CUSTOM_CAMERA 41), so
// they must change together with the rows.
const int kx_cmd_highest_code[KX_N_SETS] = {58, 62, 42, 41};

// Only the four serial board kinds map to a set; any other kind gets -1, which kx_cmd_code then
// rejects.
int kx_set_of_board(int instrBdType)
{
    switch (instrBdType) {
    case INSTR_BD_YQKL:
        return KX_SET_KX1;
    case INSTR_BD_KLV:
        return KX_SET_KX2;
    case INSTR_BD_KEZ:
        return KX_SET_KEZ;
    case INSTR_BD_WGA:
        return KX_SET_WGA;
    default:
        return -1;
    }
}

int kx_cmd_code(int set, kx_cmd_t cmd)
{
    // An out-of-range set or command yields -1, the same value as a command the set lacks.
    // Example: KX_SET_KEZ with KX_CMD_POWER_CHK gives 38, while KX_SET_KEZ with KX_CMD_PZT_POWER
    // gives -1.
    if (set < 0 || set >= KX_N_SETS || cmd < 0 || cmd >= KX_N_CMDS)
        return -1;
    return rows[cmd].in[set].code;
}

// The bare row name, without the set prefix or _CMD suffix; null outside the enum range.
const char* kx_cmd_base_name(kx_cmd_t cmd) { return cmd >= 0 && cmd < KX_N_CMDS ? rows[cmd].name : nullptr; }

// count may be null; an unknown kind gives a null table and a count of 0.
const kx_board_error_t* kx_board_error_table(int instrBdType, int* count)
{
    const kx_board_error_t* table = nullptr;
    int n = 0;
    switch (instrBdType) {
    case INSTR_BD_YQKL:
        table = kx1_errors, n = static_cast<int>(std::size(kx1_errors));
        break;
    case INSTR_BD_KLV:
        table = kx2_errors, n = static_cast<int>(std::size(kx2_errors));
        break;
    case INSTR_BD_KEZ:
        table = kez_errors, n = static_cast<int>(std::size(kez_errors));
        break;
    case INSTR_BD_WGA:
        table = wga_errors, n = static_cast<int>(std::size(wga_errors));
        break;
    default:
        break;
    }
    if (count != nullptr)
        *count = n;
    return table;
}

// Linear search of the board kind's table. An unknown kind has an empty table, so any nonzero byte
// ends as ERR_UNKNOWN. Example: byte 20 gives ERR_HW_FAIL on KLV, but it is absent from KEZ's 12
// rows, so on KEZ it prints the unrecognized line and gives ERR_UNKNOWN.
err_code_t kx_decode_board_error(std::uint8_t error_byte, int instrBdType, int print)
{
    // A zero byte returns before any lookup and prints nothing, even for an unknown board kind.
    if (error_byte == 0)
        return 0;
    int n = 0;
    const kx_board_error_t* table = kx_board_error_table(instrBdType, &n);
    for (int i = 0; i < n; ++i) {
        if (table[i].byte == error_byte) {
            if (print)
                gl_PrintHook("Error: %s\n", table[i].message);
            return table[i].code;
        }
    }
    if (print)
        gl_PrintHook("Error: Unrecognized instrument board error %d\n", error_byte);
    return ERR_UNKNOWN;
}
