// The bridge node's and the PZT-ramp nodes' objects against the bridge
// stand-in: bytes sent, argument limits with nothing sent beyond them, the
// trigger frame, the node choice by rampMux and the firmware predicates.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/ramp_types.h"
#include "instrument/can/can_ramp_node.h"
#include "platform/clock.h"
#include "tests/can/can_node_fixture.h"

namespace {

using Strings = std::vector<std::string>;
using pm_test::float_bytes;

// Each case sets the bridge firmware major and minor through the shared can_info_t and checks all
// three predicates at once; the expected flags are taken case by case from the table, so 7.0 reads
// true only for gt_1_11, and 6.6 reads true for gt_5_5 but not for gt_6_2.
TEST(CanBridgeFirmware, Predicates)
{
    struct Case {
        int major, minor;
        bool gt_1_11, gt_5_5, gt_6_2;
    };
    const Case cases[] = {
        {1, 11, false, false, false}, {1, 12, true, false, false}, {2, 0, true, false, false},
        {6, 6, true, true, false},    {7, 3, true, false, true},   {7, 0, true, false, false},
        {0, 0, false, false, false},
    };
    // si reaches the version only through canInfo, so rewriting info's fields in the loop changes
    // what each predicate reads without touching si again.
    can_info_t info{};
    sysinfo_t si{};
    si.canInfo = &info;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        info.fwMajor = static_cast<std::uint8_t>(c.major);
        info.fwMinor = static_cast<std::uint8_t>(c.minor);
        EXPECT_EQ(can_bridge_fw_gt_1_11(&si), c.gt_1_11);
        EXPECT_EQ(can_bridge_fw_gt_5_5(&si), c.gt_5_5);
        EXPECT_EQ(can_bridge_fw_gt_6_2(&si), c.gt_6_2);
    }
    // Without a can_info_t, or without a sysinfo_t at all, the predicates return false rather than
    // reading a version.
    si.canInfo = nullptr;
    EXPECT_FALSE(can_bridge_fw_gt_1_11(&si));
    EXPECT_FALSE(can_bridge_fw_gt_6_2(nullptr));
}

// Adds one ramp header to the base fixture, which supplies the si, info, bus, print and sent()
// used below; info is reached through si.canInfo.
class CanRampNode : public pm_test::CanRampNodesTest {
  protected:
    void SetUp() override
    {
        pm_test::CanRampNodesTest::SetUp();
        // Every expected frame number in TriggerFrames is computed from these two clock values,
        // which no later case changes except the zero-clock check.
        ramp.hdr.cameraRate = 60;
        ramp.hdr.sampleClkFreq = 25;
    }

    // Shared by the trigger tests; SetUp fills only the clock fields, and each trigger case sets
    // trigStartAddr itself.
    rr_ramp_info_t ramp{};
};

