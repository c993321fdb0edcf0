// A Sarno controller that never stops sending lines of its own: every wait
// for an acknowledgement, a reply or the end of the event queue ends at the
// reply time-out counted from its start (a failed exchange then settles),
// and the link works on.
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
using SarnoTerminal = pm_test::SarnoTerminalTest;

// The reply time-out of the port as the link opens it.
constexpr long long reply_ms = 2000;

// A line's time on the wire at 9600 baud, about a millisecond a byte.
unsigned wire_ms(const std::string& bytes) { return static_cast<unsigned>(bytes.size()); }

long long now_ms() { return pf_monotonic_usec() / 1000; }

// Lines enough for minutes on the wire: "without end" to a bounded wait,
// while a wait without a bound still ends, late, instead of hanging.
constexpr int endless = 20000;

// A source whose bytes, the stream repeated for ever, each take ms_per_byte
// of the wait; a byte later than the reader's limit is not given, and the
// limit has passed. The first `waiting` bytes count as arrived.
struct EndlessSource {
    std::string stream;
    long long ms_per_byte = 1;
    std::int64_t waiting = 0;
    long taken = 0;
    long long clock = 0;
    int discards = 0;

    mc_sarno_byte_source_t source()
    {
        mc_sarno_byte_source_t s;
        s.next = [this](char* byte, std::int64_t limit_ms) {
            if (ms_per_byte > limit_ms) {
                clock += limit_ms;
                return false;
            }
            clock += ms_per_byte;
            *byte = stream[static_cast<std::size_t>(taken % static_cast<long>(stream.size()))];
            return ++taken <= 10000000;
        };
        s.discard = [this] { ++discards; };
        s.waited_ms = [this] { return clock; };
        s.waiting = [this] { return waiting; };
        s.reply_ms = reply_ms;
        return s;
    }
};

// Whole lines of `line` that fill at least ms milliseconds, a byte a
// millisecond.
long whole_lines(const std::string& line, long long ms)
{
    return static_cast<long>((ms + static_cast<long long>(line.size()) - 1) /
                             static_cast<long long>(line.size()) * static_cast<long long>(line.size()));
}

