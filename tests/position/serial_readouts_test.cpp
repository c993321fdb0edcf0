/*
 * Drives the TDX, Heidenhain and Metronics position-readout drivers against simulated serial
 * devices, and checks their parsers, the bytes of their requests, their time-outs and the port
 * settings each asks for. Most tests use the Readout fixture: use() picks the instrument type, the
 * driver's open call binds si to the simulated line, each device's replies are scripted per
 * request, and log() returns the requests as sent. The fixture's print capture holds what a driver
 * prints, so a test compares it and clears it between steps. Times are compared as exact
 * millisecond differences of now_ms().
 */
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "position/heid_protocol.h"
#include "position/metronics_protocol.h"
#include "position/pi_heid.h"
#include "position/pi_metronics.h"
#include "position/pi_tdx.h"
#include "position/tdx_protocol.h"
#include "tests/position/readout_fixture.h"
#include "tests/support/late_answers.h"

namespace {

using Fault = sim_serial_device::Fault;
using Readout = pm_test::ReadoutLine;
using Strings = std::vector<std::string>;

// Maps raw status words to codes, then codes to names; the names table also covers 9, 10 and -1,
// which are outside the named codes and must all come back as TDX_STAT_UNKNOWN.
TEST(TdxStatus, WordsMapInTableOrderAndEveryCodeHasAName)
{
    struct Case {
        std::int32_t word;
        int code;
    };
    const Case cases[] = {
        {0x000, TDX_STAT_OK},          {0x200, TDX_STAT_OK},           {0x300, TDX_STAT_OK},
        {0x3F0, TDX_STAT_OK},          {0x340, TDX_STAT_OK},           {0x100, TDX_STAT_NOT_STABLE},
        {0x1E0, TDX_STAT_NOT_STABLE},  {0x110, TDX_STAT_NO_REF_SIG},   {0x0F0, TDX_STAT_REF_SIG_ERR},
        {0x020, TDX_STAT_NO_MEAS_SIG}, {0x220, TDX_STAT_MEAS_SIG_ERR}, {0x0C0, TDX_STAT_OVERFLOW},
        {0x240, TDX_STAT_OVERFLOW},    {0x080, TDX_STAT_VELOCITY},     {0x00F, TDX_STAT_OK},
    };
    for (const Case& c : cases) {
        // The word goes into the trace, so a failing row can be told apart from the others in the
        // loop.
        SCOPED_TRACE(c.word);
        EXPECT_EQ(tdx_status_of_word(c.word), c.code);
    }
    const std::pair<int, const char*> names[] = {
        {0, "TDX_STAT_OK"},          {1, "TDX_STAT_NOT_STABLE"},  {2, "TDX_STAT_NO_REF_SIG"},
        {3, "TDX_STAT_REF_SIG_ERR"}, {4, "TDX_STAT_NO_MEAS_SIG"}, {5, "TDX_STAT_MEAS_SIG_ERR"},
        {6, "TDX_STAT_OVERFLOW"},    {7, "TDX_STAT_VELOCITY"},    {8, "TDX_STAT_LOW_PWR"},
        {9, "TDX_STAT_UNKNOWN"},     {10, "TDX_STAT_UNKNOWN"},    {-1, "TDX_STAT_UNKNOWN"},
    };
    for (const auto& [code, name] : names)
        EXPECT_STREQ(tdx_status_name(code), name) << code;
}

TEST_F(Readout, TdxCommandsByteForByte)
{
    use(POSINSTR_TDX);
    ASSERT_EQ(pi_tdx_open(&si), 0);
    // Status replies answer each "R? 1,G" in turn and count replies answer each "R? 1,M". 832 is
    // 0x340 and 544 is 0x220, which the table above maps to TDX_STAT_OK and TDX_STAT_MEAS_SIG_ERR.
    tdx.status().script({"832", "64", "544"});
    // 2147483647 is the largest std::int32_t, so the count parser is checked at the top of its
    // range.
    tdx.counts().script({"-77", "2147483647"});
    int status = -1;
    // Init takes the first status reply, 832, after its "*CLS" and "*RST".
    EXPECT_EQ(pi_tdx_init(&si, &status), 0);
    EXPECT_EQ(status, TDX_STAT_OK);
    std::int32_t count = 0;
    // An overflow is cleared on the device before it is answered.
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), 0);
    EXPECT_EQ(count, -77);
    EXPECT_EQ(status, TDX_STAT_OVERFLOW);
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), 0);
    EXPECT_EQ(count, 2147483647);
    EXPECT_EQ(status, TDX_STAT_MEAS_SIG_ERR);
    // The log interleaves the calls: init sends three commands, and each pos asks for the count
    // and then the status. The first pos also writes "WR 1,A,#H8" after seeing the overflow,
    // before it returns.
    EXPECT_EQ(tdx.log(), (Strings{"*CLS\n", "*RST\n", "R? 1,G\n", "R? 1,M\n", "R? 1,G\n", "WR 1,A,#H8\n",
                                  "R? 1,M\n", "R? 1,G\n"}));
    EXPECT_EQ(print.text(), "");
}

