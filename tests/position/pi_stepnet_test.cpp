// The StepNet and Renishaw-behind-StepNet drivers against StepNet nodes on
// the bridge stand-in: device and scale strings, the transfers of each
// init, the fault mask and the conversions.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "position/pi_stepnet.h"
#include "sim/can_position_nodes.h"
#include "tests/position/position_fixture.h"

namespace {

using Strings = std::vector<std::string>;

constexpr std::uint8_t node_id = 12;

// One row per driver under test, so each test runs the same steps against both; open_name,
// init_name and status_caller are the function names that driver is expected to print in its
// messages.
struct Driver {
    const char* name;
    int type;
    err_code_t (*open)(sysinfo_t*);
    err_code_t (*init)(sysinfo_t*, std::uint8_t);
    err_code_t (*close)(sysinfo_t*);
    const char* open_name;
    const char* init_name;
    const char* status_caller;
};

// Index 0 is the StepNet driver and index 1 the Renishaw one; the read tests pick them by index.
const Driver drivers[] = {
    {"stepnet", POSINSTR_STEPNET, pi_stepnet_open, pi_stepnet_init, pi_stepnet_close, "pi_stepnet_open",
     "pi_stepnet_init", "get_status"},
    {"renishaw", POSINSTR_RENISHAW_STEPNET, pi_renishaw_stepnet_open, pi_renishaw_stepnet_init,
     pi_renishaw_stepnet_close, "pi_renishaw_stepnet_open", "pi_renishaw_stepnet_init",
     "get_renishaw_status"},
};

class StepnetDrivers : public pm_test::CanPositionTest {
  protected:
    // Configures the record with device "12" and the given scale text, opens it, then drains the
    // recorded transfers and printed text so each test sees only what its own calls produce.
    void open_as(const Driver& d, const char* config = "0.001")
    {
        configure(d.type, "12", config);
        ASSERT_EQ(d.open(&si), 0);
        sent();
        print.clear();
    }

    // The simulated StepNet node on the fixture bus; tests set its control word, faults, status
    // and position before calling a driver.
    sim_stepnet_node node{bus, node_id};
};

TEST_F(StepnetDrivers, DeviceStringsGiveTheNodeOrTheirMessage)
{
    const std::string invalid =
        "get_can_node_id_for_stepnet_device: posInstrDevice value \"%s\" is not a valid "
        "CAN node ID\n";
    struct Case {
        const char* device;
        err_code_t err;
        std::string printed;
    };
    // Puts the device text where "%s" stands, so bad("0") yields the line ending in value "0" is
    // not a valid CAN node ID.
    auto bad = [&](const char* device) {
        std::string line = invalid;
        return line.replace(line.find("%s"), 2, device);
    };
    // "12x" opens, so trailing text after the number is ignored; 0 and 128 fail while 127 opens,
    // and a number too long for any integer is refused, not wrapped.
    const Case cases[] = {
        {"12", 0, ""},
        {"12x", 0, ""},
        {"127", 0, ""},
        {"0", ERR_INVALID_PARAM, bad("0")},
        {"-3", ERR_INVALID_PARAM, bad("-3")},
        {"abc", ERR_INVALID_PARAM, bad("abc")},
        {"128", ERR_INVALID_PARAM, bad("128")},
        {"99999999999999999999", ERR_INVALID_PARAM, bad("99999999999999999999")},
        {nullptr, ERR_INVALID_PARAM, "get_can_node_id_for_stepnet_device: posInstrDevice value is NULL\n"},
    };
    for (const Driver& d : drivers)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + " " + (c.device != nullptr ? c.device : "null"));
            configure(d.type, c.device);
            // The handle starts at -1 so a refused open can be seen leaving it alone, while a
            // successful one sets it to 1.
            si.posInstrHandle = -1;
            print.clear();
            EXPECT_EQ(d.open(&si), c.err);
            // A refusal prints the parser's line, then the driver's own line naming the open
            // function and the error.
            std::string expected = c.err == 0 ? "" : c.printed + d.open_name + ": " + err_name(c.err) + "\n";
            EXPECT_EQ(print.text(), expected);
            EXPECT_EQ(si.posInstrHandle, c.err == 0 ? 1 : -1);
            // Opening only parses the record; no transfer reaches the bus.
            EXPECT_EQ(sent(), Strings{});
        }
}

TEST_F(StepnetDrivers, OpenRefusesOtherRecords)
{
    for (const Driver& d : drivers) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.open(nullptr), ERR_SYS_INFO_NOT_AVAIL);
        // Gives each driver the other driver's type, so each refuses a record meant for the other.
        configure(d.type == POSINSTR_STEPNET ? POSINSTR_RENISHAW_STEPNET : POSINSTR_STEPNET, "12");
        EXPECT_EQ(d.open(&si), ERR_INVALID_PARAM);
        configure(d.type, "12");
        si.instrBdType = INSTR_BD_PARDO;
        EXPECT_EQ(d.open(&si), ERR_WRONG_INSTR_BOARD);
        si.instrBdType = INSTR_BD_CAN;
        // None of the refused opens set the handle, so init reports that there is no instrument.
        EXPECT_EQ(si.posInstrHandle, -1);
        EXPECT_EQ(d.init(&si, 0), ERR_NO_POSITION_INSTR);
    }
}

