// The stand-in harness on the demo vendor library: a binding loads it by the
// system's file name through its entry table, the test drives the same
// instance through the control interface and replaces entries one by one.
#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/entry_table.h"
#include "sim/bounded_log.h"
#include "sim/stand_in.h"
#include "sim/stand_in_client.h"

namespace {

// The binding of the demo library, as a subsystem would keep it.
enum { DV_OPEN, DV_READ_VALUE, DV_TRANSFER, DV_CLOSE, DV_VERSION };
using open_fn = int (*)(int);
using read_value_fn = int (*)(int, int*, unsigned*);
using transfer_fn = int (*)(const char*, char*, int, int*);
using close_fn = int (*)();

class DemoBinding : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(control.failure(), "");
        u_entry_set_resolver(sim_stand_in_resolver);
    }
    void TearDown() override
    {
        u_entry_release(&table);
        u_entry_resolver_reset();
    }

    int read_value(int channel, int* value, unsigned* abort)
    {
        return u_entry_fn<read_value_fn>(entries[DV_READ_VALUE])(channel, value, abort);
    }
    std::string transfer(const char* command, int* result)
    {
        char reply[32];
        int got = 0;
        *result = u_entry_fn<transfer_fn>(entries[DV_TRANSFER])(command, reply, sizeof reply, &got);
        return std::string(reply, static_cast<std::size_t>(got));
    }

    u_entry_t entries[5] = {
        {"DV_Open", true},  {"DV_ReadValue", true}, {"DV_Transfer", true},
        {"DV_Close", true}, {"DV_Version", false},
    };
    u_entry_table_t table = {"DemoVendor.dll", entries, std::size(entries)};
    sim_stand_in_client control{"DemoVendor.dll"};
};

