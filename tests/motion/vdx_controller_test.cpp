// The simulated VDX controller behind the motion wrapper stand-in, reached
// through the real binding: what later driver tests script and rely on.
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "motion/qtx_library.h"
#include "sim/vdx_client.h"

namespace {

// Each test starts from the same point: the simulator is told to hand out handle 7, the binding is
// loaded, the library is initialised and one connection is open. SetUp asserts that handle back,
// so every later call through q can address it directly.
class VdxController : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A client that could not reach the simulator reports a failure text, and this assertion
        // stops the test before anything touches the binding.
        ASSERT_EQ(vdx.failure(), "");
        // The scenario value decides what OpenComm writes back through its handle pointer, which
        // is why SetUp can require exactly 7 a few lines below.
        ASSERT_TRUE(vdx.set_scenario("handle", "7"));
        // q refers to the global entry table that this load fills, so the load has to come before
        // any call made through q.
        ASSERT_EQ(mc_qtx_load_library(), 0);
        ASSERT_EQ(q.InitQuorantix(), 0);
        // The two trailing 1s are logged by the simulator as the last two OpenComm arguments; the
        // driver tests compare against that log form.
        ASSERT_EQ(q.OpenComm("stage.cfg", mac, &handle, 1, 1), 0);
        ASSERT_EQ(handle, 7);
    }
    // Clearing the entry points keeps one test's binding from reaching the next one, whose SetUp
    // loads it again.
    void TearDown() override { mc_qtx_clear_entry_points(); }

    std::string error_string(std::int64_t h) { return q.GetErrorString(h); }

    sim_vdx_client vdx;
    // A reference rather than a copy, so a clear followed by a reload inside a test is seen
    // through q without taking it again.
    const mc_qtx_entry_points_t& q = mc_qtx_entry_points;
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Starts at 0 and is only written by a successful OpenComm.
    std::int64_t handle = 0;
};

TEST_F(VdxController, StatusAnswersAndTheErrorTextAreScripted)
{
    int status = -1;
    EXPECT_EQ(q.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error_string(handle), "");
    ASSERT_TRUE(vdx.set_scenario("status", "21"));
    EXPECT_EQ(q.GetStatus(handle, &status), 0);
    EXPECT_EQ(status, 21);

    struct Case {
        sim_fault_kind_t kind;
        std::int64_t value;
        int answer;
    };
    // Each injected fault kind has its own answer: an abort code comes back as the value given,
    // while a timeout and a NAK come back as fixed simulator codes and ignore the value.
    const Case cases[] = {
        {SIM_FAULT_ABORT_CODE, 278, 278},
        {SIM_FAULT_TIMEOUT, 0, SIM_QTX_TIMEOUT},
        {SIM_FAULT_NAK, 0, SIM_QTX_NOT_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The final count of 1 limits the fault to a single call, so the plain GetStatus right
        // after it succeeds again.
        ASSERT_TRUE(vdx.inject("GetStatus_QTX", c.kind, c.value, 1));
        EXPECT_EQ(q.GetStatus(handle, &status), c.answer);
        // The library builds its last-error text from the entry name and the answer. For example,
        // the abort case gives "GetStatus_QTX answered status 278".
        EXPECT_EQ(error_string(handle), "GetStatus_QTX answered status " + std::to_string(c.answer));
        // One call only; a success clears the library's last error.
        EXPECT_EQ(q.GetStatus(handle, &status), 0);
        EXPECT_EQ(error_string(handle), "");
    }

    // A handle that OpenComm did not give out reaches nothing.
    EXPECT_EQ(q.GetStatus(handle + 1, &status), SIM_QTX_NOT_OPEN);
    ASSERT_TRUE(vdx.set_error_text("Kill switch engaged"));
    // A scripted error text is answered even for handle 0, which no open ever returns.
    EXPECT_EQ(error_string(0), "Kill switch engaged");
    // A short reply of 4 cuts the scripted text down to its first four characters, "Kill".
    ASSERT_TRUE(vdx.inject("GetErrorString_QTX", SIM_FAULT_SHORT_REPLY, 4, 1));
    EXPECT_EQ(error_string(handle), "Kill");
    ASSERT_TRUE(vdx.set_error_text(nullptr));
    // With the scripted text cleared, the generated text comes back. It names the most recent
    // failing call, which is the GetStatus on the unknown handle.
    EXPECT_EQ(error_string(handle), "GetStatus_QTX answered status 256");

    // An open that fails leaves the caller's handle as it was.
    ASSERT_TRUE(vdx.inject("OpenComm_QTX", SIM_FAULT_ABORT_CODE, 21, 1));
    std::int64_t other = 0;
    // The injected abort code comes back unchanged as the return value of the open.
    EXPECT_EQ(q.OpenComm("stage.cfg", mac, &other, 1, 1), 21);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(q.CloseComm(handle), 0);
    EXPECT_EQ(q.GetStatus(handle, &status), SIM_QTX_NOT_OPEN);
    // After CloseQuorantix the library has to be initialised again; until then even a new open
    // answers SIM_QTX_NOT_OPEN.
    EXPECT_EQ(q.CloseQuorantix(), 0);
    EXPECT_EQ(q.OpenComm("stage.cfg", mac, &other, 1, 1), SIM_QTX_NOT_OPEN);
}

TEST_F(VdxController, EventsComeOutInTheOrderTheyWereQueued)
{
    EXPECT_EQ(q.HasEvent(handle), 0);
    for (int code : {1, 5, 3})
        ASSERT_TRUE(vdx.push_event(code));
    EXPECT_EQ(vdx.events_pending(), 3);
    // The queue holds three events, but an unknown handle still sees none.
    EXPECT_EQ(q.HasEvent(handle + 1), 0);
    // A timed-out HasEvent answers 0 without taking anything off the queue. The drain below still
    // collects all three codes.
    ASSERT_TRUE(vdx.inject("HasEvent_QTX", SIM_FAULT_TIMEOUT, 0, 1));
    EXPECT_EQ(q.HasEvent(handle), 0);
    std::vector<int> codes;
    // The loop ends on the first HasEvent that answers 0, which here is the one after the third
    // event.
    while (q.HasEvent(handle) != 0) {
        int code = -1;
        ASSERT_EQ(q.GetEvent(handle, &code), 0);
        codes.push_back(code);
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 5, 3}));
    // GetEvent on an empty queue still succeeds and writes code 0, so its return value alone
    // cannot tell that no event was waiting.
    int code = -1;
    EXPECT_EQ(q.GetEvent(handle, &code), 0);
    EXPECT_EQ(code, 0);
}

