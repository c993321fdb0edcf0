// The binding of the CAN bridge library and its stand-in: the contract's
// records, the binding of the 17 entries, and a bridge session with SDO
// traffic, faults and callbacks over the simulated bus.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/entry_table.h"
#include "instrument/can/can_dll.h"
#include "platform/modules.h"
#include "sim/bounded_log.h"
#include "sim/can_bus_client.h"
#include "tests/support/support.h"

namespace {

// The layouts the library expects are pinned by size and offset; COB ids split into the node in
// the low 7 bits and the function above them, so 0x1C8 is 3 * 128 + 72 and 0x2C4 is 5 * 128 + 68.
TEST(CanDllRecords, SizesOffsetsAndCobIds)
{
    EXPECT_EQ(sizeof(can_bridge_addr_t), 10u);
    EXPECT_EQ(offsetof(can_bridge_addr_t, mac), 4u);
    EXPECT_EQ(sizeof(can_pdo_t), 20u);
    EXPECT_EQ(offsetof(can_pdo_t, data), 12u);
    EXPECT_EQ(sizeof(can_sdo_result_t), 8u);

    struct Case {
        std::int32_t cob;
        int node, function;
    };
    const Case cases[] = {
        {0x1C8, 72, CAN_FUNCTION_TPDO1},
        {0x2C4, 68, CAN_FUNCTION_TPDO2},
        {0x1BF, 63, CAN_FUNCTION_TPDO1},
        {0x2C0, 64, CAN_FUNCTION_TPDO2},
        {0x1C9, 73, CAN_FUNCTION_TPDO1},
        {0x7FF, 127, 15},
        {0x080, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cob);
        EXPECT_EQ(can_cob_node(c.cob), c.node);
        EXPECT_EQ(can_cob_function(c.cob), c.function);
        EXPECT_EQ(can_cob_id(c.function, c.node), c.cob);
    }
    const std::uint8_t ip[4] = {192, 168, 0, 20};
    // The first address byte lands lowest: 192 is 0xC0 in the bottom byte and 20 is 0x14 in the
    // top one.
    EXPECT_EQ(can_ip_value(ip), 0x1400A8C0u);
}

class CanBus : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.failure(), ""); }

    // A connected bridge at 10.1.2.3.
    void connect()
    {
        ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
    }

    sim_can_bus bus;
    pm_test::PrintCapture print;
};

