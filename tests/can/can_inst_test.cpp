// Switching whole CAN instruments on and off against the bridge stand-in,
// one ready-made instrument per family: the order of operations, the
// presence flags, what runs afterwards, every failure with nothing left
// behind, the bridge's reconfiguration and resets, the supply checks, and
// many cycles in a row.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/bpix_file.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dll.h"
#include "instrument/can/can_events.h"
#include "instrument/can/can_inst.h"
#include "instrument/dev_cntrl.h"
#include "instrument/light/agc.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/ramp/ramp_table.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/threads.h"
#include "sim/can_instrument.h"
#include "sim/wave_monitor_sim.h"
#include "tests/can/can_instrument_fixture.h"
#include "tests/can/can_node_fixture.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

using pm_test::describe;

// The library entries called, without the SDO transfers and node polls,
// each run of one entry once.
std::vector<std::string> entries(const std::vector<std::string>& log)
{
    // Reduces a call log to entry names. Each line is cut at its first '(', SDO transfers, node
    // polls and PDO fetches are dropped, and adjacent repeats collapse. So CAN_Connect,
    // CAN_SDORead, CAN_Connect gives one CAN_Connect, because dropping the read makes the two
    // adjacent.
    std::vector<std::string> out;
    for (const std::string& line : log) {
        std::string name = line.substr(0, line.find('('));
        if (name == "CAN_SDORead" || name == "CAN_SDOWrite" || name == "CAN_FindNode" ||
            name == "CAN_GetNodeState" || name == "CAN_GetPDO")
            continue;
        if (out.empty() || out.back() != name)
            out.push_back(name);
    }
    return out;
}

// Whether `wanted` appears in `all` in this order, other items between.
::testing::AssertionResult in_order(const std::vector<std::string>& all,
                                    const std::vector<std::string>& wanted)
{
    // Searches for each wanted item after the previous match. [A, C] passes against [A, B, C],
    // while [C, A] fails at A. A repeated wanted item needs its own later occurrence.
    auto at = all.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, all.end(), w);
        if (at == all.end())
            return ::testing::AssertionFailure() << "missing or out of order: " << w;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Matches a substring of the owner name, so "sleep" finds any thread whose owner contains it.
bool thread_running(const std::string& owner)
{
    for (const pf_thread_record_t& t : pf_threads_running())
        if (t.owner.find(owner) != std::string::npos)
            return true;
    return false;
}

// Tries to open the ND-wheel stop event by name. The handle it opens is closed again, so the check
// leaves nothing behind.
bool ndw_event_exists()
{
    pf_event_t event = 0;
    if (!pf_event_open(&event, CAN_NDWHEEL_STOPPED_NAME))
        return false;
    pf_event_close(event);
    return true;
}

// Tests here call can_inst_on directly. TearDown switches off whatever a test left on, even after
// a failed assertion.
class CanInst : public pm_test::CanInstrumentTest {
  protected:
    void TearDown() override
    {
        can_inst_off(&si);
        pm_test::CanInstrumentTest::TearDown();
    }

    // Nothing of a switch-on is left: no connection, callbacks,
    // subscriptions, multiplexer entry, threads or ND-wheel event. The
    // multiplexer that a successful switch-on found or started stays.
    void expect_nothing_left(bool multiplexer_stays = false)
    {
        sim_can_bridge_state_t bridge = bus.bridge();
        EXPECT_EQ(bridge.connected, 0);
        EXPECT_EQ(bridge.callbacks_registered, 0);
        EXPECT_TRUE(bus.subscriptions().empty());
        EXPECT_FALSE(dev_is_device(DEV_CAN_HANDLE));
        // Only the serial-device simulator's thread may run, plus the multiplexer's thread when a
        // successful switch-on kept it.
        for (const pf_thread_record_t& t : pf_threads_running()) {
            const bool allowed = t.owner == "serial-device simulator" ||
                                 (multiplexer_stays && t.owner == "device event multiplexer");
            EXPECT_TRUE(allowed) << t.owner;
        }
        // A failed switch-on leaves the device layer uninitialised. A successful one leaves it
        // initialised even after switch-off.
        EXPECT_EQ(dev_is_initialised(), multiplexer_stays);
        EXPECT_FALSE(ndw_event_exists());
    }

    // Describes each SDO transfer recorded from index first on, in the same text form as the
    // expected step lists below.
    std::vector<std::string> transfers_since(std::uint64_t first)
    {
        std::vector<std::string> out;
        for (const sim_can_bus::transfer& t : bus.transfers(first))
            out.push_back(describe(t));
        return out;
    }
};

