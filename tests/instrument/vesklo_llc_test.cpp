#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/pardo.h"
#include "instrument/board/pardo_regs.h"
#include "instrument/light/vesklo_llc.h"
#include "instrument/light/vesklo_reply.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/serial.h"
#include "sim/llc_unit.h"
#include "sim/pardo_board_model.h"
#include "sim/serial_line.h"
#include "tests/instrument/pardo_fixture.h"
#include "tests/support/late_answers.h"
#include "tests/support/support.h"

namespace {

// Reply bytes from a script; `left` says how much of it the reader did not take.
struct Script {
    std::string bytes;
    std::size_t at = 0;
    vesk_byte_source_t source()
    {
        return [this](char* c) {
            if (at >= bytes.size())
                return false;
            *c = bytes[at++];
            return true;
        };
    }
    std::string left() const { return bytes.substr(at); }
};

TEST(VeskloReply, KindsAndScripts)
{
    struct Case {
        int kind;
        const char* command;
        std::string reply;
        err_code_t result;
        int value; // -1: not set
        std::string left;
    };
    const std::string long_line(120, 'x');
    const Case cases[] = {
        {1, "S1234\n", "S1234\r\nLevel:1234\r\nOK\r\nnext", 0, 1234, "next"},
        {1, "S1234\n", "S1230\r\nLevel:1234\r\nnext", ERR_LLC_INSTR_COMM, -1, "next"},
        {1, "S1234\n", "S1234\r\nLevel 1234\r\nOK\r\n", ERR_LLC_INSTR_COMM, -1, "OK\r\n"},
        {1, "F", "F\nF:7\rjunk\nX\n", 0, 7, ""},
        {1, "F", "F\r\nF:7\r\n", ERR_LLC_INSTR_COMM, 7, ""},
        {1, "F", long_line + "\r\n", ERR_LLC_INSTR_COMM, -1, long_line.substr(16) + "\r\n"},
        {1, "F", "", ERR_LLC_INSTR_COMM, -1, ""},
        // A line's LF must come within VESK_KIND1_LINE_BYTES of its start.
        {1, "F", "F\r" + long_line + "\nF:7\r\nOK\r\n", ERR_LLC_INSTR_COMM, -1,
         long_line.substr(30) + "\nF:7\r\nOK\r\n"},
        {1, "S1234\n", "S1230\r\n" + long_line + "\n", ERR_LLC_INSTR_COMM, -1, long_line.substr(32) + "\n"},
        {1, "S1234\n", "S1234\r\nLevel:1234\r\n" + long_line + "\r\n", ERR_LLC_INSTR_COMM, 1234,
         long_line.substr(32) + "\r\n"},
        {2, "S1234\r", "S1234\r\n\r\nLvl:1234\r\n", 0, 1234, ""},
        {2, "S1234\r", "S1234\r\nLvl:1234\r\n", 0, 1234, ""},
        {2, "S1234\r", "S1234\r\n\nLvl:1234\r\n", 0, 1234, ""},
        {2, "S1234\r", "X\r\n\r\nLvl:1234\r\n", 0, -1, "Lvl:1234\r\n"},
        {2, "S1234\r", "S1234\rx", ERR_LLC_INSTR_COMM, -1, ""},
        {2, "H", "H\r\n\r\nDone\r\n", 0, -1, ""},
        {2, "H", "H\r\n\r\nPos:0\r\n", 0, -1, ""},
        {2, "H", "H\r\n\r\nReady\r\n", ERR_LLC_INSTR_COMM, -1, ""},
        {2, "F", "F\r\n\r\n" + long_line + "\r\n", ERR_LLC_INSTR_COMM, -1, long_line.substr(100) + "\r\n"},
        {2, "F", "F\r\n", ERR_LLC_INSTR_COMM, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.command + " / " + c.reply);
        Script script{c.reply};
        int value = -1;
        err_code_t err = c.kind == 1 ? vesk_kind1_parse(c.command, script.source(), &value)
                                     : vesk_kind2_parse(c.command, script.source(), &value);
        EXPECT_EQ(err, c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(script.left(), c.left);
    }
}

using LlcFault = sim_llc_unit::Fault;

// A unit of either kind on an in-memory line, the library on the automatic
// virtual clock: the unit's answers come before any time-out can end a
// read, and a silent unit costs exactly the waits the dialogue makes.
class VeskloUnit : public ::testing::Test {
  protected:
    void SetUp() override
    {
        si.llcInstrPort = port.data();
        si.llcInstrLink = 0;
        si.llc[0].rangeMin = 77;
        ASSERT_EQ(pardoHwInit(), PARDO_OK);
    }
    void TearDown() override
    {
        line.stop();
        if (si.llcInstrLink != 0 && si.llcInstrLink != SIO_CLOSED)
            sio_close(&si.llcInstrLink);
    }
    sim_llc_unit& start(int kind)
    {
        si.llcInstrType = kind;
        unit = std::make_unique<sim_llc_unit>(kind);
        unit->attach(line);
        return *unit;
    }
    std::int64_t now_ms() const { return pf_monotonic_usec() / 1000; }
    // What the unit sent that the library has not read, without waiting.
    std::string left()
    {
        std::string out;
        char c = 0;
        std::size_t got = 0;
        pf_serial_timeouts_t quick{0xFFFFFFFFu, 0, 0, 0, 0};
        pf_serial_set_timeouts(si.llcInstrLink, &quick);
        while (pf_serial_read(si.llcInstrLink, &c, 1, &got) && got == 1)
            out += c;
        return out;
    }
    int cached() const
    {
        int level = -1;
        pardoReadLLC(&level);
        return level;
    }

    pm_test::PardoOnPorts pardo;
    std::shared_ptr<sim_pardo_board> board = pardo.board;
    pm_test::VirtualClock clock;
    std::unique_ptr<sim_llc_unit> unit;
    sim_serial_line line{sim_line_kind::in_memory};
    std::string port = line.port_name();
    sysinfo_t si{};
    pm_test::PrintCapture print;
};

TEST_F(VeskloUnit, NotInitialisedRegisterLayerGives256AndSendsNothing)
{
    for (int kind : {LLC_INSTR_KRV55, LLC_INSTR_KRV55_B}) {
        SCOPED_TRACE(kind);
        start(kind);
        ASSERT_EQ(kind == 1 ? llc_kind1_open(&si) : llc_kind2_open(&si), 0);
        pardoHwDone();
        EXPECT_EQ(veskSetLLC(&si, 1234), PARDO_NOT_INITIALISED);
        EXPECT_EQ(line.receive(1, 0), "");
        EXPECT_TRUE(unit->log().empty());
        line.stop();
        sio_close(&si.llcInstrLink);
        ASSERT_EQ(pardoHwInit(), PARDO_OK);
    }
}

TEST_F(VeskloUnit, StartUpQueriesOnceAndSetsTheLowestLevel)
{
    struct Case {
        int kind;
        std::vector<std::string> sent;
        std::int64_t waited_ms;
    };
    // Kind 2 waits 100 ms after every send and after every reply, and
    // clears the input (100 ms of quiet) after the wake-up and every reply.
    const Case cases[] = {
        {LLC_INSTR_KRV55, {"F", "S77\n"}, 0},
        {LLC_INSTR_KRV55_B, {"\r", "F", "S77\r"}, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        start(c.kind);
        std::int64_t t0 = now_ms();
        ASSERT_EQ(veskInitLLC(&si), 0);
        EXPECT_EQ(now_ms() - t0, c.waited_ms);
        EXPECT_EQ(unit->log(), c.sent);
        EXPECT_EQ(unit->level(), 77);
        EXPECT_EQ(cached(), 77);
        int seconds = 0;
        EXPECT_EQ(sio_get_timeout(si.llcInstrLink, &seconds), 0);
        EXPECT_EQ(seconds, c.kind == 1 ? 20 : 40);
        line.stop();
    }
}

TEST_F(VeskloUnit, LevelSettingByKindAndReply)
{
    struct Case {
        int kind;
        const char* what;
        std::vector<LlcFault> faults;
        err_code_t result;
        std::int64_t waited_ms;
        std::string left; // what the call left unread
    };
    const Case cases[] = {
        // Kind 1 reads the trailer after a good value line; after a bad echo
        // it reads one line and stops; a line without ':' ends it at once.
        // A failed reply then settles for 200 ms, and what the unit sent
        // after the reader stopped goes.
        {1, "good", {}, 0, 0, ""},
        {1, "LF line ends", {LlcFault::lf_only}, 0, 0, ""},
        {1, "bad echo", {LlcFault::bad_echo}, ERR_LLC_INSTR_COMM, 200, ""},
        {1, "other letter", {LlcFault::foreign_echo}, ERR_LLC_INSTR_COMM, 200, ""},
        {1, "no colon", {LlcFault::no_colon}, ERR_LLC_INSTR_COMM, 200, ""},
        {1, "line too long", {LlcFault::long_line}, ERR_LLC_INSTR_COMM, 200, ""},
        {1, "no trailer", {LlcFault::no_trailer}, ERR_LLC_INSTR_COMM, 20000 + 200, ""},
        {1, "silent", {LlcFault::silence}, ERR_LLC_INSTR_COMM, 20000 + 200, ""},
        // Kind 2 checks only the echo's letter, wants CR LF, and always
        // waits and clears the input at the end.
        {2, "good", {}, 0, 300, ""},
        {2, "bad echo", {LlcFault::bad_echo}, 0, 300, ""},
        {2, "other letter", {LlcFault::foreign_echo}, 0, 300, ""},
        {2, "stray bytes after", {LlcFault::junk_after}, 0, 300, ""},
        {2, "no colon", {LlcFault::no_colon}, ERR_LLC_INSTR_COMM, 300, ""},
        {2, "line too long", {LlcFault::long_line}, ERR_LLC_INSTR_COMM, 300, ""},
        {2, "LF line ends", {LlcFault::lf_only}, ERR_LLC_INSTR_COMM, 40300, ""},
        {2, "silent", {LlcFault::silence}, ERR_LLC_INSTR_COMM, 40300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.what);
        sim_llc_unit& u = start(c.kind);
        ASSERT_EQ(veskInitLLC(&si), 0);
        for (LlcFault f : c.faults)
            u.fault('S', f);
        std::int64_t t0 = now_ms();
        EXPECT_EQ(veskSetLLC(&si, 1234), c.result);
        EXPECT_EQ(now_ms() - t0, c.waited_ms);
        EXPECT_EQ(cached(), c.result == 0 ? 1234 : 77);
        EXPECT_EQ(u.log().back(), c.kind == 1 ? "S1234\n" : "S1234\r");
        EXPECT_EQ(left(), c.left);
        line.stop();
        sio_close(&si.llcInstrLink);
    }
}

// A reply that came late, after the reader gave up at the read time-out:
// come while the next exchange starts, or waiting when it is written, it is
// never taken for the next reply. The next level read gets its own level;
// the next level setting, refused, fails. A kind-2 unit's own pause and
// clear after a reply take what comes soon after it; what comes later
// still is dropped before the next command.
TEST_F(VeskloUnit, ALateReplyIsNotTheNextOne)
{
    struct Exchange {
        const char* what;
        int kind;
        err_code_t (*run)(sysinfo_t* si, int* value);
        std::string late;
        std::string own;
        err_code_t result;
        int value; // the next exchange's
        unsigned gives_up_ms;
    };
    const Exchange exchanges[] = {
        {"kind 1, level read", LLC_INSTR_KRV55,
         [](sysinfo_t* s, int* v) {
             err_code_t err = llc_kind1_write(s, "F");
             return err != 0 ? err : llc_kind1_read_reply(s, "F", v);
         },
         "F\r\nF:5\r\nOK\r\n", "F\r\nF:6\r\nOK\r\n", 0, 6, 20000},
        {"kind 1, level setting", LLC_INSTR_KRV55, [](sysinfo_t* s, int*) { return veskSetLLC(s, 1234); },
         "S1234\r\nLevel:1234\r\nOK\r\n", "S1234\r\nLevel 1234\r\nOK\r\n", ERR_LLC_INSTR_COMM, -1, 20000},
        // The reader gives up after the write's pause and the silent first
        // line.
        {"kind 2, level read", LLC_INSTR_KRV55_B,
         [](sysinfo_t* s, int* v) {
             err_code_t err = llc_kind2_write(s, "F");
             return err != 0 ? err : llc_kind2_read_reply(s, "F", v);
         },
         "F\r\nF:5\r\n", "F\r\nF:6\r\n", 0, 6, 100 + 40000},
        {"kind 2, level setting", LLC_INSTR_KRV55_B, [](sysinfo_t* s, int*) { return veskSetLLC(s, 1234); },
         "S1234\r\nLevel:1234\r\n", "S1234\r\nLevel 1234\r\n", ERR_LLC_INSTR_COMM, -1, 100 + 40000},
    };
    // Level settings end with LF (kind 1) or CR (kind 2); every other
    // command is one letter.
    const pm_test::RequestLength command = [](std::string_view p) -> std::size_t {
        if (p.empty())
            return 0;
        if (p[0] != 'S')
            return 1;
        const std::size_t end = p.find_first_of("\r\n");
        return end == std::string_view::npos ? 0 : end + 1;
    };
    for (const Exchange& e : exchanges) {
        for (const pm_test::LateTiming& t : pm_test::late_timings(e.gives_up_ms)) {
            SCOPED_TRACE(std::string(e.what) + ", " + t.what);
            si.llcInstrType = e.kind;
            ASSERT_EQ(e.kind == LLC_INSTR_KRV55 ? llc_kind1_open(&si) : llc_kind2_open(&si), 0);
            if (e.kind == LLC_INSTR_KRV55) {
                ASSERT_EQ(sio_set_timeout(si.llcInstrLink, 20), 0);
            }
            pm_test::answer_in_turn(line, command, {{{t.late_ms, e.late}}, {{0, e.own}}});
            int value = -1;
            EXPECT_EQ(e.run(&si, &value), ERR_LLC_INSTR_COMM);
            pf_sleep_ms(t.host_wait_ms);
            EXPECT_EQ(e.run(&si, &value), e.result);
            EXPECT_EQ(value, e.value);
            line.stop();
            sio_close(&si.llcInstrLink);
        }
    }
}

// A kind-1 unit that, once its reply has begun, streams bytes without an
// LF, each in about its time on the wire at 9600 baud: the reader gives up
// within one line's span without waiting for a time-out, the settle takes
// no longer than its 200 ms, and once the unit has stopped it is answered
// again.
TEST_F(VeskloUnit, AKindOneReplyThatNeverEndsIsGivenUpWithinALine)
{
    struct Case {
        const char* what;
        std::string start;
        int value;
    };
    const Case cases[] = {
        {"echo", "S1234\r", -1},
        {"line after a bad echo", "S1230\r\n", -1},
        {"value line", "S1234\r\nLevel:1234\r", -1},
        {"trailer", "S1234\r\nLevel:1234\r\n", 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        si.llcInstrType = LLC_INSTR_KRV55;
        ASSERT_EQ(llc_kind1_open(&si), 0);
        ASSERT_EQ(sio_set_timeout(si.llcInstrLink, 20), 0);
        line.send(c.start);
        // A megabyte, one byte whenever the library finds its input empty.
        const int sent = line.talk_sends();
        line.chatter("x", sent + (1 << 20), [] { pf_sleep_ms(1); });
        int value = -1;
        std::int64_t t0 = now_ms();
        EXPECT_EQ(llc_kind1_read_reply(&si, "S1234\n", &value), ERR_LLC_INSTR_COMM);
        // A line's span of bytes, a millisecond each, then the settle, which
        // the byte under way when it ends may outlast by that byte.
        const int settle_ms = 200;
        EXPECT_LE(now_ms() - t0, VESK_KIND1_LINE_BYTES + settle_ms + 1);
        EXPECT_LE(line.talk_sends() - sent, VESK_KIND1_LINE_BYTES + settle_ms + 1);
        EXPECT_EQ(value, c.value);
        line.on_starving({});
        start(LLC_INSTR_KRV55);
        EXPECT_EQ(veskSetLLC(&si, 4321), 0);
        EXPECT_EQ(unit->level(), 4321);
        line.stop();
        sio_close(&si.llcInstrLink);
    }
}

// A unit that, once asked, sends a byte just within the port's read
// time-out, again and again, and never ends its line: the reply is given up
// at its limit (three read time-outs: 60 s for kind 1, 120 s for kind 2),
// not after as many bytes as its lines may have, nor a byte after the
// limit. Kind 1 then settles; kind 2 pauses and clears its input.
TEST_F(VeskloUnit, AReplyThatTricklesIsGivenUpAtItsLimit)
{
    using Open = err_code_t (*)(sysinfo_t*);
    using Write = err_code_t (*)(sysinfo_t*, const char*);
    using Read = err_code_t (*)(sysinfo_t*, const char*, int*);
    struct Case {
        int kind;
        Open open;
        Write write;
        Read read;
        unsigned gap_ms;
        std::int64_t limit_ms;
        std::int64_t after_ms; // kind 1's settle; kind 2's pause and 100 ms of quiet
    };
    const Case cases[] = {
        {LLC_INSTR_KRV55, llc_kind1_open, llc_kind1_write, llc_kind1_read_reply, 19900, 60000, 200},
        {LLC_INSTR_KRV55_B, llc_kind2_open, llc_kind2_write, llc_kind2_read_reply, 39900, 120000, 100 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        si.llcInstrType = c.kind;
        ASSERT_EQ(c.open(&si), 0);
        // The limit is three of the port's read time-outs.
        ASSERT_EQ(sio_set_timeout(si.llcInstrLink, static_cast<int>(c.limit_ms / 3000)), 0);
        // Bytes until well past the limit.
        const int bytes = 4;
        line.respond([&c](sim_serial_line& device, std::string_view pending) {
            for (int i = 0; i < bytes; ++i) {
                pf_sleep_ms(c.gap_ms);
                device.send("1");
            }
            return pending.size();
        });
        ASSERT_EQ(c.write(&si, "F"), 0);
        int value = -1;
        std::int64_t t0 = now_ms();
        EXPECT_EQ(c.read(&si, "F", &value), ERR_LLC_INSTR_COMM);
        EXPECT_EQ(now_ms() - t0, c.limit_ms + c.after_ms);
        EXPECT_EQ(value, -1);
        // The unit's last bytes, then a unit that answers.
        pf_sleep_ms(bytes * c.gap_ms);
        line.stop();
        start(c.kind);
        EXPECT_EQ(veskSetLLC(&si, 4321), 0);
        EXPECT_EQ(unit->level(), 4321);
        line.stop();
        sio_close(&si.llcInstrLink);
    }
}

TEST_F(VeskloUnit, HandshakeAsksHOnlyWhenTheQueryFails)
{
    struct Case {
        int kind;
        const char* what;
        std::vector<std::pair<char, LlcFault>> faults;
        const char* h_reply;
        err_code_t result;
        std::vector<std::string> sent;
        bool stays_open;
    };
    const Case cases[] = {
        {1, "silent query", {{'F', LlcFault::silence}}, "", 0, {"F", "H", "S77\n"}, true},
        {1,
         "both bad",
         {{'F', LlcFault::bad_echo}, {'H', LlcFault::no_colon}},
         "",
         ERR_LLC_INSTR_COMM,
         {"F", "H"},
         true},
        {2, "H done", {{'F', LlcFault::no_colon}}, "Done", 0, {"\r", "F", "H", "S77\r"}, true},
        {2, "H position", {{'F', LlcFault::no_colon}}, "Pos:0", 0, {"\r", "F", "H", "S77\r"}, true},
        {2, "H ready", {{'F', LlcFault::no_colon}}, "Ready", ERR_LLC_INSTR_COMM, {"\r", "F", "H"}, false},
        {2, "noisy wake-up", {{'\r', LlcFault::junk_after}}, "Done", 0, {"\r", "F", "S77\r"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.what);
        sim_llc_unit& u = start(c.kind);
        u.set_h_reply(c.h_reply);
        for (const auto& [command, fault] : c.faults)
            u.fault(command, fault);
        EXPECT_EQ(veskInitLLC(&si), c.result);
        EXPECT_EQ(u.log(), c.sent);
        EXPECT_EQ(si.llcInstrLink != SIO_CLOSED, c.stays_open);
        line.stop();
        if (si.llcInstrLink != SIO_CLOSED)
            sio_close(&si.llcInstrLink);
    }
}

TEST_F(VeskloUnit, FailedFirstLevelClosesThePort)
{
    for (int kind : {LLC_INSTR_KRV55, LLC_INSTR_KRV55_B}) {
        SCOPED_TRACE(kind);
        start(kind).fault('S', LlcFault::no_colon);
        EXPECT_EQ(veskInitLLC(&si), ERR_LLC_INSTR_COMM);
        EXPECT_EQ(si.llcInstrLink, SIO_CLOSED);
        EXPECT_EQ(cached(), 0);
        EXPECT_EQ(llc_kind1_write(&si, "F"), ERR_INVALID_PARAM);
        EXPECT_EQ(llc_kind2_write(&si, "F"), ERR_INVALID_PARAM);
        line.stop();
    }
}

// The Vesklo system's board operations set and read the light through its
// unit; the level reads back as it was set, and closing the board zeroes
// the unit's light while the register layer can still reach it.
TEST_F(VeskloUnit, VeskloBoardLightGoesThroughTheUnit)
{
    sim_llc_unit& u = start(LLC_INSTR_KRV55);
    si.instrBdType = INSTR_BD_PARDO;
    si.systemType = SYS_TYPE_VESKLO;
    ASSERT_EQ(pardo_open(&si), 0);
    EXPECT_EQ(u.level(), 77);
    ASSERT_EQ(pardo_llc_set(&si, 6000), 0);
    EXPECT_EQ(u.level(), 6000);
    int level = -1;
    ASSERT_EQ(pardo_llc_read(&si, &level), 0);
    EXPECT_EQ(level, 6000);
    EXPECT_EQ(pardo_llc_set(&si, 10001), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(u.level(), 6000);
    EXPECT_EQ(board->written(12) | board->written(13) << 8, 0);

    EXPECT_EQ(pardo_close(&si), 0);
    EXPECT_EQ(u.level(), 0);
    EXPECT_EQ(u.log().back(), "S0\n");
    EXPECT_FALSE(pardo_hw_initialised());
}

// The units over the host's own serial line (a pseudo-terminal where the
// host has one), on the real clock.
TEST(VeskloHostLine, BothKindsStartAndSetTheLevel)
{
    auto board = std::make_shared<sim_pardo_board>();
    pf_port_io_set_provider(sim_port_io_provider);
    sim_port_io_register(0, board);
    pardoSetVerbose(0);
    for (int kind : {LLC_INSTR_KRV55, LLC_INSTR_KRV55_B}) {
        SCOPED_TRACE(kind);
        sim_llc_unit unit(kind);
        sim_serial_line line;
        unit.attach(line);
        std::string port = line.port_name();
        sysinfo_t si{};
        si.llcInstrType = kind;
        si.llcInstrPort = port.data();
        ASSERT_EQ(pardoHwInit(), PARDO_OK);
        EXPECT_EQ(veskInitLLC(&si), 0);
        EXPECT_EQ(veskSetLLC(&si, 4321), 0);
        EXPECT_EQ(unit.level(), 4321);
        line.stop();
        sio_close(&si.llcInstrLink);
        pardoHwDone();
    }
}

// The same on the host's serial line in real time: a unit whose echo never
// ends while it streams is given up long before it stops.
TEST(VeskloHostLine, AKindOneReplyThatNeverEndsIsGivenUp)
{
    sim_serial_line line(sim_line_kind::pseudo_terminal);
    PM_SKIP_WITHOUT_LINE(line);
    std::string port = line.port_name();
    sysinfo_t si{};
    si.llcInstrType = LLC_INSTR_KRV55;
    si.llcInstrPort = port.data();
    ASSERT_EQ(llc_kind1_open(&si), 0);
    line.send("S1234\r");
    // Five seconds of bytes without an LF.
    const int sends = 500;
    line.talk(std::string(64, 'x'), sends, 10);
    int value = -1;
    EXPECT_EQ(llc_kind1_read_reply(&si, "S1234\n", &value), ERR_LLC_INSTR_COMM);
    EXPECT_LT(line.talk_sends(), sends);
    line.stop();
    sio_close(&si.llcInstrLink);
}

TEST(VeskloInit, KindsWithoutAUnit)
{
    pm_test::PrintCapture print;
    sysinfo_t si{};
    EXPECT_EQ(veskInitLLC(&si), 0);
    EXPECT_EQ(print.text(), "veskInitLLC: No LLC hardware.  SW LLC Unavailable.\n");
    si.llcInstrType = 3;
    EXPECT_EQ(veskInitLLC(&si), ERR_INVALID_LLC_INSTR);
}

} // namespace
