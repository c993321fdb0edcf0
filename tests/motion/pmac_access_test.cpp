// The PMAC accessors and the action handshake with the simulated board's
// motion program, on the virtual clock.
#include <string>
#include <vector>

#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_vars.h"
#include "motion/mc_ops.h"
#include "platform/clock.h"
#include "tests/motion/pmac_fixture.h"

namespace {

using PmacAccess = PmacRecordTest;

// The cases fail in turn on a null record, a record never opened, a record of another controller
// kind, and then on their arguments. The variable number is 100 × motor + id, as the writes in the
// next test show. So motor 0 is out of range, while id 500 on motor 1 is a variable the driver
// does not define.
TEST_F(PmacAccess, AccessorsCheckRecordIdVersionMotorAndKindInThisOrder)
{
    open(rec, "PMAC0");
    pmac_record_t closed;
    pmac_record_t other_kind;
    other_kind.m.kind = MC_KIND_SARNO;
    other_kind.m.handle = rec.m.handle;
    long value = 0;
    const struct {
        mc_info_t* m;
        std::function<err_code_t(mc_info_t*)> access;
        err_code_t result;
        const char* message;
    } cases[] = {
        {nullptr, [&](mc_info_t* m) { return mc_pmac_get_general_var_long(m, 1, &value); }, ERR_MC_NOT_AVAIL,
         "mc_pmac_get_general_var_long() failed - ERR_MC_NOT_AVAIL\n"},
        {&closed.m, [&](mc_info_t* m) { return mc_pmac_put_general_var_long(m, 1, 0); }, ERR_MC_NOT_AVAIL,
         "mc_pmac_put_general_var_long() failed - ERR_MC_NOT_AVAIL\n"},
        {&other_kind.m, [&](mc_info_t* m) { return mc_pmac_get_motor_var_long(m, 500, 0, &value); },
         ERR_MC_WRONG_MC, "mc_pmac_get_motor_var_long() failed - ERR_MC_WRONG_MC\n"},
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_put_motor_var_long(m, 500, 0, 0); },
         ERR_PARAM_OUT_OF_RANGE, "mc_pmac_put_motor_var_long() failed - ERR_PARAM_OUT_OF_RANGE\n"},
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_put_motor_var_double(m, 500, 1, 0); },
         ERR_MC_VAR_NOT_DEFINED, "mc_pmac_put_motor_var_double() failed - ERR_MC_VAR_NOT_DEFINED\n"},
        // Firmware 3.2 has no id 10 of the general family, nor joystick id 2.
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_get_general_var_long(m, 10, &value); },
         ERR_MC_WRONG_VERSION, "mc_pmac_get_general_var_long() failed - ERR_MC_WRONG_VERSION\n"},
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_put_joy_var_long(m, 2, 0); }, ERR_MC_WRONG_VERSION,
         "mc_pmac_put_joy_var_long() failed - ERR_MC_WRONG_VERSION\n"},
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_get_motor_var_long(m, 67, 1, &value); },
         ERR_PMAC_WRONG_VAR_TYPE, "mc_pmac_get_motor_var_long() failed - ERR_PMAC_WRONG_VAR_TYPE\n"},
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_get_config_var_long(m, 0, &value); },
         ERR_PMAC_WRONG_VAR_TYPE, "mc_pmac_get_config_var_long() failed - ERR_PMAC_WRONG_VAR_TYPE\n"},
        {&rec.m, [&](mc_info_t* m) { return mc_pmac_put_motor_var_double(m, 51, 1, 0); },
         ERR_PMAC_WRONG_VAR_TYPE, "mc_pmac_put_motor_var_double() failed - ERR_PMAC_WRONG_VAR_TYPE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared per case, so each message belongs to its own call.
        print.clear();
        EXPECT_EQ(c.access(c.m), c.result);
        EXPECT_EQ(print.text(), c.message);
    }
    // None of the refused accesses reached a variable read or write on the board.
    EXPECT_EQ(pmac.log_of({"PmacGetVariableLong", "PmacGetVariableDouble", "PmacSetVariableLong",
                           "PmacSetVariableDouble"}),
              std::vector<std::string>{});
    EXPECT_EQ(mc_close_comm_pmac(rec.si.get(), &rec.m), 0);
}