// The callbacks are plain function pointers with no context argument, so they report through this
// global record. The test reads it right after can_pdo or can_emcy return, so it relies on those
// calls returning only once the callback has run.
struct Received {
    std::thread::id thread;
    int cob_id = 0;
    int word = 0;
    std::vector<std::uint8_t> data;
    int node = 0;
    int error_code = 0;
    std::uint8_t error_register = 0;
    std::uint8_t flag = 0;
};
Received received;

void on_pdo(int cob_id, int word, const std::uint8_t* data)
{
    received.thread = std::this_thread::get_id();
    received.cob_id = cob_id;
    received.word = word;
    // Copies exactly eight bytes, the length of the PDO payload the test sends.
    received.data.assign(data, data + 8);
}

void on_emcy(int node, int error_code, int word, std::uint8_t error_register, const std::uint8_t* data,
             std::uint8_t flag)
{
    received.thread = std::this_thread::get_id();
    received.node = node;
    received.error_code = error_code;
    received.word = word;
    received.error_register = error_register;
    // Copies five bytes, the length of the EMCY payload the test sends.
    received.data.assign(data, data + 5);
    received.flag = flag;
}

TEST_F(VdxController, CanEventsReachTheCallbacksOnTheLibrarysOwnThread)
{
    // Resetting the record puts thread back to a default id, so the check that a thread id was
    // recorded proves that this delivery ran.
    received = {};
    const std::array<std::uint8_t, 8> pdo = {1, 2, 3, 4, 5, 6, 7, 0xFF};
    const std::array<std::uint8_t, 5> emcy = {9, 8, 7, 6, 5};
    // With no callbacks registered, the simulator reports that it delivered nothing.
    EXPECT_FALSE(vdx.can_pdo(0x1C8, 0, pdo)); // nobody registered
    // Registering on an unknown handle answers 0, and a registration that took effect answers 1.
    EXPECT_EQ(q.RegisterCanEvents(handle + 1, on_pdo, on_emcy), 0);
    ASSERT_EQ(q.RegisterCanEvents(handle, on_pdo, on_emcy), 1);

    ASSERT_TRUE(vdx.can_pdo(0x1C8, 3, pdo));
    EXPECT_NE(received.thread, std::thread::id());
    // The callback ran on a thread other than the test's own.
    EXPECT_NE(received.thread, std::this_thread::get_id());
    EXPECT_EQ(received.cob_id, 0x1C8);
    EXPECT_EQ(received.word, 3);
    EXPECT_EQ(received.data, std::vector<std::uint8_t>(pdo.begin(), pdo.end()));

    received = {};
    ASSERT_TRUE(vdx.can_emcy(68, 0x8130, 2, 0x11, emcy, 1));
    EXPECT_NE(received.thread, std::this_thread::get_id());
    EXPECT_EQ(received.node, 68);
    EXPECT_EQ(received.error_code, 0x8130);
    EXPECT_EQ(received.word, 2);
    EXPECT_EQ(received.error_register, 0x11);
    EXPECT_EQ(received.data, std::vector<std::uint8_t>(emcy.begin(), emcy.end()));
    EXPECT_EQ(received.flag, 1);

    EXPECT_EQ(q.UnregisterCanEvents(handle), 0);
    // After unregistering, a PDO is no longer delivered.
    EXPECT_FALSE(vdx.can_pdo(0x1C8, 3, pdo));
    // Closing the connection drops the callbacks too.
    ASSERT_EQ(q.RegisterCanEvents(handle, on_pdo, on_emcy), 1);
    ASSERT_EQ(q.CloseComm(handle), 0);
    EXPECT_FALSE(vdx.can_emcy(68, 0, 0, 0, emcy, 0));
}

