// The VDX driver on the motion wrapper stand-in, through the driver table:
// the calls the library receives, the records kept in step, the failures.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/can/can_events.h"
#include "instrument/dev_cntrl.h"
#include "motion/drivers/vdx_driver.h"
#include "motion/mc_moves.h"
#include "motion/mc_ops.h"
#include "motion/mc_setup.h"
#include "motion/mc_units.h"
#include "motion/mc_zeros.h"
#include "motion/qtx_library.h"
#include "platform/threads.h"
#include "sim/vdx_client.h"
#include "tests/motion/motion_fixture.h"
#include "tests/support/support.h"

namespace {

// Each test drives the VDX driver through the mc_ops table against record rec, hung on sysinfo[0].
// The simulator hands out handle 7, and helpers read back the library calls logged after a mark.
class VdxDriver : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(vdx.failure(), "");
        si = &sysinfo[0];
        si->motionCtrlInfo = &rec;
        // A handle of -1 is how the record shows it is closed; the tests check for it after failed
        // opens and closes.
        rec.handle = -1;
        // Every axis role starts unassigned, so no axis takes a role unless a test sets one, as
        // the homing test does with z_axis.
        for (std::uint16_t* role : {&rec.x_axis, &rec.y_axis, &rec.z_axis, &rec.r_axis, &rec.p_axis,
                                    &rec.t_axis, &rec.A_axis, &rec.a_axis, &rec.B_axis, &rec.b_axis})
            *role = MC_AXIS_NOT_FOUND;
        // Selecting the driver by name fills mc_ops with the VDX slots and sets the record's kind,
        // which the next assertion checks.
        ASSERT_EQ(mc_select_driver(si, &rec, "VERIDANEX"), 0);
        ASSERT_EQ(rec.kind, MC_KIND_VDX);
        ASSERT_TRUE(vdx.set_scenario("handle", "7"));
    }
    void TearDown() override
    {
        // The driver is reset before CAN events are switched off and before the device controller
        // closes.
        mc_reset_driver(si, &rec);
        // CAN events handed back to the system are switched off again, so
        // that the bus stand-in's delivery thread ends with the test.
        if (si->instrBdType == 8)
            can_register_events(si, 0);
        si->instrBdType = 0;
        dev_close_cntrl();
        mc_info_release(&rec);
        si->motionCtrlInfo = nullptr;
        mc_qtx_clear_entry_points();
    }

    // An active, homed axis in relative mode; node -1 for none.
    void add_axis(std::uint16_t i, char label, int node)
    {
        std::string key = "axis." + std::to_string(i) + ".";
        ASSERT_TRUE(vdx.set_scenario((key + "label").c_str(), std::string(1, label).c_str()));
        ASSERT_TRUE(vdx.set_scenario((key + "node").c_str(), std::to_string(node).c_str()));
        mc_axis_t& a = rec.axis[i];
        a.label = label;
        a.active = 1;
        a.steps = 1;
        a.pitch = 1;
        a.microsteps = 1;
        a.divisor = 16;
        a.home = 1;
        a.mode = 0;
        a.motor_num = static_cast<std::int16_t>(node + 1);
        a.counts = 0;
    }
    // A CAN instrument switched on as far as the driver can tell: its
    // device on the multiplexer.
    void switch_on_can()
    {
        // Board type 8 alone is not enough. The CAN device must also be present on the multiplexer
        // for the driver to hand events back.
        si->instrBdType = 8;
        ASSERT_EQ(dev_init_cntrl(0), 0);
        // The device is added only when absent, so calling this again does not register it twice.
        if (!dev_is_device(DEV_CAN_HANDLE)) {
            ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, si), 0);
        }
    }
    void open()
    {
        // The third argument is true. The re-open test shows that it reaches OpenComm as the
        // second-to-last logged argument.
        ASSERT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), 0) << print.text();
        ASSERT_EQ(rec.handle, 7);
        // Marking and clearing the output after the open means since() and printed() see only what
        // the test itself causes.
        mark();
        print.clear();
    }
    // The calls from now on.
    void mark() { marked = vdx.log_count(); }
    // Returns the log lines from the marked count onwards.
    std::vector<std::string> since() { return vdx.log(marked); }
    // The log lines of one entry ("Move_QTX").
    std::vector<std::string> calls_of(const std::string& entry)
    {
        std::vector<std::string> out;
        for (const std::string& line : since())
            if (line.rfind(entry + "(", 0) == 0)
                out.push_back(line);
        return out;
    }
    bool printed(const std::string& text) { return print.text().find(text) != std::string::npos; }

    sim_vdx_client vdx;
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
    sysinfo_t* si = nullptr;
    mc_info_t rec{};
    std::uint64_t marked = 0;
};

TEST_F(VdxDriver, OpenInitialisesBindsAndRegistersTheCanPassThrough)
{
    ASSERT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), 0) << print.text();
    EXPECT_EQ(rec.handle, 7);
    // No CAN bridge record: six 0xFF bytes stand for the missing address.
    EXPECT_EQ(vdx.log(), (std::vector<std::string>{
                             "InitQuorantix_QTX() = 0", "OpenComm_QTX(stage.cfg,FF:FF:FF:FF:FF:FF,1,1) = 0",
                             "GetConfigurationFile_QTX(7)", "RegisterCanEvents_QTX(7) = 1"}));
    EXPECT_TRUE(printed("  Effective motion config file: stage.cfg\n"));

    // A re-open closes first and initialises afterwards.
    mark();
    // Passing false here shows up as 0 in the logged OpenComm arguments.
    ASSERT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", false, false), 0);
    std::vector<std::string> log = since();
    std::vector<std::string> order;
    for (const std::string& line : log)
        for (const char* entry : {"CloseComm_QTX", "CloseQuorantix_QTX", "InitQuorantix_QTX", "OpenComm_QTX"})
            if (line.rfind(entry, 0) == 0)
                order.push_back(entry);
    EXPECT_EQ(order, (std::vector<std::string>{"CloseComm_QTX", "CloseQuorantix_QTX", "InitQuorantix_QTX",
                                               "OpenComm_QTX"}));
    EXPECT_EQ(calls_of("OpenComm_QTX"),
              std::vector<std::string>{"OpenComm_QTX(stage.cfg,FF:FF:FF:FF:FF:FF,0,1) = 0"});

    can_info_t can{};
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(can.mac, mac, sizeof mac);
    // canInfo points at a local and is set back to null before the local goes out of scope and
    // before TearDown runs.
    si->canInfo = &can;
    mark();
    ASSERT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), 0);
    si->canInfo = nullptr;
    EXPECT_EQ(calls_of("OpenComm_QTX"),
              std::vector<std::string>{"OpenComm_QTX(stage.cfg,00:11:22:33:44:55,1,1) = 0"});
}