TEST_F(PmacAccess, AccessorsReachTheMappedVariables)
{
    // Id 67 of motor 3 lands on P367, which is 100 × 3 + 67, as the double read below shows.
    ASSERT_TRUE(pmac.set_var(2, 'P', 367, "12.25"));
    // P3 and P4 hold packed characters. The configuration strings come out low byte first and stop
    // at the first zero byte, so P4 yields only two characters.
    ASSERT_TRUE(pmac.set_var(2, 'P', 3, std::to_string(0x44434241)));
    ASSERT_TRUE(pmac.set_var(2, 'P', 4, std::to_string(0x4241)));
    open(rec, "PMAC2");
    long value = 77;
    double d = 0;
    // Four characters and the terminator fill the buffer exactly.
    char text[5] = "????";

    EXPECT_EQ(mc_pmac_get_general_var_long(&rec.m, 33, &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(mc_pmac_get_motor_var_double(&rec.m, 67, 3, &d), 0);
    EXPECT_EQ(d, 12.25);
    EXPECT_EQ(mc_pmac_get_config_var_string(&rec.m, 0, text), 0);
    EXPECT_STREQ(text, "ABCD");
    EXPECT_EQ(mc_pmac_get_config_var_string(&rec.m, 1, text), 0);
    EXPECT_STREQ(text, "AB");
    // A variable the board lacks leaves the caller's value.
    value = 77;
    EXPECT_EQ(mc_pmac_get_motor_config_var_long(&rec.m, 1, 8, &value), 0);
    EXPECT_EQ(value, 77);

    EXPECT_EQ(mc_pmac_put_motor_var_double(&rec.m, 50, 8, 1.5), 0);
    EXPECT_EQ(mc_pmac_put_motor_var_long(&rec.m, 63, 1, 1), 0);
    EXPECT_EQ(mc_pmac_put_joy_var_long(&rec.m, 0, 6), 0);
    EXPECT_EQ(mc_pmac_put_interrupt_var_long(&rec.m, 8, 0), 0);
    // Each write lands on 100 × motor + id: id 50 of motor 8 is P850, and id 63 of motor 1 is
    // P163.
    EXPECT_EQ(pmac.log_of(pmac_writes), (std::vector<std::string>{"PmacSetVariableDouble(2,P,850,1.5) = 1",
                                                                  "PmacSetVariableLong(2,P,163,1) = 1",
                                                                  "PmacSetVariableLong(2,P,71,6) = 1",
                                                                  "PmacSetVariableLong(2,M,813,0) = 1"}));
    EXPECT_EQ(print.text(), "");

    // Characters drained during an access land in the record's state.
    ASSERT_TRUE(pmac.push_chars(2, "\x03"));
    // The 0x03 waiting on board 2 is drained during this read and sets the record's state.
    EXPECT_EQ(mc_pmac_get_action_var_long(&rec.m, MC_PMAC_ACTION_BUSY, &value), 0);
    EXPECT_EQ(rec.m.state, MC_STATE_RESET);
}

class PmacHandshake : public PmacRecordTest {
  protected:
    void SetUp() override
    {
        PmacRecordTest::SetUp();
        // The driver is selected on the record before the record is opened; the tear-down closes
        // the same record.
        ASSERT_EQ(mc_select_driver(rec.si.get(), &rec.m, "PMAC0"), 0);
        open(rec, "PMAC0");
        // Taken after set-up, so elapsed_ms() counts only the test's own calls. On the virtual
        // clock the figures come out exact.
        start_usec = pf_monotonic_usec();
    }
    void TearDown() override { mc_close_comm_pmac(rec.si.get(), &rec.m); }

    // Whole milliseconds, with the remainder dropped.
    long long elapsed_ms() const { return (pf_monotonic_usec() - start_usec) / 1000; }

    pm_test::VirtualClock clock;
    std::int64_t start_usec = 0;
};

TEST_F(PmacHandshake, ARequestIsWrittenInOrderAndWaitedFor)
{
    ASSERT_TRUE(pmac.set_var(0, 'P', 21, "5"));
    ASSERT_TRUE(pmac.set_scenario("board.0.busy_polls", "2"));
    // Trace: the toggle P953 reads 1 before the request and 2 after it, so the request counts as
    // taken at once. The busy word P31 then reads 1, 1, 0, with a 250 ms pause between reads, 500
    // ms in all.
    EXPECT_EQ(mc_pmac_run_action(&rec.m, 14, true, true, 5000), 0);
    // The two flag words go out before the action number, which is written last.
    EXPECT_EQ(pmac.log_of(pmac_writes), (std::vector<std::string>{"PmacSetVariableLong(0,P,952,1) = 1",
                                                                  "PmacSetVariableLong(0,P,951,1) = 1",
                                                                  "PmacSetVariableLong(0,P,950,14) = 1"}));
    EXPECT_EQ(
        pmac.log_of({"PmacGetVariableLong"}),
        (std::vector<std::string>{"PmacGetVariableLong(0,P,953,0) = 1", "PmacGetVariableLong(0,P,953,1) = 2",
                                  "PmacGetVariableLong(0,P,31,1) = 1", "PmacGetVariableLong(0,P,31,1) = 1",
                                  "PmacGetVariableLong(0,P,31,1) = 0"}));
    EXPECT_EQ(elapsed_ms(), 500);
    EXPECT_EQ(print.text(), "");
    // The motion program homed the motors of the mask.
    EXPECT_EQ(pmac.var(0, 'P', 22), 5.0);
}

TEST_F(PmacHandshake, TheMotionProgramsAnswersEndTheHandshake)
{
    // With late_polls at 3, a "late" toggle is taken after three 250 ms polls, 750 ms. "never"
    // runs out the whole time-out and prints the toggle values. "zero" ends at once with success,
    // skipping the wait even when one is asked for.
    const struct {
        const char* toggle;
        int busy_polls;
        bool wait;
        int timeout_ms;
        err_code_t result;
        long long elapsed_ms;
        std::string message;
    } cases[] = {
        {"toggle", 0, false, 5000, 0, 0, ""},
        {"late", 0, false, 5000, 0, 750, ""},
        {"zero", 0, true, 5000, 0, 0, ""},
        {"never", 0, true, 5000, ERR_MC_RECV_TIMEOUT, 5000,
         "mc_pmac_run_action(9) failed - ERR_MC_RECV_TIMEOUT\n\t5000 msec\n"
         "mc_pmac_run_action(9) failed - Toggle Flag 1, 1\n"},
        // No poll allowed: late even when taken at once.
        {"toggle", 0, false, 249, ERR_MC_RECV_TIMEOUT, 0,
         "mc_pmac_run_action(9) failed - ERR_MC_RECV_TIMEOUT\n\t249 msec\n"},
        // 750 ms of the time-out go to the toggle; the wait gets 250 ms,
        // one poll, and a busy word that reads 0 at its end is still late.
        {"late", 1, true, 1000, ERR_MC_RECV_TIMEOUT, 1000,
         "mc_pmac_wait_for_action() failed - ERR_MC_RECV_TIMEOUT\n\t250 msec\n"
         "mc_pmac_run_action(9) failed - ERR_MC_RECV_TIMEOUT\n\t1000 msec\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.toggle) + " " + std::to_string(c.timeout_ms));
        ASSERT_TRUE(pmac.set_scenario("board.0.toggle", c.toggle));
        ASSERT_TRUE(pmac.set_scenario("board.0.late_polls", "3"));
        ASSERT_TRUE(pmac.set_scenario("board.0.busy_polls", std::to_string(c.busy_polls).c_str()));
        // Reseeded in every case, because a taken request moves the toggle and each case must
        // start from the same value.
        ASSERT_TRUE(pmac.set_var(0, 'P', 953, "1"));
        print.clear();
        start_usec = pf_monotonic_usec();
        EXPECT_EQ(mc_pmac_run_action(&rec.m, 9, false, c.wait, c.timeout_ms), c.result);
        EXPECT_EQ(elapsed_ms(), c.elapsed_ms);
        EXPECT_EQ(print.text(), c.message);
    }
}

TEST_F(PmacHandshake, AToggleOfZeroRequestsNothing)
{
    ASSERT_TRUE(pmac.set_var(0, 'P', 953, "0"));
    // With the toggle already at 0, the call prints the toggle values yet returns 0 and writes
    // nothing.
    EXPECT_EQ(mc_pmac_run_action(&rec.m, 24, true, true, 5000), 0);
    EXPECT_EQ(pmac.log_of(pmac_writes), std::vector<std::string>{});
    EXPECT_EQ(print.text(), "mc_pmac_run_action(24) failed - Toggle Flag 0, 0\n");
}

TEST_F(PmacHandshake, AnEmergencyStopInACommandReplyStopsTheNextHandshake)
{
    ASSERT_TRUE(pmac.set_response("&1 A", "\x05"));
    // The 0x05 in the reply sets the record's state through the pointer passed here.
    ASSERT_EQ(mc_pmac_send_cmd(0, "&1 A", nullptr, &rec.m.state), 0);
    // The command's own traffic is marked off, so the check below sees only what the next two
    // calls do.
    pmac.mark_log();
    // Both calls refuse at once from the stored state. They print their time-out figure but read
    // and write no variable.
    EXPECT_EQ(mc_pmac_run_action(&rec.m, 5, false, true, 5000), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(mc_pmac_wait_for_action(&rec.m, 5000), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(print.text(), "mc_pmac_run_action(5) failed - ERR_MC_KILL_SWITCH\n\t5000 msec\n"
                            "mc_pmac_wait_for_action() failed - ERR_MC_KILL_SWITCH\n\t5000 msec\n");
    EXPECT_EQ(pmac.log_of({"PmacGetVariableLong", "PmacSetVariableLong"}), std::vector<std::string>{});
}

} // namespace
