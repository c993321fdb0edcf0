/*
 * Runs the sio_ serial library and the pf_serial platform layer against simulated lines. Each
 * SerialPort test is instantiated once per line kind the host supports. Its fixture opens the
 * line's port before the test and closes it afterwards, unless the test closed it itself. The
 * tests cover settings strings and single settings as seen through the DCB, read and write
 * time-outs, exchanges through responders and the simulated device's command table, input waits,
 * and the clearing and dropping of unwanted input. Timed cases run a reader on its own thread
 * under a manual virtual clock. The test waits until the expected number of waiters block and then
 * advances the clock, so each time-out is checked to the millisecond without real sleeping.
 * TalkingLine uses an in-memory line whose device keeps sending.
 */
#include "base/serial.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "sim/bounded_log.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"
#include "tests/support/support.h"

namespace {

// The pseudo-terminal runs the host's own serial code; the in-memory line runs
// on every host, Windows included.
std::vector<sim_line_kind> line_kinds()
{
    if (pf_host_is_windows())
        return {sim_line_kind::in_memory};
    return {sim_line_kind::pseudo_terminal, sim_line_kind::in_memory};
}

// Names the instantiated cases by line kind; any kind other than in_memory is labelled
// PseudoTerminal.
std::string kind_name(const ::testing::TestParamInfo<sim_line_kind>& info)
{
    return info.param == sim_line_kind::in_memory ? "InMemory" : "PseudoTerminal";
}

class SerialPort : public ::testing::TestWithParam<sim_line_kind> {
  protected:
    void SetUp() override
    {
        PM_SKIP_WITHOUT_LINE(device);
        // A fatal failure here stops the test before its body runs, and a refused open leaves port
        // as SIO_CLOSED for TearDown.
        ASSERT_EQ(sio_open(device.port_name().c_str(), &port), 0);
    }
    void TearDown() override
    {
        // Tests that close the port themselves leave it SIO_CLOSED, so TearDown skips a second
        // close.
        if (port != SIO_CLOSED)
            sio_close(&port);
    }
    // The helpers start from zeroed or sentinel values and record a failed check instead of
    // stopping, so a broken getter shows up as a failure plus an obviously unset value.
    sio_dcb_t dcb()
    {
        sio_dcb_t d{};
        EXPECT_EQ(sio_get_dcb(port, &d), 0);
        return d;
    }
    pf_serial_timeouts_t timeouts()
    {
        pf_serial_timeouts_t t{};
        EXPECT_TRUE(pf_serial_get_timeouts(port, &t));
        return t;
    }
    std::uint32_t bytes_waiting()
    {
        // 99 is a sentinel: a call that succeeds without writing the count shows 99 instead of a
        // plausible zero.
        std::uint32_t count = 99;
        EXPECT_EQ(sio_bytes_waiting(port, &count), 0);
        return count;
    }
    // The waits that a running responder adds to the library's: one on an
    // in-memory line, whose device thread waits on the library's clock.
    int responder_waits() const { return device.in_memory() ? 1 : 0; }

