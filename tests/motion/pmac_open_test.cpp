// The PMAC driver's open, close and flush slots over the simulated boards.
#include <string>
#include <vector>

#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_library.h"
#include "tests/motion/pmac_fixture.h"

namespace {

using PmacOpen = PmacRecordTest;

// Calls that would reopen or close a board or change its interrupt hook; a close that leaves the
// board open for another record must log none of them.
const std::vector<std::string> board_calls = {"OpenPmacDevice", "ClosePmacDevice", "PmacINTRTerminate",
                                              "PmacINTRFireEventInit"};

TEST(PmacDeviceText, NamesABoardOrIsRefused)
{
    // The prefix is optional and of any case, text after it without a number gives board 0, spaces
    // and a sign may come before the number, and -0 is taken as 0; a negative board, 2147483648
    // (one past the largest 32-bit value) and null are refused.
    const struct {
        const char* text;
        bool accepted;
        std::int32_t board;
    } cases[] = {
        {"PMAC", true, 0},
        {"PMACx", true, 0},
        {"pmac2", true, 2},
        {"2", true, 2},
        {"PmAc 7", true, 7},
        {"pmac+3", true, 3},
        {"pmac-0", true, 0},
        {"pmac-1", false, 0},
        {"-2", false, 0},
        {"2147483647", true, 2147483647},
        {"PMAC2147483648", false, 0},
        {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        // Starts at -5 so an accepted text that never wrote the board would fail the check below.
        std::int32_t board = -5;
        EXPECT_EQ(mc_pmac_parse_device(c.text, &board), c.accepted) << (c.text ? c.text : "null");
        if (c.accepted) {
            EXPECT_EQ(board, c.board) << c.text;
        }
    }
}

TEST_F(PmacOpen, OpenAndCloseSetUpTheBoardByFirmware)
{
    // Firmware 1.9 writes only P12 at open and close; 2.4 also writes M513 and M1002 at open, and
    // close clears M1002 before P12 goes back to 1.
    const struct {
        int major, minor;
        std::vector<std::string> at_open, at_close;
    } cases[] = {
        {1, 9, {"PmacSetVariableLong(2,P,12,0) = 1"}, {"PmacSetVariableLong(2,P,12,1) = 1"}},
        {2,
         4,
         {"PmacSetVariableLong(2,P,12,0) = 1", "PmacSetVariableLong(2,M,513,0) = 1",
          "PmacSetVariableLong(2,M,1002,1) = 1"},
         {"PmacSetVariableLong(2,M,1002,0) = 1", "PmacSetVariableLong(2,P,12,1) = 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // The reset gives each pass a freshly opened board, which is why the first-open write
        // shows up on every pass and is dropped below.
        pmac.reset();
        set_firmware(2, c.major, c.minor);
        ASSERT_EQ(mc_open_comm_pmac(rec.si.get(), "pmac2", true, true), 0);
        // The handle is the board number XORed with a fixed constant, so board 2 does not give a
        // handle of 2.
        EXPECT_EQ(rec.m.handle, 2 ^ 0x504D4143);
        std::int32_t board = -1;
        EXPECT_EQ(mc_pmac_get_device(&rec.m, &board), 0);
        EXPECT_EQ(board, 2);
        EXPECT_EQ(rec.m.fw_major, c.major);
        EXPECT_EQ(rec.m.fw_minor, c.minor);
        // The I64 write of the board's first open comes before.
        std::vector<std::string> writes = pmac.log_of(pmac_writes);
        ASSERT_FALSE(writes.empty());
        writes.erase(writes.begin());
        EXPECT_EQ(writes, c.at_open);

        // Opening with both flags true makes an interrupt event hooked to board 2; firing the
        // board's interrupt sets it, so a wait with a zero timeout returns 0.
        ASSERT_NE(rec.m.intr_event, 0);
        EXPECT_EQ(pmac.hooked_event(2), rec.m.intr_event);
        ASSERT_TRUE(pmac.fire_interrupt(2));
        EXPECT_EQ(pf_wait_one(rec.m.intr_event, 0), 0);

        pmac.mark_log();
        // Closing the last record on the last board also unloads the library and clears the
        // record's handle and event.
        EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), 0);
        EXPECT_EQ(pmac.log_of(pmac_writes), c.at_close);
        EXPECT_EQ(rec.m.handle, -1);
        EXPECT_EQ(rec.m.intr_event, 0);
        EXPECT_FALSE(pmac.board_open(2));
        EXPECT_FALSE(mc_pmac_library_loaded());
    }
    EXPECT_EQ(print.text(), "");
}

// Records opened as PMAC1 and 1 both land on board 1, so its open count is 2.
TEST_F(PmacOpen, TwoRecordsOnOneBoardShareItsOpen)
{
    pmac_record_t other;
    open(rec, "PMAC1");
    open(other, "1");
    EXPECT_EQ(mc_pmac_find_device(1)->open_count, 2);

    // The first close leaves the board connected for the other record.
    pmac.mark_log();
    // The first close reports the board still open yet still clears this record's handle and
    // event, and writes nothing to the board or its hook.
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), ERR_PMAC_DEVICE_STILL_OPEN);
    EXPECT_EQ(rec.m.handle, -1);
    EXPECT_EQ(rec.m.intr_event, 0);
    EXPECT_EQ(pmac.log_of(pmac_writes), std::vector<std::string>{});
    EXPECT_EQ(pmac.log_of(board_calls), std::vector<std::string>{});
    EXPECT_NE(pmac.hooked_event(1), 0);

