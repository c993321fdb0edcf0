// The one release of a record, sb_free_sysinfo, after a calibration read and
// a switch-on of each simulated serial and Pardo instrument: every block the
// record came to own goes back, whichever library filled it.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "base/serial.h"
#include "config/bpix_file.h"
#include "config/cal_file.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "instrument/light/temp_controller.h"
#include "instrument/light/wave_monitor.h"
#include "platform/state_reset.h"
#include "sim/instrument_sim.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/family_cal.h"
#include "tests/instrument/host_fixture.h"
#include "tests/instrument/ramp_fixture.h"
#include "tests/support/support.h"

namespace {

// Statements that give the record every text and sub-record that a read
// can give it, beyond the family's own file. They are applied one at a time
// after the switch-on, so that the switch-on meets none of them.
std::vector<std::string> owning_statements()
{
    std::vector<std::string> out = {
        "+InstrName \"Bench 7\"",
        "+InstrComm COM3",
        "+Camera File a.cfg b.cfg c.cfg d.cfg e.cfg f.cfg",
        "+Camera Bpix 0 bad.bpx",
        "+Camera BPixels [1,2] [3,4]",
        "+Ramp Configuration myramps.txt",
        "+MotionCtrl motion.cfg VDX",
        "+PosInstr hbdmi /dev/hbdmi0 hbdmi.cfg",
        "+TempSensor Euro2216e COM7",
        "+LLC Instr KRV55 COM8",
        "+PendentMenu menu.txt",
        "+wmComm COM9",
        "+AbsWaveMeter 1 COM10",
        "+DynWaveGen 3 12 100",
        "+KlvEncZoomCalFile zoom.txt",
        "+MacAddress 00 1A 2B 3C 4D 5E",
        "+WGALog wga.log",
        "+Pifoc 77",
    };
    for (char axis : std::string("ABPRTXYZ")) {
        out.push_back(std::string("+AxisComp_") + axis + " comp.txt");
        out.push_back(std::string("+PidVals_") + axis + " 1 2 3 4 1 5 0 0 0 0");
    }
    return out;
}

// Each field through which the record owns memory, null when it owns none
// there. The motion-info record and the position instrument's data are not
// among them: their closes release them.
std::vector<std::pair<std::string, const void*>> owners(const sysinfo_t& s)
{
    std::vector<std::pair<std::string, const void*>> out = {
        {"calFilePath", s.calFilePath},
        {"instrName", s.instrName},
        {"pifocInfo", s.pifocInfo},
        {"rampConfigFile", s.rampConfigFile == SB_RAMP_CONFIG_DEFAULT ? nullptr : s.rampConfigFile},
        {"ramps", s.ramps},
        {"instrComm", s.instrComm},
        {"bpixFile", s.bpixFile},
        {"badPixelTable", s.badPixelTable},
        {"motionCtrlFile", s.motionCtrlFile},
        {"motionCtrlKind", s.motionCtrlKind},
        {"posInstrDevice", s.posInstrDevice},
        {"posInstrConfig", s.posInstrConfig},
        {"tempSensorPort", s.tempSensorPort},
        {"llcInstrPort", s.llcInstrPort},
        {"wgaInfo", s.wgaInfo},
        {"canInfo", s.canInfo},
        {"pendentMenu", s.pendentMenu},
        {"wmComm", s.wmComm},
        {"absWaveMeterPort", s.absWaveMeterPort},
        {"dynWaveGen", s.dynWaveGen},
        {"klvEncZoom", s.klvEncZoom},
    };
    for (int k = 0; k < SYS_MAX_CAMERA_FILES; ++k)
        out.emplace_back("cameraFile[" + std::to_string(k) + "]", s.cameraFile[k]);
    for (int k = 0; k < SYS_N_AXES; ++k) {
        out.emplace_back("axisComp[" + std::to_string(k) + "]", s.axisComp[k]);
        out.emplace_back("pidVals[" + std::to_string(k) + "]", s.pidVals[k]);
    }
    return out;
}

// The calibration file is read by the acquisition start, as a host has it,
// without the frame-grabber layer's device set-up.
class RecordRelease : public pm_test::HostFixture {
  protected:
    // A scan ramp of the PIFOC scanner and a phase-shift ramp of the PZT
    // in the ramps folder, so that every family's switch-on builds a table.
    void SetUp() override
    {
        HostFixture::SetUp();
        acq_set_fg_layer(nullptr, nullptr);
        pm_test::ramp_file_t scan;
        scan.pztID = sim_instrument::pifoc_serial;
        dir.write("ramps/scan.b" + std::to_string(sim_instrument::pifoc_serial), scan.image());
        pm_test::ramp_file_t pmi;
        pmi.rampType = RR_RAMP_PMI;
        pmi.pztID = sim_instrument::serial;
        pmi.nBuckets = 5;
        dir.write("ramps/pmi.b" + std::to_string(sim_instrument::serial), pmi.image());
    }
    void TearDown() override
    {
        pm_test::reset_records();
        HostFixture::TearDown();
    }

    // The devices that the acquisition start and the switch-on opened,
    // closed one by one: a switch-off would give back part of what the
    // record owns (the WGA description), which the release must free
    // itself.
    void close_devices()
    {
        auto open = [](sio_handle_t h) { return h != SIO_CLOSED && h != 0; };
        if (open(si->wmLink))
            wm_comm_close(&si->wmLink);
        if (open(si->tempLink))
            temp_comm_close(&si->tempLink);
        dev_close_cntrl();
        if (open(si->instrLink))
            sio_close(&si->instrLink);
        acq_mgrclose(si);
        vd_ld_done();
    }

    sysinfo_t* si = &sysinfo[0];
};

// The record owns something through every field at once: the read, the
// switch-on (the ramp table, the WGA camera-half map and mask) and the
// statements after it filled them. Within the counted allocation nothing
// asserts, so that the release always runs before the count.
TEST_F(RecordRelease, OneCallAfterAReadAndASwitchOnLeavesNoBlock)
{
    for (sim_family family : {sim_family::yq, sim_family::klv, sim_family::rhw, sim_family::kez,
                              sim_family::wga, sim_family::pardo}) {
        sim_instrument inst(family);
        if (!inst.unsupported().empty())
            GTEST_SKIP() << inst.unsupported();
        const std::string cal = pm_test::serial_family_cal(inst, dir);
        SCOPED_TRACE(cal);
        const std::string path = dir.write("sys.cal", cal);
        print.clear();
        {
            pm_test::CountingAllocator counter;
            EXPECT_EQ(acq_mgrinit(1, path.c_str(), 0), 0) << print.text();
            EXPECT_EQ(inst_on(si, 0), 0) << print.text();
            const bool wga = family == sim_family::wga;
            EXPECT_EQ(si->wgaInfo != nullptr && si->wgaInfo->labelMap.matrix != nullptr, wga);
            for (const std::string& statement : owning_statements())
                EXPECT_EQ(sb_readCal(0, statement.c_str()), 0) << statement << "\n" << print.text();
            EXPECT_EQ(bpix_load_table(si), 0) << print.text();
            for (const auto& [field, block] : owners(*si))
                EXPECT_NE(block, nullptr) << field << " owns nothing: the test would not see it kept";
            close_devices();

            sb_free_sysinfo(si);
            pf_state_release_hook_memory();
            EXPECT_EQ(counter.live_blocks(), 0);
            for (const auto& [field, block] : owners(*si))
                EXPECT_EQ(block, nullptr) << field;
            // What a faulty release left goes with the counting allocator.
            sys_start_record(si);
        }
        pm_test::reset_records();
    }
}

} // namespace
