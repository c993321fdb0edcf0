/*
 * Checks the KX board protocol against fixed expectations for the four command sets. The table
 * test checks each set's size, highest code, name format and request and reply lengths. The error
 * test checks how status bytes decode on each board kind. The BoardOnLine tests run operations on
 * a simulated board: open(kind) selects the board, sent() returns the frames sent since the last
 * call, and request(code, args) builds the expected frame. They cover the exact frame each
 * operation sends, the refusals from records outside the family, how replies become results, and
 * an EEPROM write and read-back.
 */
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "tests/instrument/board_fixture.h"

namespace {

using pm_test::hex;
using pm_test::request;

// Indexed by set number; the prefix check in LengthsAndNamesAgree fails if this order does not
// match the sets' numbering.
const char* const prefixes[KX_N_SETS] = {"KX1", "KX2", "KEZ", "WGA"};

// Argument bytes of each command's request, as the protocol lays them out;
// the sets that differ are named.
int argument_bytes(const std::string& command, int set)
{
    // These are the default counts; the checks below override them for sets whose layout differs,
    // and any command not in the map, such as POWER_CHK, has no argument bytes.
    static const std::map<std::string, int> bytes = {
        {"MOTOR_MOVE", 3},       {"MOTOR_READ", 1},       {"PZT_SET", 6},
        {"PZT_POWER", 1},        {"LLC_SET", 2},          {"LLC_MODE_SET", 3},
        {"EE_SERIAL_SET", 4},    {"EE_CAMERA_SET", 1},    {"EE_LIGHT_SET", 1},
        {"EE_SYSTEM_SET", 1},    {"EE_SYSDATE_SET", 2},   {"EE_INSTRBD_SET", 1},
        {"READ_IO", 2},          {"WRITE_IO", 3},         {"RAMP_LOAD", 13},
        {"RAMP_DAC", 2},         {"RAMP_DATA", 2},        {"RAMP_DELETE", 1},
        {"RAMP_START", 1},       {"PZT3_DISCONNECT", 1},  {"PIFOC_LEVEL", 2},
        {"PIFOC_RESET", 3},      {"CAMERA_RES", 1},       {"PZT_TYPE", 1},
        {"PC_ADC_SET", 5},       {"PC_ADC_READ", 1},      {"RAMP_COMP_LOAD", 8},
        {"LCZDRIVE", 1},         {"RAMP_UPDATERATE", 3},  {"CUSTOM_CAMERA", 8},
        {"ZOOMPOS_REPORT", 1},   {"TURRETPOS_REPORT", 1}, {"WAND", 1},
        {"LOCK_POS", 1},         {"PZT3_RAMP", 6},        {"CHANGE_RINGSPOT", 1},
        {"CHANGE_ALIGNVIEW", 1}, {"SHUTTER_STATE", 1},    {"SHUTTER_OUTPUT", 1},
    };
    if (set == KX_SET_WGA && command == "MOTOR_MOVE")
        return 1;
    if (set == KX_SET_WGA && command == "MOTOR_READ")
        return 0;
    if (set == KX_SET_KEZ && command == "PZT_SET")
        return 2;
    if ((set == KX_SET_KX2 || set == KX_SET_KEZ) && command == "LLC_SET")
        return 1;
    if (set == KX_SET_KX2 && (command == "LLC_MODE_SET" || command == "CUSTOM_CAMERA"))
        return 2;
    auto it = bytes.find(command);
    return it == bytes.end() ? 0 : it->second;
}

TEST(KxCommandSets, LengthsAndNamesAgree)
{
    // Per set in prefixes order: the table length and the highest code that has a name.
    const int sizes[KX_N_SETS] = {64, 64, 43, 48};
    const int highest[KX_N_SETS] = {58, 62, 42, 41};
    for (int set = 0; set < KX_N_SETS; ++set) {
        SCOPED_TRACE(prefixes[set]);
        EXPECT_EQ(kx_cmd_table_size[set], sizes[set]);
        EXPECT_EQ(kx_cmd_highest_code[set], highest[set]);
        std::set<std::string> names;
        for (int code = 0; code < sizes[set]; ++code) {
            SCOPED_TRACE(code);
            const kx_cmd_len_t len = kx_cmd_len_table[set][code];
            const char* name = kx_cmd_name_table[set][code];
            // A code is named only up to the set's highest code, and KEZ has no entry at code 0
            // while the other sets put INVALID there; for KEZ, codes 1 to 42 of 43 are named.
            const bool named = code <= highest[set] && (code > 0 || set != KX_SET_KEZ);
            ASSERT_EQ(name != nullptr, named);
            // Unnamed slots must have no request or reply length, so a stray length cannot hide
            // behind a missing name.
            if (!named) {
                EXPECT_EQ(len.request, 0);
                EXPECT_EQ(len.reply, 0);
                continue;
            }
            std::string text = name;
            EXPECT_TRUE(names.insert(text).second) << text;
            // rfind with start 0 is a prefix test: the name must start with its own set's prefix
            // and an underscore.
            ASSERT_EQ(text.rfind(std::string(prefixes[set]) + "_", 0), 0u) << text;
            ASSERT_EQ(text.substr(text.size() - 4), "_CMD") << text;
            // Strips the four-character prefix and the "_CMD" tail: "KX1_POWER_CHK_CMD" gives
            // "POWER_CHK", which argument_bytes then looks up.
            std::string command = text.substr(4, text.size() - 8);
            if (command == "INVALID")
                continue;
            // A request length of 0 marks a command the board only reports; its reply must be 3
            // bytes and its report code, code + 100, must be at least 0x81, so the code is at
            // least 29.
            if (len.request == 0) {
                // Only reported: the report frame is code + 100 and one byte.
                EXPECT_EQ(len.reply, 3) << text;
                EXPECT_GE(code + 100, 0x81) << text;
                continue;
            }
            // A sent command's request length is 2 plus its argument bytes, and its reply is
            // either absent or at least 3 bytes long.
            EXPECT_EQ(len.request, 2 + argument_bytes(command, set)) << text;
            EXPECT_TRUE(len.reply == 0 || len.reply >= 3) << text;
        }
    }
    // Spot checks pin known names to their codes, so a shifted table fails even if every format
    // rule still holds.
    EXPECT_STREQ(kx_cmd_name_table[KX_SET_KX1][41], "KX1_POWER_CHK_CMD");
    EXPECT_STREQ(kx_cmd_name_table[KX_SET_KEZ][38], "KEZ_POWER_CHK_CMD");
    EXPECT_STREQ(kx_cmd_name_table[KX_SET_KX2][32], "KX2_TOLVAR_INIT_CMD");
    EXPECT_STREQ(kx_cmd_name_table[KX_SET_WGA][5], "WGA_READ_TDX_LOCKEDP_CMD");
    EXPECT_STREQ(kx_cmd_name_table[KX_SET_KX2][0], "KX2_INVALID_CMD");
}

TEST(KxCommandSets, BoardErrorDecoding)
{
    struct Case {
        int byte;
        int board;
        err_code_t code;
        std::string message;
    };
    // Byte 0 means no error: code 0 and nothing printed. A byte past a board's table gives
    // ERR_UNKNOWN with the number in the message, and the same byte can mean different errors on
    // different boards (byte 1 on KLV and YQKL). PARDO has no table at all.
    const Case cases[] = {
        {0, INSTR_BD_KLV, 0, ""},
        {20, INSTR_BD_KLV, ERR_HW_FAIL, "Error: Attenuator in out position\n"},
        {21, INSTR_BD_KLV, ERR_UNKNOWN, "Error: Unrecognized instrument board error 21\n"},
        {1, INSTR_BD_KLV, ERR_PZT_STACK_FAULT, "Error: PZT stack fault\n"},
        {1, INSTR_BD_YQKL, ERR_TURRET_TIMEOUT, "Error: Motor movement has timed out\n"},
        {11, INSTR_BD_YQKL, ERR_INST_POWER, "Error: Under voltage +200 volt power supply\n"},
        {23, INSTR_BD_YQKL, ERR_INVALID_PARAM, "Error: Invalid ramp index\n"},
        {24, INSTR_BD_YQKL, ERR_UNKNOWN, "Error: Unrecognized instrument board error 24\n"},
        {6, INSTR_BD_KEZ, ERR_INST_POWER, "Error: Under voltage -15 volt power supply\n"},
        {12, INSTR_BD_KEZ, ERR_HW_FAIL, "Error: LCA no done\n"},
        {13, INSTR_BD_KEZ, ERR_UNKNOWN, "Error: Unrecognized instrument board error 13\n"},
        {9, INSTR_BD_WGA, ERR_HW_FAIL, "Error: LCA INIT* stuck hi\n"},
        {20, INSTR_BD_WGA, ERR_INVALID_PARAM, "Error:  Invalid motor position\n"},
        {1, INSTR_BD_PARDO, ERR_UNKNOWN, "Error: Unrecognized instrument board error 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.byte) + " on " + std::to_string(c.board));
        // With printing off, the decoded code must be the same and nothing may be printed.
        for (int print_flag : {1, 0}) {
            pm_test::PrintCapture print;
            EXPECT_EQ(kx_decode_board_error(static_cast<std::uint8_t>(c.byte), c.board, print_flag), c.code);
            EXPECT_EQ(print.text(), print_flag ? c.message : "");
        }
    }
    // Table sizes in boards order; each row's byte must equal its index plus one, so a byte
    // indexes its row directly. YQKL's 23 rows match the case above in which byte 24 is unknown.
    const int rows[] = {23, 20, 12, 20};
    const int boards[] = {INSTR_BD_YQKL, INSTR_BD_KLV, INSTR_BD_KEZ, INSTR_BD_WGA};
    for (int i = 0; i < 4; ++i) {
        int n = 0;
        const kx_board_error_t* table = kx_board_error_table(boards[i], &n);
        EXPECT_EQ(n, rows[i]);
        for (int r = 0; r < n; ++r)
            EXPECT_EQ(table[r].byte, r + 1);
    }
}

class KxOperations : public pm_test::BoardOnLine {};

// Each operation on each board kind: the request frame to the byte, or
// nothing sent and the result the board kind gets.
TEST_F(KxOperations, FramesPerBoardKind)
{
    // A case passes when the operation returns result, which defaults to success, and sends
    // exactly frame, or nothing when frame is empty.
    struct Case {
        const char* label;
        std::function<err_code_t(sysinfo_t*)> op;
        std::string frame; // empty: nothing is sent
        err_code_t result = 0;
    };
    // Wraps an operation so it first changes the record; the loop restores the record after each
    // case, so the change affects only that case.
    auto with = [](std::function<void(sysinfo_t*)> set, std::function<err_code_t(sysinfo_t*)> op) {
        return [set, op](sysinfo_t* si) {
            set(si);
            return op(si);
        };
    };
    // Fills the camera configuration with 10 to 19 so each sent byte shows its source index: YQKL
    // and WGA send indexes 2 to 6, then 8, 7 and 9, and KLV sends only the first two.
    auto custom = [](sysinfo_t* si) {
        si->cameraType = CAMERA_CUSTOM;
        for (int i = 0; i < 10; ++i)
            si->cameraConfig[i] = static_cast<std::uint8_t>(10 + i);
    };
    // A shared out-parameter for the operations that read a byte back; only the frames are checked
    // here, not its value.
    std::uint8_t byte = 0;
    // The level travels inverted and high byte first: on YQKL, level 0 sends 0x0FFF and 4095 sends
    // 0, while 4096 and -1 are refused with nothing sent. WGA does the same from 3685 (0x0E65),
    // and KLV and KEZ send one plain byte up to 159 and 255. YQKL IO addresses go out big-endian:
    // reads accept 4096 to 6143, so 4100 is sent as 0x10 0x04, and a write to 4095 is refused.
    const std::map<int, std::vector<Case>> per_board = {
        {INSTR_BD_YQKL,
         {
             {"power check", [&](auto si) { return kx_power_check(si, &byte); }, request(41, {})},
             {"pzt set", [](auto si) { return kx_pzt_set(si, 1, 2, 0x0304); },
              request(3, {0, 1, 0, 2, 3, 4})},
             {"pzt power", [](auto si) { return kx_pzt_power(si, 1); }, request(4, {1})},
             {"llc 0", [](auto si) { return kx_write_llc(si, 0); }, request(5, {0x0F, 0xFF})},
             {"llc 4095", [](auto si) { return kx_write_llc(si, 4095); }, request(5, {0, 0})},
             {"llc 4096", [](auto si) { return kx_write_llc(si, 4096); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"llc -1", [](auto si) { return kx_write_llc(si, -1); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"llc mode", [](auto si) { return kx_write_llcMode(si, 2, 0x0102); }, request(7, {2, 1, 2})},
             {"serial", [](auto si) { return kx_ee_serial_set(si, 0x01020304); }, request(10, {1, 2, 3, 4})},
             {"date", [](auto si) { return kx_ee_sysdate_set(si, 0x1234); }, request(18, {0x12, 0x34})},
             {"io 4096", [&](auto si) { return kx_read_io(si, 4096, &byte); }, request(29, {0x10, 0})},
             {"io 6143", [&](auto si) { return kx_read_io(si, 6143, &byte); }, request(29, {0x17, 0xFF})},
             {"io 6144", [&](auto si) { return kx_read_io(si, 6144, &byte); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"io 4095", [](auto si) { return kx_write_io(si, 4095, 1); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"io write", [](auto si) { return kx_write_io(si, 4100, 7); }, request(30, {0x10, 0x04, 7})},
             {"ramp dac", [](auto si) { return kx_ramp_dac(si, 0xABCD); }, request(33, {0xAB, 0xCD})},
             {"ramp abort", [](auto si) { return kx_ramp_abort(si); }, request(36, {})},
             {"custom camera", with(custom, kx_custom_camera), request(54, {12, 13, 14, 15, 16, 18, 17, 19})},
             {"custom camera, other camera", kx_custom_camera, "", ERR_INVALID_PARAM},
             {"camera res, custom camera", with(custom, [](auto si) { return kx_camera_res(si, 3); }), "",
              ERR_INVALID_PARAM},
             {"camera res", [](auto si) { return kx_camera_res(si, 3); }, request(44, {3})},
             {"camera set, custom camera", with(custom, [](auto si) { return kx_ee_camera_set(si, 1); }), "",
              ERR_INVALID_PARAM},
             {"zoom report 2", [](auto si) { return kx_zoompos_report(si, 2); }, "", ERR_INVALID_PARAM},
             {"turret report", [](auto si) { return kx_turretpos_report(si, 1); }, request(58, {1})},
             {"pifoc level, type 5",
              with([](auto si) { si->systemType = 5; }, [](auto si) { return kx_pifoc_level(si, 0x0102); }),
              request(42, {1, 2})},
             {"pifoc level, type 1", [](auto si) { return kx_pifoc_level(si, 0x0102); }, ""},
             {"pifoc reset, type 7",
              with([](auto si) { si->systemType = 7; },
                   [](auto si) { return kx_pifoc_reset(si, 0x0102, 1); }),
              request(43, {1, 2, 1})},
             {"wand", [](auto si) { return kx_wand(si, 1); }, ""},
             {"pzt3 ramp", [](auto si) { return kx_pzt3_ramp(si, 1, 2, 3); }, ""},
             {"tdx reset", wga_reset_tdx, "", ERR_WRONG_INSTR_BOARD},
             {"p200", [&](auto si) { return kx_adc_p200_read(si, &byte); }, request(25, {})},
             {"ramp request",
              [](auto si) {
                  // The buffer only receives the reply; this case checks that the ramp request
                  // goes out as code 9 with no arguments.
                  std::uint8_t slots[12];
                  return kx_ramp_request(si, slots);
              },
              request(9, {})},
         }},
        {INSTR_BD_KLV,
         {
             {"pzt set", [](auto si) { return kx_pzt_set(si, 1, 2, 3); }, request(1, {0, 1, 0, 2, 0, 3})},
             {"llc 159", [](auto si) { return kx_write_llc(si, 159); }, request(3, {159})},
             {"llc 160", [](auto si) { return kx_write_llc(si, 160); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"llc mode", [](auto si) { return kx_write_llcMode(si, 2, 5); }, request(5, {2, 5})},
             {"custom camera", with(custom, kx_custom_camera), request(56, {10, 11})},
             {"tolvar init", kx_tolvar_init, request(32, {})},
             {"pzt3 ramp", [](auto si) { return kx_pzt3_ramp(si, 1, 2, 0x0304); },
              request(44, {0, 1, 0, 2, 3, 4})},
             {"dd voltchk, type 18",
              with([](auto si) { si->systemType = 18; }, [&](auto si) { return kx_dd_voltchk(si, &byte); }),
              ""},
             {"dd voltchk", [&](auto si) { return kx_dd_voltchk(si, &byte); }, request(51, {})},
             {"wand mode2, no ring spot", [&](auto si) { return kx_wand_mode2(si, &byte); }, ""},
             {"wand mode2",
              with([](auto si) { si->ringSpot = 1; }, [&](auto si) { return kx_wand_mode2(si, &byte); }),
              request(60, {})},
             {"ramp abort", kx_ramp_abort, ""},
             {"io", [&](auto si) { return kx_read_io(si, 4096, &byte); }, request(52, {0x10, 0})},
             {"lczdrive", [](auto si) { return kx_lczdrive(si, 1); }, "", ERR_WRONG_INSTR_BOARD},
             {"shutter", [](auto si) { return kx_shutter_state(si, 1); }, ""},
             {"wand", [](auto si) { return kx_wand(si, 4); }, request(31, {4})},
             {"lock pos", [](auto si) { return kx_lock_pos(si, 1); }, request(37, {1})},
             {"video", kx_video_pr, request(36, {})},
             {"power check", [&](auto si) { return kx_power_check(si, &byte); }, request(49, {})},
         }},
        {INSTR_BD_KEZ,
         {
             {"pzt set", [](auto si) { return kx_pzt_set(si, 0x0102, 9, 9); }, request(1, {1, 2})},
             {"pzt power", [](auto si) { return kx_pzt_power(si, 1); }, "", ERR_WRONG_INSTR_BOARD},
             {"llc 255", [](auto si) { return kx_write_llc(si, 255); }, request(3, {255})},
             {"llc 256", [](auto si) { return kx_write_llc(si, 256); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"shutter", [](auto si) { return kx_shutter_state(si, 1); }, request(2, {1})},
             {"shutter output", [](auto si) { return kx_shutter_output(si, 5); }, request(42, {5})},
             {"custom camera", with(custom, kx_custom_camera), "", ERR_WRONG_INSTR_BOARD},
             {"camera res", [](auto si) { return kx_camera_res(si, 1); }, "", ERR_WRONG_INSTR_BOARD},
             {"wand", [](auto si) { return kx_wand(si, 3); }, request(27, {3})},
             {"llc mode", [](auto si) { return kx_write_llcMode(si, 1, 1); }, "", ERR_WRONG_INSTR_BOARD},
             {"tolvar", [&](auto si) { return kx_tolvar(si, &byte); }, ""},
             {"ramp request",
              [](auto si) {
                  // On KEZ the same ramp request goes out as code 23 with no arguments.
                  std::uint8_t slots[12];
                  return kx_ramp_request(si, slots);
              },
              request(23, {})},
         }},
        {INSTR_BD_WGA,
         {
             {"llc 0", [](auto si) { return kx_write_llc(si, 0); }, request(3, {0x0E, 0x65})},
             {"llc 3685", [](auto si) { return kx_write_llc(si, 3685); }, request(3, {0, 0})},
             {"llc 3686", [](auto si) { return kx_write_llc(si, 3686); }, "", ERR_PARAM_OUT_OF_RANGE},
             {"pzt set", [](auto si) { return kx_pzt_set(si, 1, 2, 3); }, "", ERR_WRONG_INSTR_BOARD},
             {"custom camera", with(custom, kx_custom_camera), request(41, {12, 13, 14, 15, 16, 18, 17, 19})},
             {"tdx locked", [&](auto si) { return wga_read_tdx_lockedp(si, &byte); }, request(5, {})},
             {"tdx reset", wga_reset_tdx, request(39, {})},
             {"pifoc level, type 16",
              with([](auto si) { si->systemType = 16; }, [](auto si) { return kx_pifoc_level(si, 0x0102); }),
              request(37, {1, 2})},
             {"ramp abort", kx_ramp_abort, request(32, {})},
             {"wand", [](auto si) { return kx_wand(si, 1); }, ""},
             {"p200", [&](auto si) { return kx_adc_p200_read(si, &byte); }, "", ERR_WRONG_INSTR_BOARD},
         }},
    };
    // Each board kind is opened once and its cases run in order against the same simulated board.
    for (const auto& [kind, cases] : per_board) {
        open(kind);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + ": " + c.label);
            // The record is copied and put back after each case, so camera, system type or ring
            // spot changes made by with() cannot leak into the next case.
            sysinfo_t kept = *si;
            EXPECT_EQ(c.op(si), c.result) << print.text();
            std::vector<std::string> frames = sent();
            // Comparing hex text makes a mismatched byte easy to see; an empty expected frame
            // asserts that nothing was sent.
            EXPECT_EQ(hex(frames.empty() ? "" : frames[0]), hex(c.frame));
            // No operation here may send more than one frame.
            EXPECT_LE(frames.size(), 1u);
            *si = kept;
        }
    }
}

TEST_F(KxOperations, RecordsOutsideTheFamilySendNothing)
{
    std::uint8_t byte = 7;
    // For kinds outside the family, exchange operations refuse with ERR_WRONG_INSTR_BOARD, while
    // wand and ramp abort report success, and no out-parameter is written.
    for (int kind : {INSTR_BD_NONE, INSTR_BD_PARDO, INSTR_BD_CAN}) {
        SCOPED_TRACE(kind);
        si->instrBdType = kind;
        EXPECT_EQ(kx_power_check(si, &byte), ERR_WRONG_INSTR_BOARD);
        EXPECT_EQ(kx_write_llc(si, 1), ERR_WRONG_INSTR_BOARD);
        EXPECT_EQ(kx_read_eeprom_info(si, &byte, &byte, &byte, &byte, nullptr, nullptr),
                  ERR_WRONG_INSTR_BOARD);
        EXPECT_EQ(kx_wand(si, 1), 0);
        EXPECT_EQ(kx_ramp_abort(si), 0);
        EXPECT_EQ(byte, 7);
    }
    // A null record gets the same refusal as a wrong board kind.
    EXPECT_EQ(kx_power_check(nullptr, &byte), ERR_WRONG_INSTR_BOARD);
}

TEST_F(KxOperations, RepliesBecomeResults)
{
    // Reading reverses the inverted write: WGA stores 0x0E65, which reads back as level 0, that is
    // 3685 - 3685.
    open(INSTR_BD_WGA);
    board->update([](auto& s) { s.llc = 0x0E65; });
    int level = -1;
    ASSERT_EQ(kx_read_llc(si, &level), 0);
    EXPECT_EQ(level, 0);

    // YQKL stores 0x0FF0 (4080), which reads back as 4095 - 4080 = 15; the slots and IO byte check
    // that reply bytes reach the caller unchanged.
    open(INSTR_BD_YQKL);
    board->update([](auto& s) {
        s.llc = 0x0FF0;
        for (int i = 0; i < 12; ++i)
            s.slots[i] = static_cast<std::uint8_t>(i + 1);
        s.io[4097] = 0x5A;
    });
    ASSERT_EQ(kx_read_llc(si, &level), 0);
    EXPECT_EQ(level, 15);
    std::uint8_t slots[12] = {};
    ASSERT_EQ(kx_ramp_request(si, slots), 0);
    EXPECT_EQ(hex(std::string(slots, slots + 12)), "01 02 03 04 05 06 07 08 09 0A 0B 0C");
    std::uint8_t value = 0;
    ASSERT_EQ(kx_read_io(si, 4097, &value), 0);
    EXPECT_EQ(value, 0x5A);

    // KLV returns only the first four slot bytes and fills the other eight with 0xFF, even though
    // the board holds twelve.
    open(INSTR_BD_KLV);
    board->update([](auto& s) {
        for (int i = 0; i < 12; ++i)
            s.slots[i] = static_cast<std::uint8_t>(i + 1);
    });
    // The first tolvar value is signed, so -2 must come back as -2 in the 32-bit position.
    board->tolvar().set({-2, 3, 4});
    ASSERT_EQ(kx_ramp_request(si, slots), 0);
    EXPECT_EQ(hex(std::string(slots, slots + 12)), "01 02 03 04 FF FF FF FF FF FF FF FF");
    std::int32_t position = 0;
    std::uint8_t s1 = 0, s2 = 0;
    ASSERT_EQ(kx_tolvar_pos(si, &position, &s1, &s2), 0);
    EXPECT_EQ(position, -2);
    EXPECT_EQ(s1, 3);
    EXPECT_EQ(s2, 4);
    // A reply byte of 1 to the init command becomes ERR_TOLVAR_INIT rather than success.
    board->update([](auto& s) { s.replies[KX_CMD_TOLVAR_INIT] = {1}; });
    EXPECT_EQ(kx_tolvar_init(si), ERR_TOLVAR_INIT);

    // A failed exchange leaves the out-parameter alone.
    board->fault(KX_CMD_SW_VERSION, sim_instrument_board::Fault::nak, 3);
    pm_test::VirtualClock auto_clock;
    value = 77;
    EXPECT_EQ(kx_sw_version(si, &value), ERR_KX_RECV_FAILED);
    EXPECT_EQ(value, 77);
}

TEST_F(KxOperations, EepromIdentityRoundTrip)
{
    // The write sends system, camera, light, board kind, serial and date in that order, using KEZ
    // codes 11, 7, 9, 15, 5 and 13, with the serial and date high byte first.
    open(INSTR_BD_KEZ);
    si->systemType = 21;
    si->cameraType = 3;
    si->lightType = 2;
    si->serialNumber = 0x01020304;
    si->yyww = 0x1A2B;
    ASSERT_EQ(kx_write_eeprom_info(si), 0);
    std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(hex(frames[0]), hex(request(11, {21})));
    EXPECT_EQ(hex(frames[1]), hex(request(7, {3})));
    EXPECT_EQ(hex(frames[2]), hex(request(9, {2})));
    EXPECT_EQ(hex(frames[3]), hex(request(15, {INSTR_BD_KEZ})));
    EXPECT_EQ(hex(frames[4]), hex(request(5, {1, 2, 3, 4})));
    EXPECT_EQ(hex(frames[5]), hex(request(13, {0x1A, 0x2B})));

    std::uint8_t system = 0, camera = 0, light = 0, kind = 0;
    std::int32_t serial = 0;
    std::uint16_t date = 0;
    ASSERT_EQ(kx_read_eeprom_info(si, &system, &camera, &light, &kind, &serial, &date), 0);
    EXPECT_EQ(system, 21);
    EXPECT_EQ(camera, 3);
    EXPECT_EQ(light, 2);
    EXPECT_EQ(kind, INSTR_BD_KEZ);
    EXPECT_EQ(serial, 0x01020304);
    EXPECT_EQ(date, 0x1A2B);
    // The read asks for the same six fields in the same order, each with the code one above its
    // write code.
    std::string codes;
    for (const std::string& f : sent())
        codes += std::to_string(static_cast<unsigned char>(f[1])) + " ";
    EXPECT_EQ(codes, "12 8 10 16 6 14 ");

    // A custom camera stops the write at the camera step.
    si->cameraType = CAMERA_CUSTOM;
    EXPECT_EQ(kx_write_eeprom_info(si), ERR_INVALID_PARAM);
    EXPECT_EQ(sent().size(), 1u);
}

} // namespace
