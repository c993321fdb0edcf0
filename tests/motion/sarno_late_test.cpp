// A Sarno controller whose answer to an exchange comes after the exchange
// has failed: while the next call begins, or before it, waiting in the
// input; on a quiet line or amid position reports. The next call takes its
// own answer, never the late one.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/serial.h"
#include "motion/drivers/sarno_link.h"
#include "motion/drivers/sarno_ops.h"
#include "platform/clock.h"
#include "sim/serial_line.h"
#include "tests/motion/sarno_fixture.h"
#include "tests/support/support.h"

// Named, as the test program builds its files together.
namespace sarno_late {

using pm_test::count_frames;
using pm_test::frame;
using SarnoTerminal = pm_test::SarnoTerminalTest;

// The reply time-out of the port as the link opens it.
constexpr long long reply_ms = 2000;
constexpr long long report_every_ms = pm_test::sarno_report_every_ms;

const std::string ack = frame(std::string(1, MC_SARNO_ACK));
const std::string nak = frame(std::string(1, MC_SARNO_NAK));
const std::string report = frame("RP 1 2 3 4 5 6");

long long now_ms() { return pf_monotonic_usec() / 1000; }

// A controller of the test's own in place of the simulator's: the first
// command line is answered with `on_time` at once and `late` after late_ms,
// every later one as `later` says.
void answer_late(sim_serial_line& line, std::string on_time, std::string late, long long late_ms,
                 std::function<std::string(std::string_view frame)> later)
{
    line.stop();
    line.respond([on_time, late, late_ms, later,
                  first = true](sim_serial_line& device, std::string_view pending) mutable -> std::size_t {
        const std::size_t end = pending.find('\n');
        if (end == std::string_view::npos)
            return 0;
        if (first) {
            first = false;
            device.send(on_time);
            pf_sleep_ms(static_cast<unsigned>(late_ms));
            device.send(late);
        } else {
            device.send(later(pending.substr(0, end + 1)));
        }
        return end + 1;
    });
}

// Moves are refused at every send; a revision query is answered 2.4.
std::string refuse_moves(std::string_view frame)
{
    return frame.substr(0, 2) == "MV" ? nak : ack + pm_test::frame("RR 2 4 ");
}

class SarnoLate : public pm_test::SarnoTest {
  protected:
    void SetUp() override
    {
        SarnoTest::SetUp();
        count_per_unit({1, 2});
    }
};

TEST_F(SarnoLate, ALateAnswerIsNeverTheNextCallsOwn)
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    const std::function<err_code_t()> move_1 = [&] { return mc_move_sarno(&m, 1, 100.0f); };
    const std::function<err_code_t()> move_2 = [&] { return mc_move_sarno(&m, 2, 200.0f); };
    const std::function<err_code_t()> revision = [&] { return mc_get_revision_sarno(&m, &major, &minor); };
    struct Exchange {
        const char* what;
        std::function<err_code_t()> call;
        std::string on_time;
        std::string late;
        // The next call, refused at every send (five in all) or answered.
        std::function<err_code_t()> next;
        err_code_t next_result;
        // What a line that came with the late answer raised.
        std::int32_t state;
    };
    const Exchange exchanges[] = {
        {"a command's acknowledgement", move_1, "", ack, move_2, ERR_MC_RECV_FAILED, MC_STATE_OK},
        {"a query's acknowledgement and reply", revision, "", ack + frame("RR 1 1 "), revision, 0,
         MC_STATE_OK},
        {"a query's reply", revision, ack, frame("RR 1 1 "), revision, 0, MC_STATE_OK},
        {"an acknowledgement, then a reset", move_1, "", ack + frame("EL"), move_2, ERR_MC_RECV_FAILED,
         MC_STATE_RESET},
    };
    struct Timing {
        const char* what;
        long long late_ms;
        bool waits;
    };
    const Timing timings[] = {
        {"50 ms after the failure, the next call at once", reply_ms + 50, false},
        {"waiting when the next call writes", reply_ms + mc_sarno_settle_ms + mc_sarno_drop_line_ms + 100,
         true},
    };
    for (bool reports : {false, true}) {
        for (const Exchange& e : exchanges) {
            for (const Timing& t : timings) {
                SCOPED_TRACE(std::string(e.what) + ", " + t.what + (reports ? ", amid reports" : ""));
                mc_flush_comm_sarno(m.handle);
                const std::string around = reports ? report : "";
                answer_late(line, e.on_time, around + e.late + around, t.late_ms, refuse_moves);
                if (reports)
                    stream_reports();
                line.clear_received();
                major = minor = 0;
                const long long start = now_ms();
                EXPECT_EQ(e.call(), ERR_MC_RECV_TIMEOUT);
                // The failed wait and the settle, the line under way at
                // its end finished.
                EXPECT_LE(now_ms() - start,
                          reply_ms + mc_sarno_settle_ms + mc_sarno_drop_line_ms + report_every_ms);
                const std::int32_t after_call = m.state;
                if (t.waits)
                    pf_sleep_ms(static_cast<unsigned>(start + t.late_ms + 100 - now_ms()));
                // A raised state is lowered, as the host does after a
                // reset, so that the next call goes out; unless a reset
                // still waiting when it would go out stops it there.
                m.state = MC_STATE_OK;
                const bool stopped = t.waits && e.state != MC_STATE_OK;
                EXPECT_EQ(e.next(), stopped ? ERR_MC_NEEDS_RESET : e.next_result);
                EXPECT_EQ(t.waits ? m.state : after_call, e.state);
                if (e.next_result == 0) {
                    EXPECT_EQ(major, 2);
                    EXPECT_EQ(minor, 4);
                } else {
                    EXPECT_EQ(count_frames(line.received(), frame("MV 2 200")), stopped ? 0 : 5);
                }
                line.on_starving({});
                m.state = MC_STATE_OK;
            }
        }
    }
}