TEST_F(CanBus, BindsTheLibraryAsTheModuleVornCANopen)
{
    ASSERT_EQ(can_dll_bind(), 0);
    EXPECT_TRUE(can_dll_is_bound());
    // A second bind while bound succeeds too.
    EXPECT_EQ(can_dll_bind(), 0);
    std::vector<std::string> paths;
    bool too_many = false;
    ASSERT_EQ(pf_loaded_modules(paths, 1000, &too_many), PF_MODULES_OK);
    bool listed = false;
    for (const std::string& p : paths) {
        std::string name = p.substr(p.find_last_of("/\\") + 1);
        // The module is found by its file name, CAN_DLL_MODULE followed by a dot, whatever the
        // directory and extension.
        listed = listed || name.rfind(std::string(CAN_DLL_MODULE) + ".", 0) == 0;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(print.text(), "");

    // The first call after a release binds again by itself.
    can_dll_release();
    EXPECT_FALSE(can_dll_is_bound());
    can_bridge_addr_t found[CAN_MAX_BRIDGES + 1];
    EXPECT_EQ(CAN_EnumerateBridges(found, CAN_MAX_BRIDGES), 0);
    EXPECT_TRUE(can_dll_is_bound());
}

TEST_F(CanBus, ALibraryWithoutAnEntryIsRefusedAndEveryCallFails)
{
    u_entry_set_resolver(sim_stand_in_resolver);
    ASSERT_TRUE(bus.common().hide_entry("CAN_GetPDO"));
    EXPECT_EQ(can_dll_bind(), ERR_CAN_NOT_AVAIL);
    EXPECT_NE(print.text().find("can_dll_bind: VornCANopen.dll has no entry point CAN_GetPDO\n"),
              std::string::npos)
        << print.text();
    int status = 0;
    EXPECT_EQ(CAN_FindNode(61, &status), CAN_DLL_ERROR);
    EXPECT_FALSE(can_dll_is_bound());
    EXPECT_EQ(bus.common().log(), std::vector<std::string>{});
}

TEST_F(CanBus, BridgeDiscoveryConfigurationAndResets)
{
    ASSERT_TRUE(bus.set("bridge.add", "192.168.0.20 00:0A:1B:2C:3D:4E"));
    ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4F"));
    ASSERT_TRUE(bus.set("bridge.firmware", "7.3"));
    ASSERT_TRUE(bus.set("bridge.config", "126 500"));
    ASSERT_TRUE(bus.set("bridge.errors", "5 0"));
    EXPECT_FALSE(bus.set("bridge.add", "10.1.2 00:0A:1B:2C:3D:4F"));
    EXPECT_FALSE(bus.set("bridge.colour", "red"));

    can_bridge_addr_t found[CAN_MAX_BRIDGES + 1] = {};
    // Both bridges are found, in the order they were added.
    ASSERT_EQ(CAN_EnumerateBridges(found, CAN_MAX_BRIDGES), 2);
    EXPECT_EQ(found[1].ip[0], 10);
    EXPECT_EQ(found[1].ip[3], 3);
    EXPECT_EQ(found[1].mac[5], 0x4F);
    // No bridge at that address, so the connect times out.
    EXPECT_EQ(CAN_Connect(0x01020304), CAN_DLL_TIMEOUT); // nobody there
    std::uint8_t major = 0, minor = 0;
    // Without a connection the firmware query is refused.
    EXPECT_EQ(CAN_GetFirmwareVersion(&major, &minor), CAN_DLL_NOT_CONNECTED);
    ASSERT_EQ(CAN_Connect(can_ip_value(found[1].ip)), CAN_DLL_OK);
    ASSERT_EQ(CAN_GetFirmwareVersion(&major, &minor), CAN_DLL_OK);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 3);

    // A new configuration takes effect at the next connection.
    int node = 0, rate = 0;
    // The new configuration is stored, but the reads below still give the old one until the next
    // connect.
    ASSERT_EQ(CAN_SetBridgeConfiguration(127, 1000), CAN_DLL_OK);
    ASSERT_EQ(CAN_GetBridgeConfiguration(&node, &rate), CAN_DLL_OK);
    EXPECT_EQ(node, 126);
    EXPECT_EQ(rate, 500);
    ASSERT_EQ(CAN_Connect(can_ip_value(found[1].ip)), CAN_DLL_OK);
    ASSERT_EQ(CAN_GetBridgeConfiguration(&node, &rate), CAN_DLL_OK);
    EXPECT_EQ(node, 127);
    EXPECT_EQ(rate, 1000);

    // The scripted error word clears after one reset; a reset drops the connection.
    int error = -1;
    ASSERT_EQ(CAN_GetLastBridgeError(&error), CAN_DLL_OK);
    EXPECT_EQ(error, 5);
    // The reset clears the error word and drops the connection, so the next query is refused.
    ASSERT_EQ(CAN_ResetBridge(), CAN_DLL_OK);
    EXPECT_EQ(CAN_GetLastBridgeError(&error), CAN_DLL_NOT_CONNECTED);
    ASSERT_EQ(CAN_Connect(can_ip_value(found[1].ip)), CAN_DLL_OK);
    // The error word stays 0 over repeated queries.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(CAN_GetLastBridgeError(&error), CAN_DLL_OK);
        EXPECT_EQ(error, 0);
    }
    sim_can_bridge_state_t state = bus.bridge();
    // Three connects: the one that timed out is not counted.
    EXPECT_EQ(state.connects, 3);
    EXPECT_EQ(state.resets, 1);
    EXPECT_EQ(state.connected, 1);

    // A short reply brings fewer bridges; other faults are the entry's -1.
    ASSERT_TRUE(bus.common().inject("CAN_EnumerateBridges", SIM_FAULT_SHORT_REPLY, 1, 1));
    EXPECT_EQ(CAN_EnumerateBridges(found, CAN_MAX_BRIDGES), 1);
    ASSERT_TRUE(bus.common().inject("CAN_EnumerateBridges", SIM_FAULT_TIMEOUT, 0, 1));
    // A time-out is not a short list but the entry's -1.
    EXPECT_EQ(CAN_EnumerateBridges(found, CAN_MAX_BRIDGES), -1);
}

