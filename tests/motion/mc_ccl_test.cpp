// CAN closed-loop axes against the amplifier and DMI node models: the node
// map, the guard, the amplifier's fault check and reset as the bus saw
// them, the in-position check on the virtual clock, the closed-loop switch,
// the home-good flag and each branch of the bring-up.
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "motion/mc_ccl.h"
#include "platform/clock.h"
#include "tests/motion/ccl_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Counts calls to the host idle hook. The Ccl fixture installs count_idle, so a test can check
// that a sleep inside the code under test yielded to the host exactly once.
int idle_calls = 0;
void count_idle() { ++idle_calls; }

// Builds on CclTest, where axes 0 to 4 carry the X, Y, Z, P and R roles with closed loop and home
// set. It swaps the global host hooks for the test's duration so idle calls are counted.
class Ccl : public pm_test::CclTest {
  protected:
    void SetUp() override
    {
        CclTest::SetUp();
        idle_calls = 0;
        // The whole hook table is saved before the idle entry is replaced, and TearDown copies it
        // back so later tests see the hooks they had.
        saved_ = gl_HostHooks;
        gl_HostHooks.idle = count_idle;
    }
    void TearDown() override { gl_HostHooks = saved_; }

    // Reads the fixture's clock in milliseconds. Only the code's own sleeps and explicit
    // clock.advance_ms move it, so tests compare elapsed time for exact equality.
    std::int64_t now_ms() const { return pf_monotonic_usec() / 1000; }

  private:
    host_hooks_t saved_{};
};

// Node ids follow the role, not the axis number: X, Y, Z, P and R map to 16, 18, 20, 22 and 24. In
// "other order", axis 5 holds the X role and gets 16, while axis 0 holds Z and gets 20. An axis
// with no role gets ERR_MC_INVALID_AXIS, and axes 6 and 7 never map even when given a role.
TEST_F(Ccl, NodeMapFollowsTheAxisRoles)
{
    struct Case {
        const char* what;
        std::uint16_t x, y, z, p, r;
        std::uint16_t axis;
        err_code_t err;
        std::uint8_t node;
    };
    const std::uint16_t none = MC_AXIS_NOT_FOUND;
    const Case cases[] = {
        {"x", 0, 1, 2, 3, 4, 0, 0, 16},
        {"y", 0, 1, 2, 3, 4, 1, 0, 18},
        {"z", 0, 1, 2, 3, 4, 2, 0, 20},
        {"pitch", 0, 1, 2, 3, 4, 3, 0, 22},
        {"roll", 0, 1, 2, 3, 4, 4, 0, 24},
        {"no role", 0, 1, 2, 3, 4, 5, ERR_MC_INVALID_AXIS, 0},
        {"other order", 5, none, 0, 1, none, 5, 0, 16},
        {"other order z", 5, none, 0, 1, none, 0, 0, 20},
        {"axis 6 never has a node", 6, none, none, none, none, 6, ERR_MC_INVALID_AXIS, 0},
        {"axis 7", 0, 1, 2, 3, 7, 7, ERR_MC_INVALID_AXIS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mci.x_axis = c.x;
        mci.y_axis = c.y;
        mci.z_axis = c.z;
        mci.p_axis = c.p;
        mci.r_axis = c.r;
        // Preset to 99 so the check shows the output is written on both paths, with 0 on failure.
        std::uint8_t node = 99;
        EXPECT_EQ(mc_ccl_node_id(&mci, c.axis, &node), c.err);
        EXPECT_EQ(node, c.node);
    }
    // The mapping is pure computation: no case puts a frame on the bus.
    EXPECT_EQ(sent(), Strings{});
}

// Every per-axis operation checks the axis record first. A record without closed loop gives
// ERR_INTERNAL_HV and a message naming the function and the failed condition. An index past the
// records gives ERR_MC_INVALID_AXIS. Neither case sends a frame.
TEST_F(Ccl, OperationsRefuseAnAxisWithoutClosedLoopBeforeTouchingTheBus)
{
    struct Case {
        const char* name;
        std::function<err_code_t(std::uint16_t)> call;
    };
    int i1 = 0, i2 = 0;
    std::int32_t v = 0;
    std::uint8_t b = 0;
    const Case cases[] = {
        {"mc_ccl_get_amplifier_status",
         [&](std::uint16_t a) { return mc_ccl_get_amplifier_status(&mci, a, &i1, &i2); }},
        {"mc_ccl_reset_amplifier", [&](std::uint16_t a) { return mc_ccl_reset_amplifier(&mci, a); }},
        {"mc_ccl_get_amplifier_position_window",
         [&](std::uint16_t a) { return mc_ccl_get_amplifier_position_window(&mci, a, &v); }},
        {"mc_ccl_get_amplifier_position_error",
         [&](std::uint16_t a) { return mc_ccl_get_amplifier_position_error(&mci, a, &v); }},
        {"mc_ccl_get_closed_loop", [&](std::uint16_t a) { return mc_ccl_get_closed_loop(&mci, a, &b); }},
        {"mc_ccl_set_closed_loop", [&](std::uint16_t a) { return mc_ccl_set_closed_loop(&mci, a, 1); }},
        {"mc_ccl_set_home_ok", [&](std::uint16_t a) { return mc_ccl_set_home_ok(&mci, a, 1); }},
        {"mc_ccl_get_home_ok", [&](std::uint16_t a) { return mc_ccl_get_home_ok(&mci, a, &b); }},
    };
    // Only axis 1 loses its closed-loop flag; the others keep the fixture's setting.
    mci.axis[1].can_closed_loop = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        print.clear();
        EXPECT_EQ(c.call(1), ERR_INTERNAL_HV);
        EXPECT_EQ(print.text(), std::string(c.name) + ": mci->axis[axis].can_closed_loop == FALSE\n");
        // "All axes" and the controller are no axis record at all.
        print.clear();
        EXPECT_EQ(c.call(8), ERR_MC_INVALID_AXIS);
        EXPECT_EQ(print.text(), std::string(c.name) + " failed: ERR_MC_INVALID_AXIS\n");
        // The print log is not cleared here, so only the code is checked for 0xFFFF.
        EXPECT_EQ(c.call(0xFFFF), ERR_MC_INVALID_AXIS);
    }
    EXPECT_EQ(sent(), Strings{});
}