// For each family the switch-on must succeed, set exactly the listed presence flags and make the
// listed transfers in order, with others allowed between. A sleep thread runs only where listed.
// Switch-off must then free canInfo and leave only the multiplexer.
TEST_F(CanInst, HealthyInstrumentOfEachFamilyComesUp)
{
    struct Case {
        int type;
        std::vector<int> present; // indices of nodePresent that end up 1
        bool sleeps;
        std::vector<std::string> steps; // transfers in their order
    } cases[] = {
        {22,
         {SYS_NODE_DUAL_BRUSH_MOTOR},
         false,
         {"R 61 1018:2 (4)", "R 63 1018:2 (4)", "W 61 2001:0 [00 00]", "W 61 2000:0 [01]",
          "W 127 2030:0 [00 00 f0 41]", "R 63 2020:1 (2)", "R 63 2001:0 (1)", "R 63 2002:0 (1)",
          "R 63 2015:0 (6)", "W 61 2001:0 [00 f4]", "R 127 2010:2 (2)", "W 127 2010:2 [00 21]"}},
        {28,
         {SYS_NODE_DUAL_BRUSH_MOTOR},
         false,
         {"R 63 1018:2 (4)", "W 61 2001:0 [00 00]", "R 63 2012:0 (1)"}},
        {29,
         {SYS_NODE_TRIPLE_PZT, SYS_NODE_DUAL_BRUSH_MOTOR},
         false,
         {"R 61 1018:2 (4)", "R 63 1018:2 (4)", "W 127 2030:0 [00 00 f0 41]", "R 127 2010:1 (1)",
          "R 62 1002:0 (4)", "R 63 2020:1 (2)"}},
        {23,
         {SYS_NODE_TRIPLE_PZT, SYS_NODE_WAND, SYS_NODE_ZOOM_DD, SYS_NODE_RS_DD, SYS_NODE_FOCUS_NDW},
         true,
         {"W 70 2000:0 [01]", "W 70 2044:8 [02]", "W 68 2000:0 [01]", "W 68 2034:0 [20 03]",
          "W 68 2044:8 [02]", "W 64 2020:0 [03]", "W 64 2044:8 [01]", "W 70 2002:0 [00]", "W 68 2002:0 [01]",
          "R 127 2010:1 (1)", "R 62 1002:0 (4)", "W 127 2010:2 [00 21]"}},
        {26,
         {SYS_NODE_TRIPLE_PZT, SYS_NODE_AUX_MOTOR},
         false,
         {"W 66 2034:0 [0c fe]", "R 66 2021:0 (1)", "W 127 6200:1 [04]", "R 62 1002:0 (4)"}},
        {30,
         {SYS_NODE_TRIPLE_PZT, SYS_NODE_WAND, SYS_NODE_ZOOM_DD, SYS_NODE_RS_DD, SYS_NODE_FOCUS_NDW},
         true,
         {"W 64 2020:0 [03]", "R 62 1002:0 (4)"}},
        {32,
         {SYS_NODE_WAND, SYS_NODE_ZOOM_DD, SYS_NODE_RS_DD, SYS_NODE_FOCUS_NDW},
         true,
         {"W 64 2020:0 [03]"}},
        {33, {SYS_NODE_ZOOM_DD, SYS_NODE_FOCUS_NDW}, false, {"W 70 2000:0 [01]", "W 64 2020:0 [03]"}},
    };
    // Bridge discovery, connection, bridge checks, node enumeration and callback registration must
    // happen in this relative order for every family.
    const std::vector<std::string> calls = {"CAN_EnumerateBridges",   "CAN_Connect",
                                            "CAN_GetFirmwareVersion", "CAN_GetBridgeConfiguration",
                                            "CAN_GetLastBridgeError", "CAN_EnumerateNodes",
                                            "CAN_RegisterEvents"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        make(c.type);
        print.clear();
        ASSERT_EQ(can_inst_on(&si), 0) << print.text();
        const std::string text = print.text();
        EXPECT_NE(text.find("Bridge firmware version: major = 2, minor = 14\n"), std::string::npos);
        EXPECT_NE(text.find("Instrument CAN node status:\n"), std::string::npos);
        EXPECT_NE(text.find("rr_get_ramp_info: ERR_NO_RAMP_INFO\n"), std::string::npos);
        // The output ends with the 14 characters of "Instrument ON" and its newline.
        EXPECT_EQ(text.substr(text.size() - 14), "Instrument ON\n");
        // A successful switch-on prints no can_inst_on error line.
        EXPECT_EQ(text.find("can_inst_on:"), std::string::npos) << text;
        // Every node flag not listed must stay 0, so a node brought up by mistake also fails.
        for (int i = 0; i < SYS_N_NODES; ++i) {
            bool want = std::find(c.present.begin(), c.present.end(), i) != c.present.end();
            EXPECT_EQ(si.nodePresent[i], want ? 1 : 0) << "node flag " << i;
        }
        EXPECT_TRUE(in_order(entries(bus.common().log()), calls));
        EXPECT_TRUE(in_order(transfers_since(0), c.steps));
        EXPECT_TRUE(dev_is_device(DEV_CAN_HANDLE));
        EXPECT_EQ(bus.bridge().callbacks_registered, 1);
        // The TH42S nodes report nothing by PDO.
        EXPECT_EQ(bus.subscriptions().empty(), c.type == SYS_TYPE_TH42S);
        EXPECT_EQ(thread_running("sleep"), c.sleeps);
        // The ND-wheel stop event exists exactly when the record expects the focus ND-wheel node.
        EXPECT_EQ(ndw_event_exists(), si.expectFocusNdw != 0);
        // Only families with a wave monitor are checked here; at least two frames must have
        // reached it.
        if (sim_wave_monitor* monitor = instrument->wave_monitor()) {
            EXPECT_GE(monitor->frames().size(), 2u);
        }

        ASSERT_EQ(can_inst_off(&si), 0);
        // Switch-off frees the CAN description and leaves canInfo null.
        EXPECT_EQ(si.canInfo, nullptr);
        expect_nothing_left(true);
    }
}