TEST_F(Readout, TdxRepliesThatAreNotReadings)
{
    use(POSINSTR_TDX);
    ASSERT_EQ(pi_tdx_open(&si), 0);
    std::int32_t count = 5;
    int status = -1;
    // Longer than the reply buffer: refused after the buffer's worth of
    // bytes, and its rest does not become the next reply.
    tdx.counts().script({std::string(300, '1'), "12"});
    // A failed reading leaves count at the 5 it had before the call.
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), ERR_POS_INSTR_COMM);
    EXPECT_EQ(count, 5);
    // "12" parses as the whole next reply, so nothing from the 300-byte reply is left over in
    // front of it.
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), 0);
    EXPECT_EQ(count, 12);
    // A silent device ends at the read time-out and the settle after it.
    tdx.fault("R?", Fault::no_reply);
    std::int64_t start = now_ms();
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), ERR_POS_INSTR_COMM);
    // The 2000 ms read time-out and then the 200 ms settle, with nothing else spent.
    EXPECT_EQ(now_ms() - start, 2000 + 200);
    EXPECT_EQ(status, TDX_STAT_OK);
}

TEST_F(Readout, TdxLongestReplyThatFits)
{
    use(POSINSTR_TDX);
    ASSERT_EQ(pi_tdx_open(&si), 0);
    // TDX_REPLY_MAX - 2 zeros and a "7" make a reply of TDX_REPLY_MAX - 1 characters, one fewer
    // than the reply maximum, and it is still taken whole.
    tdx.counts().script({std::string(TDX_REPLY_MAX - 2, '0') + "7", "junk"});
    std::int32_t count = 0;
    int status = -1;
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), 0);
    EXPECT_EQ(count, 7);
    // The reply after the longest one is read on its own, so the next count comes from "junk" and
    // not from bytes left over from the first reply.
    EXPECT_EQ(pi_tdx_pos(&si, &count, &status), 0);
    EXPECT_EQ(count, 0);
}

TEST(HeidValue, SignBlanksReadAsZeros)
{
    struct Case {
        const char* text;
        bool ok;
        double mm;
    };
    // Blanks between the sign and the digits count as zeros: "- 0012.5" reads as -0012.5, and "-
    // " reads as minus zero. A lone sign, letters, an empty string and a value out of double's
    // range all fail.
    const Case cases[] = {
        {"+  1.5", true, 1.5}, {"- 0012.5", true, -12.5}, {"-0012.5", true, -12.5}, {"+0000.0000", true, 0.0},
        {" 42", true, 42.0},   {"-  ", true, -0.0},       {"abc", false, 0},        {"", false, 0},
        {"+", false, 0},       {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 99 is a marker: a failed parse must leave *mm untouched. EXPECT_EQ cannot tell -0.0 from
        // 0.0, so only the sign-free value is compared.
        double mm = 99;
        EXPECT_EQ(heid_parse_value(c.text, &mm), c.ok);
        EXPECT_EQ(mm, c.ok ? c.mm : 99);
    }
}

TEST_F(Readout, HeidReadingAndItsQuietPeriod)
{
    use(POSINSTR_HEID);
    ASSERT_EQ(pi_heid_open(&si), 0);
    heid.display().script({"- 0012.5"});
    // The bytes after the reading's line end stand for a device that goes on talking; the driver
    // must throw them away.
    heid.display().trail("+0099.0\r\n");
    double mm = 0;
    int status = -1;
    std::int64_t start = now_ms();
    // The bytes after the line end are cleared away: the reading stands.
    EXPECT_EQ(pi_heid_pos(&si, &mm, &status), 0);
    // The reading costs exactly 200 ms, the quiet period in which the bytes that follow the line
    // are cleared.
    EXPECT_EQ(now_ms() - start, 200);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mm, -12.5);
    EXPECT_EQ(pi_heid_init(&si, &status), 0);
    EXPECT_EQ(status, 0);
    // Each call, pos and then init, sends the one byte STX and nothing more.
    EXPECT_EQ(heid.log(), (Strings{"\x02", "\x02"}));
    EXPECT_EQ(print.text(), "");
}