TEST_F(VdxController, AxesAnswerFromTheScenarioAndFollowTheCommands)
{
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"axis.0.label", "X"},
             {"axis.0.node", "3"},
             {"axis.0.pitch", "2.5"},
             {"axis.0.status", "1,1,0"},
             {"axis.2.label", "Z"},
         })
        ASSERT_TRUE(vdx.set_scenario(key, value)) << key;
    // The four refused settings are an axis index beyond the table, a label longer than one
    // character, a node that is not a number, and an unknown field.
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, const char*>>{{"axis.8.label", "X"},
                                                          {"axis.0.label", "XY"},
                                                          {"axis.0.node", "three"},
                                                          {"axis.0.colour", "red"}})
        EXPECT_FALSE(vdx.set_scenario(key, value)) << key;

    char label = 0;
    EXPECT_EQ(q.GetLabel(handle, 0, &label), 0);
    EXPECT_EQ(label, 'X');
    // Axis 1 was never given a label, so the library treats it as absent, while axis 2 exists with
    // label Z.
    EXPECT_EQ(q.GetLabel(handle, 1, &label), SIM_QTX_NO_AXIS);
    int node = 0;
    double pitch = 0;
    EXPECT_EQ(q.GetNodeId(handle, 0, &node), 0);
    EXPECT_EQ(q.GetPitch(handle, 0, &pitch), 0);
    EXPECT_EQ(node, 3);
    EXPECT_EQ(pitch, 2.5);
    std::vector<int> statuses;
    // "1,1,0" is answered one value per read. Once the list runs out, the last value keeps being
    // answered, which gives 1, 1, 0, 0 over four reads.
    for (int i = 0; i < 4; ++i) {
        int s = -1;
        ASSERT_EQ(q.GetAxisStatus(handle, 0, &s), 0);
        statuses.push_back(s);
    }
    EXPECT_EQ(statuses, (std::vector<int>{1, 1, 0, 0}));

    // Relative moves add up, an absolute one sets the target, a move under
    // joystick control is refused.
    double counts = 0;
    EXPECT_EQ(q.Move(handle, 0, 1500), 0);
    // Relative mode adds the moves up: 1500 then -500 gives a target of 1000.
    EXPECT_EQ(q.Move(handle, 0, -500), 0);
    EXPECT_EQ(q.GetPosition(handle, 0, &counts), 0);
    EXPECT_EQ(counts, 1000);
    EXPECT_EQ(q.SetMoveMode(handle, 0, 1), 0);
    // In mode 1 a move sets the target outright, so 250 replaces the 1000.
    EXPECT_EQ(q.Move(handle, 0, 250), 0);
    EXPECT_EQ(q.GetPosition(handle, 0, &counts), 0);
    EXPECT_EQ(counts, 250);
    EXPECT_EQ(q.EnableJoystick(handle), 0);
    std::uint8_t on = 0;
    // EnableJoystick takes no axis, yet axis 2 reports itself enabled, and axis 0 then refuses a
    // move.
    EXPECT_EQ(q.GetIsJoystickEnabled(handle, 2, &on), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(q.Move(handle, 0, 0), SIM_QTX_JOYSTICK_ON);

    // The log carries the values the library received exactly.
    EXPECT_EQ(q.SetAcceleration(handle, 0, 610625.0), 0);
    EXPECT_EQ(q.SetVelocity(handle, 2, 15258.7890625), 0);
    int accel = 0;
    EXPECT_EQ(q.GetAcceleration(handle, 0, &accel), 0);
    EXPECT_EQ(accel, 610625);
    // The last three log lines are SetAcceleration, SetVelocity and GetAcceleration. The velocity
    // keeps every decimal it was given.
    std::vector<std::string> log = vdx.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "SetAcceleration_QTX(7,0,610625) = 0");
    EXPECT_EQ(log[log.size() - 2], "SetVelocity_QTX(7,2,15258.7890625) = 0");
}