TEST_F(DemoBinding, DrivesTheInstanceThatTheBindingLoaded)
{
    ASSERT_TRUE(control.set_scenario("units", "2"));
    ASSERT_TRUE(control.set_scenario("value.3", "42"));
    EXPECT_FALSE(control.set_scenario("colour", "red"));
    EXPECT_FALSE(control.set_scenario("units", "two"));

    ASSERT_EQ(u_entry_bind(&table), U_BIND_OK);
    EXPECT_EQ(u_entry_bind(&table), U_BIND_ALREADY_BOUND);
    EXPECT_EQ(entries[DV_VERSION].address, nullptr); // optional, not exported
    EXPECT_EQ(u_entry_fn<open_fn>(entries[DV_OPEN])(1), 1);
    EXPECT_EQ(u_entry_fn<open_fn>(entries[DV_OPEN])(2), -1);
    int value = 0;
    unsigned abort = 9;
    EXPECT_EQ(read_value(3, &value, &abort), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(abort, 0u);
    EXPECT_EQ(u_entry_fn<close_fn>(entries[DV_CLOSE])(), 1);
    EXPECT_EQ(control.log(), (std::vector<std::string>{"DV_Open(1) = 1", "DV_Open(2) = -1",
                                                       "DV_ReadValue(3) = 1", "DV_Close() = 1"}));

    // A reset gives the device of a freshly loaded library.
    control.reset();
    EXPECT_EQ(control.log(), std::vector<std::string>{});
    EXPECT_EQ(u_entry_fn<open_fn>(entries[DV_OPEN])(1), -1);
}

// A long run keeps the newest calls within the bound; the log's own clear
// keeps the scenario and the faults.
TEST_F(DemoBinding, TheCallLogKeepsItsNewestCallsAndClearsAlone)
{
    ASSERT_TRUE(control.set_scenario("value.3", "42"));
    ASSERT_TRUE(control.inject("DV_ReadValue", SIM_FAULT_ABORT_CODE, 7, 1));
    ASSERT_EQ(u_entry_bind(&table), U_BIND_OK);
    int value = 0;
    unsigned abort = 0;
    const std::string line = "DV_ReadValue(3) = 1";
    const std::size_t calls = 2 * sim_log_bound_bytes / line.size();
    for (std::size_t i = 0; i < calls; ++i)
        read_value(3, &value, &abort);
    EXPECT_EQ(u_entry_fn<close_fn>(entries[DV_CLOSE])(), 1);
    // What the kept lines cost the log, which keeps them as it gives them.
    std::vector<std::string> log = control.log();
    std::size_t cost = 0;
    for (const std::string& l : log)
        cost += sim_log_cost(sim_stand_in::Line{l, 1});
    EXPECT_LE(cost, sim_log_bound_bytes);
    EXPECT_GT(cost, sim_log_bound_bytes - sim_log_cost(sim_stand_in::Line{line, 1}));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "DV_Close() = 1");
    EXPECT_EQ(log.front(), line); // the faulted first call has gone

    ASSERT_TRUE(control.inject("DV_ReadValue", SIM_FAULT_ABORT_CODE, 9, 1));
    control.clear_log();
    EXPECT_EQ(control.log(), std::vector<std::string>{});
    EXPECT_EQ(read_value(3, &value, &abort), -3);
    EXPECT_EQ(abort, 9u);
    EXPECT_EQ(read_value(3, &value, &abort), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(control.log().size(), 2u);
}

// Past the bound the count goes on growing, so that a cursor taken before
// finds exactly the calls logged after it, and a clear keeps the numbering.
TEST_F(DemoBinding, TheCallLogCountIsACursorPastTheBoundAndThroughAClear)
{
    ASSERT_EQ(u_entry_bind(&table), U_BIND_OK);
    int value = 0;
    unsigned abort = 0;
    const std::uint64_t before = control.log_count(); // the earlier tests' calls
    const std::size_t calls = 2 * sim_log_bound_bytes / std::string("DV_ReadValue(3) = 1").size();
    for (std::size_t i = 0; i < calls; ++i)
        read_value(3, &value, &abort);
    const std::uint64_t cursor = control.log_count();
    EXPECT_EQ(cursor, before + calls);
    read_value(1, &value, &abort);
    read_value(2, &value, &abort);
    std::uint64_t end = 0;
    EXPECT_EQ(control.log(cursor, &end),
              (std::vector<std::string>{"DV_ReadValue(1) = 1", "DV_ReadValue(2) = 1"}));
    EXPECT_EQ(end, cursor + 2);

    control.clear_log();
    EXPECT_EQ(control.log_count(), cursor + 2);
    read_value(4, &value, &abort);
    EXPECT_EQ(control.log(cursor), std::vector<std::string>{"DV_ReadValue(4) = 1"});
    EXPECT_EQ(control.log(end), control.log());
}

// Each call logs its sequence number as its channel; a read while another
// thread logs past the bound gives whole lines, in order, none twice.
TEST_F(DemoBinding, AReadOfTheCallLogWhileAnotherThreadLogsIsInOrder)
{
    ASSERT_EQ(u_entry_bind(&table), U_BIND_OK);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> sequence{0};
    auto call_next = [&] {
        int value = 0;
        unsigned abort = 0;
        read_value(static_cast<int>(sequence++), &value, &abort);
    };
    // Past the bound before the reads start: every later call trims the front.
    const std::size_t lines_kept = sim_log_bound_bytes / std::string("DV_ReadValue(9999) = 1").size();
    for (std::size_t i = 0; i < 2 * lines_kept; ++i)
        call_next();
    std::thread logger([&] {
        while (!done)
            call_next();
    });
    // Reads on until the other thread has logged four bounds meanwhile.
    const std::size_t start = sequence;
    std::string fault;
    for (int reads = 0; fault.empty() && (reads < 10 || sequence < start + 4 * lines_kept); ++reads) {
        int last = -1;
        for (const std::string& line : control.log()) {
            int channel = -1;
            if (std::sscanf(line.c_str(), "DV_ReadValue(%d)", &channel) != 1 || channel <= last) {
                fault = "\"" + line + "\" after channel " + std::to_string(last);
                break;
            }
            last = channel;
        }
    }
    done = true;
    logger.join();
    EXPECT_EQ(fault, "");
}

TEST_F(DemoBinding, InjectedFaultsAnswerInTheVendorsForm)
{
    ASSERT_EQ(u_entry_bind(&table), U_BIND_OK);
    ASSERT_TRUE(control.set_scenario("value.1", "7"));
    struct Case {
        const char* entry;
        sim_fault_kind_t kind;
        std::int64_t value;
        int result;
        unsigned abort;
        const char* reply;
    };
    const Case cases[] = {
        {"DV_ReadValue", SIM_FAULT_TIMEOUT, 0, -2, 0, ""},
        {"DV_ReadValue", SIM_FAULT_NAK, 0, -4, 0, ""},
        {"DV_ReadValue", SIM_FAULT_ABORT_CODE, 0x06020000, -3, 0x06020000, ""},
        {"*", SIM_FAULT_TIMEOUT, 0, -2, 0, ""},
        {"DV_Transfer", SIM_FAULT_SHORT_REPLY, 2, 1, 0, "DC"},
        {"DV_Transfer", SIM_FAULT_NAK, 0, -4, 0, ""},
        {"*", SIM_FAULT_SHORT_REPLY, 0, 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.kind));
        ASSERT_TRUE(control.inject(c.entry, c.kind, c.value, 1));
        bool reads = std::string(c.entry) != "DV_Transfer" && c.kind != SIM_FAULT_SHORT_REPLY;
        int result = 0;
        if (reads) {
            int value = -1;
            unsigned abort = 0;
            EXPECT_EQ(read_value(1, &value, &abort), c.result);
            EXPECT_EQ(abort, c.abort);
            // One call only: the next one reads the device again.
            EXPECT_EQ(read_value(1, &value, &abort), 1);
            EXPECT_EQ(value, 7);
        } else {
            EXPECT_EQ(transfer("ABCD", &result), c.reply);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(transfer("ABCD", &result), "DCBA");
        }
    }
    // A fault without a count stays.
    ASSERT_TRUE(control.inject("DV_Open", SIM_FAULT_TIMEOUT));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(u_entry_fn<open_fn>(entries[DV_OPEN])(0), -2);
    EXPECT_FALSE(control.inject("DV_Open", static_cast<sim_fault_kind_t>(99)));
}