    sim_serial_line device{GetParam()};
    sio_handle_t port = SIO_CLOSED;
};

// Packs the sixteen DCB fields into one tuple, so a single EXPECT_EQ compares them all and prints
// both sides when any field differs.
auto fields(const sio_dcb_t& d)
{
    return std::tuple(d.baud_rate, d.binary, d.parity_check, d.out_cts_flow, d.dtr_control, d.out_xonxoff,
                      d.in_xonxoff, d.rts_control, d.abort_on_error, d.xon_limit, d.xoff_limit, d.byte_size,
                      d.parity, d.stop_bits, d.xon_char, d.xoff_char);
}

TEST_P(SerialPort, SettingsStringsSetTheFramingOrAreRefusedUnchanged)
{
    struct Case {
        const char* settings;
        err_code_t result;
        std::uint32_t baud;
        int bits, parity;
        bool check;
        int stop;
        const char* message;
    };
    // A settings string reads 'baud,bits,parity,stop', with parity 0, 1 or 2 and stop 1, 1.5 or 2.
    // A null string gives 9600,8,0,1, and 'r+' is reported as ignored but still succeeds with
    // those defaults. Three parts, 14400 baud, 9 bits or parity 3 give ERR_INVALID_PARAM, while a
    // letter for parity or a stop of 3 gives ERR_PARAM_OUT_OF_RANGE. Every refusal prints the
    // string back as Invalid.
    const Case cases[] = {
        {"9600,7,2,1", 0, 9600, 7, 2, true, PF_SERIAL_ONE_STOP_BIT, ""},
        {"115200,8,0,1.5", 0, 115200, 8, 0, false, PF_SERIAL_ONE5_STOP_BITS, ""},
        {"300,5,1,2", 0, 300, 5, 1, true, PF_SERIAL_TWO_STOP_BITS, ""},
        {nullptr, 0, 9600, 8, 0, false, PF_SERIAL_ONE_STOP_BIT, ""},
        {"r+", 0, 9600, 8, 0, false, PF_SERIAL_ONE_STOP_BIT, "Com Settings Parameter: r+ is ignored.\n"},
        {"9600,8,0", ERR_INVALID_PARAM, 0, 0, 0, false, 0, "Com Settings Parameter: 9600,8,0 is Invalid.\n"},
        {"14400,8,0,1", ERR_INVALID_PARAM, 0, 0, 0, false, 0,
         "Com Settings Parameter: 14400,8,0,1 is Invalid.\n"},
        {"9600,9,0,1", ERR_INVALID_PARAM, 0, 0, 0, false, 0,
         "Com Settings Parameter: 9600,9,0,1 is Invalid.\n"},
        {"9600,8,3,1", ERR_INVALID_PARAM, 0, 0, 0, false, 0,
         "Com Settings Parameter: 9600,8,3,1 is Invalid.\n"},
        {"9600", ERR_INVALID_PARAM, 0, 0, 0, false, 0, "Com Settings Parameter: 9600 is Invalid.\n"},
        {"9600,8,N,1", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, false, 0,
         "Com Settings Parameter: 9600,8,N,1 is Invalid.\n"},
        {"9600,8,0,3", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, false, 0,
         "Com Settings Parameter: 9600,8,0,3 is Invalid.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings == nullptr ? "null" : c.settings);
        // A known starting point, different from every expected outcome.
        ASSERT_EQ(sio_init(port, "1200,6,1,2", 0), 0);
        // The snapshot is taken after the reset, so a refused string can be shown to change no
        // field at all.
        sio_dcb_t before = dcb();
        pm_test::PrintCapture print;
        EXPECT_EQ(sio_init(port, c.settings, 0), c.result);
        EXPECT_EQ(print.text(), c.message);
        sio_dcb_t after = dcb();
        if (c.result != 0) {
            EXPECT_EQ(fields(before), fields(after));
            continue;
        }
        EXPECT_EQ(after.baud_rate, c.baud);
        EXPECT_EQ(after.byte_size, c.bits);
        EXPECT_EQ(after.parity, c.parity);
        // Parity check follows parity in these cases: on for 1 and 2, off for 0.
        EXPECT_EQ(after.parity_check, c.check);
        EXPECT_EQ(after.stop_bits, c.stop);
    }
}

TEST_P(SerialPort, InitSetsFlowControlLineAndTimeouts)
{
    // 0 runs sio_init and 1 runs sio_init_xonxoff. Both set the same characters, limits, DTR and
    // RTS, and among the checked fields they differ only in XON/XOFF, CTS output flow and
    // abort-on-error: the plain init turns on the last two and leaves XON/XOFF off.
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(flag ? sio_init_xonxoff(port, nullptr) : sio_init(port, nullptr, 0), 0);
        sio_dcb_t d = dcb();
        EXPECT_TRUE(d.binary);
        EXPECT_EQ(d.out_xonxoff, flag == 1);
        EXPECT_EQ(d.in_xonxoff, flag == 1);
        EXPECT_EQ(d.xon_char, 0x11);
        EXPECT_EQ(d.xoff_char, 0x13);
        EXPECT_EQ(d.xon_limit, 100);
        EXPECT_EQ(d.xoff_limit, 3996);
        EXPECT_EQ(d.dtr_control, PF_SERIAL_DTR_ENABLE);
        EXPECT_EQ(d.rts_control, PF_SERIAL_RTS_HANDSHAKE);
        EXPECT_EQ(d.out_cts_flow, flag == 0);
        EXPECT_EQ(d.abort_on_error, flag == 0);
        // Both inits set reads to a 100 ms interval and a 2000 ms total constant, and writes to a
        // 1000 ms total constant, with no multipliers.
        pf_serial_timeouts_t t = timeouts();
        EXPECT_EQ(t.read_interval, 100u);
        EXPECT_EQ(t.read_total_multiplier, 0u);
        EXPECT_EQ(t.read_total_constant, 2000u);
        EXPECT_EQ(t.write_total_multiplier, 0u);
        EXPECT_EQ(t.write_total_constant, 1000u);
    }
}

TEST_P(SerialPort, SingleSettingsChangeOneFieldOrAreRefused)
{
    ASSERT_EQ(sio_init_xonxoff(port, nullptr), 0);
    EXPECT_EQ(sio_set_baud(port, 19200), 0);
    EXPECT_EQ(sio_set_bytesize(port, 7), 0);
    // Parity 1 is odd parity and turns on parity checking, while the stop bits stay at one.
    EXPECT_EQ(sio_set_parity(port, 1), 0);
    sio_dcb_t d = dcb();
    EXPECT_EQ(d.baud_rate, 19200u);
    EXPECT_EQ(d.byte_size, 7);
    EXPECT_EQ(d.parity, PF_SERIAL_ODD_PARITY);
    EXPECT_TRUE(d.parity_check);
    EXPECT_EQ(d.stop_bits, PF_SERIAL_ONE_STOP_BIT);

    // Setting parity 0 clears the check again, and xonxoff_off and xonxoff_on each switch both
    // directions together.
    EXPECT_EQ(sio_set_parity(port, 0), 0);
    EXPECT_FALSE(dcb().parity_check);
    EXPECT_EQ(sio_xonxoff_off(port), 0);
    EXPECT_FALSE(dcb().out_xonxoff);
    EXPECT_FALSE(dcb().in_xonxoff);
    EXPECT_EQ(sio_xonxoff_on(port), 0);
    EXPECT_TRUE(dcb().out_xonxoff);
    EXPECT_TRUE(dcb().in_xonxoff);

    // Refused values give ERR_CANT_SET_SERIAL and leave the port as it was, so the baud is still
    // 19200.
    EXPECT_EQ(sio_set_baud(port, 14400), ERR_CANT_SET_SERIAL);
    EXPECT_EQ(sio_set_bytesize(port, 9), ERR_CANT_SET_SERIAL);
    EXPECT_EQ(sio_set_parity(port, 3), ERR_CANT_SET_SERIAL);
    EXPECT_EQ(dcb().baud_rate, 19200u);
}

TEST_P(SerialPort, TimeoutIsTheReadConstantInWholeSeconds)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    // A time-out in seconds is stored as the read total constant in milliseconds, so 5 becomes
    // 5000.
    EXPECT_EQ(sio_set_timeout(port, 5), 0);
    int seconds = 0;
    EXPECT_EQ(sio_get_timeout(port, &seconds), 0);
    EXPECT_EQ(seconds, 5);
    pf_serial_timeouts_t t = timeouts();
    EXPECT_EQ(t.read_total_constant, 5000u);
    EXPECT_EQ(t.read_interval, 100u); // the others stay