// Type 22 prints its turret and zoom changer and fills the record from the nodes. A second run,
// with object 0x2001:0 of the brush motor set to 0, reports the turret position as UNKNOWN.
TEST_F(CanInst, TurretAndZoomReport)
{
    make(22);
    ASSERT_EQ(can_inst_on(&si), 0);
    EXPECT_NE(print.text().find("Encoded objective turret\nNum objective turret positions = 5\n"
                                "Current objective turret position = 3\nMotorized zoom changer\n"
                                "Num zoom changer positions = 6\n"),
              std::string::npos)
        << print.text();
    EXPECT_EQ(si.turretPos, 3);
    EXPECT_EQ(si.canInfo->brMotorProductId, SIM_CAN_BRMTR_PRODUCT_PLAIN);
    EXPECT_EQ(si.canInfo->ledProductId, SIM_CAN_LED_PRODUCT);
    EXPECT_EQ(si.scannerKind, 1);
    // 25 % of the light, and the level it was set to kept as the previous one.
    EXPECT_EQ(si.llc[0].level, 3071);
    EXPECT_EQ(si.llc[0].prevLevel, 3071);

    ASSERT_EQ(can_inst_off(&si), 0);
    make(22);
    bus.set_value<std::uint8_t>(CAN_NODE_ID_BRUSHMOTOR, 0x2001, 0, 0);
    print.clear();
    ASSERT_EQ(can_inst_on(&si), 0);
    EXPECT_NE(print.text().find("Current objective turret position = UNKNOWN\n"), std::string::npos);
}