TEST_F(VdxDriver, OpenFailuresMapTheStatusAndHandCanEventsBackOnlyOnCanBoards)
{
    // Each library status becomes a driver error: 21, 278, 279 and 277 have their own codes, while
    // 12 and 256 both come back as ERR_MC_COMM.
    struct Case {
        int status;
        err_code_t want;
    } cases[] = {
        {21, ERR_MC_KILL_SWITCH_DURING_INIT},
        {278, ERR_MC_CONFIG_MISSING},
        {279, ERR_MC_CONFIG_CORRUPT},
        {277, ERR_MC_CONFIRM_INIT},
        {12, ERR_MC_COMM},
        {256, ERR_MC_COMM},
    };
    // Only a switched-on CAN instrument takes the events back.
    for (auto [board, on] : {std::pair{0, false}, {8, true}, {8, false}}) {
        si->instrBdType = board;
        if (on)
            switch_on_can();
        else
            dev_close_cntrl();
        for (const Case& c : cases) {
            print.clear();
            ASSERT_TRUE(vdx.inject("OpenComm_QTX", SIM_FAULT_ABORT_CODE, c.status, 1));
            EXPECT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), c.want) << c.status;
            // A failed open leaves the record closed at -1.
            EXPECT_EQ(rec.handle, -1);
            EXPECT_TRUE(printed("mc_open_comm_vdx() error opening stage.cfg err=")) << c.status;
            // Either message shows that a hand-back was attempted; whether the registration itself
            // succeeds is not checked here.
            bool handed_back = printed("VD registered for processing of CAN events\n") ||
                               printed("Error registering for VD processing of CAN events\n");
            EXPECT_EQ(handed_back, on) << c.status;
        }
    }
    // The middle case registered CAN events, and TearDown only switches them off for board type 8,
    // which is reset on the next line.
    can_register_events(si, 0);
    si->instrBdType = 0;

    // A record of another kind is refused before the library is touched.
    rec.kind = MC_KIND_PMAC;
    mark();
    // Called directly rather than through mc_ops, so the kind check itself is exercised; the empty
    // log shows that it runs before any library call.
    EXPECT_EQ(mc_start_open_comm_vdx(si, "stage.cfg", true, false), ERR_MC_WRONG_MC);
    EXPECT_TRUE(since().empty());
    rec.kind = MC_KIND_VDX;

    // A hidden required entry makes binding fail, and the open reports the function-map error.
    ASSERT_TRUE(vdx.hide_entry("Move_QTX"));
    EXPECT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), ERR_VDX_FUNCTION_MAP);
}

TEST_F(VdxDriver, AnOpenWithoutAWorkerRunsInlineWithoutWaiting)
{
    pm_test::IdleCount idle;
    // The hook reports that no thread was started, so the open runs on the test's own thread.
    // Neither the virtual clock nor the idle hook moves.
    mc_vdx_set_thread_start(
        [](pf_thread_t* thread, pf_thread_entry_t, void*, std::size_t, const char*, unsigned) {
            *thread = 0;
            return false;
        });
    double before = u_time_seconds();
    ASSERT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), 0);
    EXPECT_EQ(rec.handle, 7);
    EXPECT_EQ(u_time_seconds(), before);
    EXPECT_EQ(idle.calls(), 0);

    // On its worker the open keeps the idle hook going while it waits.
    mc_vdx_set_thread_start(nullptr);
    ASSERT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), 0);
    EXPECT_TRUE(pf_threads_running().empty());
}

TEST_F(VdxDriver, CloseKeepsTheHandleWhenTheLibraryRefuses)
{
    open();
    switch_on_can();
    // The injected 256 makes CloseComm refuse once, and the driver maps it to ERR_MC_COMM.
    ASSERT_TRUE(vdx.inject("CloseComm_QTX", SIM_FAULT_ABORT_CODE, 256, 1));
    EXPECT_EQ(mc_ops.mc_close_comm(si, &rec), ERR_MC_COMM);
    EXPECT_EQ(rec.handle, 7);
    EXPECT_TRUE(printed("mc_close_comm_vdx failed: ERR_MC_COMM; CloseComm_QTX answered status 256\n"));
    // On a refused close the library is not shut down and CAN events are not handed back.
    EXPECT_TRUE(calls_of("CloseQuorantix_QTX").empty());
    EXPECT_FALSE(printed("VD registered") || printed("Error registering"));

    ASSERT_EQ(mc_ops.mc_close_comm(si, &rec), 0);
    EXPECT_EQ(rec.handle, -1);
    // Two UnregisterCanEvents calls means the refused close unregistered as well as the successful
    // one.
    EXPECT_EQ(calls_of("UnregisterCanEvents_QTX").size(), 2u);
    EXPECT_EQ(calls_of("CloseQuorantix_QTX").size(), 1u);
    EXPECT_TRUE(printed("VD registered") || printed("Error registering"));
    // Closed stays closed without a library call.
    mark();
    // With the handle at -1, a further close succeeds without a library call.
    EXPECT_EQ(mc_ops.mc_close_comm(si, &rec), 0);
    EXPECT_TRUE(since().empty());
}