// Axis 1 is Y on node 18. The status is two reads: statusword 6041 (2 bytes), then 1002 (4 bytes).
// Both values land in the axis record with the wall time in whole seconds.
TEST_F(Ccl, AmplifierStatusIsKeptWithItsTime)
{
    ASSERT_TRUE(bus.set_value<std::uint16_t>(SIM_CAN_AMP_Y, 0x6041, 0, 0x1234));
    ASSERT_TRUE(bus.set_value<std::uint32_t>(SIM_CAN_AMP_Y, 0x1002, 0, 0x89ABCDEF));
    int statusword = 0, status = 0;
    ASSERT_EQ(mc_ccl_get_amplifier_status(&mci, 1, &statusword, &status), 0);
    EXPECT_EQ(sent(), (Strings{"R 18 6041:0 (2)", "R 18 1002:0 (4)"}));
    EXPECT_EQ(statusword, 0x1234);
    EXPECT_EQ(static_cast<std::uint32_t>(status), 0x89ABCDEFu);
    EXPECT_EQ(mci.axis[1].amp_statusword, 0x1234);
    EXPECT_EQ(mci.axis[1].amp_status, 0x89ABCDEFu);
    EXPECT_EQ(static_cast<std::int64_t>(mci.axis[1].amp_time), pf_wall_time_usec() / 1000000);

    // A refused status read ends the read with the closed-loop code and
    // leaves the record as it was.
    ASSERT_TRUE(bus.inject_sdo_fault(SIM_CAN_AMP_Y, 0x1002, 0, SIM_CAN_READ, CAN_DLL_OK, 0x06020000));
    // The statusword is changed before the failing read. After the call the record still holds
    // 0x1234, which shows the record is written only when both reads succeed.
    ASSERT_TRUE(bus.set_value<std::uint16_t>(SIM_CAN_AMP_Y, 0x6041, 0, 0x0001));
    EXPECT_EQ(mc_ccl_get_amplifier_status(&mci, 1, &statusword, &status), ERR_CAN_SDO_CLM_ERROR);
    EXPECT_EQ(mci.axis[1].amp_statusword, 0x1234);
    EXPECT_NE(
        print.text().find("can_sdo_read2 called by mc_ccl_get_amplifier_status: err=ERR_CAN_SDO_CLM_ERROR"),
        std::string::npos);
}

