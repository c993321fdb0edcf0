// An emergency stop or a reset that the Sarno controller reports is never
// lost and never ignored: not behind a line that no wait expects, not behind
// a wrong echo, not when it is already waiting as a command goes out, and
// not when it comes with the acknowledgement of a command whose answer is
// then awaited.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "motion/drivers/sarno_link.h"
#include "motion/drivers/sarno_ops.h"
#include "platform/clock.h"
#include "tests/motion/sarno_fixture.h"
#include "tests/support/late_answers.h"

// Named, as the test program builds its files together.
namespace sarno_estop {

using pm_test::count_frames;
using pm_test::frame;
using pm_test::LineAnswer;

const std::string ack = frame(std::string(1, MC_SARNO_ACK));
const std::string nak = frame(std::string(1, MC_SARNO_NAK));
const std::string estop = frame("EP");
// How long after the request the controller sends each line of its answer.
constexpr unsigned gap_ms = 20;

long long now_ms() { return pf_monotonic_usec() / 1000; }

class SarnoEstop : public pm_test::SarnoTest {
  protected:
    void SetUp() override
    {
        SarnoTest::SetUp();
        count_per_unit({1});
        line.stop();
    }
    // Each command line the controller receives gets the next answer.
    void play(std::vector<LineAnswer> answers)
    {
        pm_test::answer_in_turn(line, pm_test::requests_ending_with('\n'), std::move(answers));
    }
};

// A line that fits no expectation comes where an answer is awaited, then an
// emergency stop, then the awaited answer: the call fails as a broken
// exchange does, within the settle after that line, and the stop counts.
TEST_F(SarnoEstop, AStrayLineTakesNoEmergencyStopWithIt)
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t homed = 0;
    struct Case {
        const char* what;
        std::function<err_code_t()> call;
        LineAnswer answer;
        err_code_t result;
    };
    const auto stray_then_estop = [](std::string before, std::string stray, std::string answer) {
        LineAnswer a;
        if (!before.empty())
            a.push_back({0, before});
        a.push_back({gap_ms, stray});
        a.push_back({gap_ms, estop});
        a.push_back({gap_ms, answer});
        return a;
    };
    const Case cases[] = {
        {"a NAK where a reply is awaited", [&] { return mc_get_revision_sarno(&m, &major, &minor); },
         stray_then_estop(ack, nak, frame("RR 2 4 ")), ERR_MC_RECV_FAILED},
        {"an unknown code where a reply is awaited",
         [&] { return mc_get_revision_sarno(&m, &major, &minor); },
         stray_then_estop(ack, frame("XY 1"), frame("RR 2 4 ")), ERR_MC_RECV_FAILED},
        {"an unknown code where an acknowledgement is awaited", [&] { return mc_stop_sarno(&m, 0); },
         stray_then_estop("", frame("XY 1"), ack), ERR_MC_RECV_FAILED},
        {"a late reply where an acknowledgement is awaited", [&] { return mc_stop_sarno(&m, 0); },
         stray_then_estop("", frame("RR 1 1 "), ack), ERR_MC_RECV_FAILED},
        {"a wrong echo to the home-state query", [&] { return mc_home_state_sarno(&m, 3, &homed); },
         stray_then_estop(ack, frame("HS 4 1 "), frame("RP 1 2 3 4 5 6")), ERR_MC_MISC},
    };
    for (bool reports : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (reports ? ", amid reports" : ""));
            m.state = MC_STATE_OK;
            play({c.answer});
            if (reports)
                stream_reports();
            const long long start = now_ms();
            EXPECT_EQ(c.call(), c.result);
            EXPECT_LE(now_ms() - start, gap_ms + mc_sarno_settle_ms + mc_sarno_drop_line_ms);
            EXPECT_EQ(m.state, MC_STATE_ESTOP);
            line.on_starving({});
            line.stop();
        }
    }
}