TEST_F(VdxDriver, AReopenWhoseLibraryIsRefusedLeavesTheRecordClosed)
{
    add_axis(0, 'X', 2);
    open();
    ASSERT_TRUE(vdx.hide_entry("Move_QTX"));
    // Re-opening an open record closes it first, and the binding fails only after that.
    EXPECT_EQ(mc_ops.mc_open_comm(si, "stage.cfg", true, false), ERR_VDX_FUNCTION_MAP);
    EXPECT_EQ(rec.handle, -1);
    // The open controller was closed through the library that opened it.
    EXPECT_EQ(calls_of("CloseComm_QTX"), std::vector<std::string>{"CloseComm_QTX(7) = 0"});
    EXPECT_EQ(calls_of("CloseQuorantix_QTX").size(), 1u);

    // Without a bound library every slot that would reach it refuses.
    std::uint16_t words[MC_N_AXES] = {};
    std::int32_t counts[MC_N_AXES] = {};
    std::int16_t cfg = 0;
    bool flag = false;
    int event = 0, arg = 0;
    char name[MC_CFG_NAME_SIZE] = {};
    const std::uint16_t axes[] = {0};
    // Each name is the one the driver prints on failure. The three homing operations share one
    // name, and flush prints as mc_read_event_vdx.
    const struct {
        const char* name;
        std::function<err_code_t()> call;
    } slots[] = {
        {"mc_close_comm_vdx", [&] { return mc_ops.mc_close_comm(si, &rec); }},
        {"mc_get_status_vdx", [&] { return mc_ops.mc_get_status(&rec, 0, words); }},
        {"mc_move_vdx", [&] { return mc_ops.mc_move(&rec, 0, 1.0f); }},
        {"mc_get_axis_config_vdx", [&] { return mc_ops.mc_get_axis_config(&rec, 0, &cfg); }},
        {"mc_set_accel_vdx", [&] { return mc_ops.mc_set_accel(&rec, 0, 100); }},
        {"mc_set_velocity_vdx", [&] { return mc_ops.mc_set_velocity(&rec, 0, 100); }},
        {"mc_set_mode_vdx", [&] { return mc_ops.mc_set_mode(&rec, 0, 1); }},
        {"mc_enable_joystick_vdx", [&] { return mc_ops.mc_enable_joy(&rec, 0); }},
        {"mc_disable_joystick_vdx", [&] { return mc_ops.mc_disable_joy(&rec, MC_ALL_AXES); }},
        {"mc_enable_pos_report_vdx", [&] { return mc_ops.mc_enable_pos_report(&rec); }},
        {"mc_disable_pos_report_vdx", [&] { return mc_ops.mc_disable_pos_report(&rec); }},
        {"mc_stop_vdx", [&] { return mc_ops.mc_stop(&rec, MC_ALL_AXES); }},
        {"mc_get_error_vdx", [&] { return mc_ops.mc_get_error(&rec, MC_CONTROLLER, words); }},
        {"mc_get_ipos_vdx", [&] { return mc_ops.mc_get_ipos(&rec, MC_ALL_AXES, counts); }},
        {"mc_get_revision_vdx", [&] { return mc_ops.mc_get_revision(&rec, &words[0], &words[1]); }},
        {"mc_home_multiple_axes_vdx", [&] { return mc_ops.mc_z_home(&rec, 0); }},
        {"mc_home_multiple_axes_vdx", [&] { return mc_ops.mc_find_home(&rec, 0); }},
        {"mc_home_multiple_axes_vdx", [&] { return mc_ops.mc_home_multiple_axes(&rec, axes, 1, 0); }},
        {"mc_get_event_vdx", [&] { return mc_ops.mc_get_event(&rec, &event, &arg); }},
        {"mc_read_event_vdx", [&] { return mc_ops.mc_flush_events(&rec); }},
        {"mc_get_config_vdx", [&] { return mc_ops.mc_get_config(&rec, name, &words[0], &words[1]); }},
        {"mc_home_state_vdx", [&] { return mc_ops.mc_home_state(&rec, 0, words); }},
        {"mc_axis_pos_report_vdx", [&] { return mc_ops.mc_axis_pos_report(&rec, MC_ALL_AXES, true); }},
        {"mc_queue_joystick_vdx", [&] { return mc_ops.mc_queue_joystick(&rec, 0, MC_JOY_QUEUE_ON); }},
        {"mc_get_supports_external_closed_loop_vdx",
         [&] { return mc_ops.mc_get_supports_external_closed_loop(&rec, 0, &flag); }},
        {"mc_get_external_closed_loop_enabled_vdx",
         [&] { return mc_ops.mc_get_external_closed_loop_enabled(&rec, 0, &flag); }},
        {"mc_set_external_closed_loop_enabled_vdx",
         [&] { return mc_ops.mc_set_external_closed_loop_enabled(&rec, 0, true); }},
        {"mc_get_external_closed_loop_amp_fault_vdx",
         [&] { return mc_ops.mc_get_external_closed_loop_amp_fault(&rec, 0, &flag); }},
        {"mc_set_align_view_indicator_vdx", [&] { return mc_ops.mc_set_align_view_indicator(&rec, 1); }},
        {"mc_update_home_states_vdx", [&] { return mc_update_home_states_vdx(&rec); }},
    };
    mark();
    for (const auto& slot : slots) {
        SCOPED_TRACE(slot.name);
        print.clear();
        // Every slot fails with the same error and message, leaves the handle at -1, and, as
        // checked after the loop, logs no library call.
        EXPECT_EQ(slot.call(), ERR_VDX_NO_DLL);
        EXPECT_TRUE(
            printed(std::string(slot.name) + " failed: ERR_VDX_NO_DLL; Quorantix.dll is not loaded\n"))
            << print.text();
        EXPECT_EQ(rec.handle, -1);
    }
    EXPECT_TRUE(since().empty());

    // With the entry back the next open binds and the controller works.
    ASSERT_TRUE(vdx.hide_entry("Move_QTX", false));
    open();
    EXPECT_EQ(mc_ops.mc_move(&rec, 0, 1.0f), 0) << print.text();
    EXPECT_EQ(calls_of("Move_QTX").size(), 1u);
}

// The open's wait, with its worker held back until the idle hook's third call.
pf_thread_entry_t held_worker = nullptr;
// Globals rather than captures, because the hooks below must convert to plain function pointers.
void* held_request = nullptr;
int wait_idle_calls = 0;

TEST_F(VdxDriver, TheOpensWaitCallsTheIdleHookOncePerRound)
{
    // The hook keeps the real worker and its request but starts a thread that returns at once. The
    // open's wait sees no result until the idle hook runs the kept worker itself.
    mc_vdx_set_thread_start([](pf_thread_t* thread, pf_thread_entry_t entry, void* argument,
                               std::size_t stack, const char* owner, unsigned bound) {
        held_worker = entry;
        held_request = argument;
        return pf_thread_start(
            thread, [](void*) -> unsigned { return 0; }, nullptr, stack, owner, bound);
    });
    wait_idle_calls = 0;
    auto saved = gl_HostHooks.idle;
    // On its third call the idle hook runs the worker on the test's thread, which ends the wait.
    gl_HostHooks.idle = [] {
        if (++wait_idle_calls == 3)
            held_worker(held_request);
    };
    double before = u_time_seconds();
    err_code_t err = mc_ops.mc_open_comm(si, "stage.cfg", true, false);
    // The saved hook is put back before any assertion, so a failing assertion cannot leave the
    // test hook installed.
    gl_HostHooks.idle = saved;
    ASSERT_EQ(err, 0) << print.text();
    EXPECT_EQ(rec.handle, 7);
    // Three rounds of 1000 ms, one idle call each.
    EXPECT_EQ(wait_idle_calls, 3);
    // Three rounds of 1000 ms on the virtual clock give exactly 3.0 s.
    EXPECT_DOUBLE_EQ(u_time_seconds() - before, 3.0);
    EXPECT_TRUE(pf_threads_running().empty());
}