// Each case breaks one thing before switching on. It expects its error, the error's name on the
// last line and an optional earlier message. There must be no "Instrument ON" and nothing left
// behind, and a switch-off afterwards still succeeds.
TEST_F(CanInst, EachFailureGivesItsErrorAndLeavesNothingBehind)
{
    using Knob = std::function<void(sim_can_instrument&, sim_can_bus&, sysinfo_t&)>;
    struct Case {
        const char* what;
        int type;
        Knob knob;
        err_code_t error;
        const char* message; // printed before the failure line; may be empty
    } cases[] = {
        {"no bridge with the MAC", 22, [](auto&, auto&, sysinfo_t& s) { s.canInfo->mac[5] = 0x99; },
         ERR_CAN_MACADDRESS_ERROR, "CAN bridge with MAC address 00 0A 1B 2C 3D 99 not found on network\n"},
        {"connect", 22, [](auto&, sim_can_bus& b, auto&) { b.inject_result("CAN_Connect", -3); },
         ERR_CAN_FINDING_BRIDGE, "can_inst_on: CAN_Connect canErr = -3\n"},
        {"firmware", 22, [](auto&, sim_can_bus& b, auto&) { b.inject_result("CAN_GetFirmwareVersion", -4); },
         ERR_CAN_BRIDGE_ERROR, "can_inst_on: CAN_GetFirmwareVersion canErr = -4\n"},
        {"configuration read", 22,
         [](auto&, sim_can_bus& b, auto&) { b.inject_result("CAN_GetBridgeConfiguration", -1); },
         ERR_CAN_BRIDGE_ERROR, "can_inst_on: CAN_GetBridgeConfiguration canErr = -1\n"},
        {"configuration write", 22,
         [](sim_can_instrument& i, sim_can_bus& b, auto&) {
             // Moving the bridge to another configuration makes the switch-on write one, and the
             // injected result makes that write fail.
             i.set_bridge_config(126, 500);
             b.inject_result("CAN_SetBridgeConfiguration", -1);
         },
         ERR_CAN_BRIDGE_ERROR, "can_inst_on: CAN_SetBridgeConfiguration canErr = -1\n"},
        {"error word", 22,
         [](auto&, sim_can_bus& b, auto&) { b.inject_result("CAN_GetLastBridgeError", -3); },
         ERR_CAN_BRIDGE_ERROR, "can_inst_on: CAN_GetLastBridgeError canErr = -3\n"},
        {"reset", 22,
         [](sim_can_instrument& i, sim_can_bus& b, auto&) {
             // Non-zero bridge errors make the switch-on reset the bridge, and the injected result
             // makes the reset fail.
             i.set_bridge_errors("5 0");
             b.inject_result("CAN_ResetBridge", -1);
         },
         ERR_HW_FAIL, "CAN_ResetBridge canErr -1\n"},
        {"acquisition not set up", 22, [](auto&, auto&, sysinfo_t& s) { s.acqInfo.acqInitDone = 0; },
         ERR_SYS_INFO_NOT_AVAIL, "rr_get_ramp_info: ERR_SYS_INFO_NOT_AVAIL\n"},
        {"system type", 22, [](auto&, auto&, sysinfo_t& s) { s.systemType = 24; }, ERR_WRONG_SYSTEM_TYPE, ""},
        {"enumeration", 29, [](auto&, sim_can_bus& b, auto&) { b.inject_result("CAN_EnumerateNodes", -1); },
         ERR_CAN_ERROR, "can_init_th_node_availability: CAN_EnumerateNodes canErr = -1\n"},
        {"brush motor missing", 22,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_BRUSHMOTOR); },
         ERR_CAN_NODE_MISSING, "Missing the CAN Dual Brush Motor node\n"},
        {"ramper never operational", 22,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_RAMP); },
         ERR_CAN_RAMP_ERROR, ""},
        {"scanner amplitude 0", 22,
         [](sim_can_instrument& i, auto&, sysinfo_t& s) {
             // Amplitude 0 with scanner type 2 fails the scanner verification.
             i.set_scanner_amplitude(0);
             s.pifocInfo->pifocType = 2;
         },
         ERR_CAN_DIGITAL_SCANNER_MISSING,
         "Scanner verification failed. Verify connections and configuration.\n"},
        {"no DDL tables", 22,
         [](sim_can_instrument& i, auto&, sysinfo_t& s) {
             // No DDL tables with scanner type 1 prints the table count before the same
             // verification failure.
             i.set_ddl_tables(0);
             s.pifocInfo->pifocType = 1;
         },
         ERR_CAN_DIGITAL_SCANNER_MISSING, "Loaded 0 PI 751 digital scanner DDL tables\nScanner verification"},
        {"LED missing", 22, [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_LED); },
         ERR_CAN_LED_ERROR, ""},
        {"LED product", 22,
         [](sim_can_instrument& i, auto&, auto&) { i.set_product(CAN_NODE_ID_LED, 645010302); },
         ERR_CAN_INVALID_PRODUCTID, "can_th41_th51_on: Invalid productID = 645010302 for CAN_NODE_ID_LED\n"},
        {"brush motor never operational", 22,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_BRUSHMOTOR); },
         ERR_CAN_BRMOTOR_ERROR, ""},
        {"brush motor product", 22,
         [](sim_can_instrument& i, auto&, auto&) { i.set_product(CAN_NODE_ID_BRUSHMOTOR, 645010902); },
         ERR_CAN_INVALID_PRODUCTID,
         "can_th41_th51_on: Invalid productID = 645010902 for CAN_NODE_ID_BRUSHMOTOR\n"},
        {"TH42P brush motor product", 29,
         [](sim_can_instrument& i, auto&, auto&) { i.set_product(CAN_NODE_ID_BRUSHMOTOR, 0); },
         ERR_CAN_INVALID_PRODUCTID,
         "can_th42P_or_th52p_on: Invalid productID = 0 for CAN_NODE_ID_BRUSHMOTOR\n"},
        {"TH42P triple PZT missing", 29,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_TRIPLEPZT); },
         ERR_CAN_NODE_MISSING, "Missing the CAN Triple PZT node\n"},
        {"TH42P triple PZT never operational", 29,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_TRIPLEPZT); },
         ERR_CAN_RAMP_ERROR, ""},
        {"KLV triple PZT missing", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_TRIPLEPZT); },
         ERR_CAN_NODE_MISSING, "  Triple PZT          : No\n  Large Aperture      : No\n"},
        {"large aperture missing", 23, [](auto&, auto&, sysinfo_t& s) { s.expectLaps = 1; },
         ERR_CAN_NODE_MISSING, "Missing the CAN Large Aperture node\n"},
        {"zoom disk missing", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_DD_ZOOM); },
         ERR_CAN_NODE_MISSING, "Missing the CAN Zoom & Diffuser Disk node\n"},
        {"ring/spot missing", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_DD_RS); }, ERR_CAN_NODE_MISSING,
         "Missing the CAN Ring/Spot & Diffuser Disk node\n"},
        {"ND wheel missing", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_FOCUS_NDW); },
         ERR_CAN_NODE_MISSING, "Missing the CAN Focus & ND Wheel node\n"},
        {"auxiliary motor missing", 26,
         [](sim_can_instrument& i, auto&, auto&) { i.remove_node(CAN_NODE_ID_AUX_MOTOR); },
         ERR_CAN_NODE_MISSING, "Missing the CAN Auxiliary Motor node\n"},
        {"triple PZT never operational", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_TRIPLEPZT); },
         ERR_CAN_TRIPLEPZT_ERROR, ""},
        {"zoom disk never operational", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_DD_ZOOM); },
         ERR_CAN_DD_ZOOM_ERROR, ""},
        {"ring/spot never operational", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_DD_RS); },
         ERR_CAN_DD_RS_ERROR, ""},
        {"ND wheel never operational", 23,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_FOCUS_NDW); },
         ERR_CAN_FOCUS_NDW_ERROR, ""},
        {"ND wheel never homes", 23, [](sim_can_instrument& i, auto&, auto&) { i.ndw_never_homes(); },
         ERR_CAN_NDW_HOME_ERROR, "can_klv_on: Error homing the ND wheel\n"},
        {"auxiliary motor never operational", 26,
         [](sim_can_instrument& i, auto&, auto&) { i.never_operational(CAN_NODE_ID_AUX_MOTOR); },
         ERR_CAN_AUX_MOTOR_ERROR, ""},
        {"wave monitor", 30,
         [](sim_can_instrument& i, auto&, auto&) {
             // The wave monitor answers the MS? query with a NAK, so reading its response fails.
             i.wave_monitor()->fault("MS?", sim_serial_device::Fault::nak);
         },
         ERR_WM_READ, "error reading response to command \"MS?\""},
        {"supply", 23, [](sim_can_instrument& i, auto&, auto&) { i.set_supply_status(0x0C); }, ERR_INST_POWER,
         "Bridge Status: -12V power trip\n"},
        {"PZT node fault", 29,
         [](sim_can_instrument& i, auto&, auto&) { i.set_pzt_faults(CAN_NODE_ID_TRIPLEPZT, 0x40); },
         ERR_INST_POWER, "Triple PZT node: VSync lost\n"},
        {"callbacks", 22, [](auto&, sim_can_bus& b, auto&) { b.inject_result("CAN_RegisterEvents", -1); },
         ERR_CAN_ERROR, ""},
        {"triggering bits", 23,
         [](auto&, sim_can_bus& b, auto&) {
             // Makes the ramp node's write of 0x2010:2 time out, and the switch-on reports
             // ERR_CAN_TIMEOUT.
             b.inject_sdo_fault(CAN_NODE_ID_RAMP, 0x2010, 2, SIM_CAN_WRITE, CAN_DLL_TIMEOUT, 0);
         },
         ERR_CAN_TIMEOUT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh instrument and record for each case, so one case's knob does not reach the next.
        make(c.type);
        c.knob(*instrument, bus, si);
        print.clear();
        EXPECT_EQ(can_inst_on(&si), c.error);
        const std::string text = print.text();
        // The failure line, built from the error's name, must be the last thing printed.
        const std::string line = std::string("can_inst_on: ") + err_name(c.error) + "\n";
        ASSERT_GE(text.size(), line.size()) << text;
        EXPECT_EQ(text.substr(text.size() - line.size()), line) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_EQ(text.find("Instrument ON"), std::string::npos);
        expect_nothing_left();
        // Switching off after it has nothing to take down, and succeeds.
        EXPECT_EQ(can_inst_off(&si), 0);
        EXPECT_NE(print.text().find("Instrument OFF\n"), std::string::npos);
    }
}

