// Bus access over the bridge stand-in: result translation, the bridge search,
// node lookup and the SDO access path with its messages and the sleep-timer
// restart.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dll.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "sim/can_bus_client.h"
#include "tests/support/support.h"

namespace {

// Only 1 means success; -1 to -6 have their own codes, and 0, 2 and -7 alike become ERR_UNKNOWN.
TEST(CanErrToErr, EveryLibraryResult)
{
    const struct {
        int result;
        err_code_t err;
    } cases[] = {
        {1, 0},
        {-1, ERR_CAN_ERROR},
        {-2, ERR_CAN_NOT_CONNECTED},
        {-3, ERR_CAN_TIMEOUT},
        {-4, ERR_CAN_TCP_TRANSMISSION_ERROR},
        {-5, ERR_CAN_BUFFER_TOO_SMALL},
        {-6, ERR_CAN_NO_PDO},
        {-7, ERR_UNKNOWN},
        {0, ERR_UNKNOWN},
        {2, ERR_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(can_err_to_err(c.result), c.err);
    }
}

class CanBusAccess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.failure(), "");
        si.instrBdType = INSTR_BD_CAN;
        std::fill(info.mac, info.mac + 6, 0);
        const std::uint8_t mac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
        // The MAC that find_bridge looks for; only a bridge added with 00:0A:1B:2C:3D:4E matches
        // it.
        std::copy(mac, mac + 6, info.mac);
    }

    void connect()
    {
        ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
    }

    std::size_t enumerations()
    {
        // Every entry call lands in the common log, so searches are counted as the lines that
        // begin with CAN_EnumerateBridges.
        std::vector<std::string> log = bus.common().log();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& s) {
            return s.find("CAN_EnumerateBridges") == 0;
        }));
    }

    pm_test::VirtualClock clock;
    sim_can_bus bus;
    pm_test::PrintCapture print;
    sysinfo_t si{};
    can_info_t info{};
};

TEST_F(CanBusAccess, BridgeSearchByMac)
{
    // No bridge at all: one search, then the failure.
    EXPECT_EQ(find_bridge(&info), ERR_CAN_FINDING_BRIDGE);
    EXPECT_NE(print.text().find("find_bridge: CAN_EnumerateBridges found no CAN bridges\n"),
              std::string::npos)
        << print.text();
    EXPECT_EQ(enumerations(), 1u);
    // A failed search leaves the address marked with 255.
    EXPECT_EQ(info.ip[0], 255);

    // Bridges, none with our MAC: three searches 2 s apart.
    ASSERT_TRUE(bus.set("bridge.add", "192.168.0.20 00:0A:1B:2C:3D:4F"));
    print.clear();
    std::int64_t before = pf_monotonic_usec();
    EXPECT_EQ(find_bridge(&info), ERR_CAN_MACADDRESS_ERROR);
    // The numeric value of the error code is pinned as well.
    EXPECT_EQ(ERR_CAN_MACADDRESS_ERROR, 72);
    // Three searches with two pauses of 2 s between them give exactly 4000000 us on the virtual
    // clock; with the first test's search the count of searches comes to 4.
    EXPECT_EQ(pf_monotonic_usec() - before, 4000000);
    EXPECT_EQ(enumerations(), 4u);
    EXPECT_NE(print.text().find("CAN bridge with MAC address 00 0A 1B 2C 3D 4E not found on network\n"),
              std::string::npos)
        << print.text();
    EXPECT_EQ(std::vector<int>(info.ip, info.ip + 4), (std::vector<int>{255, 255, 255, 255}));

    // The second bridge matches.
    ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
    print.clear();
    // A matching bridge ends the search on its first enumeration and prints the MAC and the
    // address found.
    EXPECT_EQ(find_bridge(&info), 0);
    EXPECT_EQ(print.text(), "Found CAN bridge\nMAC address: 00 0A 1B 2C 3D 4E\nIP  address: 10.1.2.3\n");
    EXPECT_EQ(std::vector<int>(info.ip, info.ip + 4), (std::vector<int>{10, 1, 2, 3}));

    // A failing enumeration ends the search at once.
    ASSERT_TRUE(bus.common().inject("CAN_EnumerateBridges", SIM_FAULT_TIMEOUT, 0, 1));
    print.clear();
    EXPECT_EQ(find_bridge(&info), ERR_CAN_FINDING_BRIDGE);
    EXPECT_NE(print.text().find("find_bridge: CAN_EnumerateBridges failed\n"), std::string::npos);
}