TEST_F(VdxDriver, PositionReportsWithinThreeSecondsOfSwitchingOnAreNotRead)
{
    add_axis(0, 'X', 2);
    add_axis(1, 'Y', -1);
    // Y is made an axis without a node.
    rec.axis[1].motor_num = 0;
    open();
    ASSERT_TRUE(vdx.set_scenario("axis.0.position", "1500"));
    ASSERT_EQ(mc_ops.mc_enable_pos_report(&rec), 0);
    // 42 is a marker that shows whether the next event rewrites the reported position.
    rec.axis[0].pos_rep = 42;
    int event = -1, arg = -1;
    // 2900 ms after switching on is inside three seconds, so event 1 is passed on but the position
    // is not read.
    clock.advance_ms(2900);
    ASSERT_TRUE(vdx.push_event(1));
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(arg, 0);
    EXPECT_EQ(rec.axis[0].pos_rep, 42);

    // 2900 + 200 = 3100 ms, which is past three seconds, so the next event reads the position.
    clock.advance_ms(200);
    ASSERT_TRUE(vdx.push_event(1));
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_FLOAT_EQ(rec.axis[0].pos_rep, mc_counts_to_units(&rec, 0, 1500));
    // An axis without a node and an axis that was never set up both report FLT_MAX.
    EXPECT_EQ(rec.axis[1].pos_rep, FLT_MAX);
    EXPECT_EQ(rec.axis[6].pos_rep, FLT_MAX);
    // A count that no int holds is no position either.
    for (const char* counts : {"1e12", "-1e12", "2147483648", "nan"}) {
        SCOPED_TRACE(counts);
        ASSERT_TRUE(vdx.set_scenario("axis.0.position", counts));
        rec.axis[0].pos_rep = 42;
        ASSERT_TRUE(vdx.push_event(1));
        ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
        EXPECT_EQ(rec.axis[0].pos_rep, FLT_MAX);
    }
    // INT32_MIN itself still fits an int, so it converts like any other count.
    ASSERT_TRUE(vdx.set_scenario("axis.0.position", "-2147483648"));
    ASSERT_TRUE(vdx.push_event(1));
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_FLOAT_EQ(rec.axis[0].pos_rep, mc_counts_to_units(&rec, 0, INT32_MIN));

    // Event 2 is dropped; reset and emergency stop set the state, and
    // events are still read in those states.
    for (int code : {2, 3, 5, 4})
        ASSERT_TRUE(vdx.push_event(code));
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_EQ(event, 0);
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_EQ(rec.state, MC_STATE_RESET);
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_EQ(rec.state, MC_STATE_ESTOP);
    ASSERT_EQ(mc_ops.mc_get_event(&rec, &event, &arg), 0);
    EXPECT_EQ(event, 4);
    // The other operations refuse in that state.
    std::uint16_t major = 0, minor = 0;
    // In the emergency stop state even a revision read is refused, with ERR_MC_KILL_SWITCH.
    EXPECT_EQ(mc_ops.mc_get_revision(&rec, &major, &minor), ERR_MC_KILL_SWITCH);
}