// The status query tries five times, each try an exchange of its own: the
// answer to a try that failed is not the next try's.
TEST_F(SarnoLate, EachStatusTryTakesItsOwnAnswer)
{
    std::uint16_t status = 0;
    answer_late(line, "", ack + frame("RS 9 9 9 9 9 9 9"), reply_ms + 50,
                [](std::string_view) { return ack + frame("RS 3 3 3 3 3 3 3"); });
    EXPECT_EQ(mc_get_status_sarno(&m, 0, &status), 0);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(count_frames(line.received(), frame("RS ")), 2);
}

// In real time on a pseudo-terminal: the acknowledgement of a move that
// timed out arrives amid reports before the next move, which the
// controller refuses.
TEST_F(SarnoTerminal, AWaitingLateAcknowledgementIsNotTheNextCommands)
{
    m.axis[1].steps = m.axis[2].steps = 1;
    m.axis[1].pitch = m.axis[2].pitch = 1.0f;
    m.axis[1].microsteps = m.axis[2].microsteps = 1;
    // The shortest reply time-out a port has keeps the test short.
    ASSERT_EQ(sio_set_timeout(static_cast<sio_handle_t>(m.handle), 1), 0);
    link.line.stop();
    link.line.respond([](sim_serial_line& device, std::string_view pending) -> std::size_t {
        const std::size_t end = pending.find('\n');
        if (end == std::string_view::npos)
            return 0;
        if (pending.substr(0, 4) == "MV 2")
            device.send(nak);
        return end + 1;
    });
    EXPECT_EQ(mc_move_sarno(&m, 1, 100.0f), ERR_MC_RECV_TIMEOUT);
    ASSERT_TRUE(link.line.send_queued(report + ack + report));
    EXPECT_EQ(mc_move_sarno(&m, 2, 200.0f), ERR_MC_RECV_FAILED);
    EXPECT_EQ(count_frames(link.line.received(), frame("MV 2 200")), 5);
}

} // namespace sarno_late