TEST_F(Readout, HeidFailuresAreStatusOne)
{
    use(POSINSTR_HEID);
    ASSERT_EQ(pi_heid_open(&si), 0);
    struct Case {
        const char* name;
        std::string text;
        Fault fault;
        bool faulty;
        const char* printed;
    };
    // Rows without a fault keep the line working but give text that is not a reading. The two with
    // faults break the read itself, and only those print the sio_read_data message.
    const Case cases[] = {
        {"no number", "abc", Fault::no_reply, false, ""},
        {"no line end in 80 bytes", std::string(80, '1'), Fault::no_reply, false, ""},
        {"silence", "+1.0", Fault::no_reply, true, "heid_read_val() sio_read_data() failed"},
        {"cut short", "+1.0", Fault::short_reply, true, "heid_read_val() sio_read_data() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heid.display().set(c.text);
        // heid.fault's last two arguments are passed as they stand for both faulty rows.
        if (c.faulty)
            heid.fault(c.fault, 1, 3);
        double mm = 0;
        int status = 0;
        // A failed reading still returns 0; the failure shows only as status 1 and mm set to
        // HUGE_VAL.
        EXPECT_EQ(pi_heid_pos(&si, &mm, &status), 0);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(mm, HUGE_VAL);
        EXPECT_EQ(print.text(), c.printed);
        print.clear();
        // What a failed reading left on the line goes before the next case.
        sio_clear_buffer(static_cast<sio_handle_t>(si.posInstrHandle));
    }
    // Once the port is closed, init cannot send its request: it returns 0, sets status to 1 and
    // prints the send failure.
    pi_heid_close(&si);
    EXPECT_EQ(si.posInstrHandle, SIO_CLOSED);
    int status = 0;
    EXPECT_EQ(pi_heid_init(&si, &status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(print.text(), "heid_read_val() sio_send_data() failed");
}

// A device that keeps talking after its line cannot be cleared: the value
// is read, but the reading is not trusted.
TEST_F(Readout, HeidLineThatKeepsTalking)
{
    // The type is set directly here, not with use(), because this line's device is driven by hand
    // through on_starving instead of a scripted device.
    si.posInstrType = POSINSTR_HEID;
    ASSERT_EQ(pi_heid_open(&si), 0);
    // The reading comes when first asked for, then the talk; each send
    // costs the line's time, so the clearing's limit comes.
    bool read = false;
    line.on_starving([&] {
        // std::exchange returns the old flag, so the first call sends the reading and every later
        // call sends "z".
        line.send(std::exchange(read, true) ? "z" : "+0001.25\r\n");
        pf_sleep_ms(50);
    });
    double mm = 0;
    int status = 0;
    // heid_read_val alone still returns 1 and the 1.25 that was read.
    EXPECT_EQ(heid_read_val(&si, &mm), 1);
    EXPECT_EQ(mm, 1.25);
    EXPECT_EQ(pi_heid_pos(&si, &mm, &status), 0);
    // The clearing never sees the line go quiet, so pos marks the reading with status 1.
    EXPECT_EQ(status, 1);
}

TEST(MetronicsLine, SignUnitAndBadText)
{
    struct Case {
        const char* line;
        err_code_t result;
        double mm;
        std::string printed;
    };
    // Inches become millimetres at 25.4 to the inch: -0.5 in gives -12.7 and ".5in" gives 12.7.
    // With no unit, "X: -1.25" is read as millimetres. Each failing row prints its own cause.
    const Case cases[] = {
        {"-0.5000 in", 0, -12.7, ""},
        {"12.5 mm", 0, 12.5, ""},
        {"X: -1.25", 0, -1.25, ""},
        {".5in", 0, 12.7, ""},
        {"abc", ERR_POS_INSTR_COMM, 0, "metronics_read_pos: received unexpected string \"abc\"\n"},
        {"", ERR_POS_INSTR_COMM, 0, "metronics_read_pos: received empty string\n"},
        {"\xC8 1", ERR_POS_INSTR_COMM, 0, "metronics_read_pos: received non-ASCII character 0x200\n"},
        {"- . mm", ERR_POS_INSTR_COMM, 0, "metronics_read_pos: received invalid number \"- . mm\"\n"},
        {"1e999 mm", ERR_POS_INSTR_COMM, 0, "metronics_read_pos: received invalid number \"1e999 mm\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The capture is made anew in each pass of the loop, so each row's printout is compared on
        // its own.
        pm_test::PrintCapture print;
        double mm = 0;
        EXPECT_EQ(metronics_parse_line(c.line, &mm), c.result);
        // EXPECT_NEAR absorbs the rounding of the inch-to-millimetre product.
        EXPECT_NEAR(mm, c.mm, 1e-12);
        EXPECT_EQ(print.text(), c.printed);
    }
}

TEST_F(Readout, MetronicsExchange)
{
    use(POSINSTR_METRONICS);
    ASSERT_EQ(pi_metronics_open(&si), 0);
    // Init takes the first line, "-0.5000 in", so the first pos reads "3.0 mm". The 90 ones run
    // past the 79-character limit.
    metronics.display().script({"-0.5000 in", "3.0 mm", std::string(90, '1')});
    metronics.display().trail("7.0 mm\r\n");
    EXPECT_EQ(pi_metronics_init(&si), 0);
    double mm = 0;
    EXPECT_EQ(pi_metronics_pos(&si, &mm), 0);
    EXPECT_EQ(mm, 3.0);
    EXPECT_EQ(pi_metronics_pos(&si, &mm), ERR_POS_INSTR_COMM);
    // On a failed reading mm becomes HUGE_VAL, not the last good value.
    EXPECT_EQ(mm, HUGE_VAL);
    EXPECT_EQ(print.text(), "metronics_read_pos: received more than 79 chars\n");
    print.clear();
    // The read time-out and the settle after it.
    metronics.fault(Fault::no_reply);
    std::int64_t start = now_ms();
    EXPECT_EQ(pi_metronics_pos(&si, &mm), ERR_POS_INSTR_COMM);
    EXPECT_EQ(now_ms() - start, 2000 + 200);
    EXPECT_EQ(print.text(), "metronics_read_pos: sio_read_data failed\n");
    // Four "KEY 1" requests: one from init and one from each of the three pos calls, the failed
    // ones included.
    EXPECT_EQ(metronics.log(), (Strings{"KEY 1\n", "KEY 1\n", "KEY 1\n", "KEY 1\n"}));
    print.clear();
    pi_metronics_close(&si);
    // After close the request cannot be sent, and the driver reports the send failure.
    EXPECT_EQ(pi_metronics_pos(&si, &mm), ERR_POS_INSTR_COMM);
    EXPECT_EQ(print.text(), "metronics_read_pos: sio_send_data failed\n");
}

// A reading that failed because its answer came late: that answer, come
// while the next reading starts or waiting when it is asked for, is never
// taken for the next reading's own.
TEST_F(Readout, ALateAnswerIsNotTheNextReading)
{
    using Read = bool (*)(sysinfo_t*, double*);
    // Each device row carries its own open and read functions, so the loop below can check all
    // three drivers the same way.
    struct Device {
        const char* name;
        std::int32_t type;
        err_code_t (*open)(sysinfo_t*);
        Read read;
        std::vector<std::string> answers; // the late one, then the next reading's
        double value;
    };
    // A TDX reading counts as good only if the call succeeds and the status reply is TDX_STAT_OK.
    const Read tdx_read = [](sysinfo_t* s, double* v) {
        std::int32_t count = 0;
        int status = -1;
        bool good = pi_tdx_pos(s, &count, &status) == 0 && status == TDX_STAT_OK;
        *v = count;
        return good;
    };
    // pi_heid_pos signals failure only through status, so its return value is ignored here.
    const Read heid_read = [](sysinfo_t* s, double* v) {
        int status = -1;
        pi_heid_pos(s, v, &status);
        return status == 0;
    };
    const Read metronics_read = [](sysinfo_t* s, double* v) { return pi_metronics_pos(s, v) == 0; };
    // The TDX's own count, if taken for the status word, is no good status.
    const Device devices[] = {
        {"TDX", POSINSTR_TDX, pi_tdx_open, tdx_read, {"111\n", "222\n", "0\n"}, 222},
        {"Heidenhain", POSINSTR_HEID, pi_heid_open, heid_read, {"+0001.5\r\n", "+0002.5\r\n"}, 2.5},
        {"Metronics", POSINSTR_METRONICS, pi_metronics_open, metronics_read, {"1.5\r\n", "2.5\r\n"}, 2.5},
    };
    // The Heidenhain counter's request is the one byte STX.
    const pm_test::RequestLength stx = [](std::string_view p) -> std::size_t { return p.empty() ? 0 : 1; };
    for (const Device& d : devices) {
        // Each timing puts the late answer at a different moment around the 2000 ms read time-out
        // and sets how long the host waits before its next reading.
        for (const pm_test::LateTiming& t : pm_test::late_timings(2000)) {
            SCOPED_TRACE(std::string(d.name) + ", " + t.what);
            si.posInstrType = d.type;
            ASSERT_EQ(d.open(&si), 0);
            std::vector<pm_test::LineAnswer> answers;
            for (const std::string& a : d.answers)
                answers.push_back({{answers.empty() ? t.late_ms : 0, a}});
            // The Heidenhain counter's request is one byte, while the other drivers' requests end
            // at a newline.
            pm_test::answer_in_turn(line, d.type == POSINSTR_HEID ? stx : pm_test::requests_ending_with('\n'),
                                    answers);
            double value = 0;
            // The first reading must fail, because its answer comes too late.
            EXPECT_FALSE(d.read(&si, &value));
            pf_sleep_ms(t.host_wait_ms);
            // The second reading must get its own answer, d.value, and not the late one. For the
            // TDX, the late "111" would otherwise be taken as the count and "222" as the status.
            EXPECT_TRUE(d.read(&si, &value));
            EXPECT_EQ(value, d.value);
            // The line is stopped and the port closed after each case, so the next case opens it
            // afresh.
            line.stop();
            pi_serial_close(&si);
        }
    }
}

TEST(ReadoutOpen, TypeAndPortFailuresLeaveThePortClosed)
{
    struct Case {
        std::int32_t type;
        err_code_t (*open)(sysinfo_t*);
        std::string printed;
    };
    const Case cases[] = {
        {POSINSTR_TDX, pi_tdx_open, ""},
        {POSINSTR_HEID, pi_heid_open, "pi_heid_open() failed\n"},
        {POSINSTR_METRONICS, pi_metronics_open,
         "sio_open() failed: " + std::to_string(ERR_CANT_OPEN_SERIAL) + "\npi_metronics_open() failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pm_test::PrintCapture print;
        sysinfo_t si;
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        // POSINSTR_STEPNET belongs to none of these drivers, so each open must refuse it as an
        // invalid parameter before it touches a port.
        si.posInstrType = POSINSTR_STEPNET;
        EXPECT_EQ(c.open(&si), ERR_INVALID_PARAM);
        si.posInstrType = c.type;
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, "/nonexistent/readout"), 0);
        // A port that cannot be opened is reported as a communication error, and the handle must
        // stay at -1. What is printed differs per driver: the TDX driver prints nothing.
        EXPECT_EQ(c.open(&si), ERR_POS_INSTR_COMM);
        EXPECT_EQ(si.posInstrHandle, -1);
        EXPECT_EQ(print.text(), c.printed);
        // sb_init_sysinfo is called again to reset si before it goes out of scope.
        sb_init_sysinfo(&si);
    }
}

// The settings each driver asks for, on the host's own serial line (a
// pseudo-terminal where the host has one, which keeps the settings asked
// for without emulating parity on the wire).
TEST(ReadoutOpen, PortSettingsPerDriver)
{
    struct Case {
        std::int32_t type;
        err_code_t (*open)(sysinfo_t*);
        std::uint32_t baud;
        int bits;
        int parity;
        bool xonxoff;
        bool cts;
    };
    const Case cases[] = {
        {POSINSTR_TDX, pi_tdx_open, 19200, 8, 0, false, false},
        {POSINSTR_HEID, pi_heid_open, 2400, 7, 2, true, false},
        {POSINSTR_METRONICS, pi_metronics_open, 115200, 8, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        sim_serial_line line;
        // The case is skipped where the host has no line that keeps these settings.
        PM_SKIP_WITHOUT_LINE(line);
        std::string port = line.port_name();
        sysinfo_t si;
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        si.posInstrType = c.type;
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, port.c_str()), 0);
        ASSERT_EQ(c.open(&si), 0);
        // sio_get_dcb fills dcb with the settings the port holds after the driver's open; each
        // field is checked against the driver's row, and every driver must use one stop bit.
        sio_dcb_t dcb{};
        ASSERT_EQ(sio_get_dcb(static_cast<sio_handle_t>(si.posInstrHandle), &dcb), 0);
        EXPECT_EQ(dcb.baud_rate, c.baud);
        EXPECT_EQ(dcb.byte_size, c.bits);
        EXPECT_EQ(dcb.parity, c.parity);
        EXPECT_EQ(dcb.out_xonxoff, c.xonxoff);
        EXPECT_EQ(dcb.in_xonxoff, c.xonxoff);
        EXPECT_EQ(dcb.out_cts_flow, c.cts);
        EXPECT_EQ(dcb.stop_bits, PF_SERIAL_ONE_STOP_BIT);
        // pi_tdx_close closes the port for every driver's case here, leaving the handle at -1.
        pi_tdx_close(&si);
        EXPECT_EQ(si.posInstrHandle, -1);
        sb_init_sysinfo(&si);
    }
}

} // namespace