TEST_F(VdxDriver, RatesAreCheckedAndConvertedPerAxis)
{
    add_axis(0, 'X', 0);
    add_axis(2, 'Z', 1);
    open();
    // Zero and 0x8000 are refused for acceleration, and zero and 0x4000 for velocity. Axes 7 and 9
    // are invalid, and axis 1 was never added, so it is inactive.
    struct Case {
        std::uint16_t axis, value;
        err_code_t want;
    } accel_cases[] = {{0, 0, ERR_PARAM_OUT_OF_RANGE}, {0, 0x8000, ERR_PARAM_OUT_OF_RANGE},
                       {7, 100, ERR_MC_INVALID_AXIS},  {9, 100, ERR_MC_INVALID_AXIS},
                       {1, 100, ERR_MC_AXIS_INACTIVE}, {0, 100, 0}},
      velocity_cases[] = {{0, 0x4000, ERR_PARAM_OUT_OF_RANGE}, {0, 0, ERR_PARAM_OUT_OF_RANGE}, {0, 1000, 0}};
    for (const Case& c : accel_cases)
        EXPECT_EQ(mc_ops.mc_set_accel(&rec, c.axis, c.value), c.want) << c.axis << " " << c.value;
    for (const Case& c : velocity_cases)
        EXPECT_EQ(mc_ops.mc_set_velocity(&rec, c.axis, c.value), c.want) << c.value;
    // Only the successful calls reach the library, and they carry the converted values:
    // acceleration 100 becomes 610625 and velocity 1000 becomes 15258.7890625.
    EXPECT_EQ(calls_of("SetAcceleration_QTX"),
              std::vector<std::string>{"SetAcceleration_QTX(7,0,610625) = 0"});
    EXPECT_EQ(calls_of("SetVelocity_QTX"),
              std::vector<std::string>{"SetVelocity_QTX(7,0,15258.7890625) = 0"});
    EXPECT_EQ(rec.axis[0].accel, 100);
    EXPECT_EQ(rec.axis[0].velocity, 1000);
    EXPECT_TRUE(printed("mc_set_accel_vdx failed: ERR_PARAM_OUT_OF_RANGE; "));

    // All axes (8, and 6) reach every active axis; a failure stops the loop
    // and leaves the record alone.
    mark();
    EXPECT_EQ(mc_ops.mc_set_accel(&rec, 6, 200), 0);
    EXPECT_EQ(calls_of("SetAcceleration_QTX").size(), 2u);
    // Status 12 means ERR_MC_AXIS_BUSY here, while the same status on an open means ERR_MC_COMM,
    // so the mapping depends on the operation.
    ASSERT_TRUE(vdx.inject("SetVelocity_QTX", SIM_FAULT_ABORT_CODE, 12, 1));
    EXPECT_EQ(mc_ops.mc_set_velocity(&rec, 8, 500), ERR_MC_AXIS_BUSY);
    EXPECT_EQ(calls_of("SetVelocity_QTX").size(), 1u);
    EXPECT_EQ(rec.axis[0].velocity, 1000);

    // Mode: one axis already in the mode makes no call, all axes call each.
    mark();
    // Axis 0 is already in mode 0, so setting it again makes no call, and mode 2 is refused before
    // the library.
    EXPECT_EQ(mc_ops.mc_set_mode(&rec, 0, 0), 0);
    EXPECT_EQ(mc_ops.mc_set_mode(&rec, 0, 2), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(calls_of("SetMoveMode_QTX").empty());
    EXPECT_EQ(mc_ops.mc_set_mode(&rec, 8, 0), 0);
    EXPECT_EQ(calls_of("SetMoveMode_QTX").size(), 2u);
    EXPECT_EQ(mc_ops.mc_set_mode(&rec, 2, 1), 0);
    EXPECT_EQ(rec.axis[2].mode, 1);
}

TEST_F(VdxDriver, JoystickSwitchesAreVerifiedAxisByAxis)
{
    add_axis(0, 'X', 0);
    add_axis(2, 'Z', 1);
    open();
    rec.axis[0].counts = 1234;
    // Enabling joystick control on all axes makes both counts unknown, and each active axis is
    // checked with its own GetIsJoystickEnabled call.
    ASSERT_EQ(mc_ops.mc_enable_joy(&rec, 8), 0);
    EXPECT_EQ(rec.joystick_state, 63);
    EXPECT_EQ(rec.axis[0].counts, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(rec.axis[2].counts, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(rec.axis[2].joy_on, 1);
    EXPECT_EQ(calls_of("GetIsJoystickEnabled_QTX").size(), 2u);

    // A move under joystick control is refused before the library.
    EXPECT_EQ(mc_ops.mc_move(&rec, 0, 1.0f), ERR_MC_MISC);
    EXPECT_TRUE(printed("mc_move_vdx failed: joy_on\n"));
    EXPECT_TRUE(calls_of("Move_QTX").empty());

    ASSERT_EQ(mc_ops.mc_disable_joy(&rec, 2), 0);
    // Disabling axis 2 clears bit 1 << 2, which is 4, of joystick_state.
    EXPECT_EQ(rec.joystick_state, 63 & ~4);
    EXPECT_EQ(rec.axis[2].joy_on, 0);
    // An axis already off only has its bit cleared.
    mark();
    ASSERT_EQ(mc_ops.mc_disable_joy(&rec, 2), 0);
    EXPECT_TRUE(since().empty());
    EXPECT_EQ(mc_ops.mc_enable_joy(&rec, 7), ERR_MC_INVALID_AXIS);

    // Every axis is checked and the first failure returned; nothing changes.
    ASSERT_TRUE(mc_qtx_replace_entry("DisableJoystick_QTX",
                                     reinterpret_cast<void*>(+[](std::int64_t) { return 0; })));
    ASSERT_TRUE(vdx.inject("GetIsJoystickEnabled_QTX", SIM_FAULT_ABORT_CODE, 256, 1));
    print.clear();
    EXPECT_EQ(mc_ops.mc_disable_joy(&rec, 8), ERR_MC_COMM);
    EXPECT_TRUE(printed("mc_disable_joy() failed getting joystick state for X - ERR_MC_COMM\n"));
    EXPECT_TRUE(printed("mc_disable_joy() error string: "));
    EXPECT_EQ(rec.axis[0].joy_on, 1);
    // Null puts the library's own entry back for the rest of the test.
    mc_qtx_replace_entry("DisableJoystick_QTX", nullptr);

    // The queue switches at once; execute and clear do nothing.
    mark();
    EXPECT_EQ(mc_ops.mc_queue_joystick(&rec, 0, MC_JOY_QUEUE_EXECUTE), 0);
    EXPECT_EQ(mc_ops.mc_queue_joystick(&rec, 0, MC_JOY_QUEUE_CLEAR), 0);
    EXPECT_TRUE(since().empty());
    // Axis 6 is invalid for the joystick queue.
    EXPECT_EQ(mc_ops.mc_queue_joystick(&rec, 6, MC_JOY_QUEUE_OFF), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_ops.mc_queue_joystick(&rec, 0, MC_JOY_QUEUE_OFF), 0);
    EXPECT_EQ(rec.axis[0].joy_on, 0);
}

TEST_F(VdxDriver, AnEnableThatTheAxisDoesNotReportFails)
{
    add_axis(0, 'X', 0);
    open();
    // A do-nothing EnableAxisJoystick leaves the axis reporting itself off, so the driver's check
    // fails and nothing is recorded as on.
    ASSERT_TRUE(mc_qtx_replace_entry("EnableAxisJoystick_QTX",
                                     reinterpret_cast<void*>(+[](std::int64_t, int) { return 0; })));
    EXPECT_EQ(mc_ops.mc_enable_joy(&rec, 0), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_TRUE(printed("Axis X failed to enable joystick\n"));
    EXPECT_EQ(rec.axis[0].joy_on, 0);
    EXPECT_EQ(rec.joystick_state, 0);
    mc_qtx_replace_entry("EnableAxisJoystick_QTX", nullptr);
}

TEST_F(VdxDriver, MovesKeepTheCountsInStep)
{
    add_axis(0, 'X', 0);
    open();
    // With add_axis's settings one unit is one count, as the logged Move_QTX values show: 250 then
    // -50 leaves 200.
    ASSERT_EQ(mc_ops.mc_move(&rec, 0, 250.0f), 0);
    ASSERT_EQ(mc_ops.mc_move(&rec, 0, -50.0f), 0);
    EXPECT_EQ(rec.axis[0].counts, 200);
    EXPECT_EQ(rec.axis[0].moved, 1);
    rec.axis[0].counts = MC_COUNTS_UNKNOWN;
    // A relative move from unknown counts keeps them unknown, but the move is still sent.
    ASSERT_EQ(mc_ops.mc_move(&rec, 0, 10.0f), 0);
    EXPECT_EQ(rec.axis[0].counts, MC_COUNTS_UNKNOWN);
    ASSERT_EQ(mc_ops.mc_set_mode(&rec, 0, 1), 0);
    // In absolute mode the counts are set to the target, 75.
    ASSERT_EQ(mc_ops.mc_move(&rec, 0, 75.0f), 0);
    EXPECT_EQ(rec.axis[0].counts, 75);
    EXPECT_EQ(calls_of("Move_QTX"),
              (std::vector<std::string>{"Move_QTX(7,0,250) = 0", "Move_QTX(7,0,-50) = 0",
                                        "Move_QTX(7,0,10) = 0", "Move_QTX(7,0,75) = 0"}));

    // A command table maps absolute targets; a target it refuses is a range error.
    auto* lut = static_cast<mc_lut_t*>(gl_CallocHook(1, sizeof(mc_lut_t)));
    ASSERT_EQ(arr_fpair_resize(lut, 2, false), 0);
    // The table maps 0 to 0 and 100 to 200, so a target of 30 becomes 60 counts, and 130 lies
    // outside it.
    lut->data[0] = {0.0f, 0.0f};
    lut->data[1] = {100.0f, 200.0f};
    rec.axis[0].cmd_lut = lut;
    ASSERT_EQ(mc_ops.mc_move(&rec, 0, 30.0f), 0);
    EXPECT_EQ(rec.axis[0].counts, 60);
    EXPECT_EQ(mc_ops.mc_move(&rec, 0, 130.0f), ERR_MC_RANGE);

    // Library status 18 becomes ERR_MC_AXIS_AT_LIMIT, and the counts stay at their last value of
    // 60.
    ASSERT_TRUE(vdx.inject("Move_QTX", SIM_FAULT_ABORT_CODE, 18, 1));
    EXPECT_EQ(mc_ops.mc_move(&rec, 0, 10.0f), ERR_MC_AXIS_AT_LIMIT);
    EXPECT_EQ(rec.axis[0].counts, 60);
    EXPECT_EQ(mc_ops.mc_move(&rec, 6, 1.0f), ERR_MC_INVALID_AXIS);
}

// A stop ends a move where the axis has come to, whether it names the axis
// or stops them all: the wait after it ends at its first look.
TEST_F(VdxDriver, AStopEndsARunningMoveWhereTheAxisIs)
{
    add_axis(0, 'X', 0);
    open();
    for (std::uint16_t stopped : {std::uint16_t{0}, std::uint16_t{MC_ALL_AXES}}) {
        SCOPED_TRACE(stopped);
        std::int32_t from = 0;
        ASSERT_EQ(mc_ops.mc_get_ipos(&rec, 0, &from), 0);
        // 1000 counts in 1000 status reads, one count at each.
        ASSERT_TRUE(vdx.set_move_polls(0, 999));
        ASSERT_EQ(mc_ops.mc_move(&rec, 0, 1000.0f), 0);
        for (int read = 0; read < 3; ++read) {
            std::uint16_t status = 0;
            ASSERT_EQ(mc_ops.mc_get_status(&rec, 0, &status), 0);
            ASSERT_EQ(status, 1);
        }
        ASSERT_EQ(mc_ops.mc_stop(&rec, stopped), 0);
        mark();
        // After the stop, the first status read already reports the axis stopped, so the wait
        // makes only one call.
        ASSERT_EQ(mc_wait_for_stop(&rec, 0), 0) << print.text();
        EXPECT_EQ(calls_of("GetAxisStatus_QTX").size(), 1u);
        EXPECT_EQ(rec.axis[0].moved, 0);
        std::uint16_t status = 0;
        std::int32_t at = 0;
        ASSERT_EQ(mc_ops.mc_get_status(&rec, 0, &status), 0);
        ASSERT_EQ(mc_ops.mc_get_ipos(&rec, 0, &at), 0);
        EXPECT_EQ(status, 2);
        // The axis stopped after the three counts it had moved.
        EXPECT_EQ(at, from + 3);
    }
}

TEST_F(VdxDriver, StatusErrorAndPositionsAnswerForAxesWithoutANode)
{
    add_axis(0, 'X', 0);
    add_axis(1, 'Y', 1);
    add_axis(2, 'Z', 2);
    add_axis(4, 'T', 4);
    rec.axis[4].motor_num = 0;
    open();
    for (const char* item : {"axis.0.status", "axis.1.status", "axis.2.status"})
        ASSERT_TRUE(vdx.set_scenario(item, "9"));
    ASSERT_TRUE(vdx.set_scenario("axis.1.error", "33"));
    // 70000 does not fit in 16 bits: the controller status word reads back as 70000 & 0xFFFF,
    // which is 4464.
    ASSERT_TRUE(vdx.set_scenario("status", "70000"));

    std::uint16_t out[8] = {};
    ASSERT_EQ(mc_ops.mc_get_status(&rec, 8, out), 0);
    // Axis 4 has no node and axes 3, 5, 6 and 7 were never added; all five answer 4 in the status
    // array.
    EXPECT_EQ(std::vector<std::uint16_t>(out, out + 8), (std::vector<std::uint16_t>{9, 9, 9, 4, 4, 4, 4, 4}));
    ASSERT_EQ(mc_ops.mc_get_error(&rec, 8, out), 0);
    EXPECT_EQ(std::vector<std::uint16_t>(out, out + 8),
              (std::vector<std::uint16_t>{0, 33, 0, 267, 267, 267, 255, 255}));
    struct Case {
        std::uint16_t axis;
        err_code_t want;
        std::uint16_t status, error;
    } cases[] = {{3, 0, 254, 254},
                 {4, 0, 4, 267},
                 {1, 0, 9, 33},
                 {9, 0, 70000 & 0xFFFF, 0},
                 {10, ERR_MC_INVALID_AXIS, 0, 0}};
    for (const Case& c : cases) {
        std::uint16_t status = 0, error = 0;
        EXPECT_EQ(mc_ops.mc_get_status(&rec, c.axis, &status), c.want) << c.axis;
        EXPECT_EQ(mc_ops.mc_get_error(&rec, c.axis, &error), c.want) << c.axis;
        if (c.want == 0) {
            EXPECT_EQ(status, c.status) << c.axis;
            EXPECT_EQ(error, c.error) << c.axis;
        }
    }

    ASSERT_TRUE(vdx.set_scenario("axis.2.position", "-1234.9"));
    std::int32_t counts[8] = {};
    ASSERT_EQ(mc_ops.mc_get_ipos(&rec, 8, counts), 0);
    // A fractional position is truncated toward zero, so -1234.9 becomes -1234.
    EXPECT_EQ(counts[2], -1234);
    EXPECT_EQ(counts[4], MC_COUNTS_UNKNOWN);
    EXPECT_EQ(counts[7], MC_COUNTS_UNKNOWN);
    rec.axis[1].home = 0;
    std::int32_t one = 0;
    // An unhomed axis is refused but still has its output set to unknown.
    EXPECT_EQ(mc_ops.mc_get_ipos(&rec, 1, &one), ERR_MC_NO_HOME);
    EXPECT_EQ(one, MC_COUNTS_UNKNOWN);
    EXPECT_EQ(mc_ops.mc_get_ipos(&rec, 3, &one), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mc_ops.mc_get_ipos(&rec, 7, &one), ERR_MC_INVALID_AXIS);
    // A position that no int32 holds is unknown, not wrapped.
    ASSERT_TRUE(vdx.set_scenario("axis.2.position", "1e12"));
    ASSERT_EQ(mc_ops.mc_get_ipos(&rec, 2, &one), 0);
    EXPECT_EQ(one, MC_COUNTS_UNKNOWN);

    // The split position form reads the commanded position.
    mc_qtx_clear_entry_points();
    ASSERT_TRUE(vdx.show_position_form(SIM_VDX_SPLIT_POSITION));
    ASSERT_EQ(mc_qtx_load_library(), 0);
    mark();
    ASSERT_EQ(mc_ops.mc_get_ipos(&rec, 0, &one), 0);
    EXPECT_EQ(calls_of("GetCommandedPosition_QTX").size(), 1u);
}

TEST_F(VdxDriver, HomingPollsUpToItsLimitAndChecksEveryHome)
{
    add_axis(0, 'X', 0);
    add_axis(2, 'Z', 2);
    // Giving axis 2 the Z role changes its poll limit, as the cases show.
    rec.z_axis = 2;
    open();
    struct Case {
        std::uint16_t axis;
        int moving_polls;
        err_code_t want;
        std::size_t status_reads;
    } cases[] = {
        {0, 98, 0, 99},
        // The last poll found the axis stopped, but the polls ran out.
        {0, 99, ERR_MC_CANT_FIND_HOME, 100},
        {0, 1000, ERR_MC_CANT_FIND_HOME, 100},
        {2, 1000, ERR_MC_CANT_FIND_HOME, 240},
        {2, 200, 0, 201},
    };
    for (const Case& c : cases) {
        std::string item = "axis." + std::to_string(c.axis) + ".home_polls";
        ASSERT_TRUE(vdx.set_scenario(item.c_str(), std::to_string(c.moving_polls).c_str()));
        mark();
        double before = u_time_seconds();
        EXPECT_EQ(mc_ops.mc_find_home(&rec, c.axis), c.want) << c.axis << " " << c.moving_polls;
        EXPECT_EQ(calls_of("GetAxisStatus_QTX").size(), c.status_reads) << c.axis << " " << c.moving_polls;
        // Each status read costs 0.5 s of virtual time, and a failure adds 0.25 s. For example,
        // 100 reads and a failure give 50.25 s.
        EXPECT_NEAR(u_time_seconds() - before, c.status_reads * 0.5 + (c.want != 0 ? 0.25 : 0), 0.01);
        EXPECT_EQ(rec.axis[c.axis].home, c.want == 0 ? 1 : 0);
        // The joystick is off during homing and back on afterwards.
        EXPECT_EQ(calls_of("DisableJoystick_QTX").size(), 1u);
        EXPECT_EQ(calls_of("EnableJoystick_QTX").size(), 1u);
        // A failed homing issues two Stop calls; a successful one issues none.
        EXPECT_EQ(calls_of("Stop_QTX").size(), c.want == 0 ? 0u : 2u);
    }

    // A home the controller does not report, an abort, an axis without node.
    ASSERT_TRUE(vdx.set_scenario("axis.0.home_polls", "2"));
    // The axis stops, but the controller does not report it homed, so the homing fails with the
    // message checked below.
    ASSERT_TRUE(vdx.set_scenario("axis.0.home_found", "0"));
    print.clear();
    EXPECT_EQ(mc_ops.mc_find_home(&rec, 0), ERR_MC_CANT_FIND_HOME);
    EXPECT_TRUE(printed("mc_home_multiple_axes_vdx() failed to home axis X\n"));
    EXPECT_TRUE(printed("mc_home_multiple_axes_vdx failed: ERR_MC_CANT_FIND_HOME; "));
    // An abort hook answering 1 ends homing with ERR_HAVENROW_ABORTED, and the default hook is
    // restored right after.
    gl_HostHooks.abort_check = [](int) { return 1; };
    EXPECT_EQ(mc_ops.mc_find_home(&rec, 0), ERR_HAVENROW_ABORTED);
    gl_HostHooks.abort_check = hook_default_abort;
    // With motor_num 0, homing is refused before FindHome reaches the library.
    rec.axis[0].motor_num = 0;
    mark();
    EXPECT_EQ(mc_ops.mc_find_home(&rec, 0), ERR_MC_AXIS_INACTIVE);
    EXPECT_TRUE(calls_of("FindHome_QTX").empty());
}

// The library answers node 0xFFFF for an axis that has none; the set-up
// keeps that number, and no operation may then address the axis.
TEST_F(VdxDriver, AxisThatTheLibraryGivesNoNodeIsNeverAddressed)
{
    ASSERT_TRUE(vdx.set_scenario("axis.0.label", "X"));
    ASSERT_TRUE(vdx.set_scenario("axis.0.node", "0"));
    ASSERT_TRUE(vdx.set_scenario("axis.1.label", "Y")); // the node stays 0xFFFF
    open();
    // Loading the configuration from the library keeps node 0xFFFF for Y. Stored in the signed
    // 16-bit motor_num, it reads back as -1.
    ASSERT_EQ(mc_load_config_qtx(&rec), 0);
    ASSERT_EQ(rec.axis[1].active, 1);
    ASSERT_EQ(rec.axis[1].motor_num, -1);
    // Marking Y homed gets the position and home-state reads past their homing checks, up to the
    // node check.
    rec.axis[1].home = 1;

    std::uint16_t words[MC_N_AXES] = {};
    std::int32_t counts[MC_N_AXES] = {};
    std::uint16_t homed = 9;
    int event = 0, arg = 0;
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        err_code_t want;
    };
    const Case cases[] = {
        {"status", [&] { return mc_ops.mc_get_status(&rec, MC_ALL_AXES, words); }, 0},
        {"error", [&] { return mc_ops.mc_get_error(&rec, 1, words); }, 0},
        {"positions", [&] { return mc_ops.mc_get_ipos(&rec, MC_ALL_AXES, counts); }, 0},
        {"report switch", [&] { return mc_ops.mc_axis_pos_report(&rec, MC_ALL_AXES, true); }, 0},
        {"home state", [&] { return mc_ops.mc_home_state(&rec, 1, &homed); }, 0},
        {"find home", [&] { return mc_ops.mc_find_home(&rec, 1); }, ERR_MC_AXIS_INACTIVE},
        {"reported positions",
         [&] { return vdx.push_event(1) ? mc_ops.mc_get_event(&rec, &event, &arg) : ERR_MC_MISC; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mark();
        EXPECT_EQ(c.call(), c.want) << print.text();
        // No logged call may carry handle 7 followed by axis 1.
        for (const std::string& line : since())
            EXPECT_TRUE(line.find("(7,1,") == std::string::npos && line.find("(7,1)") == std::string::npos)
                << line;
    }
    EXPECT_EQ(words[0], 267); // the error word of an axis without node
    EXPECT_EQ(counts[1], MC_COUNTS_UNKNOWN);
    EXPECT_EQ(rec.axis[1].pos_report_on, 0);
    // Y reads as not homed even though the record says it is homed.
    EXPECT_EQ(homed, 0);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(rec.axis[1].pos_rep, FLT_MAX);
}

TEST_F(VdxDriver, HomingOfAReBasedAxisKeepsItsUserCoordinate)
{
    add_axis(0, 'X', 0);
    // This test checks only the user zero after homing, via the relation in the comment below.
    rec.axis[0].home_type = 5;
    rec.axis[0].counts = 300;
    open();
    ASSERT_EQ(mc_set_user_zero(&rec, 0, 100.0f), 0);
    ASSERT_TRUE(vdx.set_scenario("axis.0.home_polls", "1"));
    ASSERT_EQ(mc_ops.mc_find_home(&rec, 0), 0) << print.text();
    EXPECT_EQ(rec.axis[0].home, 1);
    // s - q with q = position 200 + s.
    EXPECT_FLOAT_EQ(mc_get_user_zero(&rec, 0), -200.0f);
}

TEST_F(VdxDriver, OptionalEntriesAnswerWhenTheLibraryLacksThem)
{
    add_axis(0, 'X', 0);
    open();
    // With the entries present, the supports flag comes from the scenario.
    ASSERT_TRUE(vdx.set_scenario("axis.0.ext_supported", "1"));
    bool out = false;
    ASSERT_EQ(mc_ops.mc_get_supports_external_closed_loop(&rec, 0, &out), 0);
    EXPECT_TRUE(out);
    ASSERT_EQ(mc_ops.mc_set_align_view_indicator(&rec, 1), 0);
    EXPECT_EQ(calls_of("SetAlignViewIndicator_QTX").size(), 1u);

    // The binding is reloaded so that the two hidden entries are absent from it.
    mc_qtx_clear_entry_points();
    ASSERT_TRUE(vdx.hide_entry("DmiReset_QTX"));
    ASSERT_TRUE(vdx.hide_entry("SetAlignViewIndicator_QTX"));
    ASSERT_EQ(mc_qtx_load_library(), 0);
    print.clear();
    mark();
    out = true;
    // Without these entries the two queries still succeed and answer false, while setting the
    // mode, reading the amplifier fault and the indicator are refused.
    EXPECT_EQ(mc_ops.mc_get_supports_external_closed_loop(&rec, 0, &out), 0);
    EXPECT_FALSE(out);
    out = true;
    EXPECT_EQ(mc_ops.mc_get_external_closed_loop_enabled(&rec, 0, &out), 0);
    EXPECT_FALSE(out);
    EXPECT_EQ(mc_ops.mc_get_external_closed_loop_amp_fault(&rec, 0, &out),
              ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(mc_ops.mc_set_external_closed_loop_enabled(&rec, 0, true), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(mc_ops.mc_set_align_view_indicator(&rec, 1), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    // Only the failure lines asked the library for its text.
    for (const std::string& line : since())
        EXPECT_EQ(line.rfind("GetErrorString_QTX(", 0), 0u) << line;
    EXPECT_TRUE(
        printed("Support for motion axes with external closed loop requires v1.5.1.17780 or later of the "
                "motion DLL\n"));
    EXPECT_TRUE(printed("Support for setting the align/view indicator requires v1.5.1.17787 or later of the "
                        "motion DLL\n"));
    // Axis 6 is invalid and the never-added axis 1 is inactive, even on the path without the
    // library entries.
    EXPECT_EQ(mc_ops.mc_get_external_closed_loop_enabled(&rec, 6, &out), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_ops.mc_get_external_closed_loop_enabled(&rec, 1, &out), ERR_MC_AXIS_INACTIVE);
}

TEST_F(VdxDriver, TheFixedSlotsAnswerWithoutTheLibrary)
{
    open();
    bool flag = true;
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_VDX);
    // These answers come from the driver itself: six axes, vector motion accepted but reported
    // off, no clamp, and a flush with nothing to do. The log confirms that none of them reached
    // the library.
    EXPECT_EQ(mc_ops.mc_get_max_axes(), 6);
    EXPECT_EQ(mc_ops.mc_vect_motion(&rec, true), 0);
    EXPECT_EQ(mc_ops.mc_get_vect_motion(&rec, &flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(mc_ops.mc_is_stage_clamped(&rec, 0, &flag), 0);
    EXPECT_EQ(mc_ops.mc_flush_comm(rec.handle), 0);
    EXPECT_TRUE(since().empty());
    // The reserved slot is the same as in the default table.
    EXPECT_EQ(mc_ops.reserved, mc_default_ops().reserved);
    std::uint16_t major = 0, minor = 0;
    char name[MC_CFG_NAME_SIZE] = {};
    // The revision stores the major version on the record and prints both numbers.
    ASSERT_EQ(mc_ops.mc_get_revision(&rec, &major, &minor), 0);
    EXPECT_EQ(rec.fw_major, 1);
    EXPECT_TRUE(printed("Motion Controller Firmware version: major = 1\tminor = 0\n"));
    ASSERT_EQ(mc_ops.mc_get_config(&rec, name, &major, &minor), 0);
    EXPECT_STREQ(name, "file.cfg");
}

// The whole way through the set-up: a VDX system that its calibration file
// names, on the stand-in opened, homed at start, moved, read, its events
// taken and closed.
TEST(VdxSystem, SetUpHomesMovesReadsAndCloses)
{
    sim_vdx_client vdx;
    ASSERT_EQ(vdx.failure(), "");
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
    pm_test::TempDir dir;
    sysinfo_t* si = &sysinfo[0];
    // The calibration file names this path and the VERIDANEX kind, and set-up passes the path on
    // to OpenComm.
    const std::string rig = dir.write("rig.cfg", "; the library's own\n");
    ASSERT_EQ(pm_test::read_motion_cal(dir, rig, "VERIDANEX"), 0) << print.text();
    ASSERT_STREQ(si->motionCtrlFile, rig.c_str());
    ASSERT_STREQ(si->motionCtrlKind, "VERIDANEX");
    // Axis 0 homes at start in three polls. Axis 2 is already homed, and axis 1 is left
    // unlabelled, so set-up leaves it inactive.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"handle", "5"},
             {"axis.0.label", "X"},
             {"axis.0.node", "0"},
             {"axis.0.pitch", "1000"},
             {"axis.0.home_type", "5"},
             {"axis.0.home_polls", "3"},
             {"axis.0.travel_min", "-10"},
             {"axis.0.travel_max", "10"},
             {"axis.2.label", "Z"},
             {"axis.2.node", "2"},
             {"axis.2.pitch", "500"},
             {"axis.2.home_type", "1"},
             {"axis.2.homed", "1"},
             {"axis.2.travel_min", "-1"},
             {"axis.2.travel_max", "1"},
         })
        ASSERT_TRUE(vdx.set_scenario(key, value)) << key;
    // The device controller must exist before set-up, which registers the handle as a device.
    ASSERT_EQ(dev_init_cntrl(0), 0);

    ASSERT_EQ(mc_setup(si, false), 0) << print.text();
    mc_info_t* m = si->motionCtrlInfo;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MC_KIND_VDX);
    EXPECT_EQ(m->handle, 5);
    EXPECT_TRUE(dev_is_device(5));
    EXPECT_EQ(m->axis[0].home, 1);
    EXPECT_EQ(m->axis[1].active, 0);
    std::vector<std::string> log = vdx.log();
    // Set-up itself homed axis 0.
    EXPECT_NE(std::find(log.begin(), log.end(), "FindHome_QTX(5,0) = 0"), log.end());
    std::string open_line = "OpenComm_QTX(" + std::string(si->motionCtrlFile) + ",FF:FF:FF:FF:FF:FF,1,1) = 0";
    EXPECT_NE(std::find(log.begin(), log.end(), open_line), log.end());

    // Axis 2's home state comes from the library, through its scripted homed value.
    ASSERT_EQ(mc_update_home_states_vdx(m), 0);
    EXPECT_EQ(m->axis[2].home, 1);
    ASSERT_EQ(mc_ops.mc_disable_joy(m, MC_ALL_AXES), 0);
    ASSERT_EQ(mc_ops.mc_set_mode(m, 0, 1), 0);
    ASSERT_EQ(mc_ops.mc_move(m, 0, 2.0f), 0) << print.text();
    // With the counts unknown, mc_get_pos has to ask the controller, and it returns the target
    // less the axis zero.
    m->axis[0].counts = MC_COUNTS_UNKNOWN;
    float x = 0;
    ASSERT_EQ(mc_get_pos(m, 0, &x), 0) << print.text();
    EXPECT_FLOAT_EQ(x, 2.0f - m->axis[0].zero);

    ASSERT_TRUE(vdx.push_event(5));
    int event = 0, arg = 0;
    ASSERT_EQ(mc_ops.mc_get_event(m, &event, &arg), 0);
    EXPECT_EQ(event, 5);
    // Event 5 sets the emergency stop state here too.
    EXPECT_EQ(m->state, MC_STATE_ESTOP);

    // Closing the controller drops the handle and its device and shuts down the library last.
    EXPECT_EQ(mc_close_controller(si, m), 0);
    EXPECT_EQ(m->handle, -1);
    EXPECT_FALSE(dev_is_device(5));
    log = vdx.log();
    EXPECT_EQ(log.back(), "CloseQuorantix_QTX() = 0");
    mc_info_release(m);
    gl_FreeHook(m);
    si->motionCtrlInfo = nullptr;
    dev_close_cntrl();
    // sysinfo[0] is shared with the other tests, so it is reinitialised after the record is freed
    // and detached.
    sb_init_sysinfo(si);
}

} // namespace