TEST_F(CanInst, RecordsThatCannotBeSwitchedOn)
{
    make(22);
    si.canInfo->mac[0] = 255;
    EXPECT_EQ(can_inst_on(&si), ERR_CAN_MACADDRESS_ERROR);
    // No library entry was called, so the MAC check runs before any bridge enumeration or
    // connection.
    EXPECT_EQ(entries(bus.common().log()), std::vector<std::string>{});
    EXPECT_NE(print.text().find("can_inst_on: ERR_CAN_MACADDRESS_ERROR\n"), std::string::npos);

    can_free_info(&si);
    // Without a CAN description the switch-on gives ERR_HW_FAIL.
    EXPECT_EQ(can_inst_on(&si), ERR_HW_FAIL);
    // A non-CAN board is refused on both switch-on and switch-off.
    si.instrBdType = INSTR_BD_KLV;
    EXPECT_EQ(can_inst_on(&si), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_inst_off(&si), ERR_WRONG_INSTR_BOARD);
    expect_nothing_left();
}

// A bridge found on node 126 at bit rate 500 is set back to node 127 at 1000 and reconnected after
// a two-second wait. The plain switch-on gives the time and idle baseline.
TEST_F(CanInst, BridgeOnAnotherConfigurationIsSetAndReconnectedAfterTwoSeconds)
{
    pm_test::IdleCount idle;
    make(22);
    std::int64_t start = pf_monotonic_usec();
    ASSERT_EQ(can_inst_on(&si), 0);
    const std::int64_t plain = pf_monotonic_usec() - start;
    const int plain_idles = idle.calls();
    ASSERT_EQ(can_inst_off(&si), 0);

    make(22);
    instrument->set_bridge_config(126, 500);
    idle.clear();
    start = pf_monotonic_usec();
    ASSERT_EQ(can_inst_on(&si), 0);
    // Compared exactly: the reconfigured switch-on takes the plain one's time plus exactly two
    // seconds.
    EXPECT_EQ(pf_monotonic_usec() - start - plain, 2000 * 1000);
    // One wait, one call of the idle hook.
    EXPECT_EQ(idle.calls() - plain_idles, 1);
    sim_can_bridge_state_t bridge = bus.bridge();
    EXPECT_EQ(bridge.node_id, 127);
    EXPECT_EQ(bridge.bit_rate, 1000);
    // Two connections: the first before the configuration was written, and the second after the
    // wait.
    EXPECT_EQ(bridge.connects, 2);
    EXPECT_TRUE(
        in_order(entries(bus.common().log()), {"CAN_GetBridgeConfiguration", "CAN_SetBridgeConfiguration",
                                               "CAN_Connect", "CAN_GetLastBridgeError"}));
}