TEST_F(CanBus, NodePresenceEnumerationAndStateScripts)
{
    connect();
    ASSERT_TRUE(bus.set("node.61.present", "1"));
    ASSERT_TRUE(bus.set("node.61.product", "645010901"));
    ASSERT_TRUE(bus.set("node.72.present", "1"));
    ASSERT_TRUE(bus.set("node.72.states", "127 127 2"));
    // Node 73 is present at the first enumeration and gone at the second.
    ASSERT_TRUE(bus.set("node.73.enumerated", "2 0"));
    // Node ids above 127 and an empty state script are refused.
    EXPECT_FALSE(bus.set("node.128.present", "1"));
    EXPECT_FALSE(bus.set("node.61.states", ""));

    std::uint8_t states[CAN_NODE_COUNT];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(CAN_EnumerateNodes(states), CAN_DLL_OK);
        EXPECT_EQ(states[61], CAN_NODE_PRESENT);
        // The bridge's own node 127 is always listed.
        EXPECT_EQ(states[127], CAN_NODE_PRESENT); // the bridge's own node
        EXPECT_EQ(states[64], 0);
        EXPECT_EQ(states[73], pass == 0 ? CAN_NODE_PRESENT : 0);
    }
    int status = -1;
    ASSERT_EQ(CAN_FindNode(61, &status), CAN_DLL_OK);
    EXPECT_EQ(status, CAN_NODE_FOUND);
    ASSERT_EQ(CAN_FindNode(64, &status), CAN_DLL_OK);
    EXPECT_EQ(status, 0);
    std::vector<int> answered;
    for (int i = 0; i < 4; ++i) {
        int state = -1;
        ASSERT_EQ(CAN_GetNodeState(72, &state), CAN_DLL_OK);
        answered.push_back(state);
    }
    // The script gives 127, 127, 2, and its last state repeats for every read after it.
    EXPECT_EQ(answered, (std::vector<int>{127, 127, 2, 2}));

    std::uint32_t product = 0;
    can_sdo_result_t result{};
    // The product comes over SDO from 0x1018 sub 2.
    ASSERT_EQ(CAN_SDORead(61, 0x1018, 2, &product, 4, &result), CAN_DLL_OK);
    EXPECT_EQ(result.result, CAN_SDO_DONE);
    EXPECT_EQ(product, 645010901u);
}

