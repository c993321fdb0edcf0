/*
 * Exercises the wave monitor driver against simulated serial lines. It covers reply parsing over a
 * plain byte source, opening the port, how commands are framed, how refusals, timeouts and short
 * replies are reported, laser polling, calibration reads and replies that arrive late. It also
 * covers calls on links that are not open. The fixture opens a link on an in-memory line and
 * captures the library's printed output. Timed cases run under a virtual clock, so expected
 * durations such as 10'100'000 µs are exact.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "base/serial.h"
#include "base/time_text.h"
#include "config/sysinfo.h"
#include "data/matrix.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/light/wm_reply.h"
#include "platform/clock.h"
#include "sim/serial_line.h"
#include "sim/wave_monitor_sim.h"
#include "tests/instrument/line_script.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace {

using LineFault = sim_serial_device::Fault;
using pm_test::LineAnswer;

// 32-bit words, low byte first, as the monitor sends its counts.
std::string le_words(std::initializer_list<std::uint32_t> list)
{
    // Each word becomes four bytes, least significant first, so 0x00020001 yields 01 00 02 00.
    std::string out;
    for (std::uint32_t w : list)
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((w >> (8 * i)) & 0xFF);
    return out;
}

// Gives the float's raw bit pattern as a word, so float fields of a simulated reply can be built
// with le_words.
std::uint32_t bits_of(float f)
{
    std::uint32_t b = 0;
    // memcpy reinterprets the bytes without breaking aliasing rules.
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::string stamp()
{
    // The stamp is taken before the call under test, so a test can match it only if that call does
    // not cross a second boundary.
    char text[40];
    return u_timestamp_string(text);
}

// For each case the first reply byte is passed directly and the rest comes through the byte
// source. The test then checks the error, the explanation, the leading buffer bytes and how many
// bytes were left unread.
TEST(WaveMonitorReply, KindsOverAByteSource)
{
    struct Case {
        int kind;
        int respLen;
        int elemSize;
        std::string reply; // the first byte, then what follows on the line
        err_code_t result;
        std::string explanation;
        std::string buffer; // the leading bytes of the buffer on success
        std::size_t left;   // bytes the reader did not take
    };
    // Suffix shared by every wrong-acknowledgement message.
    const std::string expected = ", expected ACK (0x06) or NAK (0x15)";
    // READ_ACK counts the trailing acknowledgement, so respLen 4 reads 5 bytes. SIZE_READ_ACK
    // reads a 4-byte count, respLen header bytes, count*elemSize data and the acknowledgement,
    // 4+1+4+1 = 10 bytes in the count-2 cases. The oversize counts leave all four bytes of "more"
    // unread, and 0xFFFFFFFF is reported as -1. The unknown kind 7 takes only the first byte.
    const Case cases[] = {
        {WM_RESP_ACK, 0, 0, "\x06", 0, "", "\x06", 0},
        {WM_RESP_ACK, 0, 0, "\x15", ERR_WM_NAK, "WM_RESP_ACK: received NAK", "", 0},
        {WM_RESP_ACK, 0, 0, "A", ERR_WM_READ, "WM_RESP_ACK: received 0x41" + expected, "", 0},
        {WM_RESP_READ, 3, 0, "abcd", 0, "", "abc", 1},
        {WM_RESP_READ, 0, 0, "ab", ERR_WM_READ, "WM_RESP_READ: invalid respLen = 0", "", 1},
        {WM_RESP_READ, 3, 0, "ab", ERR_WM_READ,
         "WM_RESP_READ: sio_read_data failed reading response byte 3 of 3", "", 0},
        {WM_RESP_READ_ACK, 4, 0, "wxyz\x06", 0, "", "wxyz\x06", 0},
        {WM_RESP_READ_ACK, 4, 0, "wxy", ERR_WM_READ,
         "WM_RESP_READ_ACK: sio_read_data failed reading response char 4 of 5", "", 0},
        {WM_RESP_READ_ACK, 4, 0, "wxyz\x15", ERR_WM_NAK, "WM_RESP_READ_ACK: received NAK", "", 0},
        {WM_RESP_READ_ACK, 4, 0, std::string("wxyz\0", 5), ERR_WM_READ,
         "WM_RESP_READ_ACK: received 0x00" + expected, "", 0},
        {WM_RESP_READ_ACK, -1, 0, "w", ERR_WM_READ, "WM_RESP_READ_ACK: invalid respLen = -1", "", 0},
        // A count of 2 elements of 2 bytes after 1 byte of header data.
        {WM_RESP_SIZE_READ_ACK, 1, 2, le_words({2}) + "hdddd\x06", 0, "", le_words({2}) + "hdddd\x06", 0},
        {WM_RESP_SIZE_READ_ACK, 1, 2, std::string("\x02\0", 2), ERR_WM_READ,
         "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte 3 of 4", "", 0},
        {WM_RESP_SIZE_READ_ACK, 1, 2, le_words({2}) + "hdd", ERR_WM_READ,
         "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte 8 of 10", "", 0},
        {WM_RESP_SIZE_READ_ACK, 1, 2, le_words({2}) + "hdddd\x15", ERR_WM_NAK,
         "WM_RESP_SIZE_READ_ACK: received NAK", "", 0},
        // An announced size past what a reply may hold is refused unread.
        {WM_RESP_SIZE_READ_ACK, 1, 2, le_words({0x7FFFFFFF}) + "more", ERR_WM_READ,
         "WM_RESP_SIZE_READ_ACK: invalid size, respLen = 1, count = 2147483647", "", 4},
        {WM_RESP_SIZE_READ_ACK, 1, 2, le_words({0xFFFFFFFF}) + "more", ERR_WM_READ,
         "WM_RESP_SIZE_READ_ACK: invalid size, respLen = 1, count = -1", "", 4},
        {7, 5, 0, "zq", 0, "", "z", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " / " + c.explanation);
        // Starts at 1 because reply[0] goes to the parser as its first byte argument.
        std::size_t at = 1;
        wm_byte_source_t next = [&](std::uint8_t* into, std::size_t n) {
            // Copies at most what remains and returns that count; a count of 0 is how the parser
            // sees a line that has gone silent.
            std::size_t k = std::min(n, c.reply.size() - at);
            std::memcpy(into, c.reply.data() + at, k);
            at += k;
            return k;
        };
        pm_test::OwnedBytes buffer;
        // Preset so the test can tell that a successful parse clears the explanation rather than
        // leaving it untouched.
        std::string why = "stale";
        err_code_t err = wm_parse_reply(static_cast<std::uint8_t>(c.reply[0]), next, buffer.get(), c.respLen,
                                        c.elemSize, c.kind, &why);
        EXPECT_EQ(err, c.result);
        EXPECT_EQ(why, c.explanation);
        // Proves the parser stops at the end of its frame, for example leaving "d" of "abcd" after
        // a 3-byte read.
        EXPECT_EQ(c.reply.size() - at, c.left);
        if (err == 0) {
            // The buffer may hold more than the checked prefix, but never less.
            ASSERT_GE(static_cast<std::size_t>(buffer->count), c.buffer.size());
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->data), c.buffer.size()), c.buffer);
        }
    }
}

// A monitor on an in-memory line, opened as the switch-on opens it. It
// answers each command as the command arrives, never ahead of it; on this
// line it waits on the library's clock, which the automatic virtual clock
// waits for.
class WaveMonitor : public ::testing::Test {
  protected:
    // Every fixture test starts with an open link on the in-memory line's port name.
    void SetUp() override { ASSERT_EQ(wm_comm_open_fd(&link, line.port_name().c_str()), 0); }
    void TearDown() override
    {
        // The simulated line is stopped first and the link closed after it.
        line.stop();
        wm_comm_close(&link);
    }
    // Puts raw bytes on the line with no command needed, as stale input would arrive.
    void script(const std::string& bytes) { pm_test::put_on_line(line, link, bytes); }
    void answer(std::vector<LineAnswer> answers)
    {
        // Queues the answers so that each incoming command frame, cut at the simulator's frame
        // length, gets the next answer in turn.
        pm_test::answer_in_turn(line, sim_wave_monitor::framing().frame_length, std::move(answers));
    }

    sim_serial_line line{sim_line_kind::in_memory};
    sio_handle_t link = SIO_CLOSED;
    // Collects everything the library prints, so tests can compare it exactly.
    pm_test::PrintCapture print;
};

TEST_F(WaveMonitor, SwitchOnOpensAt115200EightNoneOneAndFlushesStaleInput)
{
    sysinfo_t si{};
    si.wmLink = SIO_CLOSED;
    std::string port = line.port_name();
    // wmComm points into the local string, so that string must outlive the open call.
    si.wmComm = port.data();
    // The fixture's link is closed first, so that wm_comm_open opens the port itself.
    ASSERT_EQ(wm_comm_close(&link), 0);
    ASSERT_EQ(wm_comm_open(&si), 0);
    // Hands the new handle back to the fixture, so TearDown closes it.
    link = si.wmLink;
    sio_dcb_t dcb{};
    ASSERT_EQ(sio_get_dcb(link, &dcb), 0);
    EXPECT_EQ(dcb.baud_rate, 115200u);
    EXPECT_EQ(dcb.byte_size, 8);
    EXPECT_EQ(dcb.parity, 0);
    EXPECT_FALSE(dcb.out_xonxoff);
    EXPECT_FALSE(dcb.in_xonxoff);

    script("stale");
    pm_test::VirtualClock clock;
    EXPECT_EQ(wm_flush_inp(link), 0);
    // Starts at 1 so that a 0 proves sio_bytes_waiting wrote the count.
    std::uint32_t count = 1;
    EXPECT_EQ(sio_bytes_waiting(link, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(print.text(), "");
}

TEST_F(WaveMonitor, CommandsGoOutAsTextAndCarriageReturn)
{
    sim_wave_monitor monitor(line);
    // The nine status words are: word0 7, four float fields with maxRange 150 and maxRate 4,
    // calAge 3600, a fifth word, and flags 0x40008001.
    monitor.set_status({7, bits_of(1.0f), bits_of(2.0f), bits_of(150.0f), bits_of(3.0f), bits_of(4.0f), 3600,
                        5, 0x40008001});
    monitor.set_calibration(le_words({bits_of(2.5f)}));
    monitor.set_laser(true);
    monitor.set_ramp_reply(-7, 9);

    int state = -1;
    EXPECT_EQ(wm_read_laser_state(link, &state), 0);
    // The laser word comes back as 0x8000 when the simulator's laser is on.
    EXPECT_EQ(state, 0x8000);
    EXPECT_EQ(wm_write_laser(link, 1), 0);
    // Any value other than 1 goes out as LO=0, as the expected frames show.
    EXPECT_EQ(wm_write_laser(link, 2), 0);
    wm_status_t status{};
    EXPECT_EQ(wm_read_status(link, &status), 0);
    EXPECT_EQ(status.word0, 7);
    EXPECT_EQ(status.maxRange, 150.0f);
    EXPECT_EQ(status.maxRate, 4.0f);
    EXPECT_EQ(status.calAge, 3600u);
    EXPECT_EQ(status.flags, 0x40008001);
    // The value is sent scaled by 1e7, so 0.0123 becomes CL=123000.
    EXPECT_EQ(wm_write_mon_opd(link, 0.0123), 0);
    // The gain is sent with six decimals, as SS=1.500000.
    EXPECT_EQ(wm_write_sys_gain(link, 1.5f), 0);
    float gain = 0;
    EXPECT_EQ(wm_read_sys_gain(link, &gain), 0);
    EXPECT_EQ(gain, 2.5f);
    int first = 0, second = 0;
    EXPECT_EQ(wm_request_ramp(link, 2000, 80, &first, &second), 0);
    EXPECT_EQ(first, -7);
    EXPECT_EQ(second, 9);

    // Each command is text ended by a carriage return, in call order; a read-back has no separate
    // acknowledgement frame.
    EXPECT_EQ(monitor.frames(), (std::vector<std::string>{"LO?\r", "LO=1\r", "LO=0\r", "MS?\r", "CL=123000\r",
                                                          "SS=1.500000\r", "CC?\r", "RR=2000,80\r"}));
    EXPECT_EQ(print.text(), "");
}

TEST_F(WaveMonitor, RefusedSettingIsReportedByTheReaderAndTheCommand)
{
    pm_test::VirtualClock clock;
    sim_wave_monitor monitor(line);
    // Every command starting with LO= is answered with NAK.
    monitor.fault("LO=", LineFault::nak);
    // The refusal comes at once and only the settle after it moves time, by
    // less than the second of this stamp.
    const std::string at = stamp();
    EXPECT_EQ(wm_write_laser(link, 1), ERR_WM_NAK);
    // A refusal prints two lines, one from the reader and one from the command wrapper naming the
    // command text.
    EXPECT_EQ(print.text(),
              at + " wm_comm_read: ERR_WM_NAK: WM_RESP_ACK: received NAK\n" + at +
                  " wm_comm_write_rd: error reading response to command \"LO=1\": ERR_WM_NAK\n");
    // A wrong acknowledgement byte is a read failure that names the byte.
    print.clear();
    monitor.fault("SS=", LineFault::garbage, 1, 1);
    EXPECT_EQ(wm_write_sys_gain(link, 1.0f), ERR_WM_READ);
    EXPECT_NE(print.text().find("WM_RESP_ACK: received 0x80, expected ACK (0x06) or NAK (0x15)\n"),
              std::string::npos);
}

TEST_F(WaveMonitor, SilentMonitorTimesOutAndThePortKeepsItsTimeout)
{
    pm_test::VirtualClock clock;
    std::int64_t start = pf_monotonic_usec();
    wm_status_t status{};
    // Preset to 99 to show that a failed status read zeroes the output.
    status.flags = 99;
    EXPECT_EQ(wm_read_status(link, &status), ERR_WM_TIMEOUT);
    // The first byte's 10 s, then the settle of 100 ms after the failure.
    EXPECT_EQ(pf_monotonic_usec() - start, 10'100'000);
    // The output was cleared even though no reply came.
    EXPECT_EQ(status.flags, 0);
    const std::string at = stamp();
    EXPECT_EQ(print.text(),
              at + " wm_comm_read: ERR_WM_TIMEOUT\n" + at +
                  " wm_comm_write_rd: error reading response to command \"MS?\": ERR_WM_TIMEOUT\n");
    int seconds = 0;
    EXPECT_EQ(sio_get_timeout(link, &seconds), 0);
    // The 10 s first-byte wait is not left on the port; its own timeout of 2 seconds is kept.
    EXPECT_EQ(seconds, 2);
    // The command did go out even though nothing answered.
    EXPECT_EQ(line.receive(4, 1000), "MS?\r");
}

TEST_F(WaveMonitor, TruncatedReplyNamesTheMissingByteAfterThePortTimeout)
{
    pm_test::VirtualClock clock;
    // Answers the status command at once with only 10 bytes: two words and "ab".
    answer({{{0, le_words({1, 2}) + "ab"}}});
    std::int64_t start = pf_monotonic_usec();
    wm_status_t status{};
    EXPECT_EQ(wm_read_status(link, &status), ERR_WM_READ);
    // The first byte came at once; the rest ended when the line fell silent
    // for the port's own interval of 100 ms, and the settle took 100 ms more.
    EXPECT_EQ(pf_monotonic_usec() - start, 200'000);
    // A status reply is nine words plus ACK, 37 bytes, so the 11th byte is the first one missing.
    EXPECT_NE(print.text().find(" wm_comm_read: ERR_WM_READ: WM_RESP_READ_ACK: sio_read_data failed "
                                "reading response char 11 of 37\n"),
              std::string::npos);
    // A partial reply fills nothing.
    EXPECT_EQ(status.word0, 0);
}

TEST_F(WaveMonitor, LaserWaitPollsOnceASecond)
{
    struct Case {
        const char* name;
        int on;
        std::vector<std::uint32_t> words; // the laser words that the polls find
        int abort_after;                  // polls after which the host asks to abort; 0 never
        err_code_t result;
        std::string printed;
    };
    // Ten polls without the wanted state make up the timeout, which is 10 s at one poll per
    // second.
    const std::vector<std::uint32_t> off(10, 0);
    const std::vector<std::uint32_t> on(10, WM_FLAG_LASER_ON);
    const Case cases[] = {
        {"reached", 1, {0, 0, WM_FLAG_LASER_ON}, 0, 0, ""},
        {"never on", 1, off, 0, ERR_WM_LASER_CONTROL_TIMEOUT,
         "wm_set_laser_with_wait: timeout waiting for laser to switch ON\n"},
        {"never off", 0, on, 0, ERR_WM_LASER_CONTROL_TIMEOUT,
         "wm_set_laser_with_wait: timeout waiting for laser to switch OFF\n"},
        {"aborted",
         1,
         {0, 0},
         2,
         ERR_HAVENROW_ABORTED,
         "wm_set_laser_with_wait() failed - ERR_HAVENROW_ABORTED\n"},
    };
    // These are static because the hook takes a lambda without captures, which can only reach
    // statics.
    static int abort_polls = 0;
    static int abort_after = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        print.clear();
        // The first answer acknowledges the LO= setting; each later answer serves one LO? poll.
        std::vector<LineAnswer> answers = {{{0, "\x06"}}};
        std::string sent = c.on == 1 ? "LO=1\r" : "LO=0\r";
        for (std::uint32_t word : c.words) {
            answers.push_back({{0, le_words({word}) + "\x06"}});
            sent += "LO?\r";
        }
        abort_polls = 0;
        abort_after = c.abort_after;
        // Saved and restored, so the abort hook does not leak into other tests.
        host_hooks_t saved = gl_HostHooks;
        // Asks to abort on the abort_after-th check; for the aborted case that is after the second
        // poll, at 2 s.
        gl_HostHooks.abort_check = [](int) {
            return abort_after != 0 && ++abort_polls >= abort_after ? 1 : 0;
        };
        line.clear_received();
        std::int64_t elapsed = 0;
        {
            pm_test::VirtualClock clock;
            answer(answers);
            std::int64_t start = pf_monotonic_usec();
            EXPECT_EQ(wm_set_laser_with_wait(link, c.on), c.result);
            elapsed = pf_monotonic_usec() - start;
            // Stops the line while the virtual clock still exists.
            line.stop();
        }
        gl_HostHooks = saved;
        // Elapsed time is one second per poll made.
        EXPECT_EQ(elapsed, static_cast<long long>(c.words.size()) * 1'000'000LL);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_EQ(line.received(), sent);
    }
}

TEST_F(WaveMonitor, CalibrationByFlagBits)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::uint32_t second_flags; // of a second status request, when one is made
        std::string cal;
        std::vector<std::string> frames;
        std::uint8_t calibrated;
        std::int32_t format;
        bool second_format;
    };
    // The 40-byte layout is four ADC gains, the system gain 321.5, four 16-bit ADC offsets packed
    // low half first (1,2 and 3,4), and three phase offsets.
    std::string cal40 =
        le_words({bits_of(1.25f), bits_of(1.5f), bits_of(1.75f), bits_of(2.0f), bits_of(321.5f)}) +
        le_words({0x00020001, 0x00040003}) + le_words({bits_of(0.5f), bits_of(-0.25f), bits_of(0.125f)});
    // Flag 0x40000000 selects the 40-byte layout and 0x80000000 the 4-byte gain-only one. With
    // neither bit set, a second MS? is sent and its flags pick the layout, but wmCalFormat stays
    // 0. Flags of 0 mean not calibrated, and CC? is never sent.
    const Case cases[] = {
        {"second format", 0x40000001, 0, cal40, {"MS?\r", "CC?\r"}, 1, 0x40000000, true},
        {"first format",
         0x80000001,
         0,
         le_words({bits_of(321.5f)}),
         {"MS?\r", "CC?\r"},
         1,
         int(0x80000000),
         false},
        {"asked again", 0x00000001, 0x40000000, cal40, {"MS?\r", "MS?\r", "CC?\r"}, 1, 0, true},
        {"asked again, first",
         0x00000001,
         0,
         le_words({bits_of(321.5f)}),
         {"MS?\r", "MS?\r", "CC?\r"},
         1,
         0,
         false},
        {"not calibrated", 0, 0, "", {"MS?\r"}, 0, 0, false},
    };
    // A manual clock fixed at 1700000000 s, so the calibration time is exactly 1700000000 - 3600.
    pm_test::VirtualClock clock(1700000000LL * 1000000, PF_VIRTUAL_CLOCK_MANUAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_serial_line device;
        sysinfo_t si{};
        ASSERT_EQ(wm_comm_open_fd(&si.wmLink, device.port_name().c_str()), 0);
        sim_wave_monitor monitor(device);
        // Range 150 and rates 2 and 40 come back scaled by 1e6 as wmMonRange[1] 1.5e8 and
        // wmMonRate 2e6 and 4e7.
        monitor.set_status({0, 0, 0, bits_of(150.0f), bits_of(2.0f), bits_of(40.0f), 3600, 0, c.flags});
        monitor.queue_status({0, 0, 0, 0, 0, 0, 0, 0, c.second_flags});
        monitor.set_calibration(c.cal);
        // Preset values reveal which fields the read overwrites and which it leaves alone.
        si.wmSysGain = 9.0f;
        si.wmAdcGain[0] = 9.0f;
        si.wmCalTime = 99;
        print.clear();
        ASSERT_EQ(wm_read_calibration(&si), 0);
        wm_print_calibration(&si);
        EXPECT_EQ(monitor.frames(), c.frames);
        EXPECT_EQ(si.wmCalibrated, c.calibrated);
        EXPECT_EQ(si.wmCalFormat, c.format);
        if (c.calibrated == 0) {
            EXPECT_EQ(si.wmCalTime, 0);
            EXPECT_EQ(si.wmSysGain, 9.0f);
            EXPECT_EQ(print.text(), "Wave monitor not calibrated\n");
        } else {
            EXPECT_EQ(si.wmCalTime, 1700000000 - 3600);
            EXPECT_EQ(si.wmSysGain, 321.5f);
            EXPECT_EQ(si.wmMonRange[0], 0.0);
            EXPECT_EQ(si.wmMonRange[1], 1.5e8);
            EXPECT_EQ(si.wmMonRate[0], 2e6);
            EXPECT_EQ(si.wmMonRate[1], 4e7);
            char when[40];
            std::string printed =
                std::string("Wave monitor calibrated ") + u_format_time(1700000000 - 3600, when) + "\n";
            if (c.second_format) {
                EXPECT_EQ(si.wmAdcGain[3], 2.0f);
                EXPECT_EQ(si.wmAdcOffs[0], 1);
                EXPECT_EQ(si.wmAdcOffs[3], 4);
                EXPECT_EQ(si.wmPhsOffs[1], -0.25);
            } else {
                // The gain-only layout clears the ADC gains; 9.0 becomes 0.
                EXPECT_EQ(si.wmAdcGain[0], 0.0f);
                EXPECT_EQ(si.wmAdcOffs[3], 0);
                EXPECT_EQ(si.wmPhsOffs[2], 0.0);
            }
            // The ADC and phase lines print only for format 0x40000000, not for a second-request
            // read of the same layout.
            if (c.format == 0x40000000)
                printed += "ADC Gain A : 1.250000\nADC Gain B : 1.500000\nADC Gain C : 1.750000\n"
                           "ADC Gain D : 2.000000\nADC Offs A : 1\nADC Offs B : 2\nADC Offs C : 3\n"
                           "ADC Offs D : 4\nPhs Offs 01: 0.500000\nPhs Offs 12: -0.250000\n"
                           "Phs Offs 23: 0.125000\n";
            EXPECT_EQ(print.text(), printed + "System Gain: 321.500000\n");
        }
        device.stop();
        wm_comm_close(&si.wmLink);
    }
}

TEST_F(WaveMonitor, FailedCalibrationReadKeepsWhatItHadNotReached)
{
    sysinfo_t si{};
    si.wmLink = link;
    si.wmSysGain = 9.0f;
    si.wmCalTime = 99;
    si.wmMonRange[1] = 5.0;
    pm_test::VirtualClock clock;
    // The first status request goes unanswered; the second is answered, the
    // request for the gain after it refused.
    answer(
        {{}, {{0, le_words({0, 0, 0, bits_of(150.0f), 0, 0, 60, 0, 0x80000001}) + "\x06"}}, {{0, "\x15"}}});
    // No status: nothing changes.
    EXPECT_EQ(wm_read_calibration(&si), ERR_WM_TIMEOUT);
    EXPECT_EQ(si.wmCalibrated, 0);
    EXPECT_EQ(si.wmCalTime, 99);
    // The status is read, the gain is not.
    std::int64_t now = pf_wall_time_usec() / 1000000;
    EXPECT_EQ(wm_read_calibration(&si), ERR_WM_READ);
    EXPECT_EQ(si.wmCalibrated, 1);
    EXPECT_EQ(si.wmCalFormat, int(0x80000000));
    EXPECT_EQ(si.wmCalTime, now - 60);
    // The gain and monitor range keep their old values, so they are written only after the gain
    // read succeeds.
    EXPECT_EQ(si.wmSysGain, 9.0f);
    EXPECT_EQ(si.wmMonRange[1], 5.0);
    si.wmLink = SIO_CLOSED;
}

// A reply that comes after its command has failed never passes for the next
// command's answer: neither when it waits as the next command goes out, nor
// when it comes just after the failure while the next command follows at
// once. The first byte waits 10 s; the settle after a failure takes 100 ms.
TEST(WaveMonitorLateReply, TheNextCommandGetsItsOwnAnswer)
{
    int word = 0;
    const pm_test::LinkCall laser_on = [](sio_handle_t link) { return wm_write_laser(link, 1); };
    const pm_test::LinkCall laser_off = [](sio_handle_t link) { return wm_write_laser(link, 0); };
    const pm_test::LinkCall laser_state = [&word](sio_handle_t link) {
        return wm_read_laser_state(link, &word);
    };
    const std::string ack = "\x06";
    const std::string was_off = le_words({0}) + ack;
    const LineAnswer refused = {{0, "\x15"}};
    const LineAnswer now_on = {{0, le_words({WM_FLAG_LASER_ON}) + ack}};
    struct Case {
        pm_test::LateAnswerCase play;
        int word; // the laser word read last
    };
    // Each case gives the first call, the answers with their delays in ms, the first call's
    // expected error and elapsed ms, the pause before the second call, and the second call with
    // its result. An answer at 10'400 ms arrives after the failure at 10'100 ms. One at 10'050 ms
    // falls inside the 100 ms settle. Either way, the second call must get NAK or the laser-on
    // word, not the stale reply.
    const Case cases[] = {
        {{"acknowledgement waiting",
          laser_on,
          {{{10'400, ack}}, refused},
          ERR_WM_TIMEOUT,
          10'100,
          1000,
          laser_off,
          ERR_WM_NAK},
         0},
        {{"acknowledgement while settling",
          laser_on,
          {{{10'050, ack}}, refused},
          ERR_WM_TIMEOUT,
          10'100,
          0,
          laser_off,
          ERR_WM_NAK},
         0},
        {{"reply waiting",
          laser_state,
          {{{10'400, was_off}}, now_on},
          ERR_WM_TIMEOUT,
          10'100,
          1000,
          laser_state,
          0},
         0x8000},
        {{"reply while settling",
          laser_state,
          {{{10'050, was_off}}, now_on},
          ERR_WM_TIMEOUT,
          10'100,
          0,
          laser_state,
          0},
         0x8000},
        // Silence for the port's 100 ms interval ends the reply; its rest
        // comes 50 ms later.
        {{"rest of a reply cut short",
          laser_state,
          {{{0, was_off.substr(0, 2)}, {150, was_off.substr(2)}}, now_on},
          ERR_WM_READ,
          200,
          0,
          laser_state,
          0},
         0x8000},
    };
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.play.name);
        word = 0;
        // Opens and closes its own link through the given functions, for each case.
        pm_test::play_late_answer(c.play, sim_wave_monitor::framing(), wm_comm_open_fd, wm_comm_close);
        EXPECT_EQ(word, c.word);
    }
}

TEST(WaveMonitorPort, LinksThatAreNotOpenAreNeverReached)
{
    pm_test::PrintCapture print;
    sio_handle_t link = 0;
    // Handle 0 counts as no link: the write reports success, the close leaves it 0, and the read
    // below refuses.
    EXPECT_EQ(wm_comm_write(0, "LO=1"), 0);
    EXPECT_EQ(wm_comm_close(&link), 0);
    EXPECT_EQ(link, 0);
    EXPECT_EQ(wm_comm_close(nullptr), 0);
    pm_test::OwnedBytes buffer;
    EXPECT_EQ(wm_comm_read(0, buffer.get(), 4, 0, WM_RESP_READ_ACK, 0), ERR_INVALID_PARAM);
    EXPECT_NE(print.text().find(" wm_comm_read: ERR_INVALID_PARAM\n"), std::string::npos);
    print.clear();

    // Preset to show that a failed open resets the handle to SIO_CLOSED.
    link = 12345;
    EXPECT_EQ(wm_comm_open_fd(&link, "/nonexistent/wave-monitor"), ERR_WM_COMM);
    EXPECT_EQ(link, SIO_CLOSED);
    EXPECT_EQ(print.text(),
              "wm_comm_open_fd: error initializing device /nonexistent/wave-monitor: ERR_CANT_OPEN_SERIAL\n");
    print.clear();
    EXPECT_EQ(wm_comm_write(SIO_CLOSED, "MS?"), ERR_WM_COMM);
    EXPECT_EQ(print.text(), "wm_comm_write: sio_send_data failed, sendPacket = \"MS?\", nbytes = 3\n");
    print.clear();
    EXPECT_EQ(wm_flush_inp(SIO_CLOSED), ERR_WM_COMM);
    EXPECT_EQ(print.text(), "wm_flush_inp: sio_clear_buffer failed\n");
}

} // namespace
