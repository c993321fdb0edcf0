// The TDX77 driver against the DMI node of the bridge stand-in: device
// strings, the transfers of each init, the status-logging text, the
// conversion and the capture buffer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/can/can_nodes.h"
#include "position/pi_tdx77.h"
#include "position/tdx77_board.h"
#include "sim/can_position_nodes.h"
#include "tests/position/position_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Opens a TDX77 record with a chosen device string and drains the transfers and text that opening
// leaves.
class Tdx77 : public pm_test::CanPositionTest {
  protected:
    void open_with(const char* device)
    {
        configure(POSINSTR_TDX77, device);
        ASSERT_EQ(pi_tdx77_open(&si), 0);
        sent();
        print.clear();
    }

    // The simulated TDX77 node; the transfers it answers are addressed to node 48.
    sim_tdx77_node node{bus};
};

TEST_F(Tdx77, DeviceStringsGiveTheChannelsOrTheirMessage)
{
    const std::string first =
        "First character of TDX77 device parameter is the chan_id; it must be '1' or '2'\n";
    const std::string second =
        "Second character of TDX77 device parameter is the chan_select; it must be '1', '2' or '3'\n";
    struct Case {
        const char* device;
        std::string printed;
        int chan_id, chan_select;
    };
    // The first character must be 1 or 2 and the second 1 to 3, and trailing text such as "22x" is
    // ignored. "" fails on the first check and "2" on the second. A null device prints only the
    // open error line; chan_id 0 marks each refused case.
    const Case cases[] = {
        {"13", "", 1, 3},     {"21", "", 2, 1},    {"22x", "", 2, 2},
        {"31", first, 0, 0},  {"", first, 0, 0},   {"10", second, 0, 0},
        {"14", second, 0, 0}, {"2", second, 0, 0}, {nullptr, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device != nullptr ? c.device : "null");
        configure(POSINSTR_TDX77, c.device);
        si.posInstrHandle = -1;
        print.clear();
        bool ok = c.chan_id != 0;
        EXPECT_EQ(pi_tdx77_open(&si), ok ? 0 : ERR_INVALID_PARAM);
        EXPECT_EQ(print.text(), ok ? "" : c.printed + "Error opening TDX77: ERR_INVALID_PARAM\n");
        EXPECT_EQ(si.posInstrHandle, ok ? 1 : -1);
        int id = 0, select = 0;
        // The parser is not called with null; for refused strings both outputs are expected to
        // read 0.
        if (c.device != nullptr) {
            EXPECT_EQ(tdx77_parse_device(c.device, &id, &select), ok ? 0 : ERR_INVALID_PARAM);
            EXPECT_EQ(id, c.chan_id);
            EXPECT_EQ(select, c.chan_select);
        }
    }
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(Tdx77, InitResetsOnRequestOrErrorAndPresetsTheSelectedChannels)
{
    const Strings reset = {"W 48 2100:0 [00 80]", "R 48 2000:0 (1)"};
    const Strings status = {"R 48 1002:0 (4)"};
    const std::string preset1 = "W 48 6010:1 [00 00 00 00]";
    const std::string preset2 = "W 48 6010:2 [00 00 00 00]";
    auto join = [](std::initializer_list<Strings> parts) {
        Strings all;
        for (const Strings& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char* what;
        const char* device;
        std::uint8_t reset;
        std::uint32_t status;
        Strings sent;
    };
    // The second device character picks the channels preset at 0x6010: 3 presets both, 2 only
    // channel 2 and 1 only channel 1. Status bit 1 marks an error, which brings a reset (write
    // 0x2100, read 0x2000) and a second status read, while reset argument 2 skips checking, so
    // status 1 is ignored.
    const Case cases[] = {
        {"healthy, both channels", "13", 0, sim_tdx77_node::status_ok, join({status, {preset1, preset2}})},
        {"channel 2 only", "12", 0, sim_tdx77_node::status_ok, join({status, {preset2}})},
        {"reset asked", "21", 1, sim_tdx77_node::status_ok, join({reset, status, {preset1}})},
        {"error that the reset clears", "13", 0, sim_tdx77_node::status_ok | 1,
         join({status, reset, status, {preset1, preset2}})},
        {"no check", "13", 2, 1, {preset1, preset2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_with(c.device);
        node.set_status(c.status);
        node.status_after_reset(sim_tdx77_node::status_ok);
        node.set_position(1, 5);
        node.set_position(2, 6);
        EXPECT_EQ(pi_tdx77_init(&si, c.reset), 0);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(print.text(), "");
        // A channel's position becomes 0 exactly when its preset write was sent; otherwise it
        // keeps 5 or 6.
        auto preset = [&](const std::string& t) {
            return std::find(c.sent.begin(), c.sent.end(), t) != c.sent.end();
        };
        EXPECT_EQ(node.position(1), preset(preset1) ? 0 : 5);
        EXPECT_EQ(node.position(2), preset(preset2) ? 0 : 6);
    }
}

TEST_F(Tdx77, PersistingErrorIsLoggedAndFailsTheInit)
{
    open_with("13");
    // Error, no reference; channel 1: signal, filter overflow; channel 2:
    // no signal, velocity error, position overflow.
    const std::uint32_t status = 0x01 | (0x14u << 6) | 0x48;
    node.set_status(status);
    // The status is the same after the reset, so init resets once, logs each set bit under its
    // heading, fails, and never presets a channel.
    node.status_after_reset(status);
    EXPECT_EQ(pi_tdx77_init(&si, 0), ERR_POS_INSTR_INIT);
    EXPECT_EQ(pm_test::without_stamps(print.text()),
              "<time> TDX77 general errors:\n"
              "\t\tNo reference signal present\n"
              "<time> TDX77 channel 1 errors:\n"
              "\t\tDigital filter overflow error\n"
              "<time> TDX77 channel 2 errors:\n"
              "\t\tNo measurement signal present\n"
              "\t\tQuadrature velocity error\n"
              "\t\tPosition overflow error\n"
              "<time> pi_tdx77_init: Error initializing TDX77: ERR_POS_INSTR_INIT\n");
    EXPECT_EQ(node.resets(), 1);
    for (const std::string& t : sent())
        EXPECT_EQ(t.find("6010"), std::string::npos) << t;
}

TEST_F(Tdx77, ReadConvertsTheChosenChannelAndChecksTheSelectedOnes)
{
    // Device "21" reads channel 2 (6020:2) and then checks the status. 512000 counts give the
    // 1.265984 mm that the Renishaw driver gives for 64000, so this scale has eight times as many
    // counts per mm.
    open_with("21");
    node.set_position(1, 7);
    node.set_position(2, 512000);
    double mm = 9;
    EXPECT_EQ(pi_tdx77_read_pos(&si, 1.0, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, 1.265984);
    EXPECT_EQ(sent(), (Strings{"R 48 6020:2 (4)", "R 48 1002:0 (4)"}));

    // Only the selected channel 1 is described.
    node.set_status(0x01 | 0x02 | (0x24u << 6));
    // A failed read sets the output to 0 rather than leaving the earlier value.
    EXPECT_EQ(pi_tdx77_read_pos(&si, 1.0, &mm), ERR_POS_INSTR_READ);
    EXPECT_EQ(mm, 0);
    EXPECT_EQ(
        pm_test::without_stamps(print.text()),
        "<time> TDX77 general errors:\n<time> TDX77 channel 1 errors:\n\t\tInterpolation overflow error\n");

    // The argument checks run in order: null output, closed handle, then wrong instrument type.
    EXPECT_EQ(pi_tdx77_read_pos(&si, 1.0, nullptr), ERR_INVALID_PARAM);
    si.posInstrHandle = -1;
    EXPECT_EQ(pi_tdx77_read_pos(&si, 1.0, &mm), ERR_NO_POSITION_INSTR);
    si.posInstrType = POSINSTR_STEPNET;
    EXPECT_EQ(pi_tdx77_read_pos(&si, 1.0, &mm), ERR_INVALID_PARAM);
}

TEST_F(Tdx77, CaptureBufferFillsWhatWasCapturedOnly)
{
    open_with("13");
    // The status is read, then the capture count at 2002:3, then only that many four-byte entries
    // at 2002:4 (3 × 4 = 12 bytes). The entries scale as in a read (-512 gives -1.265984 / 1000),
    // and slots past the count get HUGE_VAL.
    node.set_capture({512000, -512, 0});
    std::vector<double> values(5, 1.0);
    EXPECT_EQ(pi_tdx77_read_buffer(&si, 1.0, values.data(), 5), 0);
    EXPECT_DOUBLE_EQ(values[0], 1.265984);
    EXPECT_DOUBLE_EQ(values[1], -1.265984 / 1000);
    EXPECT_EQ(values[2], 0.0);
    EXPECT_EQ(values[3], HUGE_VAL);
    EXPECT_EQ(values[4], HUGE_VAL);
    EXPECT_EQ(sent(), (Strings{"R 48 1002:0 (4)", "R 48 2002:3 (4)", "R 48 2002:4 (12)"}));
}

TEST_F(Tdx77, CaptureBufferRefusalsLeaveEveryValueUnset)
{
    struct Case {
        const char* what;
        std::int32_t count;
        std::uint32_t status;
        int capacity;
        err_code_t err;
        bool reads_array;
    };
    // A count outside 1 to the capacity, above CAN_DMI_MAX_CAPTURE, or a status error gives
    // ERR_POS_INSTR_READ; capacity 0 gives ERR_INVALID_PARAM. The array is never read in any of
    // these cases.
    const Case cases[] = {
        {"count above the capacity", 4, sim_tdx77_node::status_ok, 3, ERR_POS_INSTR_READ, false},
        {"count 0", 0, sim_tdx77_node::status_ok, 3, ERR_POS_INSTR_READ, false},
        {"negative count", -2, sim_tdx77_node::status_ok, 3, ERR_POS_INSTR_READ, false},
        {"count above what the node operation holds", CAN_DMI_MAX_CAPTURE + 1, sim_tdx77_node::status_ok,
         CAN_DMI_MAX_CAPTURE + 8, ERR_POS_INSTR_READ, false},
        {"status error", 2, sim_tdx77_node::status_ok | 1, 3, ERR_POS_INSTR_READ, false},
        {"capacity 0", 2, sim_tdx77_node::status_ok, 0, ERR_INVALID_PARAM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_with("13");
        node.set_capture({1, 2});
        node.set_capture_count(c.count);
        node.set_status(c.status);
        // One extra slot past the capacity must keep its 1.0, so nothing is written beyond the
        // capacity.
        std::vector<double> values(static_cast<std::size_t>(c.capacity) + 1, 1.0);
        EXPECT_EQ(pi_tdx77_read_buffer(&si, 1.0, values.data(), c.capacity), c.err);
        for (int i = 0; i < c.capacity; ++i)
            ASSERT_EQ(values[static_cast<std::size_t>(i)], HUGE_VAL) << i;
        EXPECT_EQ(values.back(), 1.0);
        for (const std::string& t : sent())
            EXPECT_EQ(t.find("2002:4"), std::string::npos) << t;
    }
    EXPECT_EQ(pi_tdx77_read_buffer(&si, 1.0, nullptr, 3), ERR_INVALID_PARAM);
}

TEST_F(Tdx77, CaptureBufferWithoutMemory)
{
    open_with("13");
    node.set_capture({1, 2});
    std::vector<double> values(3, 1.0);
    pm_test::CountingAllocator allocations;
    // The first allocation fails, so the read returns ERR_NO_MEM with the first value at HUGE_VAL.
    allocations.fail_after(0);
    EXPECT_EQ(pi_tdx77_read_buffer(&si, 1.0, values.data(), 3), ERR_NO_MEM);
    EXPECT_EQ(values[0], HUGE_VAL);
}

TEST_F(Tdx77, CloseAndItsRefusal)
{
    open_with("13");
    EXPECT_EQ(pi_tdx77_close(&si), 0);
    EXPECT_EQ(si.posInstrHandle, -1);
    EXPECT_EQ(pi_tdx77_init(&si, 0), ERR_NO_POSITION_INSTR);
    si.posInstrType = POSINSTR_HBDMI;
    print.clear();
    EXPECT_EQ(pi_tdx77_close(&si), ERR_INVALID_PARAM);
    // The close refusal prints exactly this text, including "TDX 77" and the trailing "\r\n".
    EXPECT_EQ(print.text(), "Error closing TDX 77: ERR_INVALID_PARAM\r\n");
}

} // namespace