    // Reading back drops the remainder: a constant of 2500 ms reports 2 seconds. A negative
    // time-out is refused.
    t.read_total_constant = 2500;
    ASSERT_TRUE(pf_serial_set_timeouts(port, &t));
    EXPECT_EQ(sio_get_timeout(port, &seconds), 0);
    EXPECT_EQ(seconds, 2);
    EXPECT_EQ(sio_set_timeout(port, -1), ERR_CANT_SET_SERIAL);
}

TEST_P(SerialPort, SendsAndReadsThroughTheDevice)
{
    ASSERT_EQ(sio_init(port, "115200,8,0,1", 0), 0);
    // The device answers each command line with its text reversed.
    device.respond([](sim_serial_line& d, std::string_view pending) -> std::size_t {
        // The responder gets every byte not yet consumed and returns how many it used; returning 0
        // keeps the bytes for the next call. For 'PING\r', end is 4, the reply is 'GNIP\r' and 5
        // bytes are consumed.
        auto end = pending.find('\r');
        if (end == std::string_view::npos)
            return 0;
        std::string answer(pending.substr(0, end));
        d.send(std::string(answer.rbegin(), answer.rend()) + "\r");
        return end + 1;
    });
    std::size_t written = 0;
    ASSERT_EQ(sio_send_data(port, "PING\r", 5, &written), 0);
    EXPECT_EQ(written, 5u);
    // Six zeroed bytes leave a terminator after the five read, as EXPECT_STREQ needs.
    char reply[6] = {};
    std::size_t got = 0;
    EXPECT_EQ(sio_read_data(port, reply, 5, &got), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_STREQ(reply, "GNIP\r");
    device.stop();
    EXPECT_EQ(device.received(), "PING\r");
}

TEST_P(SerialPort, SimulatedDeviceAnswersFromItsCommandTableOrWithItsFault)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    // Frames end at CR. The second argument, '?\r', is what the unknown command XYZ gets back
    // below, and what the nak fault sends too.
    sim_serial_device sim(sim_serial_device::line_framing("\r"), "?\r");
    sim.on("VER", [](std::string_view) { return std::string("V1.2\r"); });
    // The faults queue up in order. The first VER gets a nak and the second is cut to its first
    // two bytes. The '*' fault turns the third frame, 'VER 2', into three garbage bytes. The
    // fourth VER then gets the handler's full reply.
    sim.fault("VER", sim_serial_device::Fault::nak);
    sim.fault("VER", sim_serial_device::Fault::short_reply, 1, 2);
    sim.fault("*", sim_serial_device::Fault::garbage, 1, 3);
    sim.attach(device);
    // Each read asks for exactly the expected reply's length, and the result is cut to the bytes
    // actually read.
    auto ask = [&](const char* command, std::size_t n) {
        EXPECT_EQ(sio_send_data(port, command, std::strlen(command), nullptr), 0);
        std::string reply(n, '\0');
        std::size_t got = 0;
        EXPECT_EQ(sio_read_data(port, reply.data(), n, &got), 0);
        return reply.substr(0, got);
    };
    // Faults apply in the order they were set, each to its next frame.
    EXPECT_EQ(ask("VER\r", 2), "?\r");
    EXPECT_EQ(ask("VER\r", 2), "V1");
    EXPECT_EQ(ask("VER 2\r", 3), "\x80\xA5\xCA");
    EXPECT_EQ(ask("VER\r", 5), "V1.2\r");
    EXPECT_EQ(ask("XYZ\r", 2), "?\r");

    // Without a reply the read ends at its time-out, on the virtual clock.
    sim.fault("VER", sim_serial_device::Fault::no_reply);
    // From here on, the clock moves only when the test advances it.
    pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
    ASSERT_EQ(sio_send_data(port, "VER\r", 4, nullptr), 0);
    char buffer[5];
    std::size_t got = 9;
    std::atomic<int> result{-1};
    // The read runs on its own thread so the test can advance the clock while it blocks; -1 means
    // it has not yet returned.
    std::thread reader([&] { result = sio_read_data(port, buffer, 5, &got); });
    // Waits until the reader, and on an in-memory line the device thread too, are blocked on the
    // clock, so no advance lands before the read starts waiting.
    clock.await_waiters(1 + responder_waits());
    // 1999 ms is one short of the 2000 ms read constant set by sio_init, so the read must still be
    // waiting. The last millisecond ends it with result 1 and nothing read.
    clock.advance_ms(1999);
    clock.await_waiters(1 + responder_waits());
    EXPECT_EQ(result, -1);
    clock.advance_ms(1);
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(got, 0u);
    device.stop();
    // The last frame may still be on its way when the device stops.
    std::vector<std::string> log = sim.log();
    // resize keeps the five frames of the table exchanges, whether or not the sixth has been
    // logged yet.
    log.resize(5);
    EXPECT_EQ(log, (std::vector<std::string>{"VER\r", "VER\r", "VER 2\r", "VER\r", "XYZ\r"}));
}