TEST_F(DemoBinding, AHiddenEntryIsMissingForTheBinding)
{
    ASSERT_TRUE(control.hide_entry("DV_Transfer"));
    ASSERT_TRUE(control.hide_entry("DV_Open"));
    const char* failed = nullptr;
    EXPECT_EQ(u_entry_bind(&table, &failed), U_BIND_MISSING_ENTRY);
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed, "DV_Open"); // the first in the table's order
    EXPECT_FALSE(u_entry_is_bound(&table));
    for (const u_entry_t& e : entries)
        EXPECT_EQ(e.address, nullptr) << e.name;

    ASSERT_TRUE(control.hide_entry("DV_Open", false));
    EXPECT_EQ(u_entry_bind(&table, &failed), U_BIND_MISSING_ENTRY);
    EXPECT_STREQ(failed, "DV_Transfer");
    ASSERT_TRUE(control.hide_entry("DV_Transfer", false));
    EXPECT_EQ(u_entry_bind(&table, &failed), U_BIND_OK);
    EXPECT_EQ(failed, nullptr);
}

int replaced_calls = 0;
int replaced_read_value(int channel, int* value, unsigned* abort)
{
    ++replaced_calls;
    *value = channel * 100;
    *abort = 0;
    return 1;
}
int replaced_transfer(const char*, char*, int, int* got)
{
    *got = 0;
    return -4;
}

TEST_F(DemoBinding, ReplacedEntriesStandInOneByOne)
{
    replaced_calls = 0;
    // A replacement made before binding stays, and supplies an entry that
    // the library leaves out.
    ASSERT_TRUE(control.hide_entry("DV_Transfer"));
    ASSERT_TRUE(u_entry_replace(&table, "DV_Transfer", u_entry_address(replaced_transfer)));
    ASSERT_EQ(u_entry_bind(&table), U_BIND_OK);
    int result = 0;
    EXPECT_EQ(transfer("AB", &result), "");
    EXPECT_EQ(result, -4);

    ASSERT_TRUE(u_entry_replace(&table, "DV_ReadValue", u_entry_address(replaced_read_value)));
    EXPECT_FALSE(u_entry_replace(&table, "DV_NoSuchEntry", nullptr));
    int value = 0;
    unsigned abort = 0;
    EXPECT_EQ(read_value(5, &value, &abort), 1);
    EXPECT_EQ(value, 500);
    EXPECT_EQ(replaced_calls, 1);
    // The other entries still reach the library.
    EXPECT_EQ(u_entry_fn<open_fn>(entries[DV_OPEN])(0), 1);
    EXPECT_EQ(control.log(), std::vector<std::string>{"DV_Open(0) = 1"});

    // Null gives the library's own entry back.
    ASSERT_TRUE(u_entry_replace(&table, "DV_ReadValue", nullptr));
    ASSERT_TRUE(control.set_scenario("value.5", "55"));
    EXPECT_EQ(read_value(5, &value, &abort), 1);
    EXPECT_EQ(value, 55);
    EXPECT_EQ(replaced_calls, 1);

    // After a release only the replacement is left.
    u_entry_release(&table);
    EXPECT_EQ(entries[DV_OPEN].address, nullptr);
    EXPECT_EQ(entries[DV_TRANSFER].address, u_entry_address(replaced_transfer));
    u_entry_restore(&table);
    EXPECT_EQ(entries[DV_TRANSFER].address, nullptr);
}

TEST(EntryTable, ALibraryThatIsNotThereIsMissing)
{
    u_entry_t entries[] = {{"DV_Open", true}};
    u_entry_table_t table = {"NoSuchVendor.dll", entries, std::size(entries)};
    int host_error = 0;
    EXPECT_EQ(u_entry_bind(&table, nullptr, &host_error), U_BIND_MISSING_LIBRARY);
    EXPECT_NE(host_error, 0);
    EXPECT_FALSE(u_entry_is_bound(&table));

    sim_stand_in_client control("NoSuchVendor.dll");
    EXPECT_NE(control.failure(), "");
    EXPECT_FALSE(control.set_scenario("units", "1"));
    EXPECT_EQ(control.log(), std::vector<std::string>{});
}

} // namespace