// Axis 2 is Z on node 20. A check reads the status; a reset reads the controlword, writes it
// twice, zeroes 6063, then reads the status again. The reset costs a 2000 ms sleep with one idle
// call. Any fault seen clears home_ok, even when the reset then clears the fault.
TEST_F(Ccl, AmplifierCheckAndFaultReset)
{
    const Strings status_reads = {"R 20 6041:0 (2)", "R 20 1002:0 (4)"};
    Strings reset = status_reads;
    for (const char* s : {"R 20 6040:0 (2)", "W 20 6040:0 [0f 00]", "W 20 6040:0 [8f 00]",
                          "W 20 6063:0 [00 00 00 00]", "R 20 6041:0 (2)", "R 20 1002:0 (4)"})
        reset.push_back(s);
    // resets_to_clear is the number of resets the model needs before its fault goes, with 0
    // meaning it never goes. reset_flag says whether the check may try a reset at all.
    struct Case {
        const char* what;
        sim_amp_fault bits;
        int resets_to_clear; // -1: no fault
        int reset_flag;
        std::uint8_t ok;
        std::uint8_t home_ok;
        Strings sent;
        std::int64_t slept_ms;
    };
    // Example: "fault cleared by the reset" injects a statusword fault that one reset clears. It
    // ends with ok 1 and home_ok 0, sends the full reset sequence and sleeps 2000 ms. Without
    // reset_flag the same fault gives ok 0 and only the status reads.
    const Case cases[] = {
        {"healthy", sim_amp_fault::both, -1, 1, 1, 1, status_reads, 0},
        {"statusword fault, no reset", sim_amp_fault::statusword, 1, 0, 0, 0, status_reads, 0},
        {"status fault, no reset", sim_amp_fault::status, 1, 0, 0, 0, status_reads, 0},
        {"fault cleared by the reset", sim_amp_fault::statusword, 1, 1, 1, 0, reset, 2000},
        {"status fault cleared by the reset", sim_amp_fault::status, 1, 1, 1, 0, reset, 2000},
        {"fault that stays", sim_amp_fault::both, 0, 1, 0, 0, reset, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_can_amplifier a(bus, SIM_CAN_AMP_Z);
        if (c.resets_to_clear >= 0)
            a.fault(c.bits, c.resets_to_clear);
        // Set again each case so a clear caused by the fault is visible.
        mci.axis[2].home_ok = 1;
        idle_calls = 0;
        // Drains the bus log so the later comparison sees only this call's frames.
        sent();
        const std::int64_t start = now_ms();
        // 7 is neither answer, so the check proves ok is always written on success.
        std::uint8_t ok = 7;
        EXPECT_EQ(mc_ccl_check_amplifier(&mci, 2, c.reset_flag, &ok), 0);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(mci.axis[2].home_ok, c.home_ok);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(now_ms() - start, c.slept_ms);
        EXPECT_EQ(idle_calls, c.slept_ms > 0 ? 1 : 0);
    }
    // Without an output the answer is only the code.
    EXPECT_EQ(mc_ccl_check_amplifier(&mci, 2, 0, nullptr), 0);
}

// The reset works on the controlword it read. From 0x168F it writes 0x160F (low four bits set, bit
// 7 cleared), then 0x168F (bit 7 set), so bit 7 rises while the upper bits survive. From 0 the
// same steps give 0x000F then 0x008F.
TEST_F(Ccl, ResetKeepsTheOtherControlwordBitsAndStopsAtTheFirstRefusal)
{
    ASSERT_TRUE(bus.set_value<std::uint16_t>(SIM_CAN_AMP_X, 0x6040, 0, 0x168F));
    EXPECT_EQ(mc_ccl_reset_amplifier(&mci, 0), 0);
    EXPECT_EQ(amp(SIM_CAN_AMP_X).controlword_writes(), (std::vector<std::uint16_t>{0x160F, 0x168F}));

    sent();
    // A refused first controlword write stops the reset. Only the read and that write reach the
    // bus, and the 6063 write is never tried.
    ASSERT_TRUE(bus.inject_sdo_fault(SIM_CAN_AMP_X, 0x6040, 0, SIM_CAN_WRITE, CAN_DLL_OK, 0x08000020));
    EXPECT_EQ(mc_ccl_reset_amplifier(&mci, 0), ERR_CAN_SDO_CLM_ERROR);
    EXPECT_EQ(sent(), (Strings{"R 16 6040:0 (2)", "W 16 6040:0 [0f 16]"}));

    // A refused reset ends the check with its code; the fault has already
    // cost the home.
    amp(SIM_CAN_AMP_X).fault(sim_amp_fault::statusword);
    // The fault clears home_ok during the check. The refused 6063 write then ends the check with
    // its code before ok is written, so ok keeps its 7.
    ASSERT_TRUE(bus.inject_sdo_fault(SIM_CAN_AMP_X, 0x6063, 0, SIM_CAN_WRITE, CAN_DLL_OK, 0x08000020));
    std::uint8_t ok = 7;
    EXPECT_EQ(mc_ccl_check_amplifier(&mci, 0, 1, &ok), ERR_CAN_SDO_CLM_ERROR);
    EXPECT_EQ(ok, 7);
    EXPECT_EQ(mci.axis[0].home_ok, 0);
}

// The first call only stamps start with the wall time in seconds and answers not in position. Five
// seconds later it still only waits. After that, each call switches the loop off on node 20, reads
// the window (6067) and following error (60F4) from node 16, and switches the loop back on.
TEST_F(Ccl, InPositionWaitsFiveSecondsThenJudgesTheFollowingError)
{
    std::time_t start = 0;
    std::uint8_t in_position = 7;
    ASSERT_EQ(mc_ccl_check_in_position(&mci, 0, &start, &in_position), 0);
    EXPECT_EQ(start, static_cast<std::time_t>(pf_wall_time_usec() / 1000000));
    EXPECT_EQ(in_position, 0);
    // Exactly five seconds is still inside the wait: no frame is sent.
    clock.advance_ms(5000);
    in_position = 7;
    EXPECT_EQ(mc_ccl_check_in_position(&mci, 0, &start, &in_position), 0);
    EXPECT_EQ(in_position, 0);
    EXPECT_EQ(sent(), Strings{});

    struct Case {
        std::int32_t window, error;
        err_code_t err;
        std::uint8_t in_position;
    };
    // The error passes when its size is at most twice the window. With window 10, errors of 20 and
    // -20 pass, while 21 and -21 time out with in_position 0. The extreme pair INT_MAX and INT_MIN
    // still counts as in position.
    const Case cases[] = {
        {10, 21, ERR_MC_CAN_CLOSED_LOOP_TIMEOUT, 0},  {10, 20, 0, 1}, {10, -20, 0, 1},
        {10, -21, ERR_MC_CAN_CLOSED_LOOP_TIMEOUT, 0}, {0, 0, 0, 1},   {INT_MAX, INT_MIN, 0, 1},
    };
    // One more second moves past the wait, so every case below goes to the bus.
    clock.advance_ms(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window) + " " + std::to_string(c.error));
        amp(SIM_CAN_AMP_X).set_position_window(c.window);
        amp(SIM_CAN_AMP_X).set_following_error(c.error);
        in_position = 7;
        EXPECT_EQ(mc_ccl_check_in_position(&mci, 0, &start, &in_position), c.err);
        EXPECT_EQ(in_position, c.in_position);
        // The X axis's loop is switched on the Z amplifier.
        EXPECT_EQ(sent(), (Strings{"W 20 21D6:0 [00 00]", "R 16 6067:0 (4)", "R 16 60F4:0 (4)",
                                   "W 20 21D6:0 [02 00]"}));
        EXPECT_TRUE(amp(SIM_CAN_AMP_Z).closed_loop());
    }

    // A failed read still leaves the loop on; a failed switch-off reads nothing.
    ASSERT_TRUE(bus.inject_sdo_fault(SIM_CAN_AMP_X, 0x60F4, 0, SIM_CAN_READ, -3, 0));
    // The injected link-layer result comes back as ERR_CAN_TIMEOUT, yet the last frame is still
    // the switch-on.
    EXPECT_EQ(mc_ccl_check_in_position(&mci, 0, &start, &in_position), ERR_CAN_TIMEOUT);
    EXPECT_EQ(sent().back(), "W 20 21D6:0 [02 00]");
    ASSERT_TRUE(bus.inject_sdo_fault(SIM_CAN_AMP_Z, 0x21D6, 0, SIM_CAN_WRITE, -3, 0));
    EXPECT_EQ(mc_ccl_check_in_position(&mci, 0, &start, &in_position), ERR_CAN_TIMEOUT);
    // When the switch-off write fails, nothing is read and the loop is not switched back on.
    EXPECT_EQ(sent(), Strings{"W 20 21D6:0 [00 00]"});
}