// The pulse reads control word 0x2194, writes it with 0x04 added (0x11 becomes 0x15), then writes
// 0x11 back; status is read from 0x2190, and success ends by writing 0 to the position at 0x2240.
TEST_F(StepnetDrivers, InitPulsesTheResetWhenAskedOrFaulty)
{
    // The control word keeps its other bits through the pulse.
    const Strings reset = {"R 12 2194:0 (2)", "W 12 2194:0 [15 00]", "W 12 2194:0 [11 00]"};
    struct Case {
        const char* what;
        std::uint8_t reset;
        std::uint16_t faults;
        bool clears;
        err_code_t err;
        Strings sent;
    };
    auto join = [](std::initializer_list<Strings> parts) {
        Strings all;
        for (const Strings& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Strings status = {"R 12 2190:0 (2)"};
    const Strings zero = {"W 12 2240:0 [00 00 00 00]"};
    // Fault 0x5F counts as healthy, so its bits lie outside the fault mask, while 0x80 and 0x20
    // fall inside. The reset clears 0x80 but not 0x20, so the second status read still fails and
    // no zeroing follows. A reset argument of 2 skips both the check and the pulse.
    const Case cases[] = {
        {"healthy", 0, 0, false, 0, join({status, zero})},
        {"status bits outside the mask", 0, 0x5F, false, 0, join({status, zero})},
        {"reset asked", 1, 0, false, 0, join({reset, status, zero})},
        {"fault that the reset clears", 0, 0x80, true, 0, join({status, reset, status, zero})},
        {"fault 0x20 that stays", 0, 0x20, false, ERR_POS_INSTR_INIT, join({status, reset, status})},
        {"no check", 2, 0x80, false, 0, zero},
    };
    for (const Driver& d : drivers)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + " " + c.what);
            open_as(d);
            node.set_control(0x11);
            node.set_faults(c.faults, c.clears);
            node.set_position(77);
            std::int64_t before = pf_monotonic_usec();
            int resets = node.resets();
            EXPECT_EQ(d.init(&si, c.reset), c.err);
            EXPECT_EQ(sent(), c.sent);
            // Each case that includes the pulse sends more than two transfers; the others send at
            // most two.
            bool pulsed = c.sent.size() > 2;
            // A pulse takes at least 1.1 s on the monotonic clock, and a case without one must
            // finish sooner.
            EXPECT_EQ(pf_monotonic_usec() - before >= 1100000, pulsed);
            EXPECT_EQ(node.resets() > resets, pulsed);
            std::string expected = c.err == 0 ? ""
                                              : std::string("<time> ") + d.init_name +
                                                    ": Error initializing: ERR_POS_INSTR_INIT\n";
            EXPECT_EQ(pm_test::without_stamps(print.text()), expected);
            // A failed init never zeroes the position, so the 77 set above remains.
            EXPECT_EQ(bus.value<std::int32_t>(node_id, 0x2240, 0), c.err == 0 ? 0 : 77);
        }
}

TEST_F(StepnetDrivers, RefusedTransfersNameTheirCaller)
{
    for (const Driver& d : drivers) {
        SCOPED_TRACE(d.name);
        open_as(d);
        // Refuses the first status read, so init stops after that single transfer and its message
        // names the status helper as the caller.
        ASSERT_TRUE(bus.inject_sdo_fault(node_id, 0x2190, 0, SIM_CAN_READ, 1, 0x06020000));
        EXPECT_EQ(d.init(&si, 0), ERR_CAN_SDO_DMI_ERROR);
        EXPECT_NE(print.text().find(std::string("called by ") + d.status_caller + ":"), std::string::npos)
            << print.text();
        EXPECT_EQ(sent(), Strings{"R 12 2190:0 (2)"});
    }
}