// A long run keeps the newest part of the line's bytes and of the device's
// frames, and each log's own clear leaves the device answering as it was.
TEST_P(SerialPort, LogsKeepTheirNewestPartAndClearAlone)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    sim_serial_device sim(sim_serial_device::line_framing("\r"), "?\r");
    // 'N' frames get an empty reply, so nothing comes back into the port's input while the run is
    // sent.
    sim.on("N", [](std::string_view) { return std::string(); });
    sim.on("VER", [](std::string_view) { return std::string("V1\r"); });
    sim.attach(device);
    auto ask_version = [&] {
        EXPECT_EQ(sio_send_data(port, "VER\r", 4, nullptr), 0);
        char reply[3] = {};
        std::size_t got = 0;
        EXPECT_EQ(sio_read_data(port, reply, 3, &got), 0);
        return std::string(reply, got);
    };

    // Twice the bound in numbered frames of 9 bytes, then one that answers.
    const int frames = static_cast<int>(2 * sim_log_bound_bytes / 9);
    std::string run;
    for (int i = 0; i < frames; ++i) {
        char frame[16];
        std::snprintf(frame, sizeof frame, "N %06d\r", i);
        run += frame;
    }
    // The run goes out in pieces of at most 4096 bytes; the last piece is whatever remains.
    for (std::size_t at = 0; at < run.size(); at += 4096)
        ASSERT_EQ(sio_send_data(port, run.data() + at, std::min<std::size_t>(4096, run.size() - at), nullptr),
                  0);
    // The VER answer can only follow the frames sent before it on the line. Its frame is then
    // added to run so run matches the line's record.
    ASSERT_EQ(ask_version(), "V1\r");
    run += "VER\r";

    const std::string received = device.received();
    // The line's record holds exactly sim_log_bound_bytes: the newest bytes of everything sent.
    EXPECT_EQ(received.size(), sim_log_bound_bytes);
    EXPECT_TRUE(received == run.substr(run.size() - sim_log_bound_bytes));
    const std::vector<std::string> log = sim.log();
    // The frame log is bounded by the sim_log_cost of its entries rather than by raw bytes. It
    // stays within the bound but is never short of it by a whole N frame, so only whole oldest
    // frames are dropped.
    std::size_t cost = 0;
    for (const std::string& frame : log)
        cost += sim_log_cost(frame);
    EXPECT_LE(cost, sim_log_bound_bytes);
    EXPECT_GT(cost, sim_log_bound_bytes - sim_log_cost(std::string("N 000000\r")));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "VER\r");
    char last[16];
    std::snprintf(last, sizeof last, "N %06d\r", frames - 1);
    // The newest N frame sits just before VER, which shows the drop came from the old end.
    EXPECT_EQ(log[log.size() - 2], last);

    // Each clear empties only its own log. The device still answers, and both logs restart with
    // the next VER.
    device.clear_received();
    sim.clear_log();
    EXPECT_EQ(device.received(), "");
    EXPECT_EQ(sim.log(), std::vector<std::string>{});
    EXPECT_EQ(ask_version(), "V1\r");
    EXPECT_EQ(device.received(), "VER\r");
    EXPECT_EQ(sim.log(), std::vector<std::string>{"VER\r"});
}