// Whatever the axis, the switch is object 21D6 on node 20. Setting 1 writes 0x0002, and setting 5
// writes 0, as off does.
TEST_F(Ccl, ClosedLoopSwitchLivesOnTheZAmplifier)
{
    EXPECT_EQ(mc_ccl_set_closed_loop(&mci, 0, 1), 0);
    EXPECT_EQ(mc_ccl_set_closed_loop(&mci, 4, 5), 0);
    EXPECT_EQ(sent(), (Strings{"W 20 21D6:0 [02 00]", "W 20 21D6:0 [00 00]"}));

    struct Case {
        std::uint16_t value;
        std::uint8_t on;
    };
    // The get answers only from bit 1. 0x0003 is on, while 0xFFFD, which has every bit but bit 1,
    // is off.
    for (const Case& c : {Case{2, 1}, Case{0, 0}, Case{0xFFFD, 0}, Case{0x0003, 1}}) {
        ASSERT_TRUE(bus.set_value<std::uint16_t>(SIM_CAN_AMP_Z, 0x21D6, 0, c.value));
        std::uint8_t on = 7;
        EXPECT_EQ(mc_ccl_get_closed_loop(&mci, 3, &on), 0);
        EXPECT_EQ(on, c.on) << c.value;
    }

    // Without a Z role there is no node to address, so both calls refuse before any transfer.
    mci.z_axis = MC_AXIS_NOT_FOUND;
    std::uint8_t on = 0;
    sent();
    EXPECT_EQ(mc_ccl_set_closed_loop(&mci, 0, 1), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_ccl_get_closed_loop(&mci, 0, &on), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(sent(), Strings{});
}

// Each of the four conditions alone makes the Z switch refuse with ERR_INTERNAL_HV. The message
// names that condition, and no frame is sent.
TEST_F(Ccl, ZClosedLoopNeedsItsConditions)
{
    struct Case {
        const char* message;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"sip->zExternalClosedLoop == FALSE\n", [&] { si.zExternalClosedLoop = 0; }},
        {"sip->motionCtrlInfo == NULL\n", [&] { si.motionCtrlInfo = nullptr; }},
        {"mci->z_axis == MC_AXIS_NOT_FOUND\n", [&] { mci.z_axis = MC_AXIS_NOT_FOUND; }},
        {"mci->axis[mci->z_axis].can_closed_loop == FALSE\n", [&] { mci.axis[2].can_closed_loop = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // All four conditions are restored first so that only the one the case spoils can fail.
        si.zExternalClosedLoop = 1;
        si.motionCtrlInfo = &mci;
        mci.z_axis = 2;
        mci.axis[2].can_closed_loop = 1;
        c.spoil();
        print.clear();
        EXPECT_EQ(mc_ccl_set_z_closed_loop(&si, 1), ERR_INTERNAL_HV);
        EXPECT_EQ(print.text(), c.message);
        EXPECT_EQ(sent(), Strings{});
    }
    si.zExternalClosedLoop = 1;
    si.motionCtrlInfo = &mci;
    mci.z_axis = 2;
    mci.axis[2].can_closed_loop = 1;
    EXPECT_EQ(mc_ccl_set_z_closed_loop(&si, 1), 0);
    EXPECT_EQ(sent(), Strings{"W 20 21D6:0 [02 00]"});
    // A refused write surfaces as ERR_CAN_SDO_CLM_ERROR and is logged under the function's name.
    ASSERT_TRUE(bus.inject_sdo_fault(SIM_CAN_AMP_Z, 0x21D6, 0, SIM_CAN_WRITE, CAN_DLL_OK, 0x06010002));
    print.clear();
    EXPECT_EQ(mc_ccl_set_z_closed_loop(&si, 0), ERR_CAN_SDO_CLM_ERROR);
    EXPECT_NE(print.text().find("mc_ccl_set_z_closed_loop: ERR_CAN_SDO_CLM_ERROR\n"), std::string::npos);
    // Unlinks the fixture's record from si, so si holds no pointer to it once the test ends.
    si.motionCtrlInfo = nullptr;
}

// The flag gates the DMI read on node 48. With home_ok set, one status read decides; once cleared,
// reads send nothing. Setting 1 first writes 0x0040 to 2100. Any other value clears the flag
// locally. A refused write leaves the flag at 0; a refused read returns ok 0 but keeps the flag.
TEST_F(Ccl, HomeOkFollowsTheDmiNode)
{
    std::uint8_t ok = 7;
    // Set and still good: one read of the DMI status.
    EXPECT_EQ(mc_ccl_get_home_ok(&mci, 2, &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(sent(), Strings{"R 48 1002:0 (4)"});

    // The node loses its home: the flag goes, and later reads ask nothing.
    nodes.dmi().require_home();
    EXPECT_EQ(mc_ccl_get_home_ok(&mci, 2, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(mci.axis[2].home_ok, 0);
    sent();
    ok = 7;
    EXPECT_EQ(mc_ccl_get_home_ok(&mci, 2, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(sent(), Strings{});

    // Homed again: the home-required state is cleared on the node first.
    EXPECT_EQ(mc_ccl_set_home_ok(&mci, 2, 1), 0);
    EXPECT_EQ(sent(), Strings{"W 48 2100:0 [40 00]"});
    EXPECT_EQ(mci.axis[2].home_ok, 1);
    EXPECT_EQ(mc_ccl_get_home_ok(&mci, 2, &ok), 0);
    EXPECT_EQ(ok, 1);

    // Any other flag clears it without a transfer.
    sent();
    EXPECT_EQ(mc_ccl_set_home_ok(&mci, 2, 2), 0);
    EXPECT_EQ(mci.axis[2].home_ok, 0);
    EXPECT_EQ(sent(), Strings{});

    // A refused clear leaves the flag off; a refused read keeps it.
    ASSERT_TRUE(bus.inject_sdo_fault(48, 0x2100, 0, SIM_CAN_WRITE, CAN_DLL_OK, 0x08000020));
    print.clear();
    EXPECT_EQ(mc_ccl_set_home_ok(&mci, 2, 1), ERR_CAN_SDO_DMI_ERROR);
    EXPECT_EQ(mci.axis[2].home_ok, 0);
    EXPECT_NE(print.text().find("mc_ccl_set_home_ok: ERR_CAN_SDO_DMI_ERROR\n"), std::string::npos);
    mci.axis[2].home_ok = 1;
    ASSERT_TRUE(bus.inject_sdo_fault(48, 0x1002, 0, SIM_CAN_READ, CAN_DLL_OK, 0x08000020));
    print.clear();
    ok = 7;
    EXPECT_EQ(mc_ccl_get_home_ok(&mci, 2, &ok), ERR_CAN_SDO_DMI_ERROR);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(mci.axis[2].home_ok, 1);
    EXPECT_NE(print.text().find("mc_ccl_get_home_ok: ERR_CAN_SDO_DMI_ERROR\n"), std::string::npos);
}

// mc_ccl_init on axis 1 (node 18) reads the DMI status. On error it writes 0x8000 to 2100, reads
// 2000, waits 1050 ms in total and reads the status again. If the error remains, it gives
// ERR_MC_CAN_CLOSED_LOOP_DMI_INIT. Next it checks the amplifier, allowing a 2000 ms reset; a fault
// that remains gives ERR_MC_CAN_CLOSED_LOOP_AMP_INIT. Only then is the loop switched on at node
// 20.
TEST_F(Ccl, BringUpBranches)
{
    const Strings amp_check = {"R 18 6041:0 (2)", "R 18 1002:0 (4)"};
    const Strings amp_reset = {"R 18 6040:0 (2)", "W 18 6040:0 [0f 00]", "W 18 6040:0 [8f 00]",
                               "W 18 6063:0 [00 00 00 00]"};
    const Strings dmi_reset = {"W 48 2100:0 [00 80]", "R 48 2000:0 (1)"};
    const auto join = [](std::initializer_list<Strings> parts) {
        Strings all;
        for (const Strings& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Strings dmi_status = {"R 48 1002:0 (4)"};
    const Strings loop_on = {"W 20 21D6:0 [02 00]"};
    struct Case {
        const char* what;
        std::function<void(sim_can_dmi_node&, sim_can_amplifier&)> spoil;
        err_code_t err;
        Strings sent;
        std::int64_t slept_ms;
        bool loop;
    };
    const Case cases[] = {
        {"healthy", [](auto&, auto&) {}, 0, join({dmi_status, amp_check, loop_on}), 0, true},
        {"dmi error cleared by its reset", [](auto& d, auto&) { d.fault(); }, 0,
         join({dmi_status, dmi_reset, dmi_status, amp_check, loop_on}), 1050, true},
        {"dmi error that stays", [](auto& d, auto&) { d.fault(false); }, ERR_MC_CAN_CLOSED_LOOP_DMI_INIT,
         join({dmi_status, dmi_reset, dmi_status}), 1050, false},
        {"amplifier fault cleared by its reset", [](auto&, auto& a) { a.fault(sim_amp_fault::both); }, 0,
         join({dmi_status, amp_check, amp_reset, amp_check, loop_on}), 2000, true},
        {"amplifier fault that stays", [](auto&, auto& a) { a.fault(sim_amp_fault::status, 0); },
         ERR_MC_CAN_CLOSED_LOOP_AMP_INIT, join({dmi_status, amp_check, amp_reset, amp_check}), 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own DMI and amplifier models, so one case's fault does not carry
        // into the next.
        sim_can_dmi_node dmi(bus);
        sim_can_amplifier y(bus, SIM_CAN_AMP_Y);
        sim_can_amplifier z(bus, SIM_CAN_AMP_Z);
        c.spoil(dmi, y);
        sent();
        print.clear();
        const std::int64_t start = now_ms();
        EXPECT_EQ(mc_ccl_init(&mci, 1), c.err);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(now_ms() - start, c.slept_ms);
        EXPECT_EQ(z.closed_loop(), c.loop);
        // A failure message appears exactly when the code is nonzero, and it names the code.
        EXPECT_EQ(print.text().find("mc_ccl_init failed: ") != std::string::npos, c.err != 0);
        if (c.err != 0) {
            EXPECT_NE(print.text().find(std::string("mc_ccl_init failed: ") + err_name(c.err) + "\n"),
                      std::string::npos);
        }
    }

    // A refused DMI status read ends the bring-up before the amplifier.
    ASSERT_TRUE(bus.inject_sdo_fault(48, 0x1002, 0, SIM_CAN_READ, CAN_DLL_OK, 0x08000020));
    sent();
    // The refused read returns the DMI SDO code rather than the bring-up code, and only the one
    // status frame is sent.
    EXPECT_EQ(mc_ccl_init(&mci, 1), ERR_CAN_SDO_DMI_ERROR);
    EXPECT_EQ(sent(), dmi_status);
}

} // namespace
