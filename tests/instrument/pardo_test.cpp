/*
 * Tests the Pardo board layer against the simulated register board on port I/O, checking each port
 * write in the board's access log. pardoHwInit must succeed first: after a failed init the layer
 * refuses calls until a later init succeeds. The cases cover the reset sequence, PZT slews of one
 * DAC count per write, ramp paging, loading and starting, the zoom sensor timeout and over-current
 * trip, system types that bypass the board, and the inverted light level.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/board/pardo.h"
#include "instrument/board/pardo_regs.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "sim/pardo_board_model.h"
#include "tests/instrument/pardo_fixture.h"
#include "tests/support/support.h"

namespace {

class PardoTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        si.instrBdType = INSTR_BD_PARDO;
        si.systemType = SYS_TYPE_PARDO;
    }
    // Keeps only the writes to one port, in order, so a test can count or read what reached a
    // single register.
    std::vector<sim_pardo_access_t> writes_to(std::uint32_t port) const
    {
        std::vector<sim_pardo_access_t> out;
        for (const auto& a : board->accesses())
            if (a.write && a.port == port)
                out.push_back(a);
        return out;
    }

    // Built before board, which shares this fixture's pointer.
    pm_test::PardoOnPorts pardo;
    std::shared_ptr<sim_pardo_board> board = pardo.board;
    sysinfo_t si{};
    pm_test::PrintCapture print;
    pm_test::VirtualClock clock;
};

TEST_F(PardoTest, InitialisationWritesTheResetSequence)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& a : board->accesses()) {
        EXPECT_TRUE(a.write);
        got.emplace_back(a.port, a.value);
    }
    // Pulse bits go out once and are not kept: the later writes show 0.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {0, 0}, {1, 0}, {1, 0x08}, {1, 0x20}, {0, 0x08}, {14, 0x00}, {15, 0x20}, {12, 0}, {13, 0}};
    EXPECT_EQ(got, expected);
    // The cached DAC is the word 0x2000 (8192) written to ports 14 and 15, less 16384, giving
    // -8192.
    int dac = 0;
    EXPECT_EQ(pardoReadPztDacCached(&dac), PARDO_OK);
    EXPECT_EQ(dac, -8192);
}

TEST_F(PardoTest, FailedInitialisationClosesTheDeviceAndRefusesLaterCalls)
{
    board->fail_access(4); // the zoom over-current clear
    EXPECT_EQ(pardoHwInit(), PARDO_NOT_INITIALISED);
    // The failed init leaves the layer closed, so even an LLC write is refused.
    EXPECT_EQ(pardoWriteLLC(1), PARDO_NOT_INITIALISED);
    board->fail_access(0);
    // The wrapper reports ERR_HW_FAIL and logs it; with fail_access(-1), init then succeeds.
    EXPECT_EQ(pardo_open(&si), ERR_HW_FAIL);
    EXPECT_NE(print.text().find("pardo_open() failed - ERR_HW_FAIL\n"), std::string::npos);
    board->fail_access(-1);
    EXPECT_EQ(pardoHwInit(), PARDO_OK);
}

TEST_F(PardoTest, PowerOnSlewsOneCountPerWrite)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    board->clear_accesses();
    ASSERT_EQ(pardo_pzt_power(&si, 1), 0);
    auto low = writes_to(14);
    auto high = writes_to(15);
    // One count per write from 0x2000 (8192) to 0x21F4 (8692) makes 501 writes to each DAC port,
    // ending at 8692 − 16384 = -7692.
    ASSERT_EQ(low.size(), 501u);
    ASSERT_EQ(high.size(), 501u);
    EXPECT_EQ(low.front().value | high.front().value << 8, 0x2000u);
    EXPECT_EQ(low.back().value | high.back().value << 8, 0x21F4u);
    int dac = 0;
    pardo_pzt_dac_get(&si, &dac);
    EXPECT_EQ(dac, -7692);
}

TEST_F(PardoTest, PowerOffAfterARampSlewsFromTheSignedLevel)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    ASSERT_EQ(pardo_pzt_power(&si, 1), 0);
    std::uint16_t samples[] = {0, 100};
    ASSERT_EQ(pardo_ramp_load(&si, 0, 4095, 5, 2, samples), 0);
    ASSERT_EQ(pardo_ramp_start(&si, 0), 0);
    board->set_current_ramp_address(1); // the word of sample 100: -7592
    board->clear_accesses();
    // Power off slews from the ramp's present level: from -7592 to -8192 is 600 counts, which
    // takes 601 writes.
    ASSERT_EQ(pardo_pzt_power(&si, 0), 0);
    EXPECT_EQ(writes_to(14).size(), 601u);
}

TEST_F(PardoTest, PageRegisterIsWrittenOnlyOnAPageChange)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    board->clear_accesses();
    for (std::int32_t a = 0; a < 16; ++a)
        ASSERT_EQ(pardoWriteRampWord(a, static_cast<std::uint16_t>(a * 3)), PARDO_OK);
    // Port 11 gets address >> 11 and port 10 gets (address >> 3) & 0xFF, so each page holds eight
    // words. Addresses 0..15 span two pages, so each page register is written twice; 0x4005 gives
    // 8 and 0.
    EXPECT_EQ(writes_to(10).size(), 2u);
    EXPECT_EQ(writes_to(11).size(), 2u);
    std::uint16_t w = 0;
    ASSERT_EQ(pardoReadRampWord(0x4005, &w), PARDO_OK);
    EXPECT_EQ(board->written(11), 0x4005 >> 11);
    EXPECT_EQ(board->written(10), (0x4005 >> 3) & 0xFF);
    ASSERT_EQ(pardoReadRampWord(9, &w), PARDO_OK);
    // Address 9 was written 9 × 3 = 27.
    EXPECT_EQ(w, 27);
}

TEST_F(PardoTest, RampLoadScalesAndChecksEverySampleFirst)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    std::uint16_t good[] = {0x8000 | 100};
    ASSERT_EQ(pardo_ramp_load(&si, 1, 4095, 0, 1, good), 0);
    EXPECT_EQ(board->ramp_word(0x4000), 0xA258);

    std::uint16_t bad[] = {5, 0x3FFF};
    board->clear_accesses();
    EXPECT_EQ(pardo_ramp_load(&si, 2, 4095, 0, 2, bad), ERR_RAMP_LOAD);
    EXPECT_NE(print.text().find("pardoRampLoad: scaledValue = 16383 out of range [0,15883]\n"),
              std::string::npos);
    // The sample scaling to 16383 rejects the whole load before any port access, so slot 2 stays
    // unloaded.
    EXPECT_TRUE(board->accesses().empty());
    EXPECT_EQ(pardoRampStart(2), PARDO_SLOT_NOT_LOADED);
    EXPECT_EQ(pardoRampLoad(0, 1.0, 0, 0, good), PARDO_BAD_RAMP);
    EXPECT_EQ(pardoRampLoad(0, 1.0, 0x4001, 0, good), PARDO_BAD_RAMP);
    // A length of 0 or 0x4001 and a slot of 4 are refused.
    EXPECT_EQ(pardoRampLoad(4, 1.0, 1, 0, good), PARDO_BAD_SLOT);
    // A scaled value past 16 bits is not taken for a small one.
    std::uint16_t big[] = {0x1000};
    // 0x1000 × 16 is 0x10000, which would wrap to 0 in 16 bits; the check refuses it.
    EXPECT_EQ(pardoRampLoad(0, 16.0, 1, 0, big), PARDO_BAD_RAMP);
}

TEST_F(PardoTest, RampStartResultsBySlotAndFlags)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    ASSERT_EQ(pardo_pzt_power(&si, 1), 0);
    std::uint16_t s[] = {1, 2, 3};
    ASSERT_EQ(pardo_ramp_load(&si, 0, 4095, 7, 3, s), 0);
    EXPECT_EQ(pardoRampStart(4), PARDO_BAD_SLOT);
    EXPECT_EQ(pardoRampStart(1), PARDO_SLOT_NOT_LOADED);
    EXPECT_EQ(pardo_ramp_start(&si, 4), ERR_INVALID_PARAM);
    EXPECT_NE(print.text().find("pardo_ramp_start: invalid slot 4\n"), std::string::npos);
    EXPECT_EQ(pardo_ramp_start(&si, 1), ERR_INVALID_PARAM);
    EXPECT_NE(print.text().find("pardo_ramp_start: slot 1 not initialized\n"), std::string::npos);
    ASSERT_EQ(pardo_ramp_start(&si, 0), 0);
    // Ports 6 and 7 hold 2, one less than the three samples, and port 8 holds the 7 given at load.
    EXPECT_EQ(board->written(6) | board->written(7) << 8, 2);
    EXPECT_EQ(board->written(8), 7);
    EXPECT_EQ(pardoRampStart(0), PARDO_RAMP_FAULT);
    print.clear();
    // A running ramp makes pardoRampStart report PARDO_RAMP_FAULT, and the wrapper turns that into
    // ERR_RAMP_BUSY with its own line.
    EXPECT_EQ(pardo_ramp_start(&si, 0), ERR_RAMP_BUSY);
    EXPECT_EQ(print.text(), "pardo_ramp_start: ramp already in progress\n");
}

TEST_F(PardoTest, RampStatusFlagMapping)
{
    struct Case {
        bool run, stack, ground, ctrl, inst;
        int flags;
        err_code_t start;
    };
    const Case cases[] = {{false, false, false, false, false, PARDO_RAMP_HV_OFF, ERR_HW_FAIL},
                          {true, true, false, false, false, 1 | 2 | 8, ERR_HW_FAIL},
                          {false, false, true, true, false, 4 | 8 | 0x80, ERR_HW_FAIL},
                          {false, false, false, false, true, 8 | 0x40, ERR_HW_FAIL}};
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        board->set_ramp_running(c.run);
        board->set_stack_fault(c.stack);
        board->set_ground_fault(c.ground);
        board->set_supply_faults(c.ctrl, c.inst);
        int flags = -1;
        ASSERT_EQ(pardoReadRampStatus(&flags), PARDO_OK);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(pardo_ramp_start(&si, 0), c.start);
    }
}

TEST_F(PardoTest, ZoomReachesItsSensorOrTimesOut)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    board->set_zoom_reads(3);
    ASSERT_EQ(pardo_change_zoom(&si, 0), 0);
    EXPECT_EQ(board->zoom(), 0);
    board->clear_accesses();
    ASSERT_EQ(pardo_change_zoom(&si, 0), 0);
    EXPECT_TRUE(board->accesses().empty());

    board->set_zoom_reads(-1);
    auto t0 = pf_perf_counter();
    EXPECT_EQ(pardo_change_zoom(&si, 1), ERR_HW_FAIL);
    // The sensor never reports, so port 0 is read 20 times, 250 ms apart. After 19 waits (4750 ms)
    // the move fails and clears the two motor bits.
    EXPECT_EQ((pf_perf_counter() - t0) * 1000 / pf_perf_frequency(), 19 * 250);
    EXPECT_NE(print.text().find("pardo_change_zoom: time out error\n"), std::string::npos);
    long reads = 0;
    for (const auto& a : board->accesses())
        reads += !a.write && a.port == 0;
    EXPECT_EQ(reads, 20);
    EXPECT_EQ(board->written(0) & 3, 0);

    board->trip_over_current();
    EXPECT_EQ(pardoZoomCtrl(1), PARDO_ZOOM_OVERCURRENT);
    EXPECT_EQ(board->written(0) & 3, 0);
    int tripped = 0;
    ASSERT_EQ(pardo_check_zoom_overcurrent(&si, &tripped), 0);
    EXPECT_EQ(tripped, 1);
    ASSERT_EQ(pardo_reset_zoom_trip(&si), 0);
    // pardo_reset_zoom_trip pulses 0x08 on port 0.
    EXPECT_EQ(board->written(0) & 0x08, 0x08);
    // The clear is a pulse: the next motor write does not repeat it.
    ASSERT_EQ(pardo_change_shutter(&si, 1), 0);
    EXPECT_EQ(board->written(0), 0x10);
}

TEST_F(PardoTest, SystemsWithoutZoomLeaveTheBoardAlone)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    // On these types, the zoom, shutter, ramp-aux and status-B calls succeed with no port access.
    for (int type : {SYS_TYPE_VESKLO, SYS_TYPE_VKS40}) {
        SCOPED_TRACE(type);
        si.systemType = type;
        board->clear_accesses();
        int v = 0;
        EXPECT_EQ(pardo_change_zoom(&si, 1), 0);
        EXPECT_EQ(pardo_change_shutter(&si, 1), 0);
        EXPECT_EQ(pardo_set_ramp_aux(&si, 1), 0);
        EXPECT_EQ(pardo_read_status_b(&si, &v), 0);
        EXPECT_TRUE(board->accesses().empty());
    }
    si.systemType = SYS_TYPE_VESKLO;
    si.llcInstrType = LLC_INSTR_PARDO;
    // VESKLO drives the shutter when its light-level instrument is Pardo.
    EXPECT_EQ(pardo_change_shutter(&si, 1), 0);
    EXPECT_FALSE(board->accesses().empty());
}

TEST_F(PardoTest, LightLevelAndReads)
{
    ASSERT_EQ(pardoHwInit(), PARDO_OK);
    ASSERT_EQ(pardo_llc_set(&si, 4095), 0);
    // 4095 is written inverted, as 0 on ports 12 and 13. 4096 is refused, and a read gives back
    // the level as set.
    EXPECT_EQ(board->written(12) | board->written(13) << 8, 0);
    EXPECT_EQ(pardo_llc_set(&si, 4096), ERR_PARAM_OUT_OF_RANGE);
    ASSERT_EQ(pardo_llc_set(&si, 100), 0);
    int level = 0;
    ASSERT_EQ(pardo_llc_read(&si, &level), 0);
    EXPECT_EQ(level, 100);

    board->fail_port(1, false);
    std::uint8_t hv = 7;
    // With port 1 failing, the HV read fails and leaves its output at 7.
    EXPECT_EQ(pardo_read_hv_on(&si, &hv), ERR_HW_FAIL);
    EXPECT_EQ(hv, 7);
    board->fail_port(-1, false);
    EXPECT_EQ(pardo_read_hv_on(&si, &hv), 0);
    EXPECT_EQ(hv, 0);

    si.instrBdType = INSTR_BD_YQKL;
    EXPECT_EQ(pardo_llc_read(&si, &level), ERR_WRONG_INSTR_BOARD);
}

} // namespace
