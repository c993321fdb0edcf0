// Whole runs per board kind, serial, Pardo and CAN: the calibration file
// written for the test is read by the acquisition start on the stand-in,
// then the instrument is switched on, checked and switched off through the
// facade; twice.
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "sim/can_instrument.h"
#include "sim/instrument_sim.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/family_cal.h"
#include "tests/instrument/host_fixture.h"
#include "tests/support/support.h"

namespace {

err_code_t no_setup(sysinfo_t*, int, int, int) { return 0; }
err_code_t no_update(sysinfo_t*, int) { return 0; }

class EndToEnd : public pm_test::HostFixture {
  protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        acq_set_fg_layer(no_setup, no_update);
    }
    void TearDown() override
    {
        acq_mgrclose(&sysinfo[0]);
        vd_ld_done();
        sb_init_sysinfo(&sysinfo[0]);
        pm_test::reset_records();
        HostFixture::TearDown();
    }

    // The whole run, twice: the acquisition start reads the calibration file
    // each time, since a switch-off may give back what the read made (the
    // WGA and the CAN descriptions).
    struct Run {
        // The first switch-on's line and the later ones'.
        const char* on_text;
        const char* on_again;
        const char* off_text;
        std::function<bool()> linked;
        bool linked_after_off;
        std::function<void(const sysinfo_t*)> check_read;
    };
    void run_twice(const std::string& cal_path, const Run& run)
    {
        sysinfo_t* si = &sysinfo[0];
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            print.clear();
            ASSERT_EQ(acq_mgrinit(1, cal_path.c_str(), 0), 0) << print.text();
            run.check_read(si);
            ASSERT_EQ(inst_on(si, 0), 0) << print.text();
            EXPECT_EQ(si->instrOn, 1);
            EXPECT_NE(print.text().find(round == 0 ? run.on_text : run.on_again), std::string::npos)
                << print.text();
            EXPECT_TRUE(run.linked());
            EXPECT_EQ(inst_ps_test(si, 0, 0, 0), 0) << print.text();
            EXPECT_EQ(inst_off(si), 0) << print.text();
            EXPECT_EQ(si->instrOn, 0);
            EXPECT_NE(print.text().find(run.off_text), std::string::npos) << print.text();
            EXPECT_EQ(run.linked(), run.linked_after_off);
            acq_mgrclose(si);
            vd_ld_done();
            if (si->instrLink != SIO_CLOSED && si->instrLink != 0)
                sio_close(&si->instrLink);
        }
    }
};

TEST_F(EndToEnd, EachBoardKindComesOnChecksAndGoesOffTwice)
{
    struct Case {
        sim_family family;
        bool link_after_off;
        // A WGA board tells a later switch-on apart.
        const char* on_again = "Instrument on at ";
    };
    const Case cases[] = {
        {sim_family::yq, true},   {sim_family::klv, false},
        {sim_family::kez, false}, {sim_family::pardo, false},
        {sim_family::rhw, false}, {sim_family::wga, false, "WGA Instrument reset "},
    };
    for (const Case& c : cases) {
        sim_instrument inst(c.family);
        if (!inst.unsupported().empty())
            GTEST_SKIP() << inst.unsupported();
        const std::string cal = pm_test::serial_family_cal(inst, dir);
        SCOPED_TRACE(cal);
        sysinfo_t* si = &sysinfo[0];
        ASSERT_NO_FATAL_FAILURE(
            run_twice(dir.write("sys.cal", cal),
                      {"Instrument on ", c.on_again, "Instrument off at ",
                       [si] { return si->instrLink != SIO_CLOSED && si->instrLink != 0; }, c.link_after_off,
                       [&inst](const sysinfo_t* read) {
                           EXPECT_EQ(read->instrBdType, inst.board_kind());
                           EXPECT_EQ(read->serialNumber, sim_instrument::serial);
                       }}));
        sb_free_sysinfo(si);
        pm_test::reset_records();
    }
}

// The calibration file names the bridge by its MAC address; the acquisition
// start reads it afresh each round, since the switch-off gives back the CAN
// description it made.
TEST_F(EndToEnd, EachCanFamilyComesOnChecksAndGoesOffTwice)
{
    struct Case {
        int system_type;
        const char* name;
    };
    const Case cases[] = {{SYS_TYPE_TH41, "TH41"}, {SYS_TYPE_TH52P, "TH52P"}, {SYS_TYPE_KLVCAN, "KLVCAN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_can_bus bus;
        ASSERT_EQ(bus.failure(), "");
        sim_can_instrument inst(bus, c.system_type);
        const std::string cal = pm_test::can_family_cal(inst, c.name);
        sysinfo_t* si = &sysinfo[0];
        ASSERT_NO_FATAL_FAILURE(run_twice(
            dir.write("sys.cal", cal), {"Instrument ON\n", "Instrument ON\n", "Instrument OFF\n",
                                        [&bus] { return bus.bridge().connected != 0; }, false,
                                        [&c](const sysinfo_t* read) {
                                            EXPECT_EQ(read->instrBdType, INSTR_BD_CAN);
                                            EXPECT_EQ(read->systemType, c.system_type);
                                            ASSERT_NE(read->canInfo, nullptr);
                                            EXPECT_TRUE(std::equal(read->canInfo->mac, read->canInfo->mac + 6,
                                                                   sim_can_instrument::bridge_mac));
                                        }}));
        sb_free_sysinfo(si);
        pm_test::reset_records();
        dev_close_cntrl();
    }
}

} // namespace
