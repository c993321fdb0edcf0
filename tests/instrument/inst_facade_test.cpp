/*
 * Exercises the instrument facade (switch-on, switch-off, identity check, align-view and ring-spot
 * queries, reset, supply test) on two kinds of records. The first is a plain record with no board,
 * where only the configuration rules decide the outcome. The second is a simulated instrument
 * built by the pm_test::InstrumentTest fixture, whose `make()` rebuilds the record and board for a
 * given family. Each test edits the board's state through `update` lambdas, calls the facade, and
 * then compares the return code, fields of the record, the captured print text and the commands
 * the board received. Calling `commands()` and discarding the result clears what earlier steps
 * sent, so the next comparison sees only the step under test. One test swaps the
 * `fg_select_camera` seam in `gl_InstrSeams` and sets it back to null at the end.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sys_caps.h"
#include "config/sys_names.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/inst_facade.h"
#include "instrument/instr_seams.h"
#include "tests/instrument/inst_fixture.h"

namespace {

using Facade = pm_test::InstrumentTest;
using Strings = std::vector<std::string>;
using Board = sim_instrument_board;

// A record without a board: the switch-on has nothing to do, so the
// configuration checks alone decide.
struct BoardlessRecord : ::testing::Test {
    // A HeNe light is a known light type, so the light check passes and only the camera and
    // frame-grabber rules are left to decide.
    void SetUp() override
    {
        sys_start_record(&si);
        si.instrBdType = INSTR_BD_NOTNEEDED;
        si.lightType = LIGHT_HENE;
    }
    // Value-initialised, so every field `sys_start_record` leaves alone starts at zero.
    sysinfo_t si{};
    // Gathers everything the facade prints; tests call `clear()` before each call whose output
    // they compare.
    pm_test::PrintCapture print;
};

// Tries every camera from 1 below `SB_N_CAMERA_TYPE_NAMES` against each grabber. Each `pass` list
// names the cameras `inst_on` accepts; cameras not in it must fail.
TEST_F(BoardlessRecord, CameraAgainstFrameGrabber)
{
    struct Case {
        int fg;
        std::vector<int> pass;
    };
    // The empty lists for FG_KVF and FG_NONE mean those grabbers go unchecked, not that no camera
    // passes (see `checked` below).
    const Case cases[] = {
        {FG_FIREWIRE, {17, 18, 21, 22, 24, 25}},
        {FG_CAMERALINK, {12, 13, 15, 19, 20, 23, 26, 27, 29, 32}},
        {FG_FLASHBUS, {12}},
        {FG_GIGE, {12, 28, 30, 31}},
        {FG_X64LVDS, {12, 16}},
        // The analog grabbers refuse 10, 17, 18 and all above 19; 12 is the
        // custom camera, which needs a board to take its parameters.
        {FG_MATROX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 19}},
        {FG_PC2VISION, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 19}},
        {FG_KVF, {}},
        {FG_NONE, {}},
    };
    for (const Case& c : cases) {
        for (int camera = 1; camera < SB_N_CAMERA_TYPE_NAMES; ++camera) {
            // A boardless record cannot test CAMERA_CUSTOM on the analog grabbers;
            // AnalogGrabberGatesCamerasByBoardFirmware covers that pairing.
            if (camera == CAMERA_CUSTOM && (c.fg == FG_MATROX || c.fg == FG_PC2VISION))
                continue;
            SCOPED_TRACE(std::to_string(c.fg) + " camera " + std::to_string(camera));
            si.fgType = c.fg;
            si.cameraType = camera;
            // Cleared on each round so the flag checked afterwards reflects only this call.
            si.instrOn = 0;
            print.clear();
            // Unchecked grabbers pass every camera; otherwise the camera must appear in the list.
            // For example, FG_FLASHBUS passes camera 12, while camera 13 fails with one line
            // naming both.
            const bool checked = c.fg != FG_KVF && c.fg != FG_NONE;
            bool passes = !checked;
            for (int p : c.pass)
                passes = passes || p == camera;
            // A pass returns 0, sets `instrOn` to 1 and prints nothing. A failure returns
            // ERR_SB_INST_CONFIG, leaves the flag at 0 and prints a single line.
            EXPECT_EQ(inst_on(&si, 0), passes ? 0 : ERR_SB_INST_CONFIG);
            EXPECT_EQ(si.instrOn, passes ? 1 : 0);
            EXPECT_EQ(print.text(), passes ? std::string()
                                           : std::string(sb_fg_type_name(c.fg)) +
                                                 " frame grabber is incompatible with camera type " +
                                                 sb_camera_type_name(camera) + "\n");
        }
    }
}

// The camera is checked first. With a known camera, light types 0 and 6 are each refused as
// unknown.
TEST_F(BoardlessRecord, UnknownCameraAndLight)
{
    si.cameraType = CAMERA_UNKNOWN;
    EXPECT_EQ(inst_on(&si, 0), ERR_SB_INST_CONFIG);
    EXPECT_EQ(print.text(), "Unknown camera type\n");
    for (int light : {0, 6}) {
        si.cameraType = CAMERA_TM6710;
        si.lightType = light;
        print.clear();
        EXPECT_EQ(inst_on(&si, 0), ERR_SB_INST_CONFIG);
        EXPECT_EQ(print.text(), "Unknown light type\n");
    }
    // None of the refused switch-ons set the flag.
    EXPECT_EQ(si.instrOn, 0);
}

// With no board needed, the align-view query answers 255 with ERR_BAD_PARAM, while the supply test
// and reset have nothing to do and return 0. Once the record names the OMBRA board, switch-on,
// supply test and identity check all return ERR_WRONG_INSTR_BOARD.
TEST_F(BoardlessRecord, QueriesOfABoardWithoutThem)
{
    err_code_t err = 0;
    EXPECT_EQ(inst_get_av_mode(&si, &err), 255);
    EXPECT_EQ(err, ERR_BAD_PARAM);
    EXPECT_EQ(inst_ps_test(&si, 0, 0, 0), 0);
    EXPECT_EQ(inst_reset(&si), 0);
    si.instrBdType = INSTR_BD_OMBRA;
    EXPECT_EQ(inst_on(&si, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(inst_ps_test(&si, 0, 0, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(inst_check_sys_info(&si, 1), ERR_WRONG_INSTR_BOARD);
}

// With the FG_PULSAR grabber, the board's firmware version decides which cameras may run. Each
// refused version is followed by the first one accepted: KLV 5→6, YQKL 6→7, and for the custom
// camera KLV 7→8 and YQKL 12→13. An accepted custom camera ends the switch-on with a CUSTOM_CAMERA
// command.
TEST_F(Facade, AnalogGrabberGatesCamerasByBoardFirmware)
{
    struct Case {
        sim_family family;
        int camera;
        std::uint8_t version;
        std::string text;
        bool custom_sent;
    };
    const Case cases[] = {
        {sim_family::klv, CAMERA_XC7500S, 5,
         "KLV instr software version 5 is incompatible with camera type XC7500.\n", false},
        {sim_family::klv, CAMERA_XC7500, 6, "", false},
        {sim_family::yq, CAMERA_XC7500, 6,
         "YQKL instr software version 6 is incompatible with camera type XC7500.\n", false},
        {sim_family::yq, CAMERA_XC7500S, 7, "", false},
        {sim_family::klv, CAMERA_CUSTOM, 7,
         "KLV instr software version 7 is incompatible with camera type CUSTOM.\n", false},
        {sim_family::klv, CAMERA_CUSTOM, 8, "", true},
        {sim_family::yq, CAMERA_CUSTOM, 12,
         "YQKL instr software version 12 is incompatible with camera type CUSTOM.\n", false},
        {sim_family::yq, CAMERA_CUSTOM, 13, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::to_string(c.version));
        // Rebuilds the record and board for each case, so no state carries over between cases.
        make(c.family);
        si->fgType = FG_PULSAR;
        si->cameraType = c.camera;
        // These two configuration bytes reappear in decimal in the KLV command: 0x12 = 18, 0x34 =
        // 52.
        si->cameraConfig[0] = 0x12;
        si->cameraConfig[1] = 0x34;
        // The EEPROM camera is set to match the record, so the identity check passes and only the
        // firmware gate decides.
        inst->board()->update([&](Board::State& s) {
            s.camera_type = static_cast<std::uint8_t>(c.camera);
            s.sw_version = c.version;
        });
        EXPECT_EQ(inst_on(si, 0), c.text.empty() ? 0 : ERR_SB_INST_CONFIG);
        // For passing cases the empty text is found at position 0, so only the failing cases
        // constrain the output here.
        EXPECT_NE(printed().find(c.text), std::string::npos) << print.text();
        const Strings sent = commands();
        // `rfind(x, 0) == 0` tests whether the last command starts with CUSTOM_CAMERA.
        EXPECT_EQ(sent.back().rfind("CUSTOM_CAMERA", 0) == 0, c.custom_sent) << sent.back();
        if (c.custom_sent && c.family == sim_family::klv) {
            EXPECT_EQ(sent.back(), "CUSTOM_CAMERA 18 52");
        }
    }
}

// Pardo always turns intensity averaging off. KEZ with VIDICON, KLV with INFRACAMA and YQKL with
// CID2250 turn it off too, while YQKL with TM6710 and WGA with VIDICON leave it on.
TEST_F(Facade, IntensityAveragingIsOffForPardoAndForSomeCamerasOnSerialBoards)
{
    struct Case {
        sim_family family;
        int camera;
        std::uint8_t no_average;
    };
    const Case cases[] = {
        {sim_family::pardo, CAMERA_TM6710, 1},  {sim_family::kez, CAMERA_VIDICON, 1},
        {sim_family::klv, CAMERA_INFRACAMA, 1}, {sim_family::yq, CAMERA_CID2250, 1},
        {sim_family::yq, CAMERA_TM6710, 0},     {sim_family::wga, CAMERA_VIDICON, 0},
    };
    for (const Case& c : cases) {
        // Family × 100 + camera gives each case its own trace number.
        SCOPED_TRACE(static_cast<int>(c.family) * 100 + c.camera);
        make(c.family);
        // FG_NONE skips the grabber check, so any failure would come from the board.
        si->fgType = FG_NONE;
        si->cameraType = c.camera;
        // `board()` can be null for a family, so the EEPROM camera is set only when a board
        // exists.
        if (inst->board() != nullptr)
            inst->board()->update(
                [&](Board::State& s) { s.camera_type = static_cast<std::uint8_t>(c.camera); });
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        EXPECT_EQ(si->noIntensAvg, c.no_average);
    }
}

// Each case spoils the healthy EEPROM, and the check prints only the first field that differs.
// Where a case spoils two fields, the system type is named before the serial, the board type
// before the light type, and the serial before the date.
TEST_F(Facade, FirstMismatchWithTheEepromIsNamed)
{
    struct Case {
        void (*change)(Board::State&);
        std::string text;
    };
    const Case cases[] = {
        {[](Board::State& s) {
             s.system_type = SYS_TYPE_RELLON;
             s.serial = 1;
         },
         std::string("System type mismatch\nCal file says ") + sb_system_type_name(SYS_TYPE_KLV) +
             ", instrument EEPROM says " + sb_system_type_name(SYS_TYPE_RELLON) + "\n"},
        {[](Board::State& s) {
             s.board_kind = INSTR_BD_YQKL;
             s.light_type = 2;
         },
         "Instrument board type mismatch\nCal file says KLV, instrument EEPROM says YQKL\n"},
        {[](Board::State& s) { s.camera_type = 40; },
         std::string("Camera type mismatch\nCal file says TM6710, instrument EEPROM says ") +
             sb_camera_type_names[0] + "\n"},
        {[](Board::State& s) { s.light_type = 9; },
         std::string("Light type mismatch\nCal file says ") + sb_light_type_name(LIGHT_HENE) +
             ", instrument EEPROM says " + sb_light_type_names[0] + "\n"},
        {[](Board::State& s) {
             s.serial = 99;
             s.date = 1;
         },
         "System serial number mismatch\nCal file says 4711, instrument EEPROM says 99\n"},
        {[](Board::State& s) { s.date = 2701; },
         "System date mismatch\nCal file says 2613, instrument EEPROM says 2701\n"},
    };
    // A healthy switch-on captures the state that each case starts from again.
    make(sim_family::klv);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    const auto healthy = inst->board()->state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        inst->board()->update([&](Board::State& s) {
            s = healthy;
            c.change(s);
        });
        print.clear();
        // With 1 as the second argument, the check compares the EEPROM against the record; the
        // next test passes 0 to adopt it.
        EXPECT_EQ(inst_check_sys_info(si, 1), ERR_SB_INST_CONFIG);
        EXPECT_EQ(print.text(), c.text);
    }
}

// With 0 as the second argument, the identity check copies system, camera, light, serial and date
// from the EEPROM into the record; the board type stays KLV. If any kind is unknown, it prints
// which one, returns ERR_PARAM_OUT_OF_RANGE and adopts nothing.
TEST_F(Facade, EepromIdentityIsAdoptedOnlyWhenEveryKindIsKnown)
{
    make(sim_family::klv);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    inst->board()->update([](Board::State& s) {
        s.system_type = SYS_TYPE_TAVIKKLV;
        s.camera_type = CAMERA_BASLER;
        s.light_type = 3;
        s.serial = 777;
        s.date = 2750;
    });
    ASSERT_EQ(inst_check_sys_info(si, 0), 0);
    EXPECT_EQ(si->systemType, SYS_TYPE_TAVIKKLV);
    EXPECT_EQ(si->instrBdType, INSTR_BD_KLV);
    EXPECT_EQ(si->cameraType, CAMERA_BASLER);
    EXPECT_EQ(si->lightType, 3);
    EXPECT_EQ(si->serialNumber, 777);
    EXPECT_EQ(si->yyww, 2750);
    struct Case {
        void (*change)(Board::State&);
        std::string text;
    };
    const Case cases[] = {
        {[](Board::State& s) { s.system_type = 36; }, "Instrument EEPROM system type 36 is not known\n"},
        {[](Board::State& s) { s.board_kind = 10; },
         "Instrument EEPROM instrument board type 10 is not known\n"},
        {[](Board::State& s) { s.camera_type = 33; }, "Instrument EEPROM camera type 33 is not known\n"},
        {[](Board::State& s) { s.light_type = 6; }, "Instrument EEPROM light type 6 is not known\n"},
    };
    const auto adopted = inst->board()->state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        inst->board()->update([&](Board::State& s) {
            s = adopted;
            // A serial different from the adopted 777 would show up in the record if anything were
            // adopted.
            s.serial = 1;
            c.change(s);
        });
        print.clear();
        EXPECT_EQ(inst_check_sys_info(si, 0), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(print.text(), c.text);
        // The serial still reads 777, which shows the refusal left the record untouched.
        EXPECT_EQ(si->serialNumber, 777);
    }
}

// A switch-off does only what the preceding switch-on reached; with no switch-on, or after a
// completed switch-off, it prints and sends nothing.
TEST_F(Facade, SwitchOffReleasesWhatTheSwitchOnReached)
{
    // Before any switch-on: nothing is touched.
    make(sim_family::klv);
    EXPECT_EQ(inst_off(si), 0);
    EXPECT_EQ(print.text(), "");
    // The board came on, the configuration check failed: the flag stays
    // clear, and the switch-off still closes the link.
    si->fgType = FG_CAMERALINK;
    si->cameraType = CAMERA_QPX410;
    // The EEPROM camera matches the record, so the failure comes from the CameraLink rule rather
    // than the identity check.
    inst->board()->update([](Board::State& s) { s.camera_type = CAMERA_QPX410; });
    EXPECT_EQ(inst_on(si, 0), ERR_SB_INST_CONFIG);
    EXPECT_NE(print.text().find("CameraLink frame grabber is incompatible with camera type"),
              std::string::npos)
        << print.text();
    EXPECT_EQ(si->instrOn, 0);
    EXPECT_TRUE(link_open());
    commands();
    EXPECT_EQ(inst_off(si), 0);
    // The KLV switch-off: LLC_MODE_SET 1 0, then PZT_POWER 0, then the link is closed.
    EXPECT_EQ(commands(), (Strings{"LLC_MODE_SET 1 0", "PZT_POWER 0"}));
    EXPECT_FALSE(link_open());
    // Once off, a second switch-off has nothing to do.
    print.clear();
    EXPECT_EQ(inst_off(si), 0);
    EXPECT_EQ(print.text(), "");

    // A failed YQKL switch-on leaves its link open; the switch-off after it
    // runs the family's switch-off.
    make(sim_family::yq);
    // System-error byte 2 makes the YQKL switch-on fail with a PZT stack fault after its link is
    // open.
    inst->fail_system_error(2);
    EXPECT_EQ(inst_on(si, 0), ERR_PZT_STACK_FAULT);
    ASSERT_TRUE(link_open());
    commands();
    EXPECT_EQ(inst_off(si), 0);
    // The YQKL switch-off still runs its own two commands even though the switch-on failed.
    EXPECT_EQ(commands(), (Strings{"LLC_SET 0 0", "PZT_POWER 0"}));
}

// A WAND_MODE reply of 1 makes the switch-on select camera 1 and the align-view query answer 1.
// Once that command is refused, the query answers 255, sets a nonzero error and prints the
// failure.
TEST_F(Facade, AlignViewModeSelectsTheSecondCameraAndAnswersTheConfiguration)
{
    // Static because a lambda converted to a seam function pointer cannot capture anything; it is
    // reset on each run.
    static int selected = -1;
    selected = -1;
    gl_InstrSeams.fg_select_camera = [](sysinfo_t*, int which) -> err_code_t {
        selected = which;
        return 0;
    };
    make(sim_family::klv);
    inst->board()->update([](Board::State& s) { s.replies[KX_CMD_WAND_MODE] = {1}; });
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    EXPECT_EQ(selected, 1);
    err_code_t err = -1;
    EXPECT_EQ(inst_get_av_mode(si, &err), 1);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(inst_av_is_on(si, &err));
    inst->board()->fault(KX_CMD_WAND_MODE, Board::Fault::nak, -1);
    print.clear();
    EXPECT_EQ(inst_get_av_mode(si, &err), 255);
    EXPECT_NE(err, 0);
    EXPECT_NE(print.text().find(std::string("kx_av_mode failed: ") + err_name(err) + "\n"), std::string::npos)
        << print.text();
    // Clears the seam so later tests run without it.
    gl_InstrSeams.fg_select_camera = nullptr;
}

TEST_F(Facade, RingSpotAtPosition0)
{
    make(sim_family::klv);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    // With `ringSpot` at 0 the answer is false whatever the board says.
    EXPECT_FALSE(inst_rs_at_position0(si));
    si->ringSpot = 1;
    for (std::uint8_t position : {0, 1}) {
        inst->board()->update([&](Board::State& s) { s.replies[KX_CMD_WAND_MODE2] = {position}; });
        // True only when WAND_MODE2 answers 0 and `sys_has_rs` holds for the record.
        EXPECT_EQ(inst_rs_at_position0(si), position == 0 && sys_has_rs(si));
    }
}

// Reset closes the board link and opens a new one, so the handle changes and a supply test still
// works afterwards.
TEST_F(Facade, ResetOpensTheBoardLinkAfresh)
{
    make(sim_family::kez);
    ASSERT_EQ(inst_on(si, 0), 0);
    const sio_handle_t before = si->instrLink;
    EXPECT_EQ(inst_reset(si), 0);
    EXPECT_TRUE(link_open());
    EXPECT_NE(si->instrLink, before);
    EXPECT_EQ(inst_ps_test(si, 0, 0, 0), 0);
}

} // namespace
