/*
 * Tests the temperature controller's serial dialogue at two levels. The first test drives the
 * reply parser alone: it hands over the first answer byte directly, supplies the rest through the
 * port's read callback, and records anything the parser sends back. The remaining tests open the
 * library on an in-memory simulated line, where a simulated controller or scripted answers reply.
 * Under a virtual clock they check the port settings, the exact frames, the start-up writes and
 * their waits, controller faults, time-outs, and answers that arrive late. The last test covers a
 * failed open and calls made on handles that are not open.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/light/temp_controller.h"
#include "instrument/light/temp_reply.h"
#include "platform/clock.h"
#include "sim/serial_line.h"
#include "sim/temp_controller_sim.h"
#include "tests/instrument/line_script.h"
#include "tests/support/support.h"

namespace {

using pm_test::bytes;
using pm_test::LineAnswer;
using TempFault = sim_temp_controller::Fault;

TEST(TempControllerReply, AnswersOverAByteSource)
{
    // respType 1 cases answer as to a write (ACK or NAK), 2 with a polled data block, and 3 is an
    // unknown kind; printed and sent hold the parser's diagnostic output and whatever it
    // transmitted.
    struct Case {
        const char* name;
        int respType;
        std::string answer;
        err_code_t result;
        std::string reply;
        std::string printed;
        std::string sent;
    };
    const std::string good = sim_temp_controller::block("PV21.5");
    const std::string ee_poll = bytes({4, '0', '0', '1', '1', 'E', 'E', 5});
    // Flipping the low bit of the final byte breaks only the block check, so the expected message
    // quotes both the received value and the computed one.
    std::string bad_bcc = good;
    bad_bcc.back() = static_cast<char>(bad_bcc.back() ^ 1);
    // STX followed by 300 characters and no ETX never ends within the reply buffer, so the parser
    // stops when its index reaches the buffer size.
    const std::string long_text = "\x02" + std::string(300, 'x');
    const Case cases[] = {
        {"accepted", 1, "\x06", 0, "", "", ""},
        // The refused write's error status is dumped, block check included.
        {"refused", 1, "\x15" + sim_temp_controller::block("EE2"), ERR_TEMP_SENSOR_COMM, "",
         "temp_comm_read: received NAK\nchar: 0x2\nchar: 0x45\nchar: 0x45\nchar: 0x32\nchar: 0x3\nchar: "
         "0x31\n",
         ee_poll},
        {"refused, dump cut short", 1,
         "\x15\x02"
         "EE",
         ERR_TEMP_SENSOR_COMM, "",
         "temp_comm_read: received NAK\nchar: 0x2\nchar: 0x45\nchar: 0x45\ntemp_comm_read: EE err3 error\n",
         ee_poll},
        {"noise", 1, "\x7f", ERR_TEMP_SENSOR_COMM, "",
         "temp_comm_read: received unknown response character 0x7f\n", ""},
        {"EOT to a write", 1, "\x04", ERR_TEMP_SENSOR_COMM, "",
         "temp_comm_read: received unknown response character 0x4\n", ""},
        {"polled", 2, good, 0, "PV21.5", "", ""},
        {"EOT", 2, "\x04", ERR_TEMP_SENSOR_COMM, "", "temp_comm_read: received EOT, respType=2\n", ""},
        {"unknown", 2, "\x06", ERR_TEMP_SENSOR_COMM, "",
         "temp_comm_read: received unknown response character 0x6\n", ""},
        {"bad block check", 2, bad_bcc, ERR_TEMP_SENSOR_CHECKSUM, "",
         "temp_comm_read: checksums mismatched: sent=" +
             std::to_string(static_cast<unsigned char>(bad_bcc.back())) +
             " calc=" + std::to_string(static_cast<unsigned char>(good.back())) + "\n",
         ""},
        {"too long", 2, long_text, ERR_TEMP_SENSOR_READ, "", "temp_comm_read: i=TEMP_STR_MAX_LEN\n", ""},
        {"cut off", 2, "\x02PV2", ERR_TEMP_SENSOR_READ, "",
         "temp_comm_read: sio_read_data failed: no character within the read time-out\n", ""},
        {"no block check", 2, "\x02PV2\x03", ERR_TEMP_SENSOR_READ, "",
         "temp_comm_read: sio_read_data failed: no character within the read time-out\n", ""},
        {"unknown kind", 3, "\x06", ERR_TEMP_SENSOR_COMM, "", "temp_comm_read: unknown response type 3\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pm_test::PrintCapture print;
        // Starts at 1 because answer[0] is passed to temp_parse_reply as the byte already
        // received; every case therefore needs a non-empty answer.
        std::size_t at = 1;
        std::string sent;
        temp_port_t port;
        port.read = [&](std::uint8_t* b) {
            // An exhausted script reports no byte, which the parser logs as a read time-out from
            // sio_read_data, as in the cut-off cases.
            if (at >= c.answer.size())
                return false;
            *b = static_cast<std::uint8_t>(c.answer[at++]);
            return true;
        };
        port.send = [&](const char* p, std::size_t n) {
            sent.append(p, n);
            return true;
        };
        char reply[TEMP_STR_MAX_LEN];
        // With the buffer prefilled with 'z', an expected empty reply only matches if the parser
        // stored a terminating NUL, even on failure.
        std::memset(reply, 'z', sizeof reply);
        EXPECT_EQ(temp_parse_reply(static_cast<std::uint8_t>(c.answer[0]), port, reply, c.respType),
                  c.result);
        EXPECT_EQ(std::string(reply), c.reply);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_EQ(sent, c.sent);
    }
}

// A controller on an in-memory line. It answers each message as the message
// arrives, never ahead of it; on this line it waits on the library's clock,
// which the automatic virtual clock waits for.
class TempController : public ::testing::Test {
  protected:
    // A failed open leaves link as SIO_CLOSED, which TearDown checks before closing.
    void SetUp() override { ASSERT_EQ(temp_comm_open(&link, line.port_name().c_str()), 0); }
    void TearDown() override
    {
        line.stop();
        if (link != SIO_CLOSED)
            temp_comm_close(&link);
    }
    void answer(std::vector<LineAnswer> answers)
    {
        // Each LineAnswer lists (delay in ms, bytes) pairs sent in reply to one message; messages
        // are split using the simulator's frame length.
        pm_test::answer_in_turn(line, sim_temp_controller::framing().frame_length, std::move(answers));
    }

    sim_serial_line line{sim_line_kind::in_memory};
    sio_handle_t link = SIO_CLOSED;
    pm_test::PrintCapture print;
};

TEST_F(TempController, PortIsSevenBitsEvenParity)
{
    sio_dcb_t dcb{};
    ASSERT_EQ(sio_get_dcb(link, &dcb), 0);
    EXPECT_EQ(dcb.baud_rate, 9600u);
    // 7 data bits at 9600 baud, with no XON/XOFF flow control on output.
    EXPECT_EQ(dcb.byte_size, 7);
    EXPECT_EQ(dcb.parity, 2);
    EXPECT_FALSE(dcb.out_xonxoff);
}

TEST_F(TempController, MessagesByteForByte)
{
    sim_temp_controller controller(line);
    controller.set_parameter("EE", "0000");
    char text[TEMP_STR_MAX_LEN] = "EE";
    // A successful poll replaces the caller's mnemonic with the value from the reply, so "EE"
    // becomes the stored "0000".
    EXPECT_EQ(temp_comm_write(link, text, 2, TEMP_RESP_POLL), 0);
    EXPECT_STREQ(text, "0000");

    // Fewer characters than asked for go out padded with NUL bytes.
    char write[] = "SP";
    EXPECT_EQ(temp_comm_write(link, write, 4, TEMP_RESP_WRITE), 0);
    EXPECT_EQ(controller.parameter("SP"), std::string(2, '\0'));

    std::vector<std::string> frames = controller.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], bytes({0x04, 0x30, 0x30, 0x31, 0x31, 0x45, 0x45, 0x05}));
    // The block check is the XOR of the bytes after STX up to and including ETX: 0x53 ^ 0x50 =
    // 0x03, ^ 0 ^ 0 = 0x03, ^ 0x03 = 0x00.
    EXPECT_EQ(frames[1], bytes({0x04, 0x30, 0x30, 0x31, 0x31, 0x02, 'S', 'P', 0, 0, 0x03, 'S' ^ 'P' ^ 0x03}));
    EXPECT_EQ(print.text(), "");
}

TEST_F(TempController, StartUpWritesFourParametersThenSettles)
{
    pm_test::VirtualClock clock;
    const LineAnswer ack = {{0, "\x06"}};
    // Start-up sends four writes, and each one must be acknowledged before the next goes out.
    answer({ack, ack, ack, ack});
    std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(wga_temp_startup(link), 0);
    // Exactly 5 s of virtual time pass, all of it the library's own waiting, since every ACK is
    // immediate.
    EXPECT_EQ(pf_monotonic_usec() - start, 5'000'000);
    line.stop();
    std::string sent = line.received();
    // Four frames of 15 bytes each: EOT, four characters, STX, seven text bytes, ETX and the
    // check. Text therefore starts at offsets 6, 21, 36 and 51.
    ASSERT_EQ(sent.size(), 60u);
    // Worked check: 0x49 ^ 0x4D = 0x04; the three '0's and then '2' give 0x06; '.' gives 0x28; ETX
    // gives 0x2B.
    EXPECT_EQ(sent.substr(0, 15), bytes({0x04, 0x30, 0x30, 0x31, 0x31, 0x02, 0x49, 0x4D, 0x30, 0x30, 0x30,
                                         0x32, 0x2E, 0x03, 0x2B}));
    EXPECT_EQ(sent.substr(21, 7), "QD0002.");
    EXPECT_EQ(sent.substr(36, 7), "Q10000.");
    EXPECT_EQ(sent.substr(51, 7), "IM0000.");
    // The last frame's check: 'I' ^ 'M' = 0x04, the four '0's cancel, ^ '.' = 0x2A, ^ ETX = 0x29.
    EXPECT_EQ(sent.substr(58), bytes({0x03, 0x29}));
    EXPECT_EQ(print.text(), "");
}

TEST_F(TempController, StartUpStopsAtARefusedWriteWithoutItsWait)
{
    pm_test::VirtualClock clock;
    // The first write is taken, the second refused; the error status follows.
    answer({{{0, "\x06"}}, {{0, "\x15"}}, {{0, sim_temp_controller::block("EE0002")}}});
    std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(wga_temp_startup(link), ERR_TEMP_SENSOR_COMM);
    // No start-up wait; only the settle of 300 ms after the refusal.
    EXPECT_EQ(pf_monotonic_usec() - start, 300'000);
    EXPECT_EQ(print.text().substr(0, 29), "temp_comm_read: received NAK\n");
    line.stop();
    std::string sent = line.received();
    // Two writes plus the 8-byte EE poll; nothing follows the refusal.
    ASSERT_EQ(sent.size(), 15u + 15 + 8);
    EXPECT_EQ(sent.substr(15 + 6, 7), "QD0002.");
    EXPECT_EQ(sent.substr(30), bytes({4, '0', '0', '1', '1', 'E', 'E', 5}));
}

TEST_F(TempController, FaultsOfTheController)
{
    pm_test::VirtualClock clock;
    sim_temp_controller controller(line);
    controller.set_parameter("PV", "21.5");
    struct Case {
        TempFault fault;
        err_code_t result;
    };
    const Case cases[] = {
        {TempFault::eot, ERR_TEMP_SENSOR_COMM},
        {TempFault::wrong_mnemonic, ERR_TEMP_SENSOR_READ},
        {TempFault::bad_bcc, ERR_TEMP_SENSOR_CHECKSUM},
        {TempFault::nak, ERR_TEMP_SENSOR_COMM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        // Faults accumulate on the same PV mnemonic, one case per pass.
        controller.fault("PV", c.fault);
        char text[TEMP_STR_MAX_LEN] = "PV";
        EXPECT_EQ(temp_comm_write(link, text, 2, TEMP_RESP_POLL), c.result);
        // A failed poll leaves the caller's text as it was.
        EXPECT_STREQ(text, "PV");
    }
    // A text longer than a message holds is refused before anything goes out.
    std::string long_text(TEMP_WRITE_TEXT_MAX + 1, 'x');
    EXPECT_EQ(temp_comm_write(link, long_text.data(), TEMP_WRITE_TEXT_MAX + 1, TEMP_RESP_WRITE),
              ERR_TEMP_SENSOR_COMM);
    // Four polls, one per fault, show that the oversized write put nothing on the line.
    EXPECT_EQ(controller.frames().size(), 4u);
}

TEST_F(TempController, SilenceTimesOutAndRestoresTheTimeout)
{
    // The port's own 3 s time-out is set first so the test can check that the poll's longer
    // first-byte wait replaces it only temporarily.
    ASSERT_EQ(sio_set_timeout(link, 3), 0);
    pm_test::VirtualClock clock;
    std::int64_t start = pf_monotonic_usec();
    char text[TEMP_STR_MAX_LEN] = "PV";
    EXPECT_EQ(temp_comm_write(link, text, 2, TEMP_RESP_POLL), ERR_TEMP_SENSOR_TIMEOUT);
    // The first byte's 10 s, then the settle of 300 ms after the failure.
    EXPECT_EQ(pf_monotonic_usec() - start, 10'300'000);
    EXPECT_EQ(print.text(), "temp_comm_read: timeout on first byte, respType=2\n");
    int seconds = 0;
    EXPECT_EQ(sio_get_timeout(link, &seconds), 0);
    EXPECT_EQ(seconds, 3);
}

// An answer that comes after its message has failed never passes for the
// next message's: neither when it waits as the next message goes out, nor
// when it comes just after the failure while the next message follows at
// once. The first byte waits 10 s; the settle after a failure takes 300 ms.
TEST(TempControllerLateAnswer, TheNextMessageGetsItsOwnAnswer)
{
    std::string value;
    // Builds a call that writes the given text as a set-point write; text must outlive the
    // returned call.
    auto set_point = [](const char* text) -> pm_test::LinkCall {
        return [text](sio_handle_t link) {
            std::string write = text;
            return temp_comm_write(link, write.data(), static_cast<int>(write.size()), TEMP_RESP_WRITE);
        };
    };
    const pm_test::LinkCall poll_pv = [&value](sio_handle_t link) {
        char text[TEMP_STR_MAX_LEN] = "PV";
        err_code_t err = temp_comm_write(link, text, 2, TEMP_RESP_POLL);
        // The polled text is stored even when the poll fails, so value shows what the last poll
        // left.
        value = text;
        return err;
    };
    const std::string ack = "\x06";
    const std::string pv_before = sim_temp_controller::block("PV21.5");
    const std::string sp_stale = sim_temp_controller::block("SP25.0");
    // A refusal causes the error-status poll, which is answered too.
    const LineAnswer refused = {{0, "\x15"}};
    const LineAnswer error_status = {{0, sim_temp_controller::block("EE0002")}};
    const LineAnswer pv_now = {{0, sim_temp_controller::block("PV22.0")}};
    struct Case {
        pm_test::LateAnswerCase play;
        std::string value; // the value polled last
    };
    // Each case gives the first call, its answers, its expected error and its 10'300 ms duration,
    // a host pause (1000 or 0 ms), then the next call and its result. A late answer at 10'600 ms
    // waits on the line when the next message goes out; one at 10'050 ms lands inside the 300 ms
    // settle.
    const Case cases[] = {
        {{"acknowledgement waiting",
          set_point("SP25.0"),
          {{{10'600, ack}}, refused, error_status},
          ERR_TEMP_SENSOR_TIMEOUT,
          10'300,
          1000,
          set_point("SP26.0"),
          ERR_TEMP_SENSOR_COMM},
         ""},
        {{"acknowledgement while settling",
          set_point("SP25.0"),
          {{{10'050, ack}}, refused, error_status},
          ERR_TEMP_SENSOR_TIMEOUT,
          10'300,
          0,
          set_point("SP26.0"),
          ERR_TEMP_SENSOR_COMM},
         ""},
        {{"value waiting",
          poll_pv,
          {{{10'600, pv_before}}, pv_now},
          ERR_TEMP_SENSOR_TIMEOUT,
          10'300,
          1000,
          poll_pv,
          0},
         "22.0"},
        {{"value while settling",
          poll_pv,
          {{{10'050, pv_before}}, pv_now},
          ERR_TEMP_SENSOR_TIMEOUT,
          10'300,
          0,
          poll_pv,
          0},
         "22.0"},
        // A stale answer for another mnemonic comes first and is refused;
        // the poll's own answer follows it.
        {{"own answer behind a stale one, waiting",
          poll_pv,
          {{{0, sp_stale}, {600, pv_before}}, pv_now},
          ERR_TEMP_SENSOR_READ,
          300,
          1000,
          poll_pv,
          0},
         "22.0"},
        {{"own answer behind a stale one, while settling",
          poll_pv,
          {{{0, sp_stale}, {50, pv_before}}, pv_now},
          ERR_TEMP_SENSOR_READ,
          300,
          0,
          poll_pv,
          0},
         "22.0"},
    };
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.play.name);
        value.clear();
        // Each case opens and closes its own link through the supplied functions, while the clock
        // and print capture span all cases.
        pm_test::play_late_answer(c.play, sim_temp_controller::framing(), temp_comm_open, temp_comm_close);
        EXPECT_EQ(value, c.value);
    }
}

TEST(TempControllerPort, OpenCloseAndHandlesNotOpen)
{
    pm_test::PrintCapture print;
    // Preset to a non-closed value so the test shows that a failed open resets it to SIO_CLOSED.
    sio_handle_t link = 5;
    EXPECT_EQ(temp_comm_open(&link, "/nonexistent/temp"), ERR_TEMP_SENSOR_COMM);
    EXPECT_EQ(link, SIO_CLOSED);
    EXPECT_EQ(print.text(),
              "temp_comm_open: error initializing device /nonexistent/temp: ERR_CANT_OPEN_SERIAL\n");
    print.clear();
    // A null handle pointer is accepted and prints nothing; only the next close's message follows.
    EXPECT_EQ(temp_comm_close(nullptr), 0);
    EXPECT_EQ(temp_comm_close(&link), ERR_TEMP_SENSOR_COMM);
    EXPECT_EQ(print.text(), "temp_comm_close: sio_close failed: ERR_SERIAL_NOT_OPEN\n");
    char text[TEMP_STR_MAX_LEN] = "PV";
    // Handle 0 makes both write and read succeed without a port, and the read empties the caller's
    // text.
    EXPECT_EQ(temp_comm_write(0, text, 2, TEMP_RESP_POLL), 0);
    EXPECT_EQ(temp_comm_read(0, text, TEMP_RESP_POLL), 0);
    EXPECT_STREQ(text, "");
}

} // namespace