TEST_F(CanBus, SdoTransfersWithAbortsAndLibraryResults)
{
    connect();
    ASSERT_TRUE(bus.set("node.64.present", "1"));
    ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, 0x1234));

    // A write replaces the value that later reads answer, and creates objects.
    std::uint16_t level = 0xEDCB;
    can_sdo_result_t result{};
    ASSERT_EQ(CAN_SDOWrite(64, 0x2028, 0, &level, 2, &result), CAN_DLL_OK);
    EXPECT_EQ(result.result, CAN_SDO_DONE);
    float rate = 64.0f;
    // A write to an object the node does not have creates it; here 0x2004 holds a float.
    ASSERT_EQ(CAN_SDOWrite(64, 0x2004, 0, &rate, 4, &result), CAN_DLL_OK);
    EXPECT_EQ(bus.value<float>(64, 0x2004, 0), 64.0f);
    std::uint16_t read_back = 0;
    ASSERT_EQ(CAN_SDORead(64, 0x2028, 0, &read_back, 2, &result), CAN_DLL_OK);
    EXPECT_EQ(read_back, 0xEDCB);

    ASSERT_TRUE(bus.set_value<std::uint8_t>(64, 0x2021, 0, 0x18));
    // Each row injects its fault, if any, right before its transfer.
    struct Case {
        const char* what;
        std::function<bool()> inject;
        std::uint8_t node;
        std::uint16_t index;
        bool write;
        std::uint32_t length;
        int library_result;
        std::int32_t transfer_result;
        std::uint32_t abort_code;
    };
    // Each fault applies once unless given -1; the rows run in order, so later rows see what
    // earlier ones used up or left standing.
    const Case cases[] = {
        {"library result injected", [&] { return bus.inject_result("CAN_SDORead", -7); }, 64, 0x2021, false,
         1, -7, 0, 0},
        {"abort of every read",
         [&] { return bus.common().inject("CAN_SDORead", SIM_FAULT_ABORT_CODE, 0x08000020, 1); }, 64, 0x2021,
         false, 1, CAN_DLL_OK, 0, 0x08000020},
        {"abort of one object",
         [&] { return bus.inject_sdo_fault(64, 0x2021, 0, SIM_CAN_READ, CAN_DLL_OK, 0x06010000); }, 64,
         0x2021, false, 1, CAN_DLL_OK, 0, 0x06010000},
        {"faults used up", nullptr, 64, 0x2021, false, 1, CAN_DLL_OK, CAN_SDO_DONE, 0},
        {"time-out of every write",
         [&] { return bus.common().inject("CAN_SDOWrite", SIM_FAULT_TIMEOUT, 0, 1); }, 64, 0x2020, true, 1,
         CAN_DLL_TIMEOUT, 0, 0},
        {"standing library result of a node's writes",
         [&] {
             // SIM_CAN_ANY for index and subindex with a count of -1 makes the fault hit every
             // write to node 64 until the bus is reset.
             return bus.inject_sdo_fault(64, SIM_CAN_ANY, SIM_CAN_ANY, SIM_CAN_WRITE,
                                         CAN_DLL_TCP_TRANSMISSION_ERROR, 0, -1);
         },
         64, 0x2020, true, 1, CAN_DLL_TCP_TRANSMISSION_ERROR, 0, 0},
        {"it stands", nullptr, 64, 0x2000, true, 1, CAN_DLL_TCP_TRANSMISSION_ERROR, 0, 0},
        {"no such object", nullptr, 64, 0x2999, false, 1, CAN_DLL_OK, 0, 0x06020000},
        {"buffer too small", nullptr, 64, 0x2028, false, 1, CAN_DLL_BUFFER_TOO_SMALL, 0, 0},
        {"node not on the bus", nullptr, 70, 0x2000, false, 1, CAN_DLL_TIMEOUT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.inject) {
            ASSERT_TRUE(c.inject());
        }
        std::uint8_t buffer[4] = {0x55, 0x55, 0x55, 0x55};
        // Setting the result to 9, 9 first shows that the library wrote it.
        result = {9, 9};
        int r = c.write ? CAN_SDOWrite(c.node, c.index, 0, buffer, c.length, &result)
                        : CAN_SDORead(c.node, c.index, 0, buffer, c.length, &result);
        EXPECT_EQ(r, c.library_result);
        // The transfer result is meaningful only when the library call itself succeeded.
        if (r == CAN_DLL_OK) {
            EXPECT_EQ(result.result, c.transfer_result);
            EXPECT_EQ(result.abortCode, c.abort_code);
        }
        // Only the completed read of 0x2021 fills the buffer with its stored 0x18.
        if (c.transfer_result == CAN_SDO_DONE) {
            EXPECT_EQ(buffer[0], 0x18);
        }
    }
    // The reset drops the connection and the standing write fault and empties the transfer log, so
    // only the refused read and the next write are logged after it.
    bus.common().reset();
    std::uint8_t status = 0;
    EXPECT_EQ(CAN_SDORead(64, 0x2021, 0, &status, 1, &result), CAN_DLL_NOT_CONNECTED);

    // The log of transfers keeps operation, node, object and bytes.
    connect();
    ASSERT_TRUE(bus.set("node.64.present", "1"));
    level = 0x0102;
    ASSERT_EQ(CAN_SDOWrite(64, 0x2028, 0, &level, 2, &result), CAN_DLL_OK);
    std::vector<sim_can_bus::transfer> log = bus.transfers();
    ASSERT_EQ(log.size(), 2u); // the refused read, then the write
    log.erase(log.begin());
    EXPECT_EQ(log[0].record.access, SIM_CAN_WRITE);
    EXPECT_EQ(log[0].record.node, 64);
    EXPECT_EQ(log[0].record.index, 0x2028);
    EXPECT_EQ(log[0].record.subindex, 0);
    EXPECT_EQ(log[0].data, (std::vector<std::uint8_t>{0x02, 0x01}));
    // The common log line shows the arguments, the bytes in hex and the library result.
    EXPECT_EQ(bus.common().log().back(), "CAN_SDOWrite(64,0x2028,0,2,02 01) = 1");

    // The logs' own clear empties both and keeps the bus: still connected,
    // the node there with the level written.
    bus.common().clear_log();
    EXPECT_TRUE(bus.transfers().empty());
    EXPECT_EQ(bus.common().log(), std::vector<std::string>{});
    level = 0;
    ASSERT_EQ(CAN_SDORead(64, 0x2028, 0, &level, 2, &result), CAN_DLL_OK);
    EXPECT_EQ(level, 0x0102);
    // Logging starts again after the clear.
    EXPECT_EQ(bus.transfers().size(), 1u);
}