// The find-home answer's wrong echo, after the rounds of waiting for it.
TEST_F(SarnoEstop, AWrongFindHomeEchoTakesNoEmergencyStopWithIt)
{
    play({{{0, ack}, {gap_ms, frame("FH 4 1 ")}, {gap_ms, estop}, {gap_ms, frame("RP 1 2 3 4 5 6")}}});
    EXPECT_EQ(mc_find_home_sarno(&m, 3), ERR_MC_MISC);
    EXPECT_EQ(m.state, MC_STATE_ESTOP);
}

// An event read, or an event flush, gives up on the stray line and leaves
// the stop behind it to the next event read, whose event it is.
TEST_F(SarnoEstop, AnEventReadLeavesTheEmergencyStopToTheNext)
{
    int event = -1;
    int argument = -1;
    const std::function<err_code_t()> read = [&] { return mc_get_event_sarno(&m, &event, &argument); };
    const std::function<err_code_t()> flush = [&] { return mc_flush_events_sarno(&m); };
    struct Case {
        const char* what;
        std::function<err_code_t()> first;
        err_code_t result;
    };
    const Case cases[] = {{"an event read", read, ERR_MC_RECV_FAILED}, {"an event flush", flush, 0}};
    for (bool reports : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (reports ? ", amid reports" : ", on a quiet line"));
            m.state = MC_STATE_OK;
            ASSERT_TRUE(line.send_queued(frame("XY 1") + estop));
            if (reports)
                stream_reports();
            EXPECT_EQ(c.first(), c.result);
            EXPECT_EQ(read(), 0);
            EXPECT_EQ(event, 5);
            EXPECT_EQ(m.state, MC_STATE_ESTOP);
            line.on_starving({});
        }
    }
}

