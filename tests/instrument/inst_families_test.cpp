/*
 * Runs each simulated board family — YQKL, KLV, RHW, KEZ, WGA and Pardo — through its switch-on,
 * supply check and switch-off. Each case rebuilds the record and board with the fixture's
 * `make()`, optionally injects a fault through the simulator, calls the facade or a family
 * function, and compares the result, the captured text and the commands the board received.
 * `commands()` returns what was sent since the previous call, so a bare call clears earlier
 * traffic. The expected texts for `printed()` show the ramp directory as DIR and times as T.
 * Further cases cover the ramps the simulators write, the wave monitor, the WGA camera split,
 * laser check and materials file, and the Pardo shutter, reset and fault repair.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "data/matrix.h"
#include "instrument/board/inst_families.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board_link.h"
#include "instrument/inst_facade.h"
#include "tests/instrument/inst_fixture.h"
#include "tests/support/env.h"

namespace {

using Families = pm_test::InstrumentTest;
using Strings = std::vector<std::string>;
using Board = sim_instrument_board;

// What the ramp table says of the instrument's empty ramps directory.
const std::string no_ramps = "Ramp directory: DIR" +
                             std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
                             "ramps\nChecking all files in ramp directory\nNo usable ramp data\n"
                             "rr_get_ramp_info: ERR_NO_RAMP_INFO\n";

// The eight identity and firmware queries that every KX-family switch-on sends before its own
// commands; `then` appends the family's commands after them.
const Strings identity = {"SYSERR",          "EE_SYSTEM_READ", "EE_CAMERA_READ",  "EE_LIGHT_READ",
                          "EE_INSTRBD_READ", "EE_SERIAL_READ", "EE_SYSDATE_READ", "SW_VERSION"};

// Takes `first` by value, so the caller's list is left as it was and the copy is extended.
Strings then(Strings first, const Strings& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Reads the whole file. A file that cannot be opened yields an empty string, because nothing is
// streamed into `s`.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each family's switch-on, supply test and switch-off must send exactly its own command list in
// order and print the lines shown. After switch-off only the YQKL link stays open, and `instrOn`
// returns to 0.
TEST_F(Families, EachFamilySwitchesOnChecksAndSwitchesOffInItsOrder)
{
    struct Case {
        sim_family family;
        Strings on, check, off;
        std::string on_text, off_text;
        bool open_after_off;
    };
    const std::string on = no_ramps + "Instrument on at T\n", off = "Instrument off at T\n";
    // Pardo's lists are empty because it sends no KX commands. The WGA switch-on deletes ramps 0
    // to 11 and resets the laser.
    const Case cases[] = {
        {sim_family::yq,
         then(identity, {"PZT_TYPE 2", "EXPANSION_BD", "PZT_POWER 1", "PZT_CHK", "POWER_CHK", "ADC_P200_READ",
                         "LLC_SET 4 0"}),
         {"PZT_CHK", "POWER_CHK"},
         {"LLC_SET 0 0", "PZT_POWER 0"},
         on,
         off,
         true},
        {sim_family::klv,
         then(identity, {"PZT_POWER 1", "POWER_CHK", "DD_VOLTCHK", "PZT_CHK", "ADC_P200_READ", "PZT3",
                         "LLC_MODE_READ", "LLC_MODE_SET 1 0", "WAND_MODE"}),
         {"POWER_CHK", "DD_VOLTCHK", "PZT_CHK"},
         {"LLC_MODE_SET 1 0", "PZT_POWER 0"},
         on,
         off,
         false},
        {sim_family::rhw,
         then(identity, {"POWER_CHK", "DD_VOLTCHK", "LLC_MODE_READ", "LLC_MODE_SET 1 0", "WAND_MODE"}),
         {"POWER_CHK", "DD_VOLTCHK"},
         {"LLC_MODE_SET 1 0"},
         "",
         off,
         false},
        {sim_family::kez,
         then(identity, {"LOCK_POS 3", "SHUTTER_STATE 1", "POWER_CHK"}),
         {"POWER_CHK"},
         {"SHUTTER_STATE 0"},
         on,
         "Disabling shutter gate\n" + off,
         false},
        {sim_family::wga,
         then(identity, {"LLC_SET 0 0", "PIFOC_LEVEL 0 0", "POWER_CHK", "RAMP_DELETE 0", "RAMP_DELETE 1",
                         "RAMP_DELETE 2", "RAMP_DELETE 3", "RAMP_DELETE 4", "RAMP_DELETE 5", "RAMP_DELETE 6",
                         "RAMP_DELETE 7", "RAMP_DELETE 8", "RAMP_DELETE 9", "RAMP_DELETE 10",
                         "RAMP_DELETE 11", "PIFOC_LEVEL 128 0", "LLC_SET 14 101", "RESET_TDX"}),
         {"POWER_CHK"},
         {"LLC_SET 0 0"},
         "",
         "WGA Instrument off at T\n",
         false},
        {sim_family::pardo, {}, {}, {}, on, off, false},
    };
    for (const Case& c : cases) {
        // The family's enumerator value serves as the trace.
        SCOPED_TRACE(static_cast<int>(c.family));
        make(c.family);
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        EXPECT_EQ(si->instrOn, 1);
        EXPECT_TRUE(link_open());
        EXPECT_EQ(commands(), c.on);
        // The wave monitor's and the WGA lines are the subject of their own cases.
        if (!c.on_text.empty()) {
            EXPECT_EQ(printed(), c.on_text);
        }
        print.clear();
        EXPECT_EQ(inst_ps_test(si, 0, 0, 0), 0);
        // The supply test sends only the family's checks, without the identity queries.
        EXPECT_EQ(commands(), c.check);
        EXPECT_EQ(inst_off(si), 0);
        EXPECT_EQ(commands(), c.off);
        EXPECT_EQ(printed(), c.off_text);
        // Only YQKL leaves its link open after switch-off.
        EXPECT_EQ(link_open(), c.open_after_off);
        EXPECT_EQ(si->instrOn, 0);
    }
}

// A simulator writes the ramps that its scanner's switch-on reads, into the
// library's ramps directory when no other is named; a scanner without
// ramps of its own gets none.
TEST_F(Families, EachSimulatorWritesTheRampsItsSwitchOnReads)
{
    // Only WGA, and YQKL built as RELLONYQ, get the one ramp file, whose name ends with the
    // simulator's pifoc serial.
    struct Case {
        sim_family family;
        int system_type;
        Strings files;
    };
    const std::string swli = "d10s81c25.b" + std::to_string(sim_instrument::pifoc_serial);
    const Case cases[] = {{sim_family::wga, 0, {swli}},
                          {sim_family::yq, SYS_TYPE_RELLONYQ, {swli}},
                          {sim_family::yq, 0, {}},
                          {sim_family::klv, 0, {}},
                          {sim_family::pardo, 0, {}}};
    const std::filesystem::path ramps = dir.path() / "ramps";
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.family));
        // The directory is removed first so each listing shows only what this `make()` wrote.
        // Because `directory_iterator` throws on a missing path, `make()` must create the
        // directory even when it writes nothing into it.
        std::filesystem::remove_all(ramps);
        make(c.family, c.system_type);
        Strings files;
        for (const auto& entry : std::filesystem::directory_iterator(ramps))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, c.files);
        // The switch-on then runs against the ramps just listed.
        EXPECT_EQ(inst_on(si, 0), 0) << print.text();
        EXPECT_EQ(inst_off(si), 0) << print.text();
    }
}

// The YQKL board's link outlives inst_off and the record's reset, holding
// its port, until the host gives it back.
TEST_F(Families, AHostGivesBackTheLinkThatTheYqklOffSequenceLeavesOpen)
{
    make(sim_family::yq);
    const std::string port = si->instrComm;
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    ASSERT_EQ(inst_off(si), 0) << print.text();
    const sio_handle_t link = si->instrLink;
    // Reinitialising the record leaves the handle as it was, and the port stays held, so a second
    // open fails.
    sb_init_sysinfo(si);
    EXPECT_EQ(si->instrLink, link);
    sio_handle_t again = SIO_CLOSED;
    EXPECT_NE(sio_open(port.c_str(), &again), 0);

    // `ur_closeKX` releases the port and marks the handle closed. The port can then be opened
    // again, and a second close on the closed handle returns ERR_INVALID_PARAM.
    EXPECT_EQ(ur_closeKX(&si->instrLink), 0);
    EXPECT_EQ(si->instrLink, SIO_CLOSED);
    ASSERT_EQ(sio_open(port.c_str(), &again), 0);
    EXPECT_EQ(sio_close(&again), 0);
    EXPECT_EQ(ur_closeKX(&si->instrLink), ERR_INVALID_PARAM);
}

// On RHW, switch-on opens the wave monitor, first sending the path difference (a frame starting
// with "CL=") and then asking for status ("MS?\r"). Switch-off closes the monitor's link.
TEST_F(Families, WaveMonitorIsOpenedAskedAndClosedWithTheBoard)
{
    make(sim_family::rhw);
    si->wmMonOPD = 2.5;
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    EXPECT_NE(si->wmLink, SIO_CLOSED);
    // The monitor's path difference first, then its status for the
    // calibration.
    const Strings frames = inst->wave_monitor()->frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].substr(0, 3), "CL=");
    EXPECT_EQ(frames[1], "MS?\r");
    EXPECT_EQ(inst_off(si), 0);
    EXPECT_EQ(si->wmLink, SIO_CLOSED);
}

// A failed switch-on prints the fault and then a line naming the family function with the error.
// The YQKL and WGA links stay open while the others close, and `instrOn` stays 0 either way.
TEST_F(Families, FailedSwitchOnLeavesTheLinkAsTheFamilyDoes)
{
    struct Case {
        sim_family family;
        std::function<void(sim_instrument&)> fault;
        err_code_t result;
        std::string text;
        bool link_open;
    };
    // Builds a fault that sets one system-error byte; byte 2 reads as a stack fault on YQKL but as
    // a ground fault on KLV.
    auto syserr = [](std::uint8_t b) { return [b](sim_instrument& i) { i.fail_system_error(b); }; };
    const Case cases[] = {
        {sim_family::yq, syserr(2), ERR_PZT_STACK_FAULT,
         "Error: PZT stack fault\nyq_inst_on failed: ERR_PZT_STACK_FAULT\n", true},
        {sim_family::klv, syserr(2), ERR_PZT_GROUND_FAULT,
         "Error: PZT ground fault\nklv_inst_on: ERR_PZT_GROUND_FAULT\n", false},
        {sim_family::rhw, syserr(11), ERR_HW_FAIL, "Error: No LCA installed\nrhw_inst_on: ERR_HW_FAIL\n",
         false},
        {sim_family::kez, syserr(7), ERR_HW_FAIL, "Error: LCA INIT* stuck high\nkez_inst_on: ERR_HW_FAIL\n",
         false},
        {sim_family::wga, syserr(8), ERR_HW_FAIL,
         "Error: No LCA installed\nwga_inst_on failed: ERR_HW_FAIL\n", true},
        {sim_family::wga, [](sim_instrument& i) { i.silence_temp_controller(); }, ERR_TEMP_SENSOR_INIT, "",
         true},
        {sim_family::pardo, [](sim_instrument& i) { i.mismatch_identity(); }, ERR_SB_INST_CONFIG,
         "Instrument board type mismatch\nCal file says Pardo, instrument EEPROM says KLV\n"
         "pardo_inst_on: ERR_SB_INST_CONFIG\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.family));
        make(c.family);
        c.fault(*inst);
        EXPECT_EQ(inst_on(si, 0), c.result);
        // An empty text leaves the output unchecked; the WGA temperature case checks only its
        // result.
        if (!c.text.empty()) {
            EXPECT_EQ(print.text(), c.text);
        }
        EXPECT_EQ(link_open(), c.link_open);
        EXPECT_EQ(si->instrOn, 0);
    }
}

// A wave monitor that does not answer fails the RHW switch-on, which then closes both the board
// link and `wmLink`.
TEST_F(Families, WaveMonitorThatDoesNotAnswerClosesBothPorts)
{
    make(sim_family::rhw);
    inst->silence_wave_monitor();
    EXPECT_NE(inst_on(si, 0), 0);
    EXPECT_NE(print.text().find("rhw_inst_on: "), std::string::npos) << print.text();
    EXPECT_FALSE(link_open());
    EXPECT_EQ(si->wmLink, SIO_CLOSED);
}

// `fail_supply` drives one rail out of range, making the supply test return ERR_INST_POWER and
// print the fault and the reading with its range. The ±12 V and −15 V ranges are the same for
// every family; the +15 V range is [212,228] on YQKL and WGA and [215,231] on the others.
TEST_F(Families, SupplyFaultIsExplainedByTheReadingOfItsRail)
{
    struct Family {
        sim_family family;
        std::string p15_range;
    };
    const Family families[] = {
        {sim_family::yq, "[212,228]"},  {sim_family::klv, "[215,231]"}, {sim_family::rhw, "[215,231]"},
        {sim_family::kez, "[215,231]"}, {sim_family::wga, "[212,228]"},
    };
    struct Rail {
        sim_rail rail;
        std::string line;
    };
    for (const Family& f : families) {
        // Built inside the family loop because the +15 V line includes that family's range.
        const Rail rails[] = {
            {sim_rail::p12,
             "Error: Over voltage +12 volt power supply\n+12V PS test value 100 out of range [197,210]\n"},
            {sim_rail::p15,
             "Error: Over voltage +15 volt power supply\n+15V PS test value 100 out of range " + f.p15_range +
                 "\n"},
            {sim_rail::n15,
             "Error: Over voltage -15 volt power supply\n-15V PS test value 40 out of range [7,22]\n"},
        };
        for (const Rail& r : rails) {
            // Family × 10 + rail gives each pairing its own trace number.
            SCOPED_TRACE(static_cast<int>(f.family) * 10 + static_cast<int>(r.rail));
            make(f.family);
            ASSERT_EQ(inst_on(si, 0), 0) << print.text();
            inst->fail_supply(r.rail);
            print.clear();
            EXPECT_EQ(inst_ps_test(si, 0, 0, 0), ERR_INST_POWER);
            EXPECT_EQ(print.text(), r.line);
        }
    }
}

// When the rail's ADC read is refused, `kez_power_check` still reports ERR_INST_POWER but prints
// no reading line.
TEST_F(Families, UnreadableRailLeavesTheFaultUnexplained)
{
    make(sim_family::kez);
    ASSERT_EQ(inst_on(si, 0), 0);
    inst->fail_supply(sim_rail::p12);
    inst->board()->fault(KX_CMD_ADC_P12_READ, Board::Fault::nak, -1);
    print.clear();
    EXPECT_EQ(kez_power_check(si), ERR_INST_POWER);
    EXPECT_EQ(print.text().find("PS test value"), std::string::npos) << print.text();
}

// The scanner supply reading in `adc[3]` is checked during switch-on against a range chosen by
// `pztPwr`. KLV with 250 checks +250 against [162,211], KLV with 150 checks +200 against
// [159,207], and YQKL checks +200 against [159,228]. An out-of-range reading prints only that line
// and leaves the link open.
TEST_F(Families, ScannerSupplyOutOfRangeEndsTheSwitchOnWithItsOwnLine)
{
    struct Case {
        sim_family family;
        int pzt_pwr;
        std::uint8_t reading;
        std::string line;
    };
    const Case cases[] = {
        {sim_family::yq, -1, 150, "+200 PS test value 150 out of range [159,228]\n"},
        {sim_family::klv, 250, 161, "+250 PS test value 161 out of range [162,211]\n"},
        {sim_family::klv, 150, 208, "+200 PS test value 208 out of range [159,207]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        make(c.family);
        si->pztPwr = c.pzt_pwr;
        inst->board()->update([&](Board::State& s) { s.adc[3] = c.reading; });
        EXPECT_EQ(inst_on(si, 0), ERR_INST_POWER);
        EXPECT_EQ(print.text(), c.line);
        EXPECT_TRUE(link_open());
    }
}

// KLV firmware 12 clears the record's ring-spot flag at switch-on, while 13 keeps it; the version
// is stored in `instrSwVersion` either way.
TEST_F(Families, KlvFirmwareBefore13HasNoRingSpot)
{
    for (std::uint8_t version : {12, 13}) {
        SCOPED_TRACE(version);
        make(sim_family::klv);
        si->ringSpot = 1;
        inst->board()->update([&](Board::State& s) { s.sw_version = version; });
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        EXPECT_EQ(si->instrSwVersion, version);
        EXPECT_EQ(si->ringSpot, version >= 13 ? 1 : 0);
    }
}

// Fields: `volt`, `pzt3`, `pwrchk` and `status` are board replies; `large`, `attenuator` and
// `repower` are the supply-test arguments.
TEST_F(Families, KlvCheckOfAttenuatorAndLargeAperture)
{
    struct Case {
        std::uint8_t volt, pzt3, pwrchk, status;
        int large, attenuator, repower;
        err_code_t result;
        std::string text;
        Strings commands;
    };
    // A nonzero DD_VOLTCHK prints the attenuator line. With attenuator 0 the check continues to
    // PZT_CHK and returns 0; with attenuator 1 it stops with ERR_HW_FAIL. For the large aperture,
    // PZT3 0 means not connected and PZT3_PWRCHK 0 means switch off. Status 5 (binary 101) names
    // trips #1 and #3, and with repower set adds PZT3_RESET and returns ERR_HW_FAIL.
    const Case cases[] = {
        {20,
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         "Error: Attenuator in out position\n",
         {"POWER_CHK", "DD_VOLTCHK", "PZT_CHK"}},
        {20,
         1,
         1,
         0,
         0,
         1,
         0,
         ERR_HW_FAIL,
         "Error: Attenuator in out position\n",
         {"POWER_CHK", "DD_VOLTCHK"}},
        {0,
         0,
         1,
         0,
         1,
         0,
         0,
         ERR_INST_POWER,
         "Large Aperture PZT Not Connected\n",
         {"POWER_CHK", "DD_VOLTCHK", "PZT3"}},
        {0,
         1,
         0,
         0,
         1,
         0,
         0,
         ERR_INST_POWER,
         "Large Aperture PZT Switch Not On\n",
         {"POWER_CHK", "DD_VOLTCHK", "PZT3", "PZT3_PWRCHK"}},
        {0,
         1,
         1,
         5,
         1,
         0,
         0,
         ERR_PZT_TRIP,
         "Large Aperture PZT Overcurrent Trip #1 #3\n",
         {"POWER_CHK", "DD_VOLTCHK", "PZT3", "PZT3_PWRCHK", "PZT3_STATUS"}},
        {0,
         1,
         1,
         5,
         1,
         0,
         1,
         ERR_HW_FAIL,
         "Large Aperture PZT Overcurrent Trip #1 #3\n",
         {"POWER_CHK", "DD_VOLTCHK", "PZT3", "PZT3_PWRCHK", "PZT3_STATUS", "PZT3_RESET"}},
    };
    // One switch-on serves every case; each case overwrites the board fields it depends on.
    make(sim_family::klv);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::to_string(c.repower));
        inst->board()->update([&](Board::State& s) {
            s.dd_voltchk = c.volt;
            s.replies[KX_CMD_PZT3] = {c.pzt3};
            s.replies[KX_CMD_PZT3_PWRCHK] = {c.pwrchk};
            s.replies[KX_CMD_PZT3_STATUS] = {c.status};
        });
        commands();
        print.clear();
        EXPECT_EQ(inst_ps_test(si, static_cast<std::uint8_t>(c.large),
                               static_cast<std::uint8_t>(c.attenuator), static_cast<std::uint8_t>(c.repower)),
                  c.result);
        EXPECT_EQ(print.text(), c.text);
        EXPECT_EQ(commands(), c.commands);
    }
}

// When the large aperture answers as connected at switch-on, KLV resets it, runs the checks
// including its power and status, and marks `largeApertureActive`. The last ten commands show that
// order.
TEST_F(Families, KlvLargeApertureConnectedAtSwitchOnIsResetCheckedAndActive)
{
    make(sim_family::klv);
    inst->board()->update([](Board::State& s) {
        s.replies[KX_CMD_PZT3] = {1};
        s.replies[KX_CMD_PZT3_PWRCHK] = {1};
    });
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    EXPECT_EQ(si->largeApertureActive, 1);
    const Strings sent = commands();
    const Strings tail(sent.end() - 10, sent.end());
    EXPECT_EQ(tail, (Strings{"PZT3", "PZT3_RESET", "POWER_CHK", "DD_VOLTCHK", "PZT3", "PZT3_PWRCHK",
                             "PZT3_STATUS", "LLC_MODE_READ", "LLC_MODE_SET 1 0", "WAND_MODE"}));
}

// A YQKL PZT check reading of 3 prints a ground fault but still returns 0. With repower set,
// PZT_POWER 1 is sent between PZT_CHK and POWER_CHK.
TEST_F(Families, YqPztFaultIsRepoweredOnlyWhenAskedAndDoesNotFailTheCheck)
{
    for (int repower : {0, 1}) {
        SCOPED_TRACE(repower);
        make(sim_family::yq);
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        inst->board()->update([](Board::State& s) { s.pzt_chk = 3; });
        commands();
        print.clear();
        EXPECT_EQ(inst_ps_test(si, 0, 0, static_cast<std::uint8_t>(repower)), 0);
        EXPECT_EQ(print.text(), "Error: PZT ground fault\n");
        EXPECT_EQ(commands(), repower != 0 ? Strings({"PZT_CHK", "PZT_POWER 1", "POWER_CHK"})
                                           : Strings({"PZT_CHK", "POWER_CHK"}));
    }
}

// If the KEZ shutter command is refused at switch-off, an error is returned, the link stays open
// and no "Instrument off" line is printed.
TEST_F(Families, KezShutterThatFailsAtSwitchOffKeepsTheLink)
{
    make(sim_family::kez);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    inst->board()->fault(KX_CMD_SHUTTER_STATE, Board::Fault::nak, -1);
    EXPECT_NE(inst_off(si), 0);
    EXPECT_TRUE(link_open());
    EXPECT_EQ(print.text().find("Instrument off"), std::string::npos);
}

// A refused LOCK_POS does not stop the KEZ switch-on.
TEST_F(Families, KezLockPositionRefusedStillSwitchesOn)
{
    make(sim_family::kez);
    inst->board()->fault(KX_CMD_LOCK_POS, Board::Fault::nak, -1);
    EXPECT_EQ(inst_on(si, 0), 0) << print.text();
}

// Axis 0 gives one channel. Axis 1 with a split at 320 and a gap of 8 gives two; a split at 300,
// axis 2 or `maxCameraSel` 1 is refused, printing its line before the failure line and keeping the
// link open.
TEST_F(Families, WgaCameraHalves)
{
    struct Case {
        int axis, split, gap, sel;
        err_code_t result;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, ""},
        {1, 320, 8, 0, 0, ""},
        {1, 300, 8, 0, ERR_INVALID_PARAM, "Camera split loc must be 320 instead of 300\n"},
        {2, 320, 8, 0, ERR_PARAM_OUT_OF_RANGE, "Invalid camera split type = 2\n"},
        {0, 0, 0, 1, ERR_INVALID_PARAM, "Invalid maxCameraSel = 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        make(sim_family::wga);
        si->cameraSplitAxis = c.axis;
        si->cameraSplit[0] = c.split;
        si->cameraSplit[1] = c.gap;
        si->acqInfo.maxCameraSel = static_cast<std::uint8_t>(c.sel);
        err_code_t err = inst_on(si, 0);
        EXPECT_EQ(err, c.result);
        if (err != 0) {
            // The output must end with the case's line followed by the failure line; `min` keeps
            // `substr` in range when the output is shorter than that tail.
            const std::string tail = c.text + "wga_inst_on failed: " + err_name(c.result) + "\n";
            const std::string text = print.text();
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail);
            EXPECT_TRUE(link_open());
            continue;
        }
        const wga_info_t* wi = si->wgaInfo;
        ASSERT_EQ(wi->matrixValid, 1);
        EXPECT_EQ(wi->nChannels, c.axis == 0 ? 1 : 2);
        const wn_window_t& left = si->cameraSplitWindow[0];
        const wn_window_t& right = si->cameraSplitWindow[1];
        // Each half spans rows 1 to 478 of the 480, and the right half starts `gap` columns after
        // the left half ends (e.g. 8 columns with a gap of 8).
        if (c.axis == 1) {
            EXPECT_EQ(left.y, 1);
            EXPECT_EQ(left.height, 478);
            EXPECT_EQ(right.y, 1);
            EXPECT_EQ(left.x + left.width + c.gap, right.x);
        }
        // Checks all 640×480 pixels. The label is 0 in the left half (or everywhere on axis 0), 1
        // in the right half and −32768 elsewhere, and the mask is 1 exactly where a label is set.
        int wrong = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                // Each half's label inside it; its first and last row and the
                // gap belong to neither.
                const int want =
                    c.axis == 0                                                                           ? 0
                    : (x >= left.x && x < left.x + left.width && y >= left.y && y < left.y + left.height) ? 0
                    : (x >= right.x && x < right.x + right.width && y >= right.y &&
                       y < right.y + right.height)
                        ? 1
                        : -32768;
                // A one-pixel window addresses pixel (x, y) in the label map.
                wn_window_t px{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1};
                const int got = *mat_i2_pixel_ptr(&wi->labelMap, &px);
                const int mask = *mat_u1_pixel_ptr(&wi->mask, x, y);
                if (got != want || mask != (want == -32768 ? 0 : 1))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Switch-on leaves `llcSel` as it was and sets `prevLevel` to `level` for the source the selector
// picks: selectors 2 → source 0, 3 → source 1 on YQKL, and 2 → 0, 255 → 1 on WGA.
TEST_F(Families, SwitchOnKeepsTheLevelOfTheSourceThatTheSelectorMasks)
{
    struct Case {
        sim_family family;
        std::uint8_t sel;
        int source;
    };
    const Case cases[] = {
        {sim_family::yq, 2, 0}, {sim_family::yq, 3, 1}, {sim_family::wga, 2, 0}, {sim_family::wga, 255, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "llcSel " << int{c.sel});
        make(c.family);
        si->llcSel = c.sel;
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        EXPECT_EQ(si->llcSel, c.sel);
        const llc_cfg_t& used = si->llc[c.source];
        EXPECT_EQ(used.prevLevel, used.level);
        ASSERT_EQ(inst_off(si), 0);
    }
}

// After a first switch-on, `wga_reinit` is true for this record but false for `sysinfo[1]`. After
// reconfiguring from the test directory, a second switch-on prints "reset" and checks the laser. A
// LOCKEDP reply of 0 is reported as unstable, sends RESET_TDX and clears the stored magnification
// flag, and the WGA log begins with the "on" header and later contains the "reset" header.
TEST_F(Families, SecondWgaSwitchOnSaysResetChecksTheLaserAndLogsBoth)
{
    make(sim_family::wga);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    EXPECT_FALSE(wga_reinit(&sysinfo[1]));
    ASSERT_TRUE(wga_reinit(si));
    ASSERT_EQ(inst_off(si), 0);
    ASSERT_EQ(inst->configure(si, dir.path().string()), 0);
    // An unstable laser is reported and forgets the magnifications measured.
    inst->board()->update([](Board::State& s) { s.replies[KX_CMD_READ_TDX_LOCKEDP] = {0}; });
    si->wgaInfo->runtime.magValid[3] = 1;
    commands();
    print.clear();
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    const Strings sent = commands();
    EXPECT_EQ(Strings(sent.end() - 2, sent.end()), (Strings{"READ_TDX_LOCKEDP", "RESET_TDX"}));
    EXPECT_EQ(si->wgaInfo->runtime.magValid[3], 0);
    const std::string text = print.text();
    EXPECT_NE(text.find("TDX laser unstable\nWGA Instrument reset "), std::string::npos) << text;
    const std::string log = read_file(dir.file("WgaLog.txt"));
    EXPECT_EQ(log.find("# WGA Instrument on "), 0u) << log;
    EXPECT_NE(log.find("\n# WGA Instrument reset "), std::string::npos) << log;
}

// A locked laser with a MEASERR reply of 4 is reported as beam interrupted and clears the
// magnification flag.
TEST_F(Families, WgaLaserBeamInterruptedIsReported)
{
    make(sim_family::wga);
    ASSERT_EQ(inst_on(si, 0), 0);
    inst->board()->update([](Board::State& s) {
        s.replies[KX_CMD_READ_TDX_LOCKEDP] = {1};
        s.replies[KX_CMD_READ_TDX_MEASERR] = {4};
    });
    si->wgaInfo->runtime.magValid[0] = 1;
    print.clear();
    EXPECT_EQ(wga_check_tdx_laser(si), ERR_TDX_BEAM_INTERRUPTED);
    EXPECT_EQ(print.text(), "TDX laser beam interrupted\n");
    EXPECT_EQ(si->wgaInfo->runtime.magValid[0], 0);
}

// `wga_inst_off` on a KEZ board sends nothing, prints nothing and leaves the link open.
TEST_F(Families, WgaSwitchOffOnAnotherBoardTouchesNothing)
{
    make(sim_family::kez);
    ASSERT_EQ(inst_on(si, 0), 0);
    commands();
    print.clear();
    EXPECT_EQ(wga_inst_off(si), 0);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(link_open());
    EXPECT_EQ(print.text(), "");
}

// With HV_CONFIG_DIR pointing at the test directory, an empty name is refused as NULL, a missing
// file is named, and a found one is read from that directory. A file with unreadable content is
// named and leaves `materials` null.
TEST_F(Families, WgaMaterialsFileIsFoundOrNamed)
{
    make(sim_family::wga);
    pm_test::ScopedEnv config("HV_CONFIG_DIR", dir.path().string());
    struct Case {
        const char* name;
        err_code_t result;
        std::string text;
    };
    const Case cases[] = {
        {"", ERR_INVALID_PARAM, "WGA materials file name is NULL\n"},
        {"Missing.txt", ERR_WGA_CANT_READ_MATLS_FILE,
         "Cannot access WGA materials file \"Missing.txt\"\nERR_CANT_READ_FILE\n"},
        {"WgaMaterials.txt", 0, "Reading WGA materials file \"" + dir.file("WgaMaterials.txt") + "\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sb_set_text(&si->wgaInfo->materialsFile, c.name), 0);
        print.clear();
        EXPECT_EQ(wga_load_materials_file(si), c.result);
        EXPECT_EQ(print.text(), c.text);
        // Materials are present only after a successful load.
        EXPECT_EQ(si->wgaInfo->mags->materials != nullptr, c.result == 0);
    }
    dir.write("Bad.txt", "not a materials file\n");
    ASSERT_EQ(sb_set_text(&si->wgaInfo->materialsFile, dir.file("Bad.txt").c_str()), 0);
    print.clear();
    EXPECT_EQ(wga_load_materials_file(si), ERR_WGA_CANT_READ_MATLS_FILE);
    EXPECT_NE(print.text().find("Error reading WGA materials file \"" + dir.file("Bad.txt") + "\"\n"),
              std::string::npos)
        << print.text();
    EXPECT_EQ(si->wgaInfo->mags->materials, nullptr);
}

// The index of the access that writes the shutter bit open in a healthy
// Pardo switch-on.
long shutter_access(const sim_pardo_board& board)
{
    // Returns the index of the first write to port 0 with bit 0x10 set, or −1 if none is found.
    const auto log = board.accesses();
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].write && log[i].port == 0 && (log[i].value & 0x10) != 0)
            return static_cast<long>(i);
    return -1;
}

// The index found in a healthy switch-on is failed in a fresh one, which relies on the switch-on
// repeating the same accesses. With tolerance set, the switch-on succeeds, reports the shutter
// failure and keeps the link; without it, it returns ERR_HW_FAIL and `instrLink` is −1.
TEST_F(Families, PardoShutterThatDoesNotMoveIsToleratedWhenAsked)
{
    make(sim_family::pardo);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    const long shutter = shutter_access(*inst->pardo());
    ASSERT_GE(shutter, 0);
    for (int tolerate : {1, 0}) {
        SCOPED_TRACE(tolerate);
        make(sim_family::pardo);
        inst->pardo()->fail_access(shutter);
        err_code_t err = inst_on(si, static_cast<std::uint8_t>(tolerate));
        if (tolerate != 0) {
            EXPECT_EQ(err, 0);
            EXPECT_NE(print.text().find("pardo_inst_on: pardo_change_shutter failed: ERR_HW_FAIL\n"),
                      std::string::npos)
                << print.text();
            EXPECT_TRUE(link_open());
        } else {
            EXPECT_EQ(err, ERR_HW_FAIL);
            EXPECT_NE(print.text().find("pardo_inst_on: ERR_HW_FAIL\n"), std::string::npos) << print.text();
            EXPECT_EQ(si->instrLink, -1);
        }
    }
}

// Pardo's reset closes and reopens the board itself, whether or not it is switched on, and a
// supply test works afterwards.
TEST_F(Families, PardoResetClosesAndOpensTheBoardItself)
{
    make(sim_family::pardo);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(inst_reset(si), 0) << print.text();
        EXPECT_TRUE(link_open());
        EXPECT_EQ(inst_ps_test(si, 0, 0, 0), 0) << print.text();
    }
    ASSERT_EQ(inst_off(si), 0);
    EXPECT_EQ(inst_reset(si), 0) << print.text();
    EXPECT_TRUE(link_open());
}

// A supply fault returns ERR_INST_POWER even with repair set. A stack fault returns 0 either way.
// An over-current trip returns ERR_HW_FAIL unless repair is set.
TEST_F(Families, PardoFaultCheck)
{
    struct Case {
        std::function<void(sim_pardo_board&)> fault;
        int repair;
        err_code_t result;
    };
    const Case cases[] = {
        {[](sim_pardo_board& b) { b.set_supply_faults(true, false); }, 1, ERR_INST_POWER},
        {[](sim_pardo_board& b) { b.set_stack_fault(true); }, 0, 0},
        {[](sim_pardo_board& b) { b.set_stack_fault(true); }, 1, 0},
        {[](sim_pardo_board& b) { b.trip_over_current(); }, 0, ERR_HW_FAIL},
        {[](sim_pardo_board& b) { b.trip_over_current(); }, 1, 0},
    };
    for (const Case& c : cases) {
        // The case's index in the table serves as the trace.
        SCOPED_TRACE(&c - cases);
        make(sim_family::pardo);
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        c.fault(*inst->pardo());
        EXPECT_EQ(inst_ps_test(si, 0, 0, static_cast<std::uint8_t>(c.repair)), c.result);
    }
}

// On RELLONYQ the switch-on sets `pztKind` to 1. It darkens the light and puts the pifoc at level
// 0 before EXPANSION_BD, and ends with LLC_SET 4 0; switch-off starts with LLC_SET 0 0. Without
// pifoc info, switch-on returns ERR_WRONG_SYSTEM_TYPE before sending any command.
TEST_F(Families, YqPifocIsDarkAndAtLevel0BeforeItsSupplyAndBackAfter)
{
    make(sim_family::yq, SYS_TYPE_RELLONYQ);
    ASSERT_EQ(inst_on(si, 0), 0) << print.text();
    EXPECT_EQ(si->pztKind, 1);
    const Strings sent = commands();
    const Strings scanner(sent.begin() + static_cast<std::ptrdiff_t>(identity.size()),
                          sent.begin() + static_cast<std::ptrdiff_t>(identity.size()) + 4);
    EXPECT_EQ(scanner, (Strings{"PZT_TYPE 1", "LLC_SET 0 0", "PIFOC_LEVEL 0 0", "EXPANSION_BD"}));
    EXPECT_EQ(sent.back(), "LLC_SET 4 0");
    EXPECT_EQ(inst_off(si), 0) << print.text();
    EXPECT_EQ(commands().front(), "LLC_SET 0 0");

    make(sim_family::yq, SYS_TYPE_RELLONYQ);
    sys_free_pifoc_info(si);
    EXPECT_EQ(inst_on(si, 0), ERR_WRONG_SYSTEM_TYPE);
    EXPECT_EQ(print.text(), "No pifoc info\nyq_inst_on failed: ERR_WRONG_SYSTEM_TYPE\n");
    EXPECT_TRUE(commands().empty());
}

} // namespace