TEST_F(CanBus, ReadScriptsAndNodeBehaviours)
{
    connect();
    ASSERT_TRUE(bus.set("node.64.present", "1"));
    // A node that starts its home search when control 3 is written: status
    // reads say "searching" twice and then "home", and a TPDO2 tells of it.
    ASSERT_TRUE(bus.on_transfer(
        64, 0x2020, 0, nullptr,
        [this](std::uint8_t, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& d) {
            // Any write that is not one byte of 0 to 3 is refused with the range abort and not
            // stored.
            if (d.size() != 1 || d[0] > 3)
                return std::uint32_t{0x06090030}; // value range exceeded
            // Writing 3 scripts the next status reads; the script's last value repeats.
            if (d[0] == 3)
                bus.script_reads<std::uint8_t>(64, 0x2021, 0, {0x08, 0x08, 0x00});
            return std::uint32_t{0};
        }));
    std::atomic<int> status_reads{0};
    ASSERT_TRUE(bus.on_transfer(
        64, 0x2021, SIM_CAN_ANY,
        [&](std::uint8_t, std::uint16_t, std::uint8_t) {
            // The read handler only counts; returning 0 lets the read go on as usual.
            ++status_reads;
            return std::uint32_t{0};
        },
        nullptr));

    can_sdo_result_t result{};
    std::uint8_t control = 7;
    ASSERT_EQ(CAN_SDOWrite(64, 0x2020, 0, &control, 1, &result), CAN_DLL_OK);
    EXPECT_EQ(result.abortCode, 0x06090030u);
    EXPECT_TRUE(bus.object(64, 0x2020, 0).empty()); // refused, not stored
    control = 3;
    ASSERT_EQ(CAN_SDOWrite(64, 0x2020, 0, &control, 1, &result), CAN_DLL_OK);
    EXPECT_EQ(result.result, CAN_SDO_DONE);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t s = 0xFF;
        ASSERT_EQ(CAN_SDORead(64, 0x2021, 0, &s, 1, &result), CAN_DLL_OK);
        seen.push_back(s);
    }
    // Searching twice, then home, then home again from the repeated last value.
    EXPECT_EQ(seen, (std::vector<int>{0x08, 0x08, 0x00, 0x00}));
    // The handler ran on each of the four reads, scripted or not.
    EXPECT_EQ(status_reads, 4);

    // A short reply fills only part of the buffer.
    ASSERT_TRUE(bus.set_value<std::uint32_t>(64, 0x1018, 2, 0x11223344));
    // The short reply of 2 bytes fills only the first two buffer bytes, which on a little-endian
    // value are the low ones: 0x3344 out of 0x11223344, the rest staying 0.
    ASSERT_TRUE(bus.common().inject("CAN_SDORead", SIM_FAULT_SHORT_REPLY, 2, 1));
    std::uint32_t product = 0;
    ASSERT_EQ(CAN_SDORead(64, 0x1018, 2, &product, 4, &result), CAN_DLL_OK);
    EXPECT_EQ(product, 0x3344u);
}

// The callbacks of the library, recorded with the thread they ran on.
struct Delivered {
    std::mutex lock;
    std::vector<can_pdo_t> pdos;
    std::vector<std::string> lines;
    std::thread::id thread;
};
// The callbacks are plain functions with no context argument, so they find the record through this
// pointer.
Delivered* delivered = nullptr;

// Fetches as many PDOs as the announcement counts, logging each failed fetch as get with its
// result.
void on_pdo(int count, int overrun)
{
    std::lock_guard<std::mutex> hold(delivered->lock);
    delivered->thread = std::this_thread::get_id();
    delivered->lines.push_back("pdo " + std::to_string(count) + " " + std::to_string(overrun));
    for (int i = 0; i < count; ++i) {
        can_pdo_t pdo{};
        int r = CAN_GetPDO(&pdo);
        if (r == CAN_DLL_OK)
            delivered->pdos.push_back(pdo);
        else
            delivered->lines.push_back("get " + std::to_string(r));
    }
}

void on_emcy(int node, int error, const std::uint8_t* data, std::uint8_t flag)
{
    std::lock_guard<std::mutex> hold(delivered->lock);
    delivered->thread = std::this_thread::get_id();
    // Logs the first and the twelfth byte of the EMCY data.
    delivered->lines.push_back("emcy " + std::to_string(node) + " " + std::to_string(error) + " " +
                               std::to_string(data[0]) + " " + std::to_string(data[11]) + " " +
                               std::to_string(flag));
}

class CanCallbacks : public CanBus {
  protected:
    void SetUp() override
    {
        CanBus::SetUp();
        // Set before any callback can arrive and cleared only after TearDown's reset.
        delivered = &record;
    }
    // The library's thread stops before the record goes, whatever the test left.
    void TearDown() override
    {
        bus.reset();
        delivered = nullptr;
    }

