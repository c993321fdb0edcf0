#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/instr_seams.h"
#include "platform/clock.h"
#include "sim/serial_line.h"
#include "tests/instrument/board_fixture.h"

namespace {

using pm_test::bytes;
using pm_test::hex;
using pm_test::request;

TEST(KxLink, ChecksumLeavesTheLenByteOut)
{
    struct Case {
        std::string bytes;
        int sum;
    };
    const Case cases[] = {
        {"", 0}, {bytes({0x29}), 0x29}, {bytes({0xFF, 0x01}), 0}, {bytes({0x80, 0x80, 0x81}), 0x81}};
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        EXPECT_EQ(ur_checksum(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                              static_cast<int>(c.bytes.size())),
                  c.sum);
    }
}

// The reader over a scripted line: what it takes, what it makes of it, what
// it says, and what it leaves unread.
TEST(KxLink, ReplyClassification)
{
    constexpr int ACK = KX_RESP_ACK, READ = KX_RESP_READ, REPORT = KX_RESP_REPORT;
    constexpr int YQ = INSTR_BD_YQKL, KLV = INSTR_BD_KLV, KEZ = INSTR_BD_KEZ, WGA = INSTR_BD_WGA;
    const std::string ack = bytes({2, 0xFF, 0xFF}), nak = bytes({2, 0xFE, 0xFE});
    const std::string data = bytes({3, 0x29, 7, 0x30});
    auto report = [](int code, int value) { return bytes({3, code, value, (code + value) % 256}); };
    const std::string unsolicited = "ur_readKX: received unsolicited info\n";
    struct Case {
        int board;
        int expect;
        std::string script;
        err_code_t result;
        int length;
        std::string message;
        std::string left = "";
    };
    const Case cases[] = {
        {YQ, ACK, ack, 0, 2, ""},
        {KLV, ACK, nak + ack, KX_READ_NAK, 0, "", ack},
        {KLV, ACK, report(0x9B, 1) + report(0x87, 2) + ack, 0, 2, ""},
        {YQ, ACK, report(0x9C, 1) + report(0x9B, 1) + report(0x9C, 2) + ack, ERR_KX_RECV_FAILED, 0,
         unsolicited, ack},
        {KLV, ACK, report(0x9C, 1) + ack, ERR_KX_RECV_FAILED, 0, "", ack},
        // A KEZ key press is no report while an ACK is awaited: it fails the exchange.
        {KEZ, ACK, report(0x81, 109) + ack, ERR_KX_RECV_FAILED, 0, "", ack},
        {KLV, ACK, data, ERR_KX_RECV_FAILED, 0, ""},
        {WGA, READ, data, 0, 3, ""},
        {KLV, READ, ack, 0, 2, ""},
        {KLV, READ, nak, KX_READ_NAK, 0, ""},
        {WGA, READ, report(0x9D, 0) + report(0x87, 9) + data, 0, 3, ""},
        {KLV, READ, report(0x9D, 0) + report(0x87, 9) + report(0x9B, 0) + data, ERR_KX_RECV_FAILED, 0,
         unsolicited, data},
        {YQ, READ, report(0x87, 2), 0, 3, ""},
        {KEZ, READ, report(0x81, 109), 0, 3, ""},
        {YQ, REPORT, report(0x9B, 3), 0, 3, ""},
        {YQ, REPORT, report(0x9C, 3), 0, 3, ""},
        {KLV, REPORT, report(0x9C, 3) + report(0x9D, 1), 0, 3, ""},
        {YQ, REPORT, report(0x87, 3) + report(0x81, 3) + report(0x8B, 3), ERR_KX_RECV_FAILED, 0, ""},
        {KEZ, REPORT, ack + nak + report(0x8B, 1), 0, 3, ""},
        {WGA, REPORT, report(0x81, 102), 0, 3, ""},
        {KLV, REPORT, ack + ack + ack + report(0x87, 2), ERR_KX_RECV_FAILED, 0, "", report(0x87, 2)},
        {KLV, ACK, bytes({2, 0x29, 0x29}), ERR_KX_RECV_FAILED, 0, ""},
        {KLV, ACK, bytes({2, 0x29, 0x2B}) + ack, KX_READ_BAD_CHECKSUM, 0,
         "ur_readKX: checksum err recv 43 calc 41\n", ack},
        {KLV, REPORT, bytes({3, 0x87, 2, 0}), KX_READ_BAD_CHECKSUM, 0,
         "ur_readKX: checksum err recv 0 calc 137\n"},
        // A frame that claims no bytes, or more than the buffer holds, is not read further.
        {KLV, READ, bytes({0}) + ack, ERR_KX_RECV_FAILED, 0, "ur_readKX: invalid frame length 0\n", ack},
        {KLV, READ, bytes({0x80}) + ack, ERR_KX_RECV_FAILED, 0, "ur_readKX: invalid frame length 128\n", ack},
        {KLV, READ, "", ERR_KX_RECV_TIMEOUT, 0, "ur_readKX: timed out on first byte, respType=2\n"},
        {KLV, ACK, bytes({3, 0x29}), ERR_KX_RECV_TIMEOUT, 0, "ur_readKX: sio_read_data failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + " / " + std::to_string(c.expect) + " / " + hex(c.script));
        pm_test::PrintCapture print;
        std::size_t at = 0;
        kx_byte_source_t source{[&](std::uint8_t* len) {
                                    if (at >= c.script.size())
                                        return false;
                                    *len = static_cast<std::uint8_t>(c.script[at++]);
                                    return true;
                                },
                                [&](std::uint8_t* out, int n) {
                                    if (at + static_cast<std::size_t>(n) > c.script.size()) {
                                        at = c.script.size();
                                        return false;
                                    }
                                    c.script.copy(reinterpret_cast<char*>(out), static_cast<std::size_t>(n),
                                                  at);
                                    at += static_cast<std::size_t>(n);
                                    return true;
                                }};
        std::uint8_t buffer[KX_BUF_SIZE];
        int length = -1;
        EXPECT_EQ(kx_read_frame(c.board, c.expect, source, buffer, &length), c.result);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(print.text(), c.message);
        EXPECT_EQ(hex(c.script.substr(at)), hex(c.left));
    }
}

class KxExchange : public pm_test::BoardOnLine {};

// Retries, reports in the middle of an exchange and wrong replies, on the
// simulated board.
TEST_F(KxExchange, RetriesReportsAndWrongReplies)
{
    using Fault = sim_instrument_board::Fault;
    const std::string unsolicited = "ur_readKX: received unsolicited info\n";
    struct Case {
        const char* label;
        int board;
        bool query; // SW_VERSION (data reply) or RESET_UART (ACK)
        std::function<void(sim_instrument_board&)> setup;
        err_code_t result;
        int sends;
        std::string message;
    };
    const Case cases[] = {
        {"NAK, NAK, ACK", INSTR_BD_KLV, false, [](auto& b) { b.fault(KX_CMD_RESET_UART, Fault::nak, 2); }, 0,
         3, ""},
        {"three NAKs", INSTR_BD_KLV, false, [](auto& b) { b.fault(KX_CMD_RESET_UART, Fault::nak, 3); },
         ERR_KX_RECV_FAILED, 3, "ur_writeKX failed: cmd=KX2_RESET_UART_CMD\n"},
        {"bad checksum once", INSTR_BD_YQKL, true,
         [](auto& b) { b.fault(KX_CMD_SW_VERSION, Fault::bad_checksum); }, 0, 2,
         "ur_readKX: checksum err recv 76 calc 75\n"},
        {"two reports, then the reply", INSTR_BD_KLV, true,
         [](auto& b) {
             b.queue_reports({{0x9B, 1}, {0x87, 2}});
         },
         0, 1, ""},
        {"three reports", INSTR_BD_KLV, false,
         [](auto& b) {
             b.queue_reports({{0x9B, 1}, {0x87, 2}, {0x9D, 0}});
         },
         ERR_KX_RECV_FAILED, 1, unsolicited + "ur_writeKX failed: cmd=KX2_RESET_UART_CMD\n"},
        {"ACK where data was expected", INSTR_BD_WGA, true,
         [](auto& b) {
             b.queue_reports({{0xFF, 0}});
         },
         ERR_KX_RECV_FAILED, 1,
         "ur_writeKX: recvd invalid resp  wanted 27  got 255\nur_writeKX failed: cmd=WGA_SW_VERSION_CMD\n"},
        // A KEZ key press during an exchange fails it, quietly while an ACK is
        // awaited, as a wrong echo while data is.
        {"KEZ key press, ACK awaited", INSTR_BD_KEZ, false,
         [](auto& b) {
             b.queue_reports({{0x81, 109}});
         },
         ERR_KX_RECV_FAILED, 1, "ur_writeKX failed: cmd=KEZ_RESET_UART_CMD\n"},
        {"KEZ key press, data awaited", INSTR_BD_KEZ, true,
         [](auto& b) {
             b.queue_reports({{0x81, 109}});
         },
         ERR_KX_RECV_FAILED, 1,
         "ur_writeKX: recvd invalid resp  wanted 24  got 129\nur_writeKX failed: cmd=KEZ_SW_VERSION_CMD\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open(c.board);
        board->update([](auto& s) { s.sw_version = 44; });
        c.setup(*board);
        // A failure's settle passes on the test clock.
        pm_test::VirtualClock auto_clock;
        std::uint8_t version = 0;
        err_code_t err = c.query ? kx_sw_version(si, &version) : kx_reset_uart(si);
        EXPECT_EQ(err, c.result);
        wait_handled(c.sends);
        EXPECT_EQ(static_cast<int>(sent().size()), c.sends);
        EXPECT_EQ(print.text(), c.message);
        if (c.query) {
            EXPECT_EQ(version, c.result == 0 ? 44 : 0);
        }
    }
}

TEST_F(KxExchange, SilenceTimesOutOnceAndRestoresTheReadTimeOut)
{
    using Fault = sim_instrument_board::Fault;
    for (Fault fault : {Fault::silence, Fault::short_reply}) {
        SCOPED_TRACE(static_cast<int>(fault));
        open(INSTR_BD_YQKL);
        board->fault(KX_CMD_SW_VERSION, fault, 1, 2);
        int before = 0;
        ASSERT_EQ(sio_get_timeout(si->instrLink, &before), 0);
        {
            pm_test::VirtualClock auto_clock;
            std::uint8_t version = 0;
            EXPECT_EQ(kx_sw_version(si, &version), ERR_KX_RECV_TIMEOUT);
        }
        wait_handled(1);
        EXPECT_EQ(sent().size(), 1u) << "a time-out is not retried";
        int after = -1;
        ASSERT_EQ(sio_get_timeout(si->instrLink, &after), 0);
        EXPECT_EQ(after, before);
        EXPECT_NE(print.text().find("ur_writeKX failed: cmd=KX1_SW_VERSION_CMD\n"), std::string::npos);
        if (fault == Fault::silence) {
            EXPECT_EQ(print.text(), "ur_readKX: timed out on first byte, respType=2\n"
                                    "ur_writeKX failed: cmd=KX1_SW_VERSION_CMD\n");
        }
    }
}

// A board played by the test: each frame that it receives takes the next
// step of the script, bytes sent after a pause on the test clock; the frames
// after the script's get `then`.
struct Step {
    unsigned after_ms;
    std::string bytes;
};

void play(sim_serial_line& line, std::vector<std::vector<Step>> script, std::vector<Step> then)
{
    line.respond([script = std::move(script), then = std::move(then),
                  frames = std::size_t{0}](sim_serial_line& device, std::string_view pending) mutable {
        const std::size_t size = static_cast<unsigned char>(pending[0]) + std::size_t{1};
        if (pending.size() < size)
            return std::size_t{0};
        for (const Step& step : frames < script.size() ? script[frames] : then) {
            pf_sleep_ms(step.after_ms);
            device.send(step.bytes);
        }
        ++frames;
        return size;
    });
}

// The frames that the played board received.
int frames_received(const sim_serial_line& line)
{
    const std::string got = line.received();
    int n = 0;
    for (std::size_t at = 0; at < got.size(); at += static_cast<unsigned char>(got[at]) + std::size_t{1})
        ++n;
    return n;
}

long long now_ms() { return pf_monotonic_usec() / 1000; }

class KxLateAnswers : public pm_test::BoardOnLine {};

// A light-level command or reading fails while the board's answer to it is
// still to come; the next call gets its own answer, the board's NAK to each
// of its sends or its own reading, never the late one.
TEST_F(KxLateAnswers, NeverPassForTheNextCallsAnswer)
{
    constexpr std::uint8_t llc_read = 4, sw_version = 28; // the KLV board's codes
    const std::string report = bytes({3, 0x9B, 1, 0x9C});
    auto reply = [](int level) { return bytes({3, llc_read, level, (llc_read + level) % 256}); };
    // What the board sends at once, and how its late right answer comes.
    enum first_t { nothing, three_reports, wrong_answer };
    enum late_t { alone, amid_reports, garbled };
    struct Case {
        const char* label;
        first_t first;
        unsigned late_ms; // after the failing call's frame
        late_t late;
        bool stream;       // a report whenever the host reads and nothing waits
        unsigned pause_ms; // between the two calls
        err_code_t failure;
        long long before_settle_ms; // what the failure took before its settle
    };
    const Case cases[] = {
        {"time-out, the answer 50 ms after it", nothing, 10050, alone, false, 0, ERR_KX_RECV_TIMEOUT, 10000},
        {"time-out, the answer waiting", nothing, 10500, alone, false, 1000, ERR_KX_RECV_TIMEOUT, 10000},
        {"three reports, the answer 50 ms after them", three_reports, 50, alone, false, 0, ERR_KX_RECV_FAILED,
         0},
        {"three reports, the answer waiting", three_reports, 500, alone, false, 1000, ERR_KX_RECV_FAILED, 0},
        {"reports stream, the answer 50 ms after the third", nothing, 50, alone, true, 0, ERR_KX_RECV_FAILED,
         3},
        {"reports stream, the answer waiting amid them", nothing, 500, amid_reports, true, 1000,
         ERR_KX_RECV_FAILED, 3},
        {"a wrong answer, the right one 50 ms after it", wrong_answer, 50, alone, false, 0,
         ERR_KX_RECV_FAILED, 0},
        // A frame that claims more than its own bytes loses the framing:
        // the line is cleared.
        {"time-out, a garbled answer 50 ms after it", nothing, 10050, garbled, false, 0, ERR_KX_RECV_TIMEOUT,
         10000},
    };
    for (const Case& c : cases) {
        for (bool query : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (query ? ", reading" : ", command"));
            open_bare(INSTR_BD_KLV);
            pm_test::VirtualClock clock;
            // The stale reading is 55, the next call's own 77; a command
            // awaits an ACK, where a data reply is the wrong answer.
            const std::string right = query ? reply(55) : bytes({2, KX_ACK, KX_ACK});
            const std::string first[] = {"", report + report + report,
                                         query ? bytes({3, sw_version, 44, sw_version + 44}) : reply(55)};
            const std::string late[] = {right, report + right + report, bytes({4}) + right + right};
            play(*line, {{{0, first[c.first]}, {c.late_ms, late[c.late]}}},
                 {{0, query ? reply(77) : bytes({2, KX_NAK, KX_NAK})}});
            if (c.stream)
                line->chatter(report, -1, [] { pf_sleep_ms(1); });
            int level = -1;
            const long long start = now_ms();
            EXPECT_EQ(query ? kx_read_llc(si, &level) : kx_write_llc(si, 20), c.failure);
            const long long took = now_ms() - start;
            EXPECT_GE(took, c.before_settle_ms + kx_settle_ms);
            EXPECT_LE(took, c.before_settle_ms + kx_settle_ms + kx_frame_rest_ms);
            pf_sleep_ms(c.pause_ms);
            if (query) {
                EXPECT_EQ(kx_read_llc(si, &level), 0);
                EXPECT_EQ(level, 77);
            } else {
                EXPECT_EQ(kx_write_llc(si, 20), ERR_KX_RECV_FAILED);
            }
            line->on_starving({});
            line->stop();
            EXPECT_EQ(frames_received(*line), query ? 2 : 4);
        }
    }
}

// Reports that wait before a command are dropped with what else waits, and
// a board that goes on sending them holds neither the drop nor the call.
TEST_F(KxLateAnswers, ReportsWaitingBeforeACommandAreDropped)
{
    open_bare(INSTR_BD_KLV);
    pm_test::VirtualClock clock;
    const std::string report = bytes({3, 0x87, 2, 0x89});
    std::string waiting;
    for (int i = 0; i < 20; ++i)
        waiting += report;
    ASSERT_TRUE(line->send_queued(waiting + bytes({3, 4, 55, 59})));
    play(*line, {}, {{0, bytes({3, 4, 77, 81})}});
    line->chatter(report, -1, [] { pf_sleep_ms(1); });
    const long long start = now_ms();
    int level = -1;
    EXPECT_EQ(kx_read_llc(si, &level), 0);
    EXPECT_EQ(level, 77);
    EXPECT_LE(now_ms() - start, 3);
    line->on_starving({});
}

// A report cut short while it waits before a command: its rest, which comes
// once the link has given it up, goes with it instead of meeting the
// command's reader.
TEST_F(KxLateAnswers, AFrameCutShortBeforeACommandGoesWithItsRest)
{
    open_bare(INSTR_BD_KLV);
    pm_test::VirtualClock clock;
    ASSERT_TRUE(line->send_queued(bytes({3, 0x87})));
    // The first wait is the link's for the report's rest; the second comes
    // after it has given the report up.
    int waits = 0;
    line->on_starving([&] {
        if (++waits == 2)
            line->send(bytes({2, 0x89}));
    });
    play(*line, {}, {{300, bytes({3, 4, 77, 81})}});
    int level = -1;
    EXPECT_EQ(kx_read_llc(si, &level), 0);
    EXPECT_EQ(level, 77);
    line->on_starving({});
}

// A board that streams what cannot be frames: the failed exchange's settle,
// which finds the framing lost again and again, still ends within its bound.
TEST_F(KxLateAnswers, ALostFramingUnderAStreamEndsWithinTheSettle)
{
    open_bare(INSTR_BD_KLV);
    pm_test::VirtualClock clock;
    line->chatter(bytes({3, 0x9B, 1}), -1, [] { pf_sleep_ms(1); });
    const long long start = now_ms();
    EXPECT_EQ(kx_write_llc(si, 20), ERR_KX_RECV_FAILED);
    EXPECT_LE(now_ms() - start, 20 + kx_settle_ms + kx_frame_rest_ms);
    line->on_starving({});
}

struct Registry {
    static inline std::vector<std::string> calls;
    static inline err_code_t add_result = 0, remove_result = 0;
    static err_code_t add(int type, std::intptr_t handle, void* context)
    {
        calls.push_back("add " + std::to_string(type) + " " + std::to_string(handle == sysinfo[0].instrLink) +
                        " " + std::to_string(context == &sysinfo[0]));
        return add_result;
    }
    static err_code_t remove(std::intptr_t)
    {
        calls.push_back("remove");
        return remove_result;
    }
    Registry()
    {
        calls.clear();
        add_result = remove_result = 0;
        gl_InstrSeams.dev_add_device = add;
        gl_InstrSeams.dev_remove_device = remove;
    }
    ~Registry() { instr_seams_reset(); }
};

TEST_F(KxExchange, OpenRegistersAndCloseUnregisters)
{
    Registry registry;
    open(INSTR_BD_KLV);
    EXPECT_EQ(registry.calls, std::vector<std::string>{"add 2 1 1"});
    ASSERT_NE(si->instrLink, SIO_CLOSED);

    // Without the multiplexer's entry the port is still closed; another
    // failure leaves it open.
    registry.remove_result = ERR_NO_MEM;
    EXPECT_EQ(ur_closeKX(&si->instrLink), ERR_NO_MEM);
    EXPECT_NE(si->instrLink, SIO_CLOSED);
    registry.remove_result = ERR_PARAM_OUT_OF_RANGE;
    EXPECT_EQ(ur_closeKX(&si->instrLink), 0);
    EXPECT_EQ(si->instrLink, SIO_CLOSED);

    registry.calls.clear();
    for (sio_handle_t link : {SIO_CLOSED, sio_handle_t{0}}) {
        sio_handle_t h = link;
        EXPECT_EQ(ur_closeKX(&h), ERR_INVALID_PARAM);
    }
    EXPECT_EQ(ur_closeKX(nullptr), ERR_INVALID_PARAM);
    EXPECT_TRUE(registry.calls.empty());

    // A refused registration gives the port back.
    registry.add_result = ERR_DEV_CNTRL;
    print.clear();
    EXPECT_EQ(ur_initKX(si), ERR_KX_COMM);
    EXPECT_EQ(si->instrLink, SIO_CLOSED);
    EXPECT_EQ(print.text(), "ur_initKX: error initializing " + port + ": ERR_DEV_CNTRL\n");
}

TEST_F(KxExchange, OpenRefusals)
{
    struct Case {
        int board;
        const char* port; // null: the record's own line
        bool null_port;
        std::string message;
    };
    const std::string line_port = line->port_name();
    const Case cases[] = {
        {INSTR_BD_PARDO, nullptr, false,
         "ur_initKX: error initializing " + line_port + ": ERR_WRONG_INSTR_BOARD\n"},
        {INSTR_BD_CAN, nullptr, true, "ur_initKX: error initializing (none): ERR_WRONG_INSTR_BOARD\n"},
        {INSTR_BD_KEZ, nullptr, true, "ur_initKX: error initializing (none): ERR_CANT_OPEN_SERIAL\n"},
        {INSTR_BD_WGA, "no-such-port-here", false,
         "ur_initKX: error initializing no-such-port-here: ERR_CANT_OPEN_SERIAL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        pm_test::reset_records();
        std::string name = c.port != nullptr ? c.port : line_port;
        si->instrBdType = c.board;
        si->instrComm = c.null_port ? nullptr : name.data();
        print.clear();
        EXPECT_EQ(ur_initKX(si), ERR_KX_COMM);
        EXPECT_EQ(si->instrLink, SIO_CLOSED);
        EXPECT_EQ(print.text(), c.message);
    }
    EXPECT_EQ(ur_initKX(nullptr), ERR_KX_COMM);
}

TEST_F(KxExchange, CommandNamesForMessages)
{
    struct Case {
        int board;
        int code;
        const char* name;
    };
    const Case cases[] = {
        {INSTR_BD_YQKL, 41, "KX1_POWER_CHK_CMD"},     {INSTR_BD_KEZ, 38, "KEZ_POWER_CHK_CMD"},
        {INSTR_BD_KLV, 32, "KX2_TOLVAR_INIT_CMD"},    {INSTR_BD_WGA, 5, "WGA_READ_TDX_LOCKEDP_CMD"},
        {INSTR_BD_YQKL, 59, "KX1_INVALID_CMD"},       {INSTR_BD_KLV, 63, "KX2_INVALID_CMD"},
        {INSTR_BD_WGA, 42, "WGA_INVALID_CMD"},        {INSTR_BD_WGA, 0, "WGA_INVALID_CMD"},
        {INSTR_BD_KEZ, 43, "KEZ_INVALID_CMD"},        {INSTR_BD_KEZ, 0, "KEZ_INVALID_CMD"},
        {INSTR_BD_KEZ, 42, "KEZ_SHUTTER_OUTPUT_CMD"}, {INSTR_BD_KLV, 62, "KX2_RS_MOVING_CMD"},
    };
    open(INSTR_BD_YQKL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        si->instrBdType = c.board;
        EXPECT_STREQ(ur_cmd_str(si->instrLink, static_cast<std::uint8_t>(c.code)), c.name);
    }
    si->instrBdType = INSTR_BD_PARDO;
    EXPECT_EQ(ur_cmd_str(si->instrLink, 1), nullptr);
    EXPECT_EQ(print.text(), "ur_cmd_str: unknown instrBdType\n");
    EXPECT_STREQ(ur_cmd_str(SIO_CLOSED, 1), "INVALID_PARAM");
    EXPECT_STREQ(ur_cmd_str(0, 1), "INVALID_PARAM");
}

// A link that was never opened is never written: its handle names no port.
TEST_F(KxExchange, ClosedLinkSendsNothing)
{
    si->instrBdType = INSTR_BD_KLV;
    for (sio_handle_t link : {SIO_CLOSED, sio_handle_t{0}}) {
        SCOPED_TRACE(link);
        si->instrLink = link;
        print.clear();
        EXPECT_EQ(kx_reset_uart(si), ERR_KX_SEND_FAILED);
        EXPECT_EQ(print.text(),
                  "ur_writeKX: sio_send_data failed  i=0  len=3\nur_writeKX failed: cmd=INVALID_PARAM\n");
    }
    si->instrLink = SIO_CLOSED;
    std::uint8_t buffer[KX_BUF_SIZE];
    int length = 5;
    EXPECT_EQ(ur_readKX(&si->instrLink, buffer, KX_RESP_ACK, &length), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(length, 0);
}

TEST_F(KxExchange, ClearDiscardsAWaitingReport)
{
    open(INSTR_BD_KLV);
    board->send_report(0x9B, 1);
    std::uint32_t waiting = 0;
    while (waiting < 4)
        ASSERT_EQ(sio_bytes_waiting(si->instrLink, &waiting), 0);
    {
        pm_test::VirtualClock auto_clock;
        EXPECT_EQ(ur_clearKX(&si->instrLink), 0);
    }
    ASSERT_EQ(sio_bytes_waiting(si->instrLink, &waiting), 0);
    EXPECT_EQ(waiting, 0u);
    sio_handle_t closed = SIO_CLOSED;
    EXPECT_EQ(ur_clearKX(&closed), ERR_KX_COMM);
    EXPECT_EQ(print.text(), "sio_clear_buffer failed.");
}

} // namespace
