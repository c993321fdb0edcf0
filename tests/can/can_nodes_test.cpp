// The identity, LED, brush-motor and DMI node accessors against the bridge
// stand-in: the exact objects and bytes sent, the argument limits, read
// decoding and each node's error code.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/can/can_events.h"
#include "instrument/can/can_nodes.h"
#include "platform/clock.h"
#include "tests/can/can_node_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Reuses the connected bridge with nodes 48, 61, 63 and 64 on line; each test adds its own object
// values, scripts and faults.
class CanNodes : public pm_test::CanNodeTest {};

// Every call's transfers are compared exactly, so both the object address and the little-endian
// bytes are checked, and a refused argument must send nothing.
TEST_F(CanNodes, WritesSendTheObjectAndBytes)
{
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        err_code_t err;
        Strings sent;
    };
    // Worked bytes: 1000 is 0x03E8, sent as "e8 03"; the inverted level writes the complement of
    // 0x1234, 0xEDCB, as "cb ed"; 1000000 is 0x0F4240, sent as "40 42 0f 00"; -2 as int32 is "fe
    // ff ff ff". Each limit is accepted at 1000, 10000 and 1000000 and refused one above.
    const Case cases[] = {
        {"led setup", [&] { return can_write_led_setup(&si, 0x5A); }, 0, {"W 61 2000:0 [5a]"}},
        {"level", [&] { return can_write_llc(&si, 0x1234, false); }, 0, {"W 61 2001:0 [34 12]"}},
        {"level inverted", [&] { return can_write_llc(&si, 0x1234, true); }, 0, {"W 61 2001:0 [cb ed]"}},
        {"current limit 1000",
         [&] { return can_write_llc_avgcurlmt(&si, 1000); },
         0,
         {"W 61 2002:0 [e8 03]"}},
        {"current limit 1001",
         [&] { return can_write_llc_avgcurlmt(&si, 1001); },
         ERR_PARAM_OUT_OF_RANGE,
         {}},
        {"voltage 10000", [&] { return can_write_llc_fwdvlt(&si, 10000); }, 0, {"W 61 2004:0 [10 27]"}},
        {"voltage 10001", [&] { return can_write_llc_fwdvlt(&si, 10001); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"pwm 1000000",
         [&] { return can_write_llc_pwmfreq(&si, 1000000); },
         0,
         {"W 61 2006:0 [40 42 0f 00]"}},
        {"pwm 1000001", [&] { return can_write_llc_pwmfreq(&si, 1000001); }, ERR_PARAM_OUT_OF_RANGE, {}},
        {"dmi preset axis 1", [&] { return can_dmi_preset_pos(1, -2); }, 0, {"W 48 6010:1 [fe ff ff ff]"}},
        {"dmi preset axis 2",
         [&] { return can_dmi_preset_pos(2, 0x01020304); },
         0,
         {"W 48 6010:2 [04 03 02 01]"}},
        {"dmi clear home", [&] { return can_dmi_reset_home_required(); }, 0, {"W 48 2100:0 [40 00]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Discards whatever the previous case left, so the check after the call sees only that
        // call's transfers.
        sent();
        EXPECT_EQ(c.call(), c.err);
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(CanNodes, ReadsDecodeTheReply)
{
    // 0x00040003 splits into major 4 from the upper half and minor 3 from the lower half.
    ASSERT_TRUE(bus.set_value<std::uint32_t>(61, 0x1018, 3, 0x00040003));
    std::uint16_t major = 0, minor = 0;
    EXPECT_EQ(can_read_version(&si, 61, &major, &minor), 0);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 3);

    ASSERT_TRUE(bus.set_value<std::uint16_t>(61, 0x2001, 0, 0x00FF));
    std::uint16_t level = 0;
    EXPECT_EQ(can_read_llc(&si, &level, false), 0);
    EXPECT_EQ(level, 0x00FF);
    // The inverted read returns the 16-bit complement: 0x00FF becomes 0xFF00.
    EXPECT_EQ(can_read_llc(&si, &level, true), 0);
    EXPECT_EQ(level, 0xFF00);

    ASSERT_TRUE(bus.set_value<std::int32_t>(48, 0x6020, 1, -7));
    ASSERT_TRUE(bus.set_value<std::int32_t>(48, 0x6020, 2, 9));
    std::int32_t pos = 1;
    EXPECT_EQ(can_dmi_read_pos(1, &pos), 0);
    EXPECT_EQ(pos, -7);
    // Axis 3 is expected to come back as 9, the value set at subindex 2.
    EXPECT_EQ(can_dmi_read_pos(3, &pos), 0);
    EXPECT_EQ(pos, 9);

    // Home-required follows bit 0x00400000 of the status word; 0xFFBFFFFF has every other bit set
    // and must still read as 0.
    ASSERT_TRUE(bus.set_value<std::uint32_t>(48, 0x1002, 0, 0x00400001));
    std::uint32_t status = 0;
    EXPECT_EQ(can_dmi_read_all_status(&status), 0);
    EXPECT_EQ(status, 0x00400001u);
    std::uint8_t home = 0;
    EXPECT_EQ(can_dmi_read_home_required(&home), 0);
    EXPECT_EQ(home, 1);
    ASSERT_TRUE(bus.set_value<std::uint32_t>(48, 0x1002, 0, 0xFFBFFFFF));
    EXPECT_EQ(can_dmi_read_home_required(&home), 0);
    EXPECT_EQ(home, 0);
    // Clears the earlier reads so the final check covers only the two capture transfers.
    sent();

    // The capture array comes big-endian, one position after another.
    ASSERT_TRUE(bus.set_value<std::int32_t>(48, 0x2002, 3, 2));
    // Bytes 00 00 01 02 give 0x0102 and FF FF FF FE give -2; the count of 2 read from subindex 3
    // makes the array read ask for 8 bytes.
    ASSERT_TRUE(bus.set_object(48, 0x2002, 4, {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE}));
    std::int32_t count = 0;
    EXPECT_EQ(can_dmi_read_capture_buffer_count(&count), 0);
    std::vector<std::int32_t> values(2);
    EXPECT_EQ(can_dmi_read_capture_buffer_array(values.data(), count), 0);
    EXPECT_EQ(values, (std::vector<std::int32_t>{0x0102, -2}));
    EXPECT_EQ(sent(), (Strings{"R 48 2002:3 (4)", "R 48 2002:4 (8)"}));
}

// Both a count one past CAN_DMI_MAX_CAPTURE and a negative count must fail before any transfer,
// and values[0] keeping its fill of 5 shows the output is not written.
TEST_F(CanNodes, CaptureCountBeyondTheBufferIsRefusedUnsent)
{
    std::vector<std::int32_t> values(CAN_DMI_MAX_CAPTURE + 1, 5);
    sent();
    for (std::int32_t count : {CAN_DMI_MAX_CAPTURE + 1, -1}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(can_dmi_read_capture_buffer_array(values.data(), count), ERR_PARAM_OUT_OF_RANGE);
    }
    EXPECT_EQ(sent(), Strings{});
    EXPECT_EQ(values[0], 5);
}

// The same SDO fault on each node family must map to that family's own error, with the identity
// read giving the generic ERR_CAN_ERROR.
TEST_F(CanNodes, EachNodeAnswersItsOwnError)
{
    struct Case {
        const char* what;
        std::uint8_t node;
        std::uint16_t index;
        std::function<err_code_t()> call;
        err_code_t err;
    };
    // A nonzero turret[0] lets the turret read reach the bus; with 0 it is refused, as the zoom
    // test shows.
    si.turret[0] = 1;
    si.zoom = 2;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    const Case cases[] = {
        {"identity", 63, 0x1018, [&] { return can_read_version(&si, 63, &u16, &u16); }, ERR_CAN_ERROR},
        {"led", 61, 0x2001, [&] { return can_write_llc(&si, 1, false); }, ERR_CAN_SDO_LED_ERROR},
        {"brush motor", 63, 0x2002, [&] { return can_read_turret(&si, &i32); }, ERR_CAN_SDO_BRMOTOR_ERROR},
        {"dmi", 48, 0x1002, [&] { return can_dmi_read_all_status(&u32); }, ERR_CAN_SDO_DMI_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fault is armed on the case's node and index, any subindex, reads and writes,
        // before each call.
        ASSERT_TRUE(bus.inject_sdo_fault(c.node, c.index, SIM_CAN_ANY, SIM_CAN_READ_WRITE, 1, 0x08000020));
        EXPECT_EQ(c.call(), c.err);
    }

    // Not a CAN board: nothing is sent.
    si.instrBdType = 0;
    sent();
    std::uint8_t u8 = 0;
    EXPECT_EQ(can_read_version(&si, 61, &u16, &u16), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_write_led_setup(&si, 1), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_read_turret_status(&si, &u8), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_read_zoom(&si, &i32), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_get_brmtr_config(&si), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(sent(), Strings{});
}

// llcSel picks llc[1]; ranges 0 and 1 use its stored pairs, and any other range, including -1,
// sends current 1000 and voltage 4500.
TEST_F(CanNodes, LightRangePairs)
{
    si.llcSel = 1;
    si.llc[1].avgCurLimit[0] = 800;
    si.llc[1].fwdVoltage[0] = 3000;
    // A current limit of 0 makes range 1 skip the current write and send only voltage 5000
    // (0x1388, "88 13").
    si.llc[1].avgCurLimit[1] = 0;
    si.llc[1].fwdVoltage[1] = 5000;
    struct Case {
        int range;
        Strings sent;
    };
    const Case cases[] = {
        {0, {"W 61 2002:0 [20 03]", "W 61 2004:0 [b8 0b]"}},
        {1, {"W 61 2004:0 [88 13]"}},
        {2, {"W 61 2002:0 [e8 03]", "W 61 2004:0 [94 11]"}},
        {-1, {"W 61 2002:0 [e8 03]", "W 61 2004:0 [94 11]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        sent();
        EXPECT_EQ(can_set_llc_range(&si, c.range), 0);
        EXPECT_EQ(sent(), c.sent);
    }
    EXPECT_EQ(print.text(), "");

    // 20000 is above the 10000 voltage limit, so the range call fails and prints its name with the
    // error name.
    si.llc[1].fwdVoltage[0] = 20000;
    EXPECT_EQ(can_set_llc_range(&si, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(print.text(), "can_set_llc_range failed: ERR_PARAM_OUT_OF_RANGE\n");
    print.clear();
    si.instrBdType = 0;
    EXPECT_EQ(can_set_llc_range(&si, 2), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(print.text(), "can_set_llc_range failed: ERR_WRONG_INSTR_BOARD\n");
}

// For kind 1 with product 645010903 raw 3 becomes 4, 0 and 7 pass through and 9 is refused; with
// 645010901 raw values pass and 15 becomes -2; other kind and product pairs succeed without
// writing, and kind 0 reports no zoom.
TEST_F(CanNodes, ZoomCodeByKindAndProduct)
{
    constexpr std::int32_t untouched = 99;
    struct Case {
        std::int32_t kind;
        std::int32_t product;
        std::uint8_t raw;
        err_code_t err;
        std::int32_t code;
    };
    const Case cases[] = {
        {1, 645010903, 3, 0, 4},
        {1, 645010903, 0, 0, 0},
        {1, 645010903, 7, 0, 7},
        {1, 645010903, 9, ERR_PARAM_OUT_OF_RANGE, 0},
        {1, 645010901, 3, 0, 3},
        {1, 645010901, 15, 0, -2},
        {2, 645010901, 5, 0, 5},
        {2, 645010901, 15, 0, -2},
        {2, 645010903, 5, 0, untouched},
        {1, 645010301, 5, 0, untouched},
        {0, 645010901, 5, ERR_ZOOM_NOT_AVAILABLE, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " product " << c.product << " raw " << int{c.raw});
        si.zoom = c.kind;
        info.brMotorProductId = c.product;
        ASSERT_TRUE(bus.set_value<std::uint8_t>(63, 0x2012, 0, c.raw));
        // Reset to 99 each case so an unwritten output can be told apart from a decoded one.
        std::int32_t code = untouched;
        EXPECT_EQ(can_read_zoom(&si, &code), c.err);
        EXPECT_EQ(code, c.code);
    }

    // The first coded read stands in for a decoder that has seen no PDO yet.
    can_reset_zoom_decoder();
    si.zoom = 1;
    info.brMotorProductId = 645010903;
    ASSERT_TRUE(bus.set_value<std::uint8_t>(63, 0x2012, 0, 2));
    std::int32_t code = 0;
    EXPECT_EQ(can_read_zoom(&si, &code), 0);
    EXPECT_EQ(can_last_zoom_code(), 5);
    ASSERT_TRUE(bus.set_value<std::uint8_t>(63, 0x2012, 0, 1));
    EXPECT_EQ(can_read_zoom(&si, &code), 0);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(can_last_zoom_code(), 5);
}

TEST_F(CanNodes, AllZoomPositionsAndConfiguration)
{
    // Configuration bytes FB 0B are expected to give three zoom positions and turret[1] equal to
    // 3.
    ASSERT_TRUE(bus.set_object(63, 0x2020, 1, {0xFB, 0x0B}));
    EXPECT_EQ(can_get_brmtr_config(&si), 0);
    EXPECT_EQ(si.zoomPosCount, 3);
    EXPECT_EQ(si.turret[1], 3);

    si.zoom = 2;
    info.brMotorProductId = 645010901;
    // With three positions configured only the first three raw bytes are decoded (1, 15 as -2, 3);
    // the remaining slots read -2.
    ASSERT_TRUE(bus.set_object(63, 0x2015, 0, {1, 15, 3, 4, 5, 6}));
    std::int32_t pos[CAN_N_ZOOM_POS] = {};
    EXPECT_EQ(can_read_all_zoom(&si, pos), 0);
    EXPECT_EQ(std::vector<std::int32_t>(pos, pos + CAN_N_ZOOM_POS),
              (std::vector<std::int32_t>{1, -2, 3, -2, -2, -2, -2}));

    // Seven configured positions: the node reports six.
    si.zoomPosCount = 7;
    EXPECT_EQ(can_read_all_zoom(&si, pos), 0);
    EXPECT_EQ(std::vector<std::int32_t>(pos, pos + CAN_N_ZOOM_POS),
              (std::vector<std::int32_t>{1, -2, 3, 4, 5, 6, -2}));

    // A failed read leaves every position unknown.
    ASSERT_TRUE(bus.inject_sdo_fault(63, 0x2015, 0, SIM_CAN_READ, 1, 0x08000020));
    EXPECT_EQ(can_read_all_zoom(&si, pos), ERR_CAN_SDO_BRMOTOR_ERROR);
    EXPECT_EQ(pos[0], -2);

    // Every refusal below happens before any transfer: kind 1 with product 645010903, kind 0 and a
    // turret[0] of 0.
    sent();
    si.zoom = 1;
    info.brMotorProductId = 645010903;
    EXPECT_EQ(can_read_all_zoom(&si, pos), ERR_INVALID_PARAM);
    si.zoom = 0;
    EXPECT_EQ(can_read_all_zoom(&si, pos), ERR_ZOOM_NOT_AVAILABLE);
    si.turret[0] = 0;
    std::int32_t turret = 0;
    EXPECT_EQ(can_read_turret(&si, &turret), ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE);
    EXPECT_EQ(sent(), Strings{});

    // turret[0] of 2 also allows the reads; position 4 and status 0x81 come back unchanged.
    si.turret[0] = 2;
    ASSERT_TRUE(bus.set_value<std::uint8_t>(63, 0x2002, 0, 4));
    ASSERT_TRUE(bus.set_value<std::uint8_t>(63, 0x2001, 0, 0x81));
    std::uint8_t status = 0;
    EXPECT_EQ(can_read_turret(&si, &turret), 0);
    EXPECT_EQ(can_read_turret_status(&si, &status), 0);
    EXPECT_EQ(turret, 4);
    EXPECT_EQ(status, 0x81);
}

// The reset writes 2100:0 then polls 2000:0 until it reads 0; three polls cost 150000 µs of
// virtual time, 50000 each.
TEST_F(CanNodes, DmiResetWaitsForReady)
{
    const std::int64_t start = pf_monotonic_usec();
    ASSERT_TRUE(bus.script_reads<std::uint8_t>(48, 0x2000, 0, {1, 1, 0}));
    sent();
    EXPECT_EQ(can_dmi_reset(), 0);
    EXPECT_EQ(sent(),
              (Strings{"W 48 2100:0 [00 80]", "R 48 2000:0 (1)", "R 48 2000:0 (1)", "R 48 2000:0 (1)"}));
    EXPECT_EQ(pf_monotonic_usec() - start, 150000);

    ASSERT_TRUE(bus.script_reads<std::uint8_t>(48, 0x2000, 0, {1}));
    EXPECT_EQ(can_dmi_reset(), ERR_HW_FAIL);
    // Never ready: 11 transfers are one reset write plus ten polls, after which ERR_HW_FAIL is
    // returned and the message printed.
    EXPECT_EQ(sent().size(), 11u);
    EXPECT_NE(print.text().find(" can_dmi_reset: not ready after 10 iterations\n"), std::string::npos);
}

} // namespace