TEST_F(StepnetDrivers, StepnetReadScalesTheCounts)
{
    struct Case {
        const char* config;
        std::uint16_t status;
        err_code_t err;
        double mm;
        const char* printed;
    };
    // The scale multiplies the counts: -1234 × 0.001 = -1.234 and -1234 × 2.5 = -3085, so "mm"
    // after the number is ignored. Since open_as accepts "0", "x", "nan" and null, the scale is
    // checked only when reading.
    const Case cases[] = {
        {"0.001", 0, 0, -1.234, ""},
        {"2.5mm", 0, 0, -3085.0, ""},
        {"0.001", 0x80, ERR_POS_INSTR_READ, 7, ""},
        {"0.001", 0x20, ERR_POS_INSTR_READ, 7, ""},
        {"0", 0, ERR_INVALID_PARAM, 7,
         "get_scale_factor_for_stepnet_device: posInstrConfig value \"0\" is not a valid scale factor\n"},
        {"x", 0, ERR_INVALID_PARAM, 7,
         "get_scale_factor_for_stepnet_device: posInstrConfig value \"x\" is not a valid scale factor\n"},
        {"nan", 0, ERR_INVALID_PARAM, 7,
         "get_scale_factor_for_stepnet_device: posInstrConfig value \"nan\" is not a valid scale factor\n"},
        {nullptr, 0, ERR_INVALID_PARAM, 7,
         "get_scale_factor_for_stepnet_device: posInstrConfig value is NULL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config != nullptr ? c.config : "null");
        open_as(drivers[0], c.config);
        node.set_status(c.status);
        node.set_position(-1234);
        // Starts at 7 so failing reads can be seen leaving the output untouched.
        double mm = 7;
        EXPECT_EQ(pi_stepnet_read_pos(&si, &mm), c.err);
        EXPECT_DOUBLE_EQ(mm, c.mm);
        EXPECT_EQ(print.text(), c.printed);
    }
    EXPECT_EQ(pi_stepnet_read_pos(&si, nullptr), ERR_INVALID_PARAM);
}

TEST_F(StepnetDrivers, RenishawReadsHalfWavelengthsOverSixtyFour)
{
    open_as(drivers[1]);
    // At factor 1.0, 64000 counts give 2 × 6.32992e-7 × 64000 / 64 × 1000 = 1.265984 mm, and
    // factor 2.0 halves that; each read checks status first, then reads the position.
    node.set_position(64000);
    double mm = 0;
    EXPECT_EQ(pi_renishaw_stepnet_read_pos(&si, 1.0, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, 1.265984);
    EXPECT_EQ(pi_renishaw_stepnet_read_pos(&si, 2.0, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, 0.632992);
    EXPECT_EQ(sent(), (Strings{"R 12 2190:0 (2)", "R 12 2240:0 (4)", "R 12 2190:0 (2)", "R 12 2240:0 (4)"}));
    node.set_status(0x80);
    EXPECT_EQ(pi_renishaw_stepnet_read_pos(&si, 1.0, &mm), ERR_POS_INSTR_READ);
}

TEST_F(StepnetDrivers, RenishawAverageIsTheMeanBetweenTwoFaultChecks)
{
    open_as(drivers[1]);
    // The three positions average 192001 / 3, about 64000.33 counts. The status is read once
    // before the readings and once after them.
    node.script_positions({63000, 64000, 65001});
    double mm = 0;
    EXPECT_EQ(pi_renishaw_stepnet_read_pos_avg(&si, 1.0, 3, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, 2 * 6.32992e-7 * (192001.0 / 3) / 64 * 1000);
    EXPECT_EQ(sent(), (Strings{"R 12 2190:0 (2)", "R 12 2240:0 (4)", "R 12 2240:0 (4)", "R 12 2240:0 (4)",
                               "R 12 2190:0 (2)"}));

    // Zero or negative counts are refused before any transfer and leave the output alone.
    for (int count : {0, -1}) {
        mm = 5;
        EXPECT_EQ(pi_renishaw_stepnet_read_pos_avg(&si, 1.0, count, &mm), ERR_INVALID_PARAM);
        EXPECT_EQ(mm, 5);
    }
    EXPECT_EQ(sent(), Strings{});

    // A fault that comes up during the readings spoils them.
    ASSERT_TRUE(bus.script_reads<std::uint16_t>(node_id, 0x2190, 0, {0, 0xA0}));
    EXPECT_EQ(pi_renishaw_stepnet_read_pos_avg(&si, 1.0, 2, &mm), ERR_POS_INSTR_READ);
    EXPECT_EQ(mm, 5);
}

TEST_F(StepnetDrivers, CloseLeavesTheInstrumentClosed)
{
    for (const Driver& d : drivers) {
        SCOPED_TRACE(d.name);
        open_as(d);
        EXPECT_EQ(d.close(&si), 0);
        EXPECT_EQ(si.posInstrHandle, -1);
        // Closing an already closed record still succeeds.
        EXPECT_EQ(d.close(&si), 0);
        EXPECT_EQ(d.init(&si, 0), ERR_NO_POSITION_INSTR);
        // A record typed for another driver is refused with the close function's own message.
        si.posInstrType = POSINSTR_TDX77;
        print.clear();
        EXPECT_EQ(d.close(&si), ERR_INVALID_PARAM);
        EXPECT_EQ(print.text(),
                  std::string(d.name[0] == 's' ? "pi_stepnet_close" : "pi_renishaw_stepnet_close") +
                      ": ERR_INVALID_PARAM\n");
        EXPECT_EQ(d.close(nullptr), ERR_SYS_INFO_NOT_AVAIL);
    }
}

} // namespace