// Each case lists successive bridge error words, and each non-zero word costs one reset. So "5 5
// 0" gives 2 resets and nine 1s give 9. The single word 7 ends with ten resets and
// ERR_CAN_BRIDGE_ERROR.
TEST_F(CanInst, BridgeErrorsAreResetTenTimesAtMost)
{
    struct Case {
        const char* errors;
        err_code_t result;
        int resets;
    } cases[] = {
        {"0", 0, 0}, {"5 5 0", 0, 2}, {"1 1 1 1 1 1 1 1 1 0", 0, 9}, {"7", ERR_CAN_BRIDGE_ERROR, 10}};
    pm_test::IdleCount idle;
    int plain_idles = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errors);
        make(29);
        instrument->set_bridge_errors(c.errors);
        print.clear();
        idle.clear();
        EXPECT_EQ(can_inst_on(&si), c.result);
        EXPECT_EQ(bus.bridge().resets, c.resets);
        // Each reset's wait calls the idle hook once; a failed switch-on ends
        // before the waits that follow the bridge checks.
        if (c.resets == 0) {
            // The case without resets comes first in the table and sets the idle baseline that the
            // later successful cases are measured against.
            plain_idles = idle.calls();
        } else if (c.result == 0) {
            EXPECT_EQ(idle.calls() - plain_idles, c.resets);
        }
        EXPECT_EQ(print.text().find("Unable to reset bridge") != std::string::npos, c.result != 0);
        if (c.result != 0) {
            EXPECT_NE(print.text().find("can_inst_on: Unable to reset bridge with no errors after 10 tries: "
                                        "CAN_GetLastBridgeError = 7\n"),
                      std::string::npos);
        }
        // Switched off each time, so the next case starts from a fresh record.
        can_inst_off(&si);
    }
}

// A wand that never becomes operational only clears its presence flag. The switch-on still
// succeeds, and the ND-wheel node stays present.
TEST_F(CanInst, WandThatNeverBecomesOperationalIsOnlyAbsent)
{
    make(23);
    instrument->never_operational(CAN_NODE_ID_WAND);
    ASSERT_EQ(can_inst_on(&si), 0);
    EXPECT_EQ(si.nodePresent[SYS_NODE_WAND], 0);
    EXPECT_EQ(si.nodePresent[SYS_NODE_FOCUS_NDW], 1);
}

// The zoom disk velocity 0x2004:0 of node 70 is written once, with 51.0, when the first mode rate
// is 60. It is not written at all when the rate is 0.
TEST_F(CanInst, ZoomDiskVelocityWaitsForAFrameRate)
{
    for (double rate : {0.0, 60.0}) {
        SCOPED_TRACE(rate);
        make(23);
        si.acqInfo.modeRate[0] = rate;
        const std::string velocity = "W 70 2004:0 [" + pm_test::float_bytes(51.0f) + "]";
        ASSERT_EQ(can_inst_on(&si), 0);
        std::vector<std::string> sent = transfers_since(0);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), velocity), rate == 0 ? 0 : 1);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& t) { return t.rfind("W 70 2004:0", 0) == 0; }),
                  rate == 0 ? 0 : 1);
        ASSERT_EQ(can_inst_off(&si), 0);
    }
}