// A stop or a reset waiting in the input when a command would go out, or
// coming with a NAK before a resend: the command does not go out (again),
// the ready test's error is the result at once, with no settle, as nothing
// is outstanding. Firmware without the controller states sends the command
// as before.
TEST_F(SarnoEstop, ACommandDoesNotGoOutAfterAStopWasSeen)
{
    std::uint16_t status = 0;
    const std::function<err_code_t()> move = [&] { return mc_move_sarno(&m, 1, 100.0f); };
    const std::function<err_code_t()> query_status = [&] { return mc_get_status_sarno(&m, 1, &status); };
    const std::string move_frame = frame("MV 1 100");
    const std::string status_frame = frame("RS ");
    struct Case {
        const char* what;
        int fw_minor;
        std::function<err_code_t()> call;
        const std::string& sent;
        std::string waiting;
        std::vector<LineAnswer> answers;
        err_code_t result;
        int sends;
        std::int32_t state;
    };
    const Case cases[] = {
        {"an emergency stop waiting", 3, move, move_frame, estop, {}, ERR_MC_KILL_SWITCH, 0, MC_STATE_ESTOP},
        {"a reset waiting", 3, move, move_frame, frame("EL"), {}, ERR_MC_NEEDS_RESET, 0, MC_STATE_RESET},
        {"an emergency stop after a NAK",
         3,
         move,
         move_frame,
         "",
         {{{0, nak + estop}}},
         ERR_MC_KILL_SWITCH,
         1,
         MC_STATE_ESTOP},
        {"an emergency stop before a NAK",
         3,
         move,
         move_frame,
         "",
         {{{0, estop + nak}}},
         ERR_MC_KILL_SWITCH,
         1,
         MC_STATE_ESTOP},
        {"a reset after the second of two NAKs",
         3,
         move,
         move_frame,
         "",
         {{{0, nak}}, {{0, nak + frame("EL")}}},
         ERR_MC_NEEDS_RESET,
         2,
         MC_STATE_RESET},
        {"a status query with an emergency stop waiting",
         3,
         query_status,
         status_frame,
         estop,
         {},
         ERR_MC_KILL_SWITCH,
         0,
         MC_STATE_ESTOP},
        {"an emergency stop waiting, firmware 2.2",
         2,
         move,
         move_frame,
         estop,
         {{{0, ack}}},
         0,
         1,
         MC_STATE_ESTOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.state = MC_STATE_OK;
        m.fw_minor = static_cast<std::uint16_t>(c.fw_minor);
        play(c.answers);
        line.clear_received();
        if (!c.waiting.empty()) {
            ASSERT_TRUE(line.send_queued(c.waiting));
        }
        const long long start = now_ms();
        EXPECT_EQ(c.call(), c.result);
        if (c.result != 0) {
            EXPECT_LT(now_ms() - start, mc_sarno_settle_ms);
        }
        EXPECT_EQ(count_frames(line.received(), c.sent), c.sends);
        EXPECT_EQ(m.state, c.state);
        line.stop();
    }
}

// An emergency stop or a reset that comes while find-home waits in rounds
// for its answer, or with the acknowledgement of its FH line, ends the wait
// at that round's time-out, not after a hundred, and the settle follows; an
// answer that comes within the round is still taken. Firmware without the
// controller states waits the rounds out, and stops the axis.
TEST_F(SarnoEstop, FindHomeEndsItsWaitAtAnEmergencyStop)
{
    constexpr long long reply_ms = 2000;
    constexpr long long round_ms = reply_ms + 500;
    // From the time-out that ends the wait: the settle, and at most the line
    // under way at its end.
    constexpr long long settled_ms = mc_sarno_settle_ms;
    constexpr long long settled_by_ms = mc_sarno_settle_ms + mc_sarno_drop_line_ms;
    // The stop amid the second round, or before the acknowledgement.
    const LineAnswer amid_rounds = {{0, ack}, {static_cast<unsigned>(round_ms + 500), estop}};
    const auto before_ack = [](const std::string& event) { return LineAnswer{{5, frame(event)}, {5, ack}}; };
    LineAnswer then_homed = before_ack("EP");
    then_homed.push_back({1000, frame("FH 3 1 ")});
    struct Case {
        const char* what;
        int fw_minor;
        LineAnswer answer;
        err_code_t result;
        long long at_least_ms, below_ms;
        int stops;
        std::int32_t state;
        int home;
    };
    const Case cases[] = {
        {"a stop amid the rounds", 3, amid_rounds, ERR_MC_KILL_SWITCH, round_ms + reply_ms + settled_ms,
         round_ms + reply_ms + settled_by_ms, 0, MC_STATE_ESTOP, 0},
        {"a stop with the acknowledgement", 3, before_ack("EP"), ERR_MC_KILL_SWITCH, reply_ms + settled_ms,
         reply_ms + settled_by_ms, 0, MC_STATE_ESTOP, 0},
        {"a reset with the acknowledgement", 3, before_ack("EL"), ERR_MC_NEEDS_RESET, reply_ms + settled_ms,
         reply_ms + settled_by_ms, 0, MC_STATE_RESET, 0},
        {"a stop with the acknowledgement, the answer within the round", 3, then_homed, 0, 1000, reply_ms, 0,
         MC_STATE_ESTOP, 1},
        {"firmware 2.2, a stop amid the rounds", 2, amid_rounds, ERR_MC_CANT_FIND_HOME, 100 * round_ms,
         100 * round_ms + 1000, 1, MC_STATE_ESTOP, 0},
        {"firmware 2.2, a stop with the acknowledgement", 2, before_ack("EP"), ERR_MC_CANT_FIND_HOME,
         100 * round_ms, 100 * round_ms + 1000, 1, MC_STATE_ESTOP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.state = MC_STATE_OK;
        m.fw_minor = static_cast<std::uint16_t>(c.fw_minor);
        m.axis[3].home = 0;
        // The stop command, where it goes out, is acknowledged.
        play({c.answer, {{0, ack}}});
        line.clear_received();
        const long long start = now_ms();
        EXPECT_EQ(mc_find_home_sarno(&m, 3), c.result);
        const long long took = now_ms() - start;
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_LT(took, c.below_ms);
        EXPECT_EQ(count_frames(line.received(), frame("FH 3 ")), 1);
        EXPECT_EQ(count_frames(line.received(), frame("ST 3 ")), c.stops);
        EXPECT_EQ(m.state, c.state);
        EXPECT_EQ(m.axis[3].home, c.home);
        line.stop();
    }
}

} // namespace sarno_estop
