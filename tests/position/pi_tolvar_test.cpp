// The Tolvar counter on a simulated KLV instrument board, set through the
// simulator's control and read through the dispatcher: the board's two
// status bytes, the counts accumulated (wrap included) and a board kind that
// has no counter.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_tolvar.h"
#include "sim/instrument_sim.h"
#include "tests/support/support.h"

namespace {

class Tolvar : public ::testing::Test {
  protected:
    void make(sim_family family)
    {
        inst = std::make_unique<sim_instrument>(family);
        if (!inst->unsupported().empty())
            GTEST_SKIP() << inst->unsupported();
        sys_start_record(si);
        sb_init_sysinfo(si);
        ASSERT_EQ(inst->configure(si), 0);
        ASSERT_EQ(ur_initKX(si), 0) << print.text();
        si->posInstrType = POSINSTR_TOLVAR;
        print.clear();
    }
    void TearDown() override
    {
        sio_close(&si->instrLink);
        sb_init_sysinfo(si);
        inst.reset();
    }
    // The counter's answer from now on: the count, then its two status bytes.
    void answer(std::int32_t count, std::uint8_t valid, std::uint8_t error)
    {
        inst->tolvar()->set({count, valid, error});
    }

    pm_test::VirtualClock clock;
    pm_test::PrintCapture print;
    std::unique_ptr<sim_instrument> inst;
    sysinfo_t* si = &sysinfo[0];
};

TEST_F(Tolvar, StatusBytesOfAReading)
{
    make(sim_family::klv);
    struct Case {
        std::uint8_t valid, error;
        int status;
    };
    const Case cases[] = {{1, 0, PI_TOLVAR_OK},    {0, 0, PI_TOLVAR_NO_READING}, {0, 1, PI_TOLVAR_NO_READING},
                          {1, 1, PI_TOLVAR_ERROR}, {1, 2, PI_TOLVAR_OK},         {9, 1, PI_TOLVAR_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.valid} << " " << int{c.error});
        answer(-7, c.valid, c.error);
        std::int32_t count = 0;
        int status = -1;
        EXPECT_EQ(pi_tolvar_pos(si, &count, &status), 0);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(status, c.status);
    }
    int status = -1;
    EXPECT_EQ(pi_tolvar_init(si, &status), 0);
    EXPECT_EQ(status, 0);
    inst->board()->update([](auto& s) { s.replies[KX_CMD_TOLVAR_INIT] = {1}; });
    EXPECT_EQ(pi_tolvar_init(si, &status), ERR_TOLVAR_INIT);
    EXPECT_EQ(pi_tolvar_pos(si, nullptr, &status), ERR_INVALID_PARAM);
}

TEST_F(Tolvar, CountsAccumulateThroughTheDispatcher)
{
    make(sim_family::klv);
    si->posInstrWavelength = 25;
    answer(10, 1, 0);
    double pos = 0;
    ASSERT_EQ(pi_dmiCtrl_readPos(si, 19, &pos), 0) << print.text();
    EXPECT_EQ(pos, 0.0);
    // The start forgets the count the counter held.
    ASSERT_EQ(pi_dmiCtrl::readPos(si), 0);
    EXPECT_EQ(si->posInstrPosition, 10.0);
    struct Step {
        std::int32_t count;
        double position;
    };
    // 2147483600 and back to 50 wrap the 31-bit counter either way.
    const Step steps[] = {{15, 15}, {2147483600, -48}, {50, 50}, {50, 50}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.count);
        answer(s.count, 1, 0);
        ASSERT_EQ(pi_dmiCtrl::readPos(si), 0) << print.text();
        EXPECT_EQ(si->posInstrPosition, s.position);
        EXPECT_EQ(si->posInstrLastCount, s.count);
    }
    EXPECT_EQ(si->posInstrReadingOk, 1);
    answer(50, 0, 0);
    ASSERT_EQ(pi_dmiCtrl::readPos(si), 0);
    EXPECT_EQ(si->posInstrReadingOk, 0);
    answer(60, 1, 1);
    EXPECT_EQ(pi_dmiCtrl::readPos(si), ERR_POS_INSTR_READ);
    EXPECT_EQ(si->posInstrLastCount, 50);
}

// The simulated instrument's counter, as a host sets it: a good count of 0
// as it comes, scripted readings before the standing one, and a frame that
// a fault spoils takes none of them.
TEST_F(Tolvar, TheSimulatorsCounterAnswersWhatItIsSetTo)
{
    make(sim_family::klv);
    struct Reading {
        std::int32_t count;
        int status;
    };
    auto read = [&] {
        Reading r{99, -1};
        EXPECT_EQ(pi_tolvar_pos(si, &r.count, &r.status), 0) << print.text();
        return r;
    };
    Reading r = read();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.status, PI_TOLVAR_OK);

    inst->tolvar()->set({-40});
    inst->tolvar()->script({{7}, {8, 0, 0}});
    inst->tolvar()->fail(sim_board_fault::nak, 3);
    std::int32_t count = 0;
    int status = 0;
    EXPECT_EQ(pi_tolvar_pos(si, &count, &status), ERR_KX_RECV_FAILED);
    const Reading expected[] = {
        {7, PI_TOLVAR_OK}, {8, PI_TOLVAR_NO_READING}, {-40, PI_TOLVAR_OK}, {-40, PI_TOLVAR_OK}};
    for (const Reading& e : expected) {
        r = read();
        EXPECT_EQ(r.count, e.count);
        EXPECT_EQ(r.status, e.status);
    }

    for (sim_family family : {sim_family::yq, sim_family::kez, sim_family::wga, sim_family::pardo})
        EXPECT_EQ(sim_instrument(family).tolvar(), nullptr) << static_cast<int>(family);
    EXPECT_NE(sim_instrument(sim_family::rhw).tolvar(), nullptr);
}

// A board without the counter sends nothing: the reading has no valid
// count rather than whatever the outputs held.
TEST_F(Tolvar, BoardWithoutTheCounter)
{
    make(sim_family::kez);
    std::size_t mark = 0;
    inst->board()->frames(0, &mark);
    std::int32_t count = 99;
    int status = 99;
    EXPECT_EQ(pi_tolvar_pos(si, &count, &status), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(status, PI_TOLVAR_NO_READING);
    EXPECT_TRUE(inst->board()->frames(mark).empty());
}

} // namespace