// The operator's actions reach the instrument event queue once it is on.
TEST_F(CanInst, EventsOfASwitchedOnInstrument)
{
    // For each family one operator action goes through the simulated instrument, the bus delivery
    // and a drain. The events must come out complete and in order.
    struct Case {
        int type;
        std::function<bool(sim_can_instrument&)> act;
        std::vector<std::int32_t> events;
    } cases[] = {
        {22, [](sim_can_instrument& i) { return i.turn_turret(4); }, {CAN_EVT_TURRET_CHANGED}},
        {29,
         [](sim_can_instrument& i) { return i.move_zoom(2); },
         {CAN_EVT_ZOOM_MOVING, CAN_EVT_ZOOM_POS_CHANGED, CAN_EVT_ZOOM_STOPPED}},
        {23,
         [](sim_can_instrument& i) { return i.press_wand_key(2) && i.press_wand_key(3, true); },
         {CAN_EVT_WAND_KEY2, CAN_EVT_WAND_KEY3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        make(c.type);
        ASSERT_EQ(can_inst_on(&si), 0);
        ASSERT_TRUE(c.act(*instrument));
        ASSERT_TRUE(bus.wait_delivered());
        can_process_events(&si);
        std::vector<std::int32_t> events;
        can_event_t event{};
        // Sleep ticks are skipped because the sleep thread posts them at its own pace.
        while (can_take_event(&event))
            if (event.code != CAN_EVT_SLEEP_TICK)
                events.push_back(event.code);
        EXPECT_EQ(events, c.events);
        ASSERT_EQ(can_inst_off(&si), 0);
    }
}

// The triple PZT is present though the record does not expect it. It is printed as ignored, yet
// its presence flag is set and rampMux stays 0.
TEST_F(CanInst, PresentNodeThatIsNotExpectedIsBroughtUp)
{
    make(29);
    si.expectPzt = 0;
    ASSERT_EQ(can_inst_on(&si), 0);
    EXPECT_NE(print.text().find("  Triple PZT       : Yes, Ignore\n"), std::string::npos);
    EXPECT_EQ(si.nodePresent[SYS_NODE_TRIPLE_PZT], 1);
    EXPECT_EQ(si.rampMux, 0);
}

// Gain control started before a switch-on runs again after it succeeds. After a failed switch-on
// it is stopped with mode 0, and a switch-off stops it in both cases.
TEST_F(CanInst, GainControlComesBackAfterASwitchOnAndStopsAfterAFailedOne)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        make(23);
        si.acqInfo.liveOn = 1;
        si.acqInfo.primaryCamSel = 1; // not in align view
        ASSERT_EQ(can_agc_init(), 0);
        ASSERT_EQ(can_agc_start(&si, 2), 0);
        ASSERT_TRUE(can_agc_is_running());
        if (fail)
            instrument->set_supply_status(0);
        EXPECT_EQ(can_inst_on(&si), fail ? ERR_INST_POWER : 0);
        EXPECT_EQ(can_agc_is_running(), !fail);
        if (fail) {
            EXPECT_EQ(can_agc_get_mode(), 0);
        }
        EXPECT_EQ(can_inst_off(&si), 0);
        EXPECT_FALSE(can_agc_is_running());
    }
}

