// A Sarno controller that never stops sending lines of its own: every wait
// for an acknowledgement, a reply or the end of the event queue ends at the
// reply time-out counted from its start, and the link works on.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/serial.h"
#include "motion/drivers/sarno_link.h"
#include "motion/drivers/sarno_ops.h"
#include "platform/clock.h"
#include "sim/serial_line.h"
#include "tests/motion/sarno_fixture.h"
#include "tests/support/support.h"

namespace {

using pm_test::frame;
using Sarno = pm_test::SarnoTest;

// The reply time-out of the port as the link opens it.
constexpr long long reply_ms = 2000;

// A line's time on the wire at 9600 baud, about a millisecond a byte.
unsigned wire_ms(const std::string& bytes) { return static_cast<unsigned>(bytes.size()); }

long long now_ms() { return pf_monotonic_usec() / 1000; }

// Lines enough for minutes on the wire: "without end" to a bounded wait,
// while a wait without a bound still ends, late, instead of hanging.
constexpr int endless = 20000;

TEST(SarnoLink, AWaitEndsAtItsReplyTimeOutWhateverComes)
{
    // A source whose bytes each take ms_per_byte of the wait, for ever; a
    // byte later than the reader's limit is not given, and the limit has
    // passed.
    struct Case {
        const char* what;
        std::string stream;
        long long ms_per_byte;
        err_code_t result;
        int discards;
        long bytes_taken;
        long long waited;
    };
    const std::string report = frame("RP 1 2 3 4 5 6");
    const long whole_lines =
        static_cast<long>((reply_ms + report.size() - 1) / report.size() * report.size());
    const Case cases[] = {
        // Whole lines until the time-out has passed, then no further line
        // is begun and the input is left in step.
        {"reports", report, 1, ERR_MC_RECV_TIMEOUT, 0, whole_lines, whole_lines},
        // A line that dribbles in is given up at twice the time-out, and
        // its rest goes with the pending input.
        {"a byte every 1.5 s", "RR 1 2", 1500, ERR_MC_RECV_TIMEOUT, 1, 2, 2 * reply_ms},
        // A port whose own time-out never ends a read.
        {"silence", "RR 1 2", 1LL << 40, ERR_MC_RECV_TIMEOUT, 0, 0, reply_ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long taken = 0;
        long long clock = 0;
        int discards = 0;
        mc_sarno_byte_source_t source;
        source.next = [&](char* byte, std::int64_t limit_ms) {
            if (c.ms_per_byte > limit_ms) {
                clock += limit_ms;
                return false;
            }
            clock += c.ms_per_byte;
            *byte = c.stream[static_cast<std::size_t>(taken % static_cast<long>(c.stream.size()))];
            return ++taken <= 10000000;
        };
        source.discard = [&] { ++discards; };
        source.waited_ms = [&] { return clock; };
        source.reply_ms = reply_ms;
        char line[32];
        int length = 0;
        char code[3] = "RR";
        std::int32_t state = 0;
        EXPECT_EQ(mc_sarno_read_lines(source, line, sizeof line, &length, MC_SARNO_READ_REPLY, code, &state),
                  c.result);
        EXPECT_EQ(discards, c.discards);
        EXPECT_EQ(taken, c.bytes_taken);
        EXPECT_EQ(clock, c.waited);
    }
}

// Each kind of line of the controller's own, sent without end while a
// command's acknowledgement or a query's reply is awaited that never comes;
// then, with the lines still coming, the next command is answered.
TEST_F(Sarno, LinesOfItsOwnWithoutEndHoldNoCall)
{
    struct Kind {
        const char* text;
        std::int32_t state;
    };
    const Kind kinds[] = {{"RP 1 2 3 4 5 6", MC_STATE_OK},
                          {"RF 2", MC_STATE_OK},
                          {"EP", MC_STATE_ESTOP},
                          {"EL", MC_STATE_RESET}};
    for (const Kind& k : kinds) {
        for (bool query : {false, true}) {
            SCOPED_TRACE(std::string(k.text) + (query ? ", reply awaited" : ", acknowledgement awaited"));
            const std::string chunk = frame(k.text);
            line.chatter(chunk, endless, [&] { pf_sleep_ms(wire_ms(chunk)); });
            std::uint16_t major = 0, minor = 0;
            if (query)
                sim.raw_reply("RR", "");
            else
                sim.silence(1);
            const long long start = now_ms();
            const err_code_t err = query ? mc_get_revision_sarno(&m, &major, &minor) : mc_stop_sarno(&m, 0);
            const long long took = now_ms() - start;
            EXPECT_EQ(err, ERR_MC_RECV_TIMEOUT);
            EXPECT_GE(took, reply_ms);
            EXPECT_LE(took, reply_ms + 2 * wire_ms(chunk));
            EXPECT_EQ(m.state, k.state);
            EXPECT_EQ(sent().size(), 1u);
            // The controller goes on talking, and answers (a raised state
            // is lowered first, which the controller's own lines raise
            // again).
            m.state = MC_STATE_OK;
            EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
            m.state = MC_STATE_OK;
            EXPECT_EQ(mc_get_revision_sarno(&m, &major, &minor), 0);
            EXPECT_EQ(major, 2);
            line.on_starving({});
            m.state = MC_STATE_OK;
            sent();
        }
    }
    EXPECT_NE(print.text().find("mc_stop_sarno() failed - ERR_MC_RECV_TIMEOUT\n"), std::string::npos);
    EXPECT_NE(print.text().find("mc_get_revision_sarno() failed - ERR_MC_RECV_TIMEOUT\n"), std::string::npos);
}

// The reply time-out is the port's read time-out: one the host set longer,
// and one of under a second, which counts as a second.
TEST_F(Sarno, TheReplyTimeOutIsThePorts)
{
    struct Case {
        int seconds;
        long long reply_ms;
    };
    const std::string chunk = frame("RP 1 2 3 4 5 6");
    for (const Case& c : {Case{5, 5000}, Case{0, 1000}}) {
        SCOPED_TRACE(c.seconds);
        ASSERT_EQ(sio_set_timeout(static_cast<sio_handle_t>(m.handle), c.seconds), 0);
        line.chatter(chunk, endless, [&] { pf_sleep_ms(wire_ms(chunk)); });
        sim.silence(1);
        const long long start = now_ms();
        EXPECT_EQ(mc_stop_sarno(&m, 0), ERR_MC_RECV_TIMEOUT);
        const long long took = now_ms() - start;
        EXPECT_GE(took, c.reply_ms);
        EXPECT_LE(took, c.reply_ms + 2 * wire_ms(chunk));
        line.on_starving({});
    }
}

TEST_F(Sarno, AFlushEndsWhenTheQueueNeverEmpties)
{
    // Each send ends half-way through a line, so that whenever the flush
    // looks, a line has begun to arrive.
    const std::string report = frame("RP 1 2 3 4 5 6");
    const std::size_t half = report.size() / 2;
    line.send(report.substr(0, half));
    const std::string chunk = report.substr(half) + report.substr(0, half);
    line.chatter(chunk, endless, [&] { pf_sleep_ms(wire_ms(chunk)); });
    const long long start = now_ms();
    EXPECT_EQ(mc_flush_events_sarno(&m), 0);
    const long long took = now_ms() - start;
    EXPECT_GE(took, reply_ms);
    EXPECT_LE(took, reply_ms + 2 * wire_ms(chunk));
    // The flush stopped between lines: once the controller is quiet, the
    // next command is answered.
    line.on_starving({});
    line.send(report.substr(half));
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
}

// A controller that reports positions while its axis looks for home: each
// of the find-home's reads ends at its time-out amid the reports, and the
// answer that comes between two of them is still taken.
TEST_F(Sarno, FindHomeAmidReportsTakesTheAnswer)
{
    // The simulator holds its answer back; the reports and the answer come
    // from here.
    sim_sarno_controller::Axis a;
    a.home_rounds = endless;
    sim.set_axis(0, a);
    const std::string report = frame("RP 1 2 3 4 5 6");
    int reports = 0;
    line.on_starving([&] {
        // Some three reply time-outs of reports, then the answer.
        if (++reports == 3 * reply_ms / wire_ms(report))
            line.send(frame("FH 0 1 "));
        else if (reports < endless)
            line.send(report);
        pf_sleep_ms(wire_ms(report));
    });
    const long long start = now_ms();
    EXPECT_EQ(mc_find_home_sarno(&m, 0), 0);
    EXPECT_EQ(m.axis[0].home, 1);
    // Three rounds, each a read that ended amid the reports and its pause
    // of 500 ms.
    EXPECT_GE(now_ms() - start, reports * wire_ms(report) + 3 * 500);
    line.on_starving({});
}

// In real time on a pseudo-terminal: position reports every 10 ms while an
// acknowledgement is awaited that never comes.
TEST(SarnoTerminal, ReportsWithoutEndHoldNoCall)
{
    pm_test::PrintCapture print;
    pm_test::SarnoLink link(sim_line_kind::pseudo_terminal);
    PM_SKIP_WITHOUT_LINE(link.line);
    mc_info_t m{};
    sysinfo_t si{};
    link.open(&si, &m);
    // Twice the reply time-out of reports, so that a call that waited for
    // their end would see every one of them sent.
    constexpr int reports = 2 * reply_ms / 10;
    link.sim.silence(1);
    link.line.talk(frame("RP 1 2 3 4 5 6"), reports, 10);
    EXPECT_EQ(mc_stop_sarno(&m, 0), ERR_MC_RECV_TIMEOUT);
    EXPECT_LT(link.line.talk_sends(), reports);
    link.line.wait_talk_done();
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
    link.close();
}

} // namespace