    Delivered record;
};

TEST_F(CanCallbacks, ComeFromTheLibrarysThread)
{
    connect();
    ASSERT_EQ(CAN_RegisterEvents(on_pdo, on_emcy), CAN_DLL_OK);
    // 0x1C8 is registered twice, but the subscriptions list it once.
    for (std::int32_t cob : {0x1C8, 0x2C4, 0x1C8})
        ASSERT_EQ(CAN_RegisterPDO(can_pdo_t{cob, 0, 0, {}}), CAN_DLL_OK);
    EXPECT_EQ(bus.subscriptions(), (std::vector<std::int32_t>{0x1C8, 0x2C4}));

    // An unsubscribed COB id is refused.
    EXPECT_FALSE(bus.inject_pdo(0x1C9, {1})); // not subscribed
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {2}));
    ASSERT_TRUE(bus.wait_delivered());
    // Error 0x8130 shows in the log as 33072, the data's first and last bytes as 1 and 12.
    ASSERT_TRUE(bus.inject_emcy(68, 0x8130, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12}, 1));
    ASSERT_TRUE(bus.wait_delivered());
    // A failed fetch in a batch leaves the other PDOs to fetch.
    ASSERT_TRUE(bus.inject_result("CAN_GetPDO", CAN_DLL_NO_PDO, 1));
    // With no callbacks registered, the PDOs queue up instead of being announced.
    CAN_RegisterEvents(nullptr, nullptr); // hold the callbacks while the batch arrives
    ASSERT_TRUE(bus.inject_pdo(0x2C4, {0, 0, 1}));
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {3}));
    EXPECT_EQ(bus.pdos_waiting(), 2u);
    // With the third PDO the queue is announced as one batch of 3; the failed first fetch loses
    // the 0x2C4 at its head, and the 0x1C8 with 3 and the 0x2C4 with 2 are fetched.
    ASSERT_EQ(CAN_RegisterEvents(on_pdo, on_emcy), CAN_DLL_OK);
    ASSERT_TRUE(bus.inject_pdo(0x2C4, {0, 0, 2}));
    ASSERT_TRUE(bus.wait_delivered());
    // An overrun alone is announced with a count of 0 and overrun 1.
    ASSERT_TRUE(bus.signal_overrun());
    ASSERT_TRUE(bus.wait_delivered());

    EXPECT_EQ(CAN_RegisterEvents(nullptr, nullptr), CAN_DLL_OK);
    std::lock_guard<std::mutex> hold(record.lock);
    // The callbacks ran on a thread that is not the test's.
    EXPECT_NE(record.thread, std::thread::id());
    EXPECT_NE(record.thread, std::this_thread::get_id());
    EXPECT_EQ(record.lines,
              (std::vector<std::string>{"pdo 1 0", "emcy 68 33072 1 12 1", "pdo 3 0", "get -6", "pdo 0 1"}));
    ASSERT_EQ(record.pdos.size(), 3u);
    EXPECT_EQ(record.pdos[0].cobId, 0x1C8);
    EXPECT_EQ(record.pdos[0].data[0], 2);
    EXPECT_EQ(record.pdos[1].cobId, 0x1C8); // the 0x2C4 before it was lost to the failed fetch
    EXPECT_EQ(record.pdos[2].data[2], 2);
}