// The actual position travels to the target through the move's status
// reads; a stop leaves both positions where the axis has come to.
TEST_F(VdxController, AMoveTravelsThroughItsStatusReadsAndAStopEndsItThere)
{
    ASSERT_TRUE(vdx.set_scenario("axis.0.label", "X"));
    // Three polls spread a move over four status reads: each read advances the actual position by
    // a quarter of the distance, and the fourth read reports arrival with status 2.
    ASSERT_TRUE(vdx.set_move_polls(0, 3));
    // A count that no move can run is refused and leaves the one set: the
    // reads below run its three polls.
    for (std::int32_t refused : {-1, INT32_MIN, 1000001})
        EXPECT_FALSE(vdx.set_move_polls(0, refused)) << refused;
    // The position form is chosen before the binding is reloaded, so the next load binds the split
    // actual and commanded position entries.
    ASSERT_TRUE(vdx.show_position_form(SIM_VDX_SPLIT_POSITION));
    mc_qtx_clear_entry_points();
    ASSERT_EQ(mc_qtx_load_library(), 0);
    // Each read returns status, actual position and commanded position, in that order.
    auto read = [&] {
        int status = -1;
        double actual = -1, commanded = -1;
        EXPECT_EQ(q.GetAxisStatus(handle, 0, &status), 0);
        EXPECT_EQ(q.GetActualPosition(handle, 0, &actual), 0);
        EXPECT_EQ(q.GetCommandedPosition(handle, 0, &commanded), 0);
        return std::vector<double>{static_cast<double>(status), actual, commanded};
    };
    using Reads = std::vector<std::vector<double>>;
    ASSERT_EQ(q.Move(handle, 0, 1000), 0);
    EXPECT_EQ((Reads{read(), read(), read(), read(), read()}),
              (Reads{{1, 250, 1000}, {1, 500, 1000}, {1, 750, 1000}, {2, 1000, 1000}, {2, 1000, 1000}}));
    ASSERT_EQ(q.Move(handle, 0, -1000), 0);
    // A relative -1000 from 1000 commands 0. The first read has moved a quarter of the way, from
    // 1000 to 750.
    EXPECT_EQ(read(), (std::vector<double>{1, 750, 0}));
    ASSERT_EQ(q.Stop(handle), 0);
    // A stop sets the commanded position to the actual one and reports status 2 from then on.
    EXPECT_EQ((Reads{read(), read()}), (Reads{{2, 750, 750}, {2, 750, 750}}));
    // A position that the scenario sets ends a running move there too.
    ASSERT_EQ(q.Move(handle, 0, 1000), 0);
    // A relative +1000 from 750 commands 1750, and the first read shows 750 + 250 = 1000.
    EXPECT_EQ(read(), (std::vector<double>{1, 1000, 1750}));
    ASSERT_TRUE(vdx.set_scenario("axis.0.position", "300"));
    // A scripted position ends the running move at 300, with the commanded position following.
    EXPECT_EQ((Reads{read(), read()}), (Reads{{2, 300, 300}, {2, 300, 300}}));
}

} // namespace