TEST_P(SerialPort, ReadEndsAtItsTimeouts)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    // plain marks a case that uses sio_read_data rather than a read with its own limit.
    constexpr std::int64_t plain = -1;
    struct Case {
        pf_serial_timeouts_t timeouts;
        // A read within this limit, or a plain read.
        std::int64_t limit_ms;
        long long ends_after_ms;
    };
    // The total constant bounds the whole read; the interval ends it once
    // the line falls silent after the first bytes. A read within a limit
    // ends at the limit or the port's own bound, whichever comes first.
    const Case cases[] = {
        {{0, 0, 150, 0, 0}, plain, 150},
        {{50, 0, 5000, 0, 0}, plain, 50},
        {{0, 0, 2000, 0, 0}, 500, 500},
        // A port whose reads have no bound of their own.
        {{0, 0, 0, 0, 0}, 700, 700},
        {{0, 0, 300, 0, 0}, 5000, 300},
    };
    // The first three time-out fields are interval, total multiplier and total constant. With {50,
    // 0, 5000}, the queued 'ab' arrives at once and the line then stays silent, so the read ends
    // at 50 ms. With {0, 0, 300} and a 5000 ms limit, the port's own bound of 300 ms comes first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ends_after_ms);
        ASSERT_TRUE(pf_serial_set_timeouts(port, &c.timeouts));
        // The bytes are queued before the clock is set up, so the read finds them at once and only
        // the time-outs decide when it ends.
        ASSERT_TRUE(device.send_queued("ab"));
        pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
        char buffer[4] = {};
        std::size_t got = 0;
        std::atomic<int> result{-1};
        std::thread reader([&] {
            result = c.limit_ms == plain ? sio_read_data(port, buffer, 4, &got)
                                         : sio_read_data_within(port, buffer, 4, &got,
                                                                static_cast<std::uint32_t>(c.limit_ms));
        });
        clock.await_waiters(1);
        // Advancing to one millisecond short of the expected end must leave the read blocked. The
        // last millisecond ends it with result 1, a time-out, after reading only the two queued
        // bytes of the four asked for.
        clock.advance_ms(c.ends_after_ms - 1);
        clock.await_waiters(1);
        EXPECT_EQ(result, -1);
        clock.advance_ms(1);
        reader.join();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(got, 2u);
        EXPECT_EQ(std::string(buffer, got), "ab");
        // The port's own time-outs are as they were.
        const pf_serial_timeouts_t after = timeouts();
        EXPECT_EQ(after.read_total_constant, c.timeouts.read_total_constant);
        EXPECT_EQ(after.read_total_multiplier, c.timeouts.read_total_multiplier);
    }
    // No time at all reads nothing.
    ASSERT_TRUE(device.send_queued("c"));
    char byte = 0;
    std::size_t got = 9;
    // A zero limit returns at once as a time-out, reading nothing and leaving the queued 'c'
    // waiting.
    EXPECT_EQ(sio_read_data_within(port, &byte, 1, &got, 0), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(bytes_waiting(), 1u);
}

TEST_P(SerialPort, ReadWaitsOutAVeryLongTimeout)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    // Multiplier times count lies far beyond the clock's range in nanoseconds.
    pf_serial_timeouts_t t{0, 0xFFFFFFFFu, 0, 0, 0};
    // 4096 bytes times 4294967295 ms is about 1.76e13 ms, or 1.76e19 ns, which is beyond a signed
    // 64-bit count; the read must still wait for its bytes and not end early.
    ASSERT_TRUE(pf_serial_set_timeouts(port, &t));
    const std::string half(2048, 'z');
    pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
    std::string buffer(2 * half.size(), '\0');
    std::size_t got = 0;
    std::atomic<int> result{-1};
    std::thread reader([&] { result = sio_read_data(port, buffer.data(), buffer.size(), &got); });
    // The first half arrives before time moves, so the read holds 2048 bytes and waits for 2048
    // more.
    device.send(half);
    clock.await_waiters(1);
    // A day later the read still waits for the rest.
    clock.advance_ms(24LL * 3600 * 1000);
    clock.await_waiters(1);
    EXPECT_EQ(result, -1);
    // The second half completes the request, so the read ends without a time-out, with result 0
    // and all 4096 bytes.
    device.send(half);
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, buffer.size());
    EXPECT_EQ(buffer.find_first_not_of('z'), std::string::npos);
}

TEST_P(SerialPort, BytesWaitingCountsTheInputQueue)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    EXPECT_EQ(bytes_waiting(), 0u);
    ASSERT_TRUE(device.send_queued("12345"));
    EXPECT_EQ(bytes_waiting(), 5u);
    char buffer[2];
    // Reading 2 of the 5 queued bytes leaves 3 counted.
    ASSERT_EQ(sio_read_data(port, buffer, 2, nullptr), 0);
    EXPECT_EQ(bytes_waiting(), 3u);
}