// Switch-off makes exactly the listed transfers, then stops callbacks, drops PDO subscriptions and
// disconnects, in that order. It also removes the sleep thread and the ND-wheel event.
TEST_F(CanInst, SwitchOffOrder)
{
    struct Case {
        int type;
        std::vector<std::string> transfers;
    } cases[] = {
        {22,
         {"W 127 2009:1 [00 00]", "W 61 2001:0 [00 00]", "W 61 2000:0 [00]", "R 127 2010:2 (2)",
          "W 127 2010:2 [00 20]"}},
        {23,
         {"R 70 2000:0 (1)", "W 70 2000:0 [00]", "R 68 2000:0 (1)", "W 68 2000:0 [00]", "R 127 2010:2 (2)",
          "W 127 2010:2 [00 20]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        make(c.type);
        ASSERT_EQ(can_inst_on(&si), 0);
        // Both counts are taken after the switch-on, so only the switch-off's transfers and calls
        // are compared.
        const std::uint64_t before = bus.transfer_count();
        const std::uint64_t calls = bus.common().log_count();
        ASSERT_EQ(can_inst_off(&si), 0);
        EXPECT_EQ(transfers_since(before), c.transfers);
        EXPECT_EQ(entries(bus.common().log(calls)),
                  (std::vector<std::string>{"CAN_RegisterEvents", "CAN_UnregisterPDOs", "CAN_Disconnect"}));
        EXPECT_FALSE(thread_running("sleep"));
        EXPECT_FALSE(ndw_event_exists());
        EXPECT_EQ(print.text().substr(print.text().size() - 15), "Instrument OFF\n");
        // The bridge record is gone with the switch-off.
        EXPECT_EQ(can_inst_on(&si), ERR_HW_FAIL);
    }
}

// Checks the bridge status report for each supply status and PZT fault byte. It runs once with the
// triple PZT as ramp node and once with the large aperture. Only the first fault found is printed.
TEST_F(CanInst, BridgeStatusReportsTheFirstFault)
{
    struct Case {
        std::uint8_t supply;
        std::uint8_t pzt;
        const char* message;
    } cases[] = {
        {0x08, 0x00, nullptr},
        {0x08, 0x08, nullptr},
        {0x00, 0x01, "Bridge Status: External 12V power fault\n"},
        {0x06, 0x00, "Bridge Status: External 12V power fault\n"},
        {0x0E, 0x00, "Bridge Status: -12V power trip\n"},
        {0x0A, 0x00, "Bridge Status: +12V power trip\n"},
        {0x08, 0x7F, "Triple PZT node: Large aperture channel A fault\n"},
        {0x08, 0x06, "Triple PZT node: Large aperture channel B fault\n"},
        {0x08, 0x04, "Triple PZT node: Large aperture channel C fault\n"},
        {0x08, 0x30, "Triple PZT node: High voltage supply under-voltage fault\n"},
        {0x08, 0x20, "Triple PZT node: High voltage supply over-voltage fault\n"},
        {0x08, 0xC0, "Triple PZT node: VSync lost\n"},
    };
    make(23);
    // Connects directly without a switch-on, so only can_check_bridge_status talks to the
    // simulated bus.
    const std::uint8_t ip[4] = {10, 20, 30, 40};
    ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
    for (int mux : {0, 1}) {
        const std::uint8_t node = mux == 0 ? CAN_NODE_ID_TRIPLEPZT : CAN_NODE_ID_LARGEAP;
        // Marks the node present in the simulated bus and in the record. rampMux then selects
        // which of the two is checked.
        bus.set(("node." + std::to_string(node) + ".present").c_str(), "1");
        si.nodePresent[mux == 0 ? SYS_NODE_TRIPLE_PZT : SYS_NODE_LARGE_AP_PZT] = 1;
        si.rampMux = mux;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << mux << " " << int{c.supply} << " " << int{c.pzt});
            instrument->set_supply_status(c.supply);
            instrument->set_pzt_faults(node, c.pzt);
            print.clear();
            EXPECT_EQ(can_check_bridge_status(&si, 0), c.message == nullptr ? 0 : ERR_INST_POWER);
            const std::string text = print.text();
            if (c.message == nullptr) {
                EXPECT_EQ(text, "");
            } else {
                // Drops everything up to the second space, so only the text after the two-word
                // prefix is compared.
                EXPECT_EQ(text.substr(text.find(' ', text.find(' ') + 1) + 1), c.message);
            }
        }
    }
    // Without a PZT node only the supply counts.
    si.nodePresent[SYS_NODE_TRIPLE_PZT] = si.nodePresent[SYS_NODE_LARGE_AP_PZT] = 0;
    // The last case left supply 0x08, which passes on its own, so the PZT fault byte set with it
    // no longer counts.
    EXPECT_EQ(can_check_bridge_status(&si, 0), 0);
    CAN_Disconnect();
}

TEST_F(CanInst, SwitchingOnAndOffAHundredTimesLeavesNothing)
{
    make(23);
    // Switching on again without switching off replaces the first connection.
    ASSERT_EQ(can_inst_on(&si), 0);
    ASSERT_EQ(can_inst_on(&si), 0);
    // The connect count includes both switch-ons.
    EXPECT_EQ(bus.bridge().connects, 2);
    ASSERT_EQ(can_inst_off(&si), 0);
    // Counts blocks allocated from here on, so the loop must give back every block it takes.
    pm_test::CountingAllocator counting;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // Switch-off freed the CAN description, so each round allocates a new one and copies the
        // simulated bridge's MAC into it.
        ASSERT_EQ(can_alloc_info(&si), 0);
        std::copy(sim_can_instrument::bridge_mac, sim_can_instrument::bridge_mac + 6, si.canInfo->mac);
        ASSERT_EQ(can_inst_on(&si), 0);
        ASSERT_TRUE(thread_running("sleep"));
        ASSERT_TRUE(dev_is_device(DEV_CAN_HANDLE));
        ASSERT_EQ(can_inst_off(&si), 0);
    }
    // No block from the hundred rounds is still allocated.
    EXPECT_EQ(counting.live_blocks(), 0);
    EXPECT_EQ(bus.bridge().callbacks_registered, 0);
    EXPECT_TRUE(bus.subscriptions().empty());
    EXPECT_FALSE(thread_running("sleep"));
}

} // namespace