// PDOs that arrive while the callback runs wait for one announcement
// together; the log counts each batch's fetches on one line.
TEST_F(CanCallbacks, PdosArriveInBatches)
{
    // The callback is a lambda without captures so it can serve as a plain function pointer, so
    // what it shares with the test is static and reset here for each run.
    static std::promise<void> started, release;
    static bool first;
    started = {};
    release = {};
    first = true;
    connect();
    ASSERT_EQ(CAN_RegisterPDO(can_pdo_t{0x1C8, 0, 0, {}}), CAN_DLL_OK);
    ASSERT_EQ(CAN_RegisterEvents(
                  [](int count, int overrun) {
                      // Only the first announcement blocks, holding the library's thread until the
                      // test has queued three more PDOs.
                      if (std::exchange(first, false)) {
                          started.set_value();
                          release.get_future().wait();
                      }
                      on_pdo(count, overrun);
                  },
                  nullptr),
              CAN_DLL_OK);
    const std::uint64_t logged = bus.common().log_count();
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {1}));
    started.get_future().wait();
    for (std::uint8_t key : {2, 3, 4})
        ASSERT_TRUE(bus.inject_pdo(0x1C8, {key}));
    release.set_value();
    ASSERT_TRUE(bus.wait_delivered());
    ASSERT_TRUE(bus.inject_result("CAN_GetPDO", CAN_DLL_TCP_TRANSMISSION_ERROR, 1));
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {5}));
    ASSERT_TRUE(bus.wait_delivered());
    EXPECT_EQ(CAN_RegisterEvents(nullptr, nullptr), CAN_DLL_OK);

    std::lock_guard<std::mutex> hold(record.lock);
    // The three PDOs that queued during the blocked callback come in one announcement of 3; the
    // last announcement's only fetch fails with -4.
    EXPECT_EQ(record.lines, (std::vector<std::string>{"pdo 1 0", "pdo 3 0", "pdo 1 0", "get -4"}));
    ASSERT_EQ(record.pdos.size(), 4u);
    for (std::size_t i = 0; i < record.pdos.size(); ++i)
        EXPECT_EQ(record.pdos[i].data[0], i + 1);
    std::vector<std::string> fetches;
    for (const std::string& call : bus.common().log(logged))
        if (call.rfind("CAN_GetPDO", 0) == 0)
            fetches.push_back(call);
    // The log folds the three successful fetches of one batch into one line with x3.
    EXPECT_EQ(fetches,
              (std::vector<std::string>{"CAN_GetPDO() = 1", "CAN_GetPDO() = 1 x3", "CAN_GetPDO() = -4"}));
}

TEST_F(CanCallbacks, ABufferThatOverflowsReportsAnOverrun)
{
    connect();
    ASSERT_EQ(CAN_RegisterPDO(can_pdo_t{0x1C0, 0, 0, {}}), CAN_DLL_OK);
    int kept = 0;
    for (int i = 0; i < 300; ++i)
        kept += bus.inject_pdo(0x1C0, {static_cast<std::uint8_t>(i)}) ? 1 : 0;
    // The buffer keeps 256 PDOs and refuses the rest.
    EXPECT_EQ(kept, 256);
    // A buffer of 0 is refused.
    EXPECT_FALSE(bus.set("bridge.pdo_buffer", "0"));
    ASSERT_EQ(CAN_RegisterEvents(on_pdo, nullptr), CAN_DLL_OK);
    // The EMCY is accepted, but with no EMCY callback nothing is announced.
    ASSERT_TRUE(bus.inject_emcy(1, 2, {}, 0)); // no EMCY callback: nothing owed
    ASSERT_TRUE(bus.signal_overrun());
    ASSERT_TRUE(bus.wait_delivered());
    {
        std::lock_guard<std::mutex> hold(record.lock);
        // The overrun announces all 256 queued PDOs with the overrun flag set.
        EXPECT_EQ(record.lines, std::vector<std::string>{"pdo 256 1"});
        EXPECT_EQ(record.pdos.size(), 256u);
    }
    // Switching off: no callbacks, no subscriptions, no connection.
    EXPECT_EQ(CAN_RegisterEvents(nullptr, nullptr), CAN_DLL_OK);
    EXPECT_EQ(CAN_UnregisterPDOs(), CAN_DLL_OK);
    EXPECT_EQ(bus.subscriptions(), std::vector<std::int32_t>{});
    EXPECT_EQ(CAN_Disconnect(), CAN_DLL_OK);
    EXPECT_EQ(bus.bridge().connected, 0);
    EXPECT_EQ(bus.bridge().callbacks_registered, 0);
}

// Each write carries its sequence number, then as many as sequence % 4 bytes
// of its low byte: transfers of several sizes, each telling its own.
class CanTransferLog : public CanBus {
  protected:
    void SetUp() override
    {
        CanBus::SetUp();
        connect();
        ASSERT_TRUE(bus.set("node.64.present", "1"));
    }
    static std::vector<std::uint8_t> data_of(std::uint32_t sequence)
    {
        // Four bytes of the sequence, then sequence % 4 copies of its low byte: 7001 is 0x1B59 and
        // 7001 % 4 is 1, so its write carries 59 1B 00 00 59.
        std::vector<std::uint8_t> data(sizeof sequence + sequence % 4, static_cast<std::uint8_t>(sequence));
        std::memcpy(data.data(), &sequence, sizeof sequence);
        return data;
    }
    void write(std::uint32_t sequence)
    {
        std::vector<std::uint8_t> data = data_of(sequence);
        can_sdo_result_t result{};
        CAN_SDOWrite(64, 0x2001, 0, data.data(), static_cast<std::uint32_t>(data.size()), &result);
    }
    static std::uint32_t sequence_of(const sim_can_bus::transfer& t)
    {
        std::uint32_t sequence = 0;
        // The first four bytes hold the sequence, shorter data giving only its low bytes.
        std::memcpy(&sequence, t.data.data(), std::min(t.data.size(), sizeof sequence));
        return sequence;
    }
    // At least the transfers that the log keeps.
    static constexpr std::size_t kept =
        sim_log_bound_bytes / (sizeof(sim_can_transfer_t) + sizeof(std::uint32_t));
};