// A wait for input on two ports and an event ends with whichever has
// something, at once or when it comes; an event first, then the ports.
TEST_P(SerialPort, WaitForInputEndsOnBytesOrAnEvent)
{
    // A second line of the same kind gives another port, so the wait watches two ports: index 0 is
    // that other port and index 1 is the fixture's.
    sim_serial_line other{GetParam()};
    pf_serial_t first = 0;
    ASSERT_EQ(pf_serial_open(other.port_name().c_str(), &first), 0);
    const pf_serial_t ports[2] = {first, port};
    pf_event_t event = 0;
    ASSERT_TRUE(pf_event_create(&event, false, false, nullptr));
    // With nothing pending and a zero wait, the result is PF_WAIT_TIMEOUT.
    EXPECT_EQ(pf_serial_wait_input(ports, 2, &event, 1, 0), PF_WAIT_TIMEOUT);

    pf_event_set(event);
    ASSERT_TRUE(device.send_queued("x"));
    // When both an event and input are pending, the event wins and is reported as 0. The wait
    // consumes the event, so the next wait reports the fixture's port as 2: one event plus its
    // index 1. Without events the same port is reported as 1.
    EXPECT_EQ(pf_serial_wait_input(ports, 2, &event, 1, PF_WAIT_FOREVER), 0);
    EXPECT_EQ(pf_serial_wait_input(ports, 2, &event, 1, PF_WAIT_FOREVER), 2);
    EXPECT_EQ(pf_serial_wait_input(ports, 2, nullptr, 0, 0), 1);
    char byte = 0;
    // Reading the byte leaves the port empty for the waits that follow.
    ASSERT_EQ(sio_read_data(port, &byte, 1, nullptr), 0);

    // Woken in the middle of the wait.
    std::thread setter([&] { pf_event_set(event); });
    // The setter may run before or during the wait; either way the event ends the wait as 0.
    EXPECT_EQ(pf_serial_wait_input(ports, 2, &event, 1, PF_WAIT_FOREVER), 0);
    setter.join();
    std::thread sender([&] { other.send("y"); });
    // Input on the other port, index 0, is reported after the one event, as 1.
    EXPECT_EQ(pf_serial_wait_input(ports, 2, &event, 1, PF_WAIT_FOREVER), 1);
    sender.join();

    pf_serial_close(first);
    // Once the other port is closed, any wait that includes it fails, even with just one port
    // listed, since that port is at index 0.
    EXPECT_EQ(pf_serial_wait_input(ports, 2, &event, 1, 0), PF_WAIT_FAILED);
    EXPECT_EQ(pf_serial_wait_input(ports, 1, &event, 1, 0), PF_WAIT_FAILED);
    pf_event_close(event);
}

TEST_P(SerialPort, ClearBufferDiscardsUntilTheLineIsQuiet)
{
    ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    pf_serial_timeouts_t before = timeouts();
    pm_test::VirtualClock clock;
    ASSERT_TRUE(device.send_queued("stale"));
    // The clear empties the queued 'stale' and puts back the port's time-outs exactly, as the
    // byte-for-byte comparison checks.
    EXPECT_EQ(sio_clear_buffer(port), 0);
    EXPECT_EQ(bytes_waiting(), 0u);
    pf_serial_timeouts_t after = timeouts();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);

    // What arrives afterwards is read as it comes.
    ASSERT_TRUE(device.send_queued("fresh"));
    char buffer[5];
    EXPECT_EQ(sio_read_data(port, buffer, 5, nullptr), 0);
    EXPECT_EQ(std::string(buffer, 5), "fresh");
}

TEST_P(SerialPort, CloseReleasesThePortOnce)
{
    sio_handle_t copy = port;
    // Closing writes SIO_CLOSED back through the pointer, so a second close of the same variable
    // reports ERR_SERIAL_NOT_OPEN.
    EXPECT_EQ(sio_close(&port), 0);
    EXPECT_EQ(port, SIO_CLOSED);
    EXPECT_EQ(sio_close(&port), ERR_SERIAL_NOT_OPEN);
    // The old value is not open any more.
    EXPECT_EQ(sio_close(&copy), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_init(copy, nullptr, 0), ERR_SERIAL_NOT_OPEN);
    // A send on the stale handle returns 1 rather than the not-open code, as the data calls do for
    // any handle that is not open.
    EXPECT_EQ(sio_send_data(copy, "x", 1, nullptr), 1);
    // The port can be opened again.
    ASSERT_EQ(sio_open(device.port_name().c_str(), &port), 0);
}

TEST_P(SerialPort, IsNotShared)
{
    // 12345 is a sentinel: the refused open must still overwrite it with SIO_CLOSED.
    sio_handle_t second = 12345;
    EXPECT_EQ(sio_open(device.port_name().c_str(), &second), ERR_CANT_OPEN_SERIAL);
    EXPECT_EQ(second, SIO_CLOSED);
}

// Runs every SerialPort test once per kind from line_kinds, named by kind_name.
INSTANTIATE_TEST_SUITE_P(Lines, SerialPort, ::testing::ValuesIn(line_kinds()), kind_name);

