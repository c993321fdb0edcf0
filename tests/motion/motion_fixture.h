// A system record whose calibration file counts as read (so the motion
// configuration reader takes its axis defaults from it without reading
// one), a temporary directory for configuration files and a print capture.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/cal_file.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/mc_setup.h"
#include "tests/support/support.h"

namespace pm_test {

// Reads a calibration file written for the test into the first system: a
// system without instrument board whose motion controller the statement
// "MotionCtrl <config> <kind>" names. The system line gives its type and
// serial number.
inline err_code_t read_motion_cal(const TempDir& dir, const std::string& config, const char* kind,
                                  const std::string& system = "Special 00 01 100")
{
    std::string cal =
        system + "\nVersion None 0 None\nLight HeNe\nMotionCtrl \"" + config + "\" " + kind + "\n";
    return sb_readCal(0, dir.write("system.cal", cal).c_str());
}

class MotionFixture : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sb_set_text(&sysinfo[0].calFilePath, "motion-test.cal"), 0); }
    std::string config(const std::string& text) { return dir.write("stage.cfg", text); }

    TempDir dir;
    PrintCapture print;
};

// The first system, with the device multiplexer running; what a set-up
// leaves is closed and freed afterwards.
class MotionSetupFixture : public MotionFixture {
  protected:
    void SetUp() override
    {
        MotionFixture::SetUp();
        si = &sysinfo[0];
        ASSERT_EQ(dev_init_cntrl(0), 0);
    }
    void TearDown() override
    {
        if (si->motionCtrlInfo != nullptr) {
            mc_close_controller(si, si->motionCtrlInfo);
            mc_info_release(si->motionCtrlInfo);
            gl_FreeHook(si->motionCtrlInfo);
            si->motionCtrlInfo = nullptr;
        }
        dev_close_cntrl();
    }
    sysinfo_t* si = nullptr;
};

} // namespace pm_test
