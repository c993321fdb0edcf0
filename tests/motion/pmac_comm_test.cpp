// The PMAC board table, the drain of unsolicited characters into the
// controller state, and the variable, command and interrupt wrappers, over
// the simulated boards of the library stand-in.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_library.h"
#include "platform/events.h"
#include "sim/pmac_client.h"
#include "tests/motion/pmac_fixture.h"

namespace {

// Name filters for log_of: one for the open and close calls, one for the long variable reads and
// writes.
const std::vector<std::string> open_close = {"OpenPmacDevice", "ClosePmacDevice"};
const std::vector<std::string> variables = {"PmacGetVariableLong", "PmacSetVariableLong"};

class PmacComm : public PmacStandInTest {
  protected:
    // Receives the controller state that each drain of unsolicited characters sets.
    std::int32_t state = 0;
};

TEST_F(PmacComm, BoardsOpenOnceAndCloseWithTheirLastOpen)
{
    // The board table has three entries, and these three boards fill it.
    for (std::int32_t board : {0, 1, 2})
        ASSERT_EQ(mc_pmac_open_device(board, &state), 0);
    ASSERT_EQ(mc_pmac_open_device(1, &state), 0);
    // A second open of an open board only raises its count; the log below shows one OpenPmacDevice
    // per board.
    EXPECT_EQ(mc_pmac_find_device(1)->open_count, 2);

    // A fourth board finds no free entry, and nothing changes.
    EXPECT_EQ(mc_pmac_open_device(3, &state), ERR_PMAC_TOO_MANY_PMAC_BOARDS);
    EXPECT_EQ(mc_pmac_find_device(3), nullptr);
    EXPECT_EQ(pmac.log_of(open_close),
              (std::vector<std::string>{"OpenPmacDevice(0) = 1", "OpenPmacDevice(1) = 1",
                                        "OpenPmacDevice(2) = 1"}));

    EXPECT_EQ(mc_pmac_close_device(5), ERR_PMAC_DEVICE_NOT_OPENED);
    // Board 5 was never opened. A close answers ERR_PMAC_DEVICE_STILL_OPEN while any entry stays
    // open after it, and 0 only when the table empties and the library unloads. Here board 1 drops
    // from 2 opens to 1 without a library close. Boards 0 and 1 are then closed on the board yet
    // still get that answer, and board 2 ends the run.
    EXPECT_EQ(mc_pmac_close_device(1), ERR_PMAC_DEVICE_STILL_OPEN);
    EXPECT_TRUE(pmac.board_open(1));
    EXPECT_EQ(mc_pmac_close_device(0), ERR_PMAC_DEVICE_STILL_OPEN);
    EXPECT_EQ(mc_pmac_close_device(1), ERR_PMAC_DEVICE_STILL_OPEN);
    EXPECT_TRUE(mc_pmac_library_loaded());
    EXPECT_EQ(mc_pmac_close_device(2), 0);
    EXPECT_FALSE(mc_pmac_library_loaded());
    EXPECT_EQ(pmac.log_of({"ClosePmacDevice"}),
              (std::vector<std::string>{"ClosePmacDevice(0) = 1", "ClosePmacDevice(1) = 1",
                                        "ClosePmacDevice(2) = 1"}));
    // A free entry holds board -1.
    for (const mc_pmac_device_t& d : mc_pmac_devices)
        EXPECT_EQ(d.board, -1);
    // Without the library a close has nothing to do.
    EXPECT_EQ(mc_pmac_close_device(2), 0);
    EXPECT_EQ(print.text(), "");
}

TEST_F(PmacComm, ARefusedOpenOrCloseChangesNoEntry)
{
    // The first OpenPmacDevice is refused: no entry is taken and no firmware variable is read.
    ASSERT_TRUE(pmac.inject("OpenPmacDevice", SIM_FAULT_NAK, 0, 1));
    EXPECT_EQ(mc_pmac_open_device(4, &state), ERR_PMAC_OPEN_DEVICE);
    EXPECT_EQ(print.text(), "Failed to open PMAC Device 4\n");
    EXPECT_EQ(mc_pmac_find_device(4), nullptr);
    EXPECT_EQ(pmac.log_of(variables), std::vector<std::string>{});

    ASSERT_EQ(mc_pmac_open_device(4, &state), 0);
    print.clear();
    // A refused close keeps the entry and its count, so a later close can still succeed.
    ASSERT_TRUE(pmac.inject("ClosePmacDevice", SIM_FAULT_NAK, 0, 1));
    EXPECT_EQ(mc_pmac_close_device(4), ERR_PMAC_CLOSE_DEVICE);
    EXPECT_EQ(print.text(), "Failed to close PMAC Device 4\n");
    ASSERT_NE(mc_pmac_find_device(4), nullptr);
    EXPECT_EQ(mc_pmac_find_device(4)->open_count, 1);
    EXPECT_EQ(mc_pmac_close_device(4), 0);
    EXPECT_FALSE(pmac.board_open(4));
}

TEST_F(PmacComm, TheFirstOpenAndTheLastCloseWriteByFirmware)
{
    const struct {
        int major, minor;
        std::vector<std::string> at_open, at_close;
    } cases[] = {
        {2,
         9,
         {"PmacSetVariableLong(0,I,64,0) = 1", "PmacGetVariableLong(0,P,1,0) = 2",
          "PmacGetVariableLong(0,P,2,0) = 9"},
         {}},
        // M1008 = 2: automatic clamp off, automatic focus on.
        {3,
         0,
         {"PmacSetVariableLong(0,I,64,0) = 1", "PmacGetVariableLong(0,P,1,0) = 3",
          "PmacGetVariableLong(0,P,2,0) = 0", "PmacGetVariableLong(0,M,1008,0) = 2",
          "PmacSetVariableLong(0,P,93,0) = 1", "PmacSetVariableLong(0,P,87,1) = 1"},
         {"PmacGetVariableLong(0,M,1008,0) = 2", "PmacSetVariableLong(0,P,93,0) = 1",
          "PmacSetVariableLong(0,P,87,1) = 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // Each firmware case starts from a closed board and an empty log.
        pmac.reset();
        set_firmware(0, c.major, c.minor);
        ASSERT_TRUE(pmac.set_var(0, 'M', 1008, "2"));
        // Two opens, yet the log holds one round of open-time traffic. I64 is written and the
        // firmware words P1 and P2 are read. On 3.0, M1008 is also read and P93 and P87 are
        // written. Firmware 2.9 writes nothing at its last close.
        ASSERT_EQ(mc_pmac_open_device(0, &state), 0);
        ASSERT_EQ(mc_pmac_open_device(0, &state), 0);
        EXPECT_EQ(pmac.log_of(variables), c.at_open);
        EXPECT_EQ(mc_pmac_find_device(0)->fw_major, c.major);
        EXPECT_EQ(mc_pmac_find_device(0)->fw_minor, c.minor);
        EXPECT_EQ(mc_pmac_close_device(0), ERR_PMAC_DEVICE_STILL_OPEN);
        // Splits the last close's traffic from what came before.
        pmac.mark_log();
        EXPECT_EQ(mc_pmac_close_device(0), 0);
        EXPECT_EQ(pmac.log_of(variables), c.at_close);
    }
}

TEST_F(PmacComm, ResetAndEmergencyStopCharactersSetTheStateWhereverTheyTurnUp)
{
    ASSERT_EQ(mc_pmac_open_device(0, &state), 0);
    long value = 0;
    double d = 0;
    char* reply = nullptr;
    const struct {
        const char* name;
        std::string chars;
        std::int32_t state;
        std::function<void()> access;
    } cases[] = {
        {"get long", "a\x03z", 1, [&] { EXPECT_EQ(mc_pmac_get_var_long(0, 'P', 1, 0, &state, &value), 0); }},
        {"get double", "\x05", 2, [&] { EXPECT_EQ(mc_pmac_get_var_double(0, 'P', 1, 0, &state, &d), 0); }},
        {"set long", "\x05\x03", 1, [&] { EXPECT_EQ(mc_pmac_set_var_long(0, 'P', 9, 1, &state), 0); }},
        {"set double", "\x03\x05", 2, [&] { EXPECT_EQ(mc_pmac_set_var_double(0, 'P', 9, 1.5, &state), 0); }},
        {"command", "\x03", 1, [&] { EXPECT_EQ(mc_pmac_send_cmd(0, "&1 A", nullptr, &state), 0); }},
        {"other characters", "\x01\x02\x04\x0E", 0, [&] { mc_pmac_drain_state(0, &state); }},
    };
    // 0x03 gives state 1 and 0x05 gives state 2. With both in one run the later one wins, so
    // "\x05\x03" ends at 1 and "\x03\x05" ends at 2. Other control characters leave 0. Every
    // access, whatever its kind, empties the pending characters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset so each case shows only the state its own characters set.
        state = 0;
        ASSERT_TRUE(pmac.push_chars(0, c.chars));
        c.access();
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(pmac.chars_pending(0), 0u);
    }
    // The reads and the write still did their work alongside the drain.
    EXPECT_EQ(value, 3);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(pmac.var(0, 'P', 9), 1.5);

    // A reply's emergency stop counts too, and the caller gets its copy.
    ASSERT_TRUE(pmac.set_response("\x01", "ok\x05"));
    state = 0;
    // The reply keeps its 0x05 and is a heap copy that the caller releases with gl_FreeHook.
    ASSERT_EQ(mc_pmac_send_cmd(0, "\x01", &reply, &state), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "ok\x05");
    gl_FreeHook(reply);
    EXPECT_EQ(state, 2);
    {
        pm_test::CountingAllocator allocator;
        // The first allocation fails. The call returns ERR_NO_MEM, sets the reply to null and
        // leaves no block behind.
        allocator.fail_after(0);
        EXPECT_EQ(mc_pmac_send_cmd(0, "\x01", &reply, &state), ERR_NO_MEM);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(allocator.live_blocks(), 0);
    }
    EXPECT_EQ(mc_pmac_close_device(0), 0);
}

TEST_F(PmacComm, AReadOfWaitingCharactersClearsTheFirmwaresWaitingFlag)
{
    const struct {
        int major, minor;
        std::vector<std::string> writes;
    } cases[] = {
        {1, 9, {}},
        {2, 3, {"PmacSetVariableLong(0,M,113,0) = 1"}},
        {2, 4, {"PmacSetVariableLong(0,M,513,0) = 1"}},
        {3, 0, {"PmacSetVariableLong(0,M,813,0) = 1"}},
    };
    // Reading 3 of 5 waiting characters writes 0 to an M variable that depends on the firmware:
    // none on 1.9, M113 on 2.3, M513 on 2.4 and M813 on 3.0.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        pmac.reset();
        set_firmware(0, c.major, c.minor);
        ASSERT_EQ(mc_pmac_open_device(0, &state), 0);
        pmac.mark_log();
        ASSERT_TRUE(pmac.push_chars(0, "abcde"));
        // Room for three characters and the terminator.
        char buffer[4];
        EXPECT_EQ(mc_pmac_read_lines(0, buffer, 3), 3u);
        EXPECT_STREQ(buffer, "abc");
        EXPECT_EQ(pmac.chars_pending(0), 2u);
        EXPECT_EQ(pmac.log_of(variables), c.writes);
        // Nothing waiting: nothing written.
        mc_pmac_drain_state(0, &state);
        pmac.mark_log();
        EXPECT_EQ(mc_pmac_read_lines(0, buffer, 3), 0u);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(pmac.log_of(variables), std::vector<std::string>{});
        EXPECT_EQ(mc_pmac_close_device(0), 0);
    }
}

// A board that keeps its characters coming: each access drains a bounded
// run of them and goes on, the emergency stop in that run counted, and the
// rest waits for the next drain.
TEST_F(PmacComm, ADrainEndsOnABoardThatKeepsSending)
{
    ASSERT_EQ(mc_pmac_open_device(0, &state), 0);
    // Ten drains' worth of characters. Each access drains MC_PMAC_DRAIN_MAX characters and
    // returns, so the pending count falls by that much per access. The leading 0x05 in the first
    // run sets MC_STATE_ESTOP.
    const std::size_t stream = 10 * MC_PMAC_DRAIN_MAX;
    ASSERT_TRUE(pmac.push_chars(0, "\x05" + std::string(stream - 1, 'a')));
    long value = 0;
    EXPECT_EQ(mc_pmac_get_var_long(0, 'P', 1, 0, &state, &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(state, MC_STATE_ESTOP);
    EXPECT_EQ(pmac.chars_pending(0), stream - MC_PMAC_DRAIN_MAX);
    EXPECT_EQ(mc_pmac_send_cmd(0, "&1 A", nullptr, &state), 0);
    EXPECT_EQ(pmac.chars_pending(0), stream - 2 * MC_PMAC_DRAIN_MAX);
    EXPECT_EQ(mc_pmac_close_device(0), 0);
}

TEST_F(PmacComm, WithoutTheLibraryTheWrappersAnswerNotAvailable)
{
    long value = 7;
    double d = 7.5;
    char* reply = nullptr;
    // No board is open, so the library is not loaded. A read stores the default it was given (4
    // here, 2.5 below) in its output. Writes and commands fail the same way, and the reply stays
    // null. Interrupt set-up returns 0, and no library call is logged.
    EXPECT_EQ(mc_pmac_get_var_long(0, 'P', 1, 4, &state, &value), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(mc_pmac_get_var_double(0, 'P', 1, 2.5, &state, &d), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(mc_pmac_set_var_long(0, 'P', 1, 4, &state), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_pmac_set_var_double(0, 'P', 1, 4, &state), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_pmac_send_cmd(0, "\x01", &reply, &state), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(mc_pmac_intr_init(0, 1), 0);
    mc_pmac_intr_term(0);
    EXPECT_EQ(pmac.log(), std::vector<std::string>{});
}

TEST_F(PmacComm, AHookedEventIsSignalledByTheBoardsInterrupts)
{
    ASSERT_EQ(mc_pmac_open_device(0, &state), 0);
    pf_event_t event = 0;
    ASSERT_TRUE(pf_event_create(&event, true, false, nullptr));
    // Success returns 1. The library's interrupt is terminated first and then hooked to the event.
    EXPECT_EQ(mc_pmac_intr_init(0, event), 1);
    EXPECT_EQ(pmac.log_of({"PmacINTRTerminate", "PmacINTRFireEventInit"}),
              (std::vector<std::string>{"PmacINTRTerminate(0) = 1", "PmacINTRFireEventInit(0,223) = 1"}));
    // A zero time-out only polls: the event stays unsignalled until the board fires.
    EXPECT_EQ(pf_wait_one(event, 0), PF_WAIT_TIMEOUT);
    ASSERT_TRUE(pmac.fire_interrupt(0));
    EXPECT_EQ(pf_wait_one(event, 0), 0);

    // After termination the board has no hooked event, so firing fails. A refused
    // PmacINTRFireEventInit makes the set-up return 0.
    mc_pmac_intr_term(0);
    EXPECT_EQ(pmac.hooked_event(0), 0);
    EXPECT_FALSE(pmac.fire_interrupt(0));
    ASSERT_TRUE(pmac.inject("PmacINTRFireEventInit", SIM_FAULT_NAK, 0, 1));
    EXPECT_EQ(mc_pmac_intr_init(0, event), 0);
    pf_event_close(event);
    EXPECT_EQ(mc_pmac_close_device(0), 0);
}

} // namespace