TEST(SarnoLink, AWaitEndsAtItsReplyTimeOutWhateverComes)
{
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
    const long reports = whole_lines(report, reply_ms);
    const Case cases[] = {
        // Whole lines until the time-out has passed, then no further line
        // is begun and the input is left in step.
        {"reports", report, 1, ERR_MC_RECV_TIMEOUT, 0, reports, reports},
        // A line that dribbles in is given up at twice the time-out, and
        // its rest goes with the pending input.
        {"a byte every 1.5 s", "RR 1 2", 1500, ERR_MC_RECV_TIMEOUT, 1, 2, 2 * reply_ms},
        // A port whose own time-out never ends a read.
        {"silence", "RR 1 2", 1LL << 40, ERR_MC_RECV_TIMEOUT, 0, 0, reply_ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessSource in{c.stream, c.ms_per_byte};
        char line[32];
        int length = 0;
        char code[3] = "RR";
        std::int32_t state = 0;
        EXPECT_EQ(
            mc_sarno_read_lines(in.source(), line, sizeof line, &length, MC_SARNO_READ_REPLY, code, &state),
            c.result);
        EXPECT_EQ(in.discards, c.discards);
        EXPECT_EQ(in.taken, c.bytes_taken);
        EXPECT_EQ(in.clock, c.waited);
    }
}

// A line that no wait expects, followed for ever by emergency stops and
// more such lines: where an answer is awaited, what follows goes in whole
// lines for the settle time and the stops are noted, unless the exchange
// settles itself; an event read leaves it all to the next. Nothing is
// cleared wholesale.
TEST(SarnoLink, WhatFollowsAStrayLineGoesInWholeLinesOrStays)
{
    struct Case {
        const char* what;
        int mode;
        bool exchange_settles;
        long long bytes_taken;
        std::int32_t state;
    };
    const std::string stray = frame("XY 1");
    const long long stray_bytes = static_cast<long long>(stray.size());
    const Case cases[] = {
        // The line begun as the settle time ends is the last.
        {"a reply awaited", MC_SARNO_READ_REPLY, false, stray_bytes + mc_sarno_settle_ms, MC_STATE_ESTOP},
        {"an acknowledgement awaited", MC_SARNO_READ_ACK, false, stray_bytes + mc_sarno_settle_ms,
         MC_STATE_ESTOP},
        {"a reply awaited by an exchange that settles", MC_SARNO_READ_REPLY, true, stray_bytes, MC_STATE_OK},
        {"an event read", MC_SARNO_READ_EVENT, false, stray_bytes, MC_STATE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessSource in{stray + frame("EP")};
        mc_sarno_byte_source_t source = in.source();
        source.exchange_settles = c.exchange_settles;
        char line[32];
        int length = 0;
        char code[3] = "RR";
        std::int32_t state = MC_STATE_OK;
        EXPECT_EQ(mc_sarno_read_lines(source, line, sizeof line, &length, c.mode, code, &state),
                  ERR_MC_RECV_FAILED);
        EXPECT_EQ(in.taken, c.bytes_taken);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(in.discards, 0);
    }
}

// The drops of late answers take whole lines within their bounds, whatever
// comes, never discard the input wholesale, and still note EP and EL.
TEST(SarnoLink, ADropTakesWholeLinesWithinItsBound)
{
    struct Case {
        const char* what;
        std::string stream;
        long long ms_per_byte;
        std::int64_t waiting;
        int kind;
        long bytes_taken;
        long long waited;
        std::int32_t state;
    };
    const std::string report = frame("RP 1 2 3 4 5 6");
    const std::string estop = frame("EP");
    const long reports = whole_lines(report, mc_sarno_settle_ms);
    const long estops = whole_lines(estop, mc_sarno_settle_ms);
    const long long settle_and_line = mc_sarno_settle_ms + mc_sarno_drop_line_ms;
    const std::string long_line = frame("RR " + std::string(100, '1'));
    const long long_line_bytes = static_cast<long>(long_line.size());
    const Case cases[] = {
        // After a failure: no line begun past the settle time, the one
        // under way finished, or given up when it does not end in time.
        {"late: reports", report, 1, 0, MC_SARNO_DROP_LATE, reports, reports, MC_STATE_OK},
        {"late: emergency stops", estop, 1, 0, MC_SARNO_DROP_LATE, estops, estops, MC_STATE_ESTOP},
        {"late: a byte every 100 ms", "RR 1 2", 100, 0, MC_SARNO_DROP_LATE, 3, settle_and_line, MC_STATE_OK},
        {"late: silence", "RR", 1LL << 40, 0, MC_SARNO_DROP_LATE, 0, mc_sarno_settle_ms, MC_STATE_OK},
        // Before a command: what was waiting at the look, the line under
        // way at its end finished; nothing but the look when none is.
        {"waiting: amid reports", report, 1, 40, MC_SARNO_DROP_WAITING, 48, 48, MC_STATE_OK},
        {"waiting: a reset amid reports", report + frame("EL"), 1, 20, MC_SARNO_DROP_WAITING, 20, 20,
         MC_STATE_RESET},
        {"waiting: a line without end", "RR 1111111", 1, 10, MC_SARNO_DROP_WAITING, 2 * mc_sarno_drop_line_ms,
         2 * mc_sarno_drop_line_ms, MC_STATE_OK},
        // Waiting lines that take long to read are all taken whole, however
        // long that takes.
        {"waiting: many lines read slowly", report, 1, 400, MC_SARNO_DROP_WAITING, whole_lines(report, 400),
         whole_lines(report, 400), MC_STATE_OK},
        // A long line just begun that comes slowly is still taken whole, so
        // that its rest cannot meet the next command's reader.
        {"waiting: a slow long line", long_line, 2, 1, MC_SARNO_DROP_WAITING, long_line_bytes,
         2 * long_line_bytes, MC_STATE_OK},
        {"waiting: nothing", report, 1, 0, MC_SARNO_DROP_WAITING, 0, 0, MC_STATE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessSource in{c.stream, c.ms_per_byte, c.waiting};
        std::int32_t state = MC_STATE_OK;
        mc_sarno_drop_lines(in.source(), c.kind, &state);
        EXPECT_EQ(in.taken, c.bytes_taken);
        EXPECT_EQ(in.clock, c.waited);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(in.discards, 0);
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
            // The failed wait, then the settle of the failed exchange,
            // which finishes the line under way at its end.
            EXPECT_GE(took, reply_ms + mc_sarno_settle_ms);
            EXPECT_LE(took, reply_ms + 2 * wire_ms(chunk) + mc_sarno_settle_ms + wire_ms(chunk));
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
// and one of under a second, which counts as a second; the settle after it
// is the link's own.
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
        EXPECT_GE(took, c.reply_ms + mc_sarno_settle_ms);
        EXPECT_LE(took, c.reply_ms + 2 * wire_ms(chunk) + mc_sarno_settle_ms + wire_ms(chunk));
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
TEST_F(SarnoTerminal, ReportsWithoutEndHoldNoCall)
{
    // Twice the reply time-out of reports, so that a call that waited for
    // their end would see every one of them sent.
    constexpr int reports = 2 * reply_ms / 10;
    link.sim.silence(1);
    link.line.talk(frame("RP 1 2 3 4 5 6"), reports, 10);
    EXPECT_EQ(mc_stop_sarno(&m, 0), ERR_MC_RECV_TIMEOUT);
    EXPECT_LT(link.line.talk_sends(), reports);
    link.line.wait_talk_done();
    EXPECT_EQ(mc_stop_sarno(&m, 0), 0);
}

} // namespace