// A device that keeps talking: on an in-memory line it sends again whenever
// the library would wait, so the clear meets a talking line without any
// timing between the two.
class TalkingLine : public ::testing::Test {
  protected:
    // Opens the port and initialises it with the defaults, so its read time-out starts at 2000 ms.
    void SetUp() override
    {
        ASSERT_EQ(sio_open(device.port_name().c_str(), &port), 0);
        ASSERT_EQ(sio_init(port, nullptr, 0), 0);
    }
    void TearDown() override
    {
        if (port != SIO_CLOSED)
            sio_close(&port);
    }

    sim_serial_line device{sim_line_kind::in_memory};
    sio_handle_t port = SIO_CLOSED;
};

TEST_F(TalkingLine, ClearBufferReturnsOnlyOnceTheTalkingStops)
{
    pm_test::VirtualClock clock;
    // chatter sends its text 10 times; the clear returns success only after the tenth send, with
    // nothing left waiting.
    device.chatter("chatter", 10);
    EXPECT_EQ(sio_clear_buffer(port), 0);
    EXPECT_EQ(device.talk_sends(), 10);
    std::uint32_t count = 1;
    EXPECT_EQ(sio_bytes_waiting(port, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(TalkingLine, ClearBufferGivesUpOnALineThatNeverStops)
{
    // Each send moves the library's clock on, so the limit comes quickly.
    pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
    // A count of -1 keeps the device sending, and each send advances the clock 50 ms. The clear
    // therefore sees sio_clear_limit_ms / 50 sends before it gives up and returns 1.
    device.chatter("x", -1, [&] { clock.advance_ms(50); });
    EXPECT_EQ(sio_clear_buffer(port), 1);
    EXPECT_EQ(device.talk_sends(), int(sio_clear_limit_ms / 50));
    int seconds = 0;
    EXPECT_EQ(sio_get_timeout(port, &seconds), 0);
    // Even after giving up, the clear restores the port's 2 second read time-out from init.
    EXPECT_EQ(seconds, 2);
}

// A port that is gone before its own time-outs are back says so.
TEST_F(TalkingLine, AReadWithinALimitReportsTimeOutsItCouldNotRestore)
{
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
    // The port's own time-outs are all zero, and the read within 500 ms has to restore them
    // afterwards.
    pf_serial_timeouts_t own{0, 0, 0, 0, 0};
    ASSERT_TRUE(pf_serial_set_timeouts(port, &own));
    // When the read starves, the hook first clears itself so it fires only once. It then closes
    // the port through a copy of the handle, leaving the read no port to restore the time-outs on.
    device.on_starving([&] {
        device.on_starving({});
        sio_handle_t closing = port;
        sio_close(&closing);
    });
    char byte = 0;
    std::size_t got = 0;
    // The read still ends as a time-out; the failure to restore is printed rather than returned.
    EXPECT_EQ(sio_read_data_within(port, &byte, 1, &got, 500), 1);
    EXPECT_EQ(print.text(), "sio_read_data_within: the port's read time-outs could not be restored\n");
    // The port was already closed through the copy, so it is marked closed here for TearDown.
    port = SIO_CLOSED;
}

// What a failed exchange's device still sends is dropped for the settle time
// and no longer, even from a line that never stops; what comes later is read.
TEST_F(TalkingLine, ALateDropTakesItsSettleTimeAndNoMore)
{
    pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
    // Each send of 'late' advances the clock 30 ms. The 200 ms drop must stop at its settle time,
    // at most one send past it, so it takes between 200 and 230 ms by the clock.
    device.chatter("late", -1, [&] { clock.advance_ms(30); });
    const long long start = pf_monotonic_usec();
    EXPECT_EQ(sio_drop_late_input(port, 200), 0);
    const long long took_ms = (pf_monotonic_usec() - start) / 1000;
    EXPECT_GE(took_ms, 200);
    EXPECT_LE(took_ms, 230);
    // The chatter is stopped before the check, which shows the drop left nothing waiting; a later
    // send is then read normally.
    device.on_starving({});
    std::uint32_t count = 9;
    EXPECT_EQ(sio_bytes_waiting(port, &count), 0);
    EXPECT_EQ(count, 0u);
    device.send("next");
    char buffer[4];
    EXPECT_EQ(sio_read_data(port, buffer, 4, nullptr), 0);
    EXPECT_EQ(std::string(buffer, 4), "next");
    // A closed handle makes the drop return 1.
    EXPECT_EQ(sio_drop_late_input(SIO_CLOSED, 200), 1);
}

// Before a command, input already waiting goes; a quiet line costs no wait.
TEST_F(TalkingLine, AWaitingDropLooksOnlyWhenNothingWaits)
{
    pm_test::VirtualClock clock(1000000, PF_VIRTUAL_CLOCK_MANUAL);
    const long long start = pf_monotonic_usec();
    // With nothing waiting, the drop returns 0 without touching the clock, so the time is
    // unchanged.
    EXPECT_EQ(sio_drop_waiting_input(port, 300), 0);
    EXPECT_EQ(pf_monotonic_usec(), start);
    device.send("stale answer");
    std::uint32_t count = 0;
    // Spins until all 12 bytes of 'stale answer' are counted, so the drop below finds input
    // waiting.
    while (sio_bytes_waiting(port, &count) == 0 && count < 12)
        std::this_thread::yield();
    std::atomic<int> result{-1};
    // This drop reads the waiting bytes and then waits 100 ms for quiet, so the test advances the
    // clock twice, each time after the dropper blocks.
    std::thread dropper([&] { result = sio_drop_waiting_input(port, 300); });
    // The read that takes the waiting bytes, then 100 ms of quiet.
    for (int read = 0; read < 2; ++read) {
        clock.await_waiters(1);
        clock.advance_ms(100);
    }
    dropper.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sio_bytes_waiting(port, &count), 0);
    EXPECT_EQ(count, 0u);

    // A line that never falls quiet is given up at the limit.
    ASSERT_TRUE(device.send_queued("talk"));
    device.chatter("talk", -1, [&] { clock.advance_ms(30); });
    const long long talking = pf_monotonic_usec();
    // With 'talk' already queued and the device sending every 30 ms, the line never falls quiet.
    // The drop returns 1 after between 300 and 330 ms by the clock.
    EXPECT_EQ(sio_drop_waiting_input(port, 300), 1);
    const long long took_ms = (pf_monotonic_usec() - talking) / 1000;
    EXPECT_GE(took_ms, 300);
    EXPECT_LE(took_ms, 330);
    // Clearing the hook stops the device from sending again.
    device.on_starving({});
}

TEST(Serial, ALineNameOpensOnlyWhileTheLineLives)
{
    std::string name;
    {
        // The name comes from the line object and opens only while that object exists. After it is
        // destroyed the same name is refused, and the output handle is set to SIO_CLOSED.
        sim_serial_line line(sim_line_kind::in_memory);
        name = line.port_name();
        sio_handle_t h = SIO_CLOSED;
        ASSERT_EQ(sio_open(name.c_str(), &h), 0);
        EXPECT_EQ(sio_close(&h), 0);
    }
    sio_handle_t h = 0;
    EXPECT_EQ(sio_open(name.c_str(), &h), ERR_CANT_OPEN_SERIAL);
    EXPECT_EQ(h, SIO_CLOSED);
}

TEST(Serial, HandlesThatWereNotGivenOutAreNotOpen)
{
    // 0 and 1 would be descriptors of the process's standard streams.
    for (sio_handle_t h : {sio_handle_t{0}, sio_handle_t{1}, SIO_CLOSED}) {
        // For these handles, every setting and getting call returns ERR_SERIAL_NOT_OPEN. Send,
        // read and the byte count return 1 and zero their count outputs, and close leaves the
        // handle as given.
        SCOPED_TRACE(h);
        sio_dcb_t d{};
        int seconds = 0;
        EXPECT_EQ(sio_init(h, nullptr, 0), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_set_baud(h, 9600), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_set_parity(h, 0), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_set_bytesize(h, 8), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_xonxoff_on(h), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_get_dcb(h, &d), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_set_dcb(h, &d), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_get_timeout(h, &seconds), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_set_timeout(h, 1), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(sio_clear_buffer(h), ERR_SERIAL_NOT_OPEN);
        std::size_t n = 7;
        char buffer[1];
        EXPECT_EQ(sio_send_data(h, "x", 1, &n), 1);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(sio_read_data(h, buffer, 1, &n), 1);
        EXPECT_EQ(n, 0u);
        std::uint32_t count = 7;
        EXPECT_EQ(sio_bytes_waiting(h, &count), 1);
        EXPECT_EQ(count, 0u);
        sio_handle_t copy = h;
        EXPECT_EQ(sio_close(&copy), ERR_SERIAL_NOT_OPEN);
        EXPECT_EQ(copy, h);
    }
}

TEST(Serial, OpenRefusesWhatIsNotAnExistingSerialDevice)
{
    pm_test::TempDir dir;
    std::string file = dir.write("plain.txt", "not a port");
    // A missing file, an ordinary file and an empty name are all refused, and each one sets the
    // handle to SIO_CLOSED.
    for (std::string name : {dir.file("missing"), file, std::string()}) {
        SCOPED_TRACE(name);
        sio_handle_t h = 0;
        EXPECT_EQ(sio_open(name.c_str(), &h), ERR_CANT_OPEN_SERIAL);
        EXPECT_EQ(h, SIO_CLOSED);
    }
}

} // namespace

namespace {

TEST(Serial, PortNamesFollowTheHost)
{
    struct Case {
        const char* name;
        const char* posix;
        const char* windows;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0", "\\\\.\\COM1"},
        {"com12", "/dev/ttyS11", "\\\\.\\com12"},
        {"COM0", "COM0", "COM0"},
        {"COM", "COM", "COM"},
        {"COM1x", "COM1x", "COM1x"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"\\\\.\\COM3", "\\\\.\\COM3", "\\\\.\\COM3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pf_serial_device_name(c.name), pf_host_is_windows() ? c.windows : c.posix);
    }
}

} // namespace