TEST_F(CanBusAccess, NodeLookupStateWaitAndProduct)
{
    connect();
    ASSERT_TRUE(bus.set("node.61.present", "1"));
    ASSERT_TRUE(bus.set("node.61.product", "645010301"));
    // The state script answers 127 twice and then 2, which the lookup waits for before it reads
    // the product.
    ASSERT_TRUE(bus.set("node.61.states", "127 127 2"));
    std::int32_t product = 0;
    EXPECT_TRUE(get_operational_node(&si, CAN_NODE_ID_LED, "CAN_NODE_ID_LED", &product));
    EXPECT_EQ(product, 645010301);
    EXPECT_EQ(print.text(), "");

    EXPECT_FALSE(find_node(CAN_NODE_ID_BRUSHMOTOR, "CAN_NODE_ID_BRUSHMOTOR"));
    EXPECT_NE(
        print.text().find("find_node: Error finding node CAN_NODE_ID_BRUSHMOTOR: CAN_FindNode status = 0\n"),
        std::string::npos)
        << print.text();

    // Never operational: ten polls, 200 ms apart.
    ASSERT_TRUE(bus.set("node.63.present", "1"));
    ASSERT_TRUE(bus.set("node.63.states", "127"));
    print.clear();
    std::int64_t before = pf_monotonic_usec();
    EXPECT_FALSE(wait_for_node_operational(63, "CAN_NODE_ID_BRUSHMOTOR"));
    // Ten polls with a pause between each two are nine pauses of 200 ms, 1.8 s in all.
    EXPECT_EQ(pf_monotonic_usec() - before, 9 * 200000);
    EXPECT_NE(print.text().find("wait_for_node_operational: Timeout waiting for node CAN_NODE_ID_BRUSHMOTOR "
                                "operational: CAN_GetNodeState status = 127\n"),
              std::string::npos)
        << print.text();

    // A product read the node refuses.
    ASSERT_TRUE(bus.set("node.63.states", "2"));
    // The node aborts the read of 0x1018 sub 2, the product, and the lookup reports it as
    // ERR_CAN_ERROR.
    ASSERT_TRUE(bus.inject_sdo_fault(63, 0x1018, 2, SIM_CAN_READ, CAN_DLL_OK, 0x06020000));
    print.clear();
    EXPECT_FALSE(get_operational_node(&si, 63, "CAN_NODE_ID_BRUSHMOTOR", &product));
    EXPECT_NE(print.text().find("get_operational_node: Error getting node CAN_NODE_ID_BRUSHMOTOR product ID: "
                                "ERR_CAN_ERROR\n"),
              std::string::npos)
        << print.text();
}

TEST_F(CanBusAccess, BridgeReset)
{
    connect();
    EXPECT_EQ(can_reset_bridge(&si), 0);
    EXPECT_EQ(bus.bridge().resets, 1);
    EXPECT_EQ(can_reset_bridge(&si), ERR_HW_FAIL); // the reset dropped the connection
    EXPECT_NE(print.text().find("CAN_ResetBridge canErr -2\n"), std::string::npos) << print.text();
    si.instrBdType = INSTR_BD_PARDO;
    // With a board other than CAN the reset is refused before anything is sent.
    EXPECT_EQ(can_reset_bridge(&si), ERR_WRONG_INSTR_BOARD);
}

TEST_F(CanBusAccess, LibraryWithoutVersionInformationLeavesTheOutputs)
{
    ASSERT_EQ(can_dll_bind(), 0);
    // The library reports no version, so the starting values 77 and 78 must come back untouched.
    int major = 77, minor = 78;
    can_get_dll_version(&major, &minor);
    EXPECT_EQ(major, 77);
    EXPECT_EQ(minor, 78);
}