// Past the bound the count goes on growing, so that a cursor taken before
// finds exactly the transfers logged after it, and a clear keeps the numbering.
TEST_F(CanTransferLog, TheCountIsACursorPastTheBoundAndThroughAClear)
{
    // The count goes on across tests, so the test works from the count before it.
    const std::uint64_t before = bus.transfer_count(); // the earlier tests' transfers
    // Each record takes at least its size plus four bytes of data, so twice kept writes surely
    // overrun the bound.
    for (std::uint32_t i = 0; i < 2 * kept; ++i)
        write(i);
    const std::uint64_t cursor = bus.transfer_count();
    // Past the bound the count still grows by one per write.
    EXPECT_EQ(cursor, before + 2 * kept);
    write(7001);
    write(7002);
    std::uint64_t end = 0;
    std::vector<sim_can_bus::transfer> after = bus.transfers(cursor, &end);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(sequence_of(after[0]), 7001u);
    EXPECT_EQ(sequence_of(after[1]), 7002u);
    // end comes back as the count after the last transfer returned.
    EXPECT_EQ(end, cursor + 2);

    bus.common().clear_log();
    // A clear empties the log but keeps the count, so the old cursor still marks the next
    // transfer.
    EXPECT_EQ(bus.transfer_count(), cursor + 2);
    write(7003);
    after = bus.transfers(cursor);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(sequence_of(after[0]), 7003u);
}

// A read while another thread logs past the bound gives whole transfers, in
// order, none twice.
TEST_F(CanTransferLog, AReadWhileAnotherThreadLogsIsInOrder)
{
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> sequence{0};
    // The log is filled past its bound first, so every read below races with dropping old
    // transfers.
    while (sequence < 2 * kept)
        write(sequence++);
    std::thread logger([&] {
        while (!done)
            write(sequence++);
    });
    // Reads on until the other thread has logged four bounds meanwhile.
    const std::uint32_t start = sequence;
    std::string fault;
    // At least ten reads, and on until the logger has written four bounds' worth, stopping at the
    // first bad transfer.
    for (int reads = 0; fault.empty() && (reads < 10 || sequence < start + 4 * kept); ++reads) {
        // Starts below 0 so that sequence 0 passes the order check.
        std::int64_t last = -1;
        for (const sim_can_bus::transfer& t : bus.transfers()) {
            // A transfer is whole if its bytes match what data_of makes for its sequence;
            // sequences must rise strictly, so none repeats or goes back.
            if (t.data != data_of(sequence_of(t)) || sequence_of(t) <= last) {
                fault = std::to_string(t.data.size()) + " bytes of " + std::to_string(sequence_of(t)) +
                        " after " + std::to_string(last);
                break;
            }
            last = sequence_of(t);
        }
    }
    done = true;
    logger.join();
    EXPECT_EQ(fault, "");
}

TEST_F(CanBus, SdoCallsFromSeveralThreads)
{
    connect();
    ASSERT_TRUE(bus.set("node.61.present", "1"));
    ASSERT_TRUE(bus.set("node.64.present", "1"));
    std::atomic<int> failures{0};
    // Each thread writes and reads back its own node's object 200 times; any failed call or wrong
    // value counts.
    auto worker = [&](std::uint8_t node) {
        for (std::uint16_t i = 0; i < 200; ++i) {
            can_sdo_result_t result{};
            std::uint16_t out = i, in = 0;
            if (CAN_SDOWrite(node, 0x2001, 0, &out, 2, &result) != CAN_DLL_OK ||
                CAN_SDORead(node, 0x2001, 0, &in, 2, &result) != CAN_DLL_OK || in != i)
                ++failures;
        }
    };
    std::thread a(worker, 61), b(worker, 64);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    // 2 threads times 200 rounds times a write and a read give 800 transfers.
    EXPECT_EQ(bus.transfers().size(), 800u);
}

} // namespace