    // Only the last close restores the board's variables and calls ClosePmacDevice once.
    EXPECT_EQ(mc_close_comm_pmac(other.si.get(), &other.m), 0);
    // Firmware 3.2 puts the board's automatic clamp and focus defaults back.
    EXPECT_EQ(
        pmac.log_of(pmac_writes),
        (std::vector<std::string>{"PmacSetVariableLong(1,M,1002,0) = 1", "PmacSetVariableLong(1,P,12,1) = 1",
                                  "PmacSetVariableLong(1,P,93,0) = 1", "PmacSetVariableLong(1,P,87,0) = 1"}));
    EXPECT_EQ(pmac.log_of({"OpenPmacDevice", "ClosePmacDevice"}),
              std::vector<std::string>{"ClosePmacDevice(1) = 1"});
    // The record closed before has nothing left to close.
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), 0);
}

TEST_F(PmacOpen, ARecordWhoseBoardWasClosedKeepsNoHandle)
{
    pmac_record_t other;
    open(rec, "PMAC0");
    open(other, "PMAC1");
    // Board 0 really is closed here; the still-open code comes because board 1 stays open, and
    // this record's reads now fail with ERR_MC_NOT_AVAIL.
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), ERR_PMAC_DEVICE_STILL_OPEN);
    EXPECT_EQ(rec.m.handle, -1);
    EXPECT_FALSE(pmac.board_open(0));
    long value = 0;
    EXPECT_EQ(mc_pmac_get_general_var_long(&rec.m, 1, &value), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_close_comm_pmac(other.si.get(), &other.m), 0);
    // With the library gone, a record that still holds a handle closes quietly.
    other.m.handle = 1 ^ MC_PMAC_HANDLE_TAG;
    EXPECT_EQ(mc_close_comm_pmac(other.si.get(), &other.m), 0);
    EXPECT_EQ(other.m.handle, -1);
}

TEST_F(PmacOpen, FailuresToOpenLeaveTheRecordClosed)
{
    const struct {
        const char* device;
        bool refuse_open;
        std::string message;
    } cases[] = {
        {"pmac-1", false, "mc_open_comm_pmac() error opening pmac-1 err=333\n"},
        {nullptr, false, "mc_open_comm_pmac() error opening (null) err=333\n"},
        {"PMAC3", true, "Failed to open PMAC Device 3\nmc_open_comm_pmac() error opening PMAC3 err=343\n"},
    };
    // Unparsable names fail with err=333 before any library call, printing null as (null); a board
    // that refuses to open prints its own line, then err=343, and all three leave the record's
    // handle at -1.
    for (const auto& c : cases) {
        print.clear();
        if (c.refuse_open) {
            ASSERT_TRUE(pmac.inject("OpenPmacDevice", SIM_FAULT_NAK, 0, 1));
        }
        EXPECT_EQ(mc_open_comm_pmac(rec.si.get(), c.device, false, false), ERR_MC_COMM);
        EXPECT_EQ(print.text(), c.message);
        EXPECT_EQ(rec.m.handle, -1);
    }
    // Only the refused board reached OpenPmacDevice, which returned 0.
    EXPECT_EQ(pmac.log_of({"OpenPmacDevice"}), std::vector<std::string>{"OpenPmacDevice(3) = 0"});

    // A record of another kind is refused by both open and close; with the kind restored, closing
    // a record that never opened returns 0.
    rec.m.kind = MC_KIND_SARNO;
    EXPECT_EQ(mc_open_comm_pmac(rec.si.get(), "PMAC0", false, false), ERR_MC_WRONG_MC);
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), ERR_MC_WRONG_MC);
    rec.m.kind = MC_KIND_PMAC;
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), 0);
}

TEST_F(PmacOpen, AnOpenRecordIsClosedBeforeItOpensAgainAndFlushReachesItsBoard)
{
    open(rec, "PMAC0");
    // Opening a record that is already open first closes its old board 0, then opens board 1, and
    // flush by handle reaches board 1.
    ASSERT_EQ(mc_open_comm_pmac(rec.si.get(), "PMAC1", false, false), 0);
    EXPECT_EQ(pmac.log_of({"OpenPmacDevice", "ClosePmacDevice"}),
              (std::vector<std::string>{"ClosePmacDevice(0) = 1", "OpenPmacDevice(1) = 1"}));
    EXPECT_EQ(mc_flush_comm_pmac(rec.m.handle), 0);
    EXPECT_EQ(pmac.log_of({"PmacFlush"}), std::vector<std::string>{"PmacFlush(1) = 1"});
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), 0);
}

} // namespace