TEST_F(CanBusAccess, SdoFailuresNameTheCallerAndRestartTheSleepTimer)
{
    connect();
    ASSERT_TRUE(bus.set("node.64.present", "1"));
    ASSERT_TRUE(bus.set_value<std::uint16_t>(64, 0x2028, 0, 0x1234));
    pf_event_t reset = 0;
    ASSERT_TRUE(pf_event_create(&reset, true, false, nullptr));
    // The event is reset before each case and polled after it without waiting, which shows whether
    // that one call restarted the sleep timer.
    can_set_sleep_reset_event(reset);

    struct Case {
        const char* what;
        bool write;
        std::uint8_t set_event;
        int library_result;       // injected, 1 for none
        std::uint32_t abort_code; // injected, 0 for none
        err_code_t err;
        std::string message;
    };
    const Case cases[] = {
        {"read done", false, 1, 1, 0, 0, ""},
        {"read without the flag", false, 0, 1, 0, 0, ""},
        {"read aborted", false, 1, 1, 0x06090011, ERR_CAN_SDO_NDW_ERROR,
         "can_sdo_read2 called by ndw_get_level: err=ERR_CAN_SDO_NDW_ERROR, result=0, abortcode=06090011\n"},
        {"read the library failed", false, 1, -3, 0, ERR_CAN_TIMEOUT,
         "can_sdo_read2 called by ndw_get_level: err=ERR_CAN_TIMEOUT\n"},
        {"write aborted", true, 1, 1, 0x08000020, ERR_CAN_SDO_NDW_ERROR,
         "can_sdo_write2 called by ndw_get_level: err=ERR_CAN_SDO_NDW_ERROR, result=0, abortcode=08000020\n"},
        {"write unknown result", true, 0, -7, 0, ERR_UNKNOWN,
         "can_sdo_write2 called by ndw_get_level: err=ERR_UNKNOWN\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        print.clear();
        pf_event_reset(reset);
        sim_can_access_t access = c.write ? SIM_CAN_WRITE : SIM_CAN_READ;
        // A row with result 1 and no abort code injects nothing, so the transfer takes its
        // ordinary path.
        if (c.library_result != 1 || c.abort_code != 0) {
            ASSERT_TRUE(bus.inject_sdo_fault(64, 0x2028, 0, access, c.library_result, c.abort_code));
        }
        std::uint16_t value = 7;
        err_code_t err = c.write ? can_sdo_write2(64, 0x2028, 0, &value, 2, c.set_event,
                                                  ERR_CAN_SDO_NDW_ERROR, "ndw_get_level")
                                 : can_sdo_read2(64, 0x2028, 0, &value, 2, c.set_event, ERR_CAN_SDO_NDW_ERROR,
                                                 "ndw_get_level");
        EXPECT_EQ(err, c.err);
        // The read messages are plain, the write messages time-stamped.
        std::string text = print.text();
        // Reads and empty messages are compared whole; a write's message is checked as the tail of
        // the text, after its time stamp.
        if (!c.write || c.message.empty()) {
            EXPECT_EQ(text, c.message);
        } else {
            EXPECT_TRUE(text.size() > c.message.size() &&
                        text.compare(text.size() - c.message.size(), c.message.size(), c.message) == 0)
                << text;
        }
        // The flag alone decides: the event is set whenever the flag is 1, failed transfers
        // included, and never when it is 0.
        EXPECT_EQ(pf_wait_one(reset, 0), c.set_event == 1 ? 0 : PF_WAIT_TIMEOUT);
        // Only the successful read fills the buffer with the stored 0x1234.
        if (c.what == std::string("read done")) {
            EXPECT_EQ(value, 0x1234);
        }
    }
    // The sleep event is cleared before the handle is closed.
    can_set_sleep_reset_event(0);
    pf_event_close(reset);
}

} // namespace