TEST_F(CanRampNode, ObjectsAndLimits)
{
    // Every byte is 0x11 and the whole buffer is compared with the data of the last transfer
    // below, so a truncated table write would show up.
    std::vector<std::uint8_t> table(CAN_RAMP_TABLE_BYTES, 0x11);
    // 16385 samples of 7, one more than 0x4000, enough for the over-limit count; two of them go
    // out as 07 00 07 00, each 16-bit sample low byte first.
    std::vector<std::uint16_t> samples(0x4001, 7);
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        err_code_t err;
        Strings sent;
    };
    // Each case lists the transfers it must cause as node, index:subindex and bytes, and every
    // rejected argument expects an empty list, so each limit must be checked before anything is
    // sent. Rates go out as floats scaled by 1000 (200 becomes 200000.0, 0.5 becomes 500.0),
    // 16-bit values go out low byte first (0x0102 as 02 01, 0x3FFF as ff 3f), 127 is the bridge
    // node and 62 the PZT-ramp node.
    const Case cases[] = {
        {"rate 200",
         [&] { return can_write_ramp_rate(&si, 1, 200.0f); },
         0,
         {"W 127 2004:4 [" + float_bytes(200000.0f) + "]"}},
        {"rate 200.1", [&] { return can_write_ramp_rate(&si, 1, 200.1f); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"rate -0.1", [&] { return can_write_ramp_rate(&si, 1, -0.1f); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"table 4", [&] { return can_write_ramp_rate(&si, 4, 1.0f); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"sync generator",
         [&] { return can_write_syncgen(&si, 100000.0f); },
         0,
         {"W 127 2030:0 [" + float_bytes(100000.0f) + "]"}},
        {"sync generator too fast",
         [&] { return can_write_syncgen(&si, 100001.0f); },
         ERR_PARAM_OUT_OF_RANGE,
         {}},
        {"frame-grabber trigger",
         [&] { return can_write_fg_trigger(&si, 0x0102); },
         0,
         {"W 127 2010:5 [02 01]"}},
        {"configuration", [&] { return can_bridge_write_config(&si, 0x2100); }, 0, {"W 127 2010:2 [00 21]"}},
        {"digital out", [&] { return can_bridge_write_digitalout(&si, 0x81); }, 0, {"W 127 6200:1 [81]"}},
        {"pzt select", [&] { return can_write_pztramp_select(&si, 3); }, 0, {"W 62 2001:0 [03]"}},
        {"pzt select 4", [&] { return can_write_pztramp_select(&si, 4); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"pzt start", [&] { return can_pztramp_start(&si); }, 0, {"W 62 2000:0 [01]"}},
        {"pzt rate",
         [&] { return can_write_pztramp_rate(&si, 0, 0.5f); },
         0,
         {"W 62 2003:4 [" + float_bytes(500.0f) + "]"}},
        {"pzt gain 3", [&] { return can_write_pztramp_gain(&si, 2, 3, 0x3FFF); }, 0, {"W 62 2005:8 [ff 3f]"}},
        {"pzt gain too high",
         [&] { return can_write_pztramp_gain(&si, 2, 1, 0x4000); },
         ERR_PARAM_OUT_OF_RANGE,
         {}},
        {"pzt gain channel 4",
         [&] { return can_write_pztramp_gain(&si, 2, 4, 1); },
         ERR_PARAM_OUT_OF_RANGE,
         {}},
        {"pzt data 2",
         [&] { return can_write_pztramp_data(&si, 0, samples.data(), 2); },
         0,
         {"W 62 2003:5 [07 00 07 00]"}},
        {"pzt data 0",
         [&] { return can_write_pztramp_data(&si, 0, samples.data(), 0); },
         ERR_PARAM_OUT_OF_RANGE,
         {}},
        {"pzt data 16385",
         [&] { return can_write_pztramp_data(&si, 0, samples.data(), 0x4001); },
         ERR_PARAM_OUT_OF_RANGE,
         {}},
    };
    // The boundary pairs bracket each limit: rate 200 against 200.1, sync generator 100000 against
    // 100001, pzt select 3 against 4, gain 0x3FFF against 0x4000, and sample count 2 against 0 and
    // 16385.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drains transfers left by the previous case so the comparison below sees only this
        // call's.
        sent();
        EXPECT_EQ(c.call(), c.err);
        EXPECT_EQ(sent(), c.sent);
    }

    sent();
    // The ramp table is too long to spell as a string, so its last transfer is taken from
    // bus.transfers() and checked by index, subindex and full data.
    EXPECT_EQ(can_write_ramp_data(&si, 2, table.data()), 0);
    std::vector<sim_can_bus::transfer> all = bus.transfers();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().record.index, 0x2005);
    EXPECT_EQ(all.back().record.subindex, 5);
    EXPECT_EQ(all.back().data, table);

    // Bridges up to 1.11 take the frame-grabber trigger as one byte.
    info.fwMajor = 1;
    info.fwMinor = 11;
    sent();
    EXPECT_EQ(can_write_fg_trigger(&si, 0x0102), 0);
    // Only the low byte 0x02 of 0x0102 is sent.
    EXPECT_EQ(sent(), Strings{"W 127 2010:5 [02]"});

    // Board type 0 refuses both the bridge call and the PZT call before any transfer; the one
    // sent() check covers both calls.
    si.instrBdType = 0;
    EXPECT_EQ(can_write_syncgen(&si, 1), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_pztramp_start(&si), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(sent(), Strings{});
}

// For the non-negative system type 11 cases the frame number is trigStartAddr × 60 / 25000: 100
// gives 0.24, kept as 0; 106250 gives 255, sent as ff 00; 500000 gives 1200, rejected by the
// bridge call but sent by the PZT call as b0 04; 30000000 gives 72000, past the PZT range
// [0,16383]. System type 25 changes the PZT count, as the half-frames cases show.
TEST_F(CanRampNode, TriggerFrames)
{
    struct Case {
        const char* what;
        std::int32_t system_type;
        bool pzt;
        std::int32_t trig_start;
        err_code_t err;
        Strings sent;
        std::string message;
    };
    // 60 frames per second over a 25 kHz sample clock: a frame every 416.7 samples.
    const Case cases[] = {
        {"rounds down", 11, false, 100, 0, {"W 127 2003:2 [00 00]"}, ""},
        {"last bridge frame", 11, false, 106250, 0, {"W 127 2003:2 [ff 00]"}, ""},
        {"past the bridge's range",
         11,
         false,
         500000,
         ERR_PARAM_OUT_OF_RANGE,
         {},
         "can_write_ramp_trigger: calculated frameNumber=1200 outside of valid range\n"},
        {"negative",
         11,
         false,
         -1000,
         ERR_PARAM_OUT_OF_RANGE,
         {},
         "can_write_ramp_trigger: calculated frameNumber=-1 outside of valid range\n"},
        {"pzt", 11, true, 500000, 0, {"W 62 2003:2 [b0 04]"}, ""},
        {"half frames 8191", 25, true, 3412916, 0, {"W 62 2003:2 [ff 3f]"}, ""},
        {"half frames 8192",
         25,
         true,
         3413333,
         ERR_PARAM_OUT_OF_RANGE,
         {},
         "can_write_pztramp_trigger: calculated frameNumber=16385 outside of valid range [0,16383]\n"},
        {"beyond 16 bits",
         11,
         true,
         30000000,
         ERR_PARAM_OUT_OF_RANGE,
         {},
         "can_write_pztramp_trigger: calculated frameNumber=72000 outside of valid range [0,16383]\n"},
    };
    // systemType and trigStartAddr change per case while the clock fields stay as SetUp left them;
    // print is cleared so the rejection message is matched whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        si.systemType = c.system_type;
        ramp.hdr.trigStartAddr = c.trig_start;
        sent();
        print.clear();
        // The pzt flag chooses which call runs; both take ramp index 0 and the same header.
        EXPECT_EQ(c.pzt ? can_write_pztramp_trigger(&si, 0, &ramp) : can_write_ramp_trigger(&si, 0, &ramp),
                  c.err);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(print.text(), c.message);
    }

    // A header without a sample clock gives no frame at all.
    ramp.hdr.sampleClkFreq = 0;
    EXPECT_EQ(can_write_ramp_trigger(&si, 0, &ramp), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(CanRampNode, PztNodeByRampMux)
{
    struct Case {
        std::int32_t mux;
        int absent; // presence index cleared, -1 none
        err_code_t err;
        std::string message;
        Strings sent;
    };
    // rampMux 0 reads node 62 and rampMux 1 reads node 52; a case may clear one presence flag
    // first, and a missing node or a mux of 2 fails with its own message and no transfer.
    const Case cases[] = {
        {0, -1, 0, "", {"R 62 1002:0 (4)"}},
        {1, -1, 0, "", {"R 52 1002:0 (4)"}},
        {0, SYS_NODE_TRIPLE_PZT, ERR_CAN_NODE_NOT_AVAIL, "The triple PZT node is not available\n", {}},
        {1,
         SYS_NODE_LARGE_AP_PZT,
         ERR_CAN_NODE_NOT_AVAIL,
         "The large aperture PZT power node is not available\n",
         {}},
        {2, -1, ERR_INVALID_PARAM, "Invalid parameter si->rampMux=2\n", {}},
    };
    // The two preset words differ in their top byte, which is what the call reports: 0xA5000000
    // gives 0xA5 and 0x3C123456 gives 0x3C, so the result also shows which node was read.
    ASSERT_TRUE(bus.set_value<std::uint32_t>(62, 0x1002, 0, 0xA5000000));
    ASSERT_TRUE(bus.set_value<std::uint32_t>(52, 0x1002, 0, 0x3C123456));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mux " << c.mux << " absent " << c.absent);
        si.rampMux = c.mux;
        if (c.absent >= 0)
            si.nodePresent[c.absent] = 0;
        sent();
        print.clear();
        std::uint8_t faults = 0;
        EXPECT_EQ(can_read_pztramp_errchk(&si, &faults), c.err);
        EXPECT_EQ(print.text(), c.message);
        EXPECT_EQ(sent(), c.sent);
        if (c.err == 0) {
            EXPECT_EQ(faults, c.mux == 0 ? 0xA5 : 0x3C);
        }
        // Presence is restored so later cases find both nodes again.
        if (c.absent >= 0)
            si.nodePresent[c.absent] = 1;
    }

    // Each node refuses with its own error.
    std::uint8_t status = 0;
    // The same SDO fault, injected on each object in turn, must come back as the error for that
    // node or object: node 52 as the LAP error, node 62 as the PZT error, bridge 2010:1 as the
    // bridge error and bridge 2010:2 as the ramp error.
    ASSERT_TRUE(bus.inject_sdo_fault(52, 0x2000, 0, SIM_CAN_READ, 1, 0x08000020));
    si.rampMux = 1;
    EXPECT_EQ(can_read_pztramp_status(&si, &status), ERR_CAN_SDO_LAP_ERROR);
    ASSERT_TRUE(bus.inject_sdo_fault(62, 0x2000, 0, SIM_CAN_READ, 1, 0x08000020));
    si.rampMux = 0;
    EXPECT_EQ(can_read_pztramp_status(&si, &status), ERR_CAN_SDO_PZT_ERROR);
    ASSERT_TRUE(bus.inject_sdo_fault(127, 0x2010, 1, SIM_CAN_READ, 1, 0x08000020));
    EXPECT_EQ(can_read_bridge_status(&si, &status), ERR_CAN_SDO_BRIDGE_ERROR);
    ASSERT_TRUE(bus.inject_sdo_fault(127, 0x2010, 2, SIM_CAN_READ, 1, 0x08000020));
    std::uint16_t config = 0;
    EXPECT_EQ(can_bridge_read_config(&si, &config), ERR_CAN_SDO_RAMP_ERROR);
}

TEST_F(CanRampNode, AlignmentDiode)
{
    struct Case {
        int major, minor;
        bool on;
        Strings sent;
    };
    // The read-modify-write path keeps its result on the bus, so the 9.20 case reads back the 0x80
    // written by the 10.8 case and sets bit 0 again.
    ASSERT_TRUE(bus.set_value<std::uint8_t>(127, 0x6200, 1, 0x81));
    // Firmware 0.0 sends nothing; at 10.8 and 9.20 the diode is bit 0 of 6200:1, cleared to turn
    // it on (0x81 to 0x80) and set to turn it off; at 10.9 and 11.0 6240:1 is written 01, then
    // 6220:1 gets 01 for on or 00 for off.
    const Case cases[] = {
        {0, 0, true, {}},
        {10, 8, true, {"R 127 6200:1 (1)", "W 127 6200:1 [80]"}},
        {9, 20, false, {"R 127 6200:1 (1)", "W 127 6200:1 [81]"}},
        {10, 9, true, {"W 127 6240:1 [01]", "W 127 6220:1 [01]"}},
        {11, 0, false, {"W 127 6240:1 [01]", "W 127 6220:1 [00]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << (c.on ? " on" : " off"));
        info.fwMajor = static_cast<std::uint8_t>(c.major);
        info.fwMinor = static_cast<std::uint8_t>(c.minor);
        sent();
        EXPECT_EQ(can_set_align_illumination_diode(&si, c.on), 0);
        EXPECT_EQ(sent(), c.sent);
    }
    // Without a can_info_t the call still returns 0 and touches no object.
    si.canInfo = nullptr;
    EXPECT_EQ(can_set_align_illumination_diode(&si, true), 0);
    EXPECT_EQ(sent(), Strings{});
}

} // namespace

namespace {

// Links a zeroed pifoc record into si, so tests change the scanner type in place and read levels
// back through the fixture member.
class CanRampEngine : public CanRampNode {
  protected:
    void SetUp() override
    {
        CanRampNode::SetUp();
        si.systemType = 11; // a PIFOC system
        si.pifocInfo = &pifoc;
    }

    pifoc_info_t pifoc{};
};

TEST_F(CanRampEngine, PiScannerTakesOverTheRampObjects)
{
    struct Case {
        const char* what;
        std::int32_t pifoc_type;
        std::function<err_code_t()> call;
        err_code_t err;
        Strings sent;
    };
    std::uint8_t valid = 0;
    // pifocType picks the objects: 0 keeps the bridge's select 2001:0 and start 2000:0, while 1
    // and 2 move select to 2041:1 and start to 2041:6. PI selects are bounded by 15 for type 1 and
    // 100 for type 2, 0 is refused, and the type 1 valid read sends nothing yet sets the flag to
    // 1.
    const Case cases[] = {
        {"bridge select", 0, [&] { return can_write_ramp_select(&si, 2); }, 0, {"W 127 2001:0 [02]"}},
        {"bridge start", 0, [&] { return can_ramp_start(&si); }, 0, {"W 127 2000:0 [01]"}},
        {"PI select", 1, [&] { return can_write_ramp_select(&si, 15); }, 0, {"W 127 2041:1 [0f]"}},
        {"PI 751 select 16", 1, [&] { return can_write_ramp_select(&si, 16); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"PI select 0", 2, [&] { return can_write_pi_ramp_select(&si, 0); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"PI 2 select 100", 2, [&] { return can_write_pi_ramp_select(&si, 100); }, 0, {"W 127 2041:1 [64]"}},
        {"PI start", 2, [&] { return can_ramp_start(&si); }, 0, {"W 127 2041:6 [01]"}},
        {"PI start without a scanner", 0, [&] { return can_pi_ramp_start(&si); }, ERR_INVALID_PARAM, {}},
        {"PI valid", 1, [&] { return can_read_ramp_valid(&si, 3, &valid); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pifoc.pifocType = c.pifoc_type;
        sent();
        EXPECT_EQ(c.call(), c.err);
        EXPECT_EQ(sent(), c.sent);
    }
    // Checked after the loop because only the last case writes valid.
    EXPECT_EQ(valid, 1);

    for (std::int32_t type : {0, 1, 2}) {
        pifoc.pifocType = type;
        EXPECT_EQ(can_pi_max_ramp_select(&si), type == 1 ? 15 : type == 2 ? 100 : 0);
    }

    // The status object moved with bridge firmware 5.5.
    pifoc.pifocType = 1;
    // 5 in 2040:0 and 0 in 2041:11 show which object was read: firmware 6.6 reads 2040:0 and
    // reports 3, firmware 2.0 reads 2041:11 and reports 0.
    ASSERT_TRUE(bus.set_value<std::uint16_t>(127, 0x2040, 0, 5));
    ASSERT_TRUE(bus.set_value<std::uint16_t>(127, 0x2041, 11, 0));
    // Starts at 9, which neither expected value equals, so a call that left status alone would
    // fail.
    std::uint8_t status = 9;
    info.fwMajor = 6;
    info.fwMinor = 6;
    EXPECT_EQ(can_read_ramp_status(&si, &status), 0);
    EXPECT_EQ(status, 3);
    info.fwMajor = 2;
    info.fwMinor = 0;
    EXPECT_EQ(can_read_ramp_status(&si, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sent(), (Strings{"R 127 2040:0 (2)", "R 127 2041:11 (2)"}));

    // Triggering: read, set 0x2000, write back; not on bridges up to 1.11.
    ASSERT_TRUE(bus.set_value<std::uint16_t>(127, 0x2010, 2, 0x0100));
    // 0x0100 with 0x2000 set gives 0x2100, sent low byte first as 00 21.
    EXPECT_EQ(can_enable_pi_scanner_trigger(&si), 0);
    EXPECT_EQ(sent(), (Strings{"R 127 2010:2 (2)", "W 127 2010:2 [00 21]"}));
    info.fwMajor = 1;
    info.fwMinor = 11;
    // With info at 1.11 the call still returns 0 but sends nothing.
    EXPECT_EQ(can_enable_pi_scanner_trigger(&si), 0);
    EXPECT_EQ(sent(), Strings{});
}

// The PI 751 loads its tables on a write of 0 and is given 2 s (the idle
// hook runs once after them); then it reports how many it loaded.
TEST_F(CanRampEngine, PiScannerLoadsItsTables)
{
    // The hook lambda captures nothing, so the counter it bumps has static storage; it is reset
    // here so a repeated run starts from 0.
    static int idles = 0;
    idles = 0;
    // The previous hook is saved and put back before the type loop, so later tests keep it.
    const auto saved_idle = gl_HostHooks.idle;
    gl_HostHooks.idle = [] { ++idles; };
    pifoc.pifocType = 1;
    // Count bytes 07 01 are read back low byte first as 0x0107.
    ASSERT_TRUE(bus.set_object(127, 0x2041, 20, {0x07, 0x01}));
    std::uint32_t count = 0;
    const std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(can_pi_load_ddl_tables(&si, &count), 0);
    // Integer division to milliseconds must land exactly on 2000, so the wait can be neither
    // shorter nor padded.
    EXPECT_EQ((pf_monotonic_usec() - start) / 1000, 2000);
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(count, 0x0107u);
    EXPECT_EQ(sent(), (Strings{"W 127 2041:19 [00]", "R 127 2041:20 (2)"}));

    // An aborted count read is the bridge's ramp error, named after the load.
    ASSERT_TRUE(bus.inject_sdo_fault(127, 0x2041, 20, SIM_CAN_READ, CAN_DLL_OK, 0x06020000));
    print.clear();
    EXPECT_EQ(can_pi_load_ddl_tables(&si, &count), ERR_CAN_SDO_RAMP_ERROR);
    EXPECT_NE(print.text().find("can_sdo_read2 called by can_pi_load_ddl_tables"), std::string::npos)
        << print.text();
    // Drains the failed attempt's transfers before the type loop checks for none.
    sent();
    gl_HostHooks.idle = saved_idle;

    // Only the PI 751 has tables to load.
    for (std::int32_t type : {0, 2}) {
        SCOPED_TRACE(type);
        pifoc.pifocType = type;
        EXPECT_EQ(can_pi_load_ddl_tables(&si, &count), ERR_INVALID_PARAM);
        EXPECT_EQ(sent(), Strings{});
    }
}

TEST_F(CanRampEngine, PifocOffset)
{
    // 0x10000 is one past 16 bits and is refused before any write.
    EXPECT_EQ(can_write_pifoc_offset(&si, 0x10000, false), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(sent(), Strings{});

    // Status 2000:0 reads 1, 1, then 0, so the call writes 2009:1 (0x1234 as 34 12) and polls
    // three times before finishing; the clock shows 200 ms for those polls.
    ASSERT_TRUE(bus.script_reads<std::uint8_t>(127, 0x2000, 0, {1, 1, 0}));
    const std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(can_write_pifoc_offset(&si, 0x1234, true), 0);
    EXPECT_EQ(sent(),
              (Strings{"W 127 2009:1 [34 12]", "R 127 2000:0 (1)", "R 127 2000:0 (1)", "R 127 2000:0 (1)"}));
    EXPECT_EQ((pf_monotonic_usec() - start) / 1000, 200);
    // A completed wait leaves a non-zero levelTime in the pifoc record.
    EXPECT_NE(pifoc.levelTime, 0);

    // A status stuck at 1 makes the wait give up with ERR_RAMP_WAIT_TIMEOUT; the 21 transfers are
    // the offset write plus 20 status reads.
    ASSERT_TRUE(bus.script_reads<std::uint8_t>(127, 0x2000, 0, {1}));
    EXPECT_EQ(can_write_pifoc_offset(&si, 0xFFFF, true), ERR_RAMP_WAIT_TIMEOUT);
    EXPECT_EQ(sent().size(), 21u);

    // No PIFOC record: nothing is written, and nothing is dereferenced.
    si.pifocInfo = nullptr;
    EXPECT_EQ(can_write_pifoc_offset(&si, 1, false), ERR_INVALID_PARAM);
    EXPECT_EQ(sent(), Strings{});
    // A null sysinfo_t is reported as the wrong board, not as a bad parameter.
    EXPECT_EQ(can_write_pifoc_offset(nullptr, 1, false), ERR_WRONG_INSTR_BOARD);

    // The PI scanner keeps its own offset.
    si.pifocInfo = &pifoc;
    pifoc.pifocType = 2;
    // pifocType 2 returns 0 without writing 2009:1.
    EXPECT_EQ(can_write_pifoc_offset(&si, 1, true), 0);
    EXPECT_EQ(sent(), Strings{});

    si.systemType = 23;
    EXPECT_EQ(can_wait_ramp_idle(&si), ERR_WRONG_SYSTEM_TYPE);
}

} // namespace

namespace {

// Two ramp entries in slots 1 and 2, so index 1 selects slot 2; the spare array entries serve the
// offset-table cases.
class CanRampStart : public CanRampEngine {
  protected:
    void SetUp() override
    {
        CanRampEngine::SetUp();
        ramps[0].slot = 1;
        ramps[1].slot = 2;
        si.ramps = ramps;
        si.nRamps = 2;
    }

    rr_ramp_info_t ramps[4]{};
};

TEST_F(CanRampStart, SelectCheckStartInOrder)
{
    struct Case {
        const char* what;
        std::int32_t system_type;
        std::uint8_t valid;
        std::uint8_t status;
        err_code_t err;
        Strings sent;
        std::string message;
    };
    // On success the order is select (2001:0 gets the slot), validity read at 2005:1, status read
    // at 2000:0, then the start write to 2000:0. Zero validity stops after the validity read; a
    // non-zero status stops after the status read with ERR_RAMP_BUSY and the status in the
    // message. Type 11 uses node 127, type 23 node 62.
    const Case cases[] = {
        {"bridge",
         11,
         1,
         0,
         0,
         {"W 127 2001:0 [02]", "R 127 2005:1 (1)", "R 127 2000:0 (1)", "W 127 2000:0 [01]"},
         ""},
        {"pzt node",
         23,
         1,
         0,
         0,
         {"W 62 2001:0 [02]", "R 62 2005:1 (1)", "R 62 2000:0 (1)", "W 62 2000:0 [01]"},
         ""},
        {"not valid", 11, 0, 0, ERR_INVALID_RAMP_INDEX, {"W 127 2001:0 [02]", "R 127 2005:1 (1)"}, ""},
        {"busy",
         23,
         1,
         2,
         ERR_RAMP_BUSY,
         {"W 62 2001:0 [02]", "R 62 2005:1 (1)", "R 62 2000:0 (1)"},
         "can_start_ramp/pztramp: cannot start ramp, status = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        si.systemType = c.system_type;
        const std::uint8_t node = c.system_type == 11 ? 127 : 62;
        ASSERT_TRUE(bus.set_value<std::uint8_t>(node, 0x2005, 1, c.valid));
        ASSERT_TRUE(bus.set_value<std::uint8_t>(node, 0x2000, 0, c.status));
        // startTime is zeroed before each case so the check below shows whether this call set it;
        // only a full start does.
        ramps[1].startTime = 0;
        sent();
        print.clear();
        EXPECT_EQ(can_start_ramp(&si, 1), c.err);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(print.text(), c.message);
        EXPECT_EQ(ramps[1].startTime != 0, c.err == 0);
    }

    struct Refusal {
        std::int32_t system_type;
        int index;
        int n_ramps;
        err_code_t err;
    };
    // Index 2 with two ramps and index -1 are out of range, no entries gives ERR_NO_RAMP_INFO and
    // system type 5 gives ERR_INTERNAL_HV; none of them sends anything.
    const Refusal refusals[] = {
        {11, 2, 2, ERR_INVALID_RAMP_INDEX},
        {11, -1, 2, ERR_INVALID_RAMP_INDEX},
        {11, 0, 0, ERR_NO_RAMP_INFO},
        {5, 0, 2, ERR_INTERNAL_HV},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << "type " << r.system_type << " index " << r.index);
        si.systemType = r.system_type;
        si.nRamps = r.n_ramps;
        EXPECT_EQ(can_start_ramp(&si, r.index), r.err);
        EXPECT_EQ(sent(), Strings{});
    }
}

// With a PI scanner on a bridge above 6.2, an entry's first start checks
// the scanner's ramp against it; a mismatch turns the triggering on and
// starts nothing.
TEST_F(CanRampStart, PiRampCheckedBeforeTheFirstStart)
{
    pifoc.pifocType = 1;
    rr_ramp_info_t& ramp = ramps[1];
    std::strcpy(ramp.name, "r5");
    ramp.hdr.rampID = 5;
    ramp.hdr.scanLen = 40;
    ramp.hdr.rampSlope = 10;
    ramp.hdr.cameraRate = 100;
    ramp.hdr.rampDir = 1;
    // Fixed for every case; only the amplitude at 2041:2 and the configuration word at 2010:2 are
    // reset inside the loop.
    ASSERT_TRUE(bus.set_value<std::int32_t>(127, 0x2041, 3, 1));
    ASSERT_TRUE(bus.set_value<std::uint16_t>(127, 0x2041, 11, 0));
    ASSERT_TRUE(bus.set_value<std::uint16_t>(127, 0x2040, 0, 0));
    struct Case {
        const char* what;
        int major, minor;
        std::int64_t start_time;
        std::int32_t amplitude;
        err_code_t err;
        Strings sent;
        std::string message;
    };
    // Firmware 7.3 passes can_bridge_fw_gt_6_2, so a first start (startTime 0) selects slot 2,
    // writes rampID 5 to 2041:1 and reads 2041:2 and 2041:3. An amplitude of 40 matches the
    // expected value, equal to scanLen here; 45 instead enables triggering (0x0100 to 0x2100) and
    // returns the mismatch error without starting. A set startTime, or firmware 6.6, skips the
    // check, and 6.6 also reads status from 2040:0.
    const Case cases[] = {
        {"first start, the scanner agrees",
         7,
         3,
         0,
         40,
         0,
         {"W 127 2041:1 [02]", "W 127 2041:1 [05]", "R 127 2041:2 (4)", "R 127 2041:3 (4)",
          "R 127 2041:11 (2)", "W 127 2041:6 [01]"},
         ""},
        {"first start, the amplitude differs",
         7,
         3,
         0,
         45,
         ERR_MISMATCHED_PI_DIG_RAMP_PARAMS,
         {"W 127 2041:1 [02]", "W 127 2041:1 [05]", "R 127 2041:2 (4)", "R 127 2041:3 (4)",
          "R 127 2010:2 (2)", "W 127 2010:2 [00 21]"},
         "PI ramp r5 amplitude = 45, expected 40 um\n"},
        {"started before",
         7,
         3,
         1,
         45,
         0,
         {"W 127 2041:1 [02]", "R 127 2041:11 (2)", "W 127 2041:6 [01]"},
         ""},
        {"bridge 6.6", 6, 6, 0, 45, 0, {"W 127 2041:1 [02]", "R 127 2040:0 (2)", "W 127 2041:6 [01]"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.fwMajor = static_cast<std::uint8_t>(c.major);
        info.fwMinor = static_cast<std::uint8_t>(c.minor);
        ramp.startTime = c.start_time;
        ASSERT_TRUE(bus.set_value<std::int32_t>(127, 0x2041, 2, c.amplitude));
        // 2010:2 is reset each case so the mismatch case always writes 0x2100 from 0x0100.
        ASSERT_TRUE(bus.set_value<std::uint16_t>(127, 0x2010, 2, 0x0100));
        sent();
        print.clear();
        EXPECT_EQ(can_start_ramp(&si, 1), c.err);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(print.text(), c.message);
        // startTime changes exactly when the start succeeds, so after a mismatch the entry still
        // counts as never started.
        EXPECT_EQ(ramp.startTime != c.start_time, c.err == 0);
    }
}

TEST_F(CanRampStart, PifocOffsetFromTheRampTable)
{
    struct Case {
        const char* what;
        std::vector<std::pair<char, int>> ramps; // polarity, offset
        err_code_t err;
        std::int32_t level, kind, state;
        Strings sent;
    };
    // The first bipolar entry's offset 500 is used (sent as f4 01) with kind 1 and state 1; with a
    // bipolar entry at offset 0 ahead of it, the unipolar 700 is used (bc 02) with kind 2 and
    // state -1; unipolar entries alone give ERR_NO_RAMP_INFO, leave level, kind and state at 0 and
    // send nothing.
    const Case cases[] = {
        {"first bipolar",
         {{'u', 300}, {'b', 500}, {'u', 700}, {'b', 900}},
         0,
         500,
         1,
         1,
         {"W 127 2009:1 [f4 01]"}},
        {"unipolar after a bipolar at 0", {{'b', 0}, {'u', 700}}, 0, 700, 2, -1, {"W 127 2009:1 [bc 02]"}},
        {"unipolar only", {{'u', 700}}, ERR_NO_RAMP_INFO, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first c.ramps.size() entries are rewritten; entries left from a longer earlier
        // case lie beyond nRamps.
        for (std::size_t i = 0; i < c.ramps.size(); ++i) {
            ramps[i].hdr.polar = c.ramps[i].first;
            ramps[i].hdr.offset = c.ramps[i].second;
        }
        si.nRamps = static_cast<std::int32_t>(c.ramps.size());
        // The record is zeroed each case, so noModel 1 and the levels checked below come from this
        // call, even when it fails.
        pifoc = {};
        sent();
        EXPECT_EQ(can_init_pifoc_offset(&si, false), c.err);
        EXPECT_EQ(pifoc.noModel, 1);
        EXPECT_EQ(pifoc.level, c.level);
        EXPECT_EQ(pifoc.levelKind, c.kind);
        EXPECT_EQ(pifoc.state, c.state);
        EXPECT_EQ(sent(), c.sent);
    }
    // Later refusals keep the earlier removals, so a missing pifoc record is reported ahead of no
    // ramps, and system type 23 ahead of both.
    si.nRamps = 0;
    EXPECT_EQ(can_init_pifoc_offset(&si, false), ERR_NO_RAMP_INFO);
    si.pifocInfo = nullptr;
    EXPECT_EQ(can_init_pifoc_offset(&si, false), ERR_INVALID_PARAM);
    si.systemType = 23;
    EXPECT_EQ(can_init_pifoc_offset(&si, false), ERR_WRONG_SYSTEM_TYPE);
}

} // namespace
