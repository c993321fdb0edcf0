#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/pardo_regs.h"
#include "instrument/light/vesklo_llc.h"
#include "instrument/light/vesklo_reply.h"
#include "platform/port_io.h"
#include "sim/pardo_board_model.h"
#include "sim/serial_line.h"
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

// A unit on a pseudo-terminal that answers each command line with a script.
class VeskloUnit : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PM_SKIP_WITHOUT_LINE(unit);
        pf_port_io_set_provider(sim_port_io_provider);
        sim_port_io_register(0, board);
        pardoSetVerbose(0);
        port = unit.port_name();
        si.llcInstrPort = port.data();
        si.llcInstrLink = 0;
    }
    void TearDown() override
    {
        unit.stop();
        if (si.llcInstrLink != 0 && si.llcInstrLink != -1)
            sio_close(&si.llcInstrLink);
        pardoHwDone();
        sim_port_io_unregister(0);
        pf_port_io_set_provider(nullptr);
    }
    // Answers every complete command (ended by CR or LF, or a lone letter)
    // with the reply the function gives.
    void answer(std::function<std::string(const std::string&)> reply)
    {
        unit.respond([reply](sim_serial_line& d, std::string_view pending) -> std::size_t {
            if (pending.empty())
                return 0;
            std::size_t end = pending.find_first_of("\r\n");
            std::size_t n = end == std::string_view::npos ? (pending[0] == 'S' ? 0 : 1) : end + 1;
            if (n == 0)
                return 0;
            d.send(reply(std::string(pending.substr(0, n))));
            return n;
        });
    }

    sim_serial_line unit;
    std::shared_ptr<sim_pardo_board> board = std::make_shared<sim_pardo_board>();
    std::string port;
    sysinfo_t si{};
    pm_test::PrintCapture print;
};

TEST_F(VeskloUnit, NotInitialisedRegisterLayerSendsNothing)
{
    si.llcInstrType = LLC_INSTR_KRV55;
    ASSERT_EQ(llc_kind1_open(&si), 0);
    EXPECT_EQ(veskSetLLC(&si, 1234), PARDO_NOT_INITIALISED);
    EXPECT_EQ(unit.receive(1, 50), "");
}

TEST_F(VeskloUnit, KindsSetTheLevelAndCacheIt)
{
    for (int kind : {LLC_INSTR_KRV55, LLC_INSTR_KRV55_B}) {
        SCOPED_TRACE(kind);
        si.llcInstrType = kind;
        ASSERT_EQ(pardoHwInit(), PARDO_OK);
        answer([](const std::string& cmd) {
            std::string echo = cmd.substr(0, cmd.find_first_of("\r\n"));
            if (echo.empty())
                return std::string();
            return echo + "\r\n" + echo.substr(0, 1) + ":" + (echo.size() > 1 ? echo.substr(1) : "5") +
                   "\r\nEnd\r\n";
        });
        si.llc[0].rangeMin = 77;
        ASSERT_EQ(veskInitLLC(&si), 0);
        int cached = 0;
        pardoReadLLC(&cached);
        EXPECT_EQ(cached, 77);
        ASSERT_EQ(veskSetLLC(&si, 1234), 0);
        pardoReadLLC(&cached);
        EXPECT_EQ(cached, 1234);
        std::string sent = unit.received();
        // The handshake's "F" is good, so "H" never goes out.
        EXPECT_EQ(sent.find('H'), std::string::npos);
        EXPECT_NE(sent.find(kind == 1 ? "S1234\n" : "S1234\r"), std::string::npos);
        if (kind == 2) {
            EXPECT_NE(sent.find("\rF"), std::string::npos);
        }
        unit.stop();
        pardoHwDone();
    }
}

TEST_F(VeskloUnit, FailedFirstLevelClosesThePort)
{
    si.llcInstrType = LLC_INSTR_KRV55;
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    answer([](const std::string& cmd) {
        return cmd[0] == 'F' ? std::string("F\r\nF:1\r\nx\r\n") : std::string("S9\r\nno colon\r\n");
    });
    EXPECT_EQ(veskInitLLC(&si), ERR_LLC_INSTR_COMM);
    EXPECT_EQ(si.llcInstrLink, -1);
    EXPECT_EQ(llc_kind1_write(&si, "F"), ERR_INVALID_PARAM);
    EXPECT_EQ(llc_kind2_write(&si, "F"), ERR_INVALID_PARAM);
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
