// A system record whose calibration file counts as read (so the motion
// configuration reader takes its axis defaults from it without reading
// one), a temporary directory for configuration files and a print capture.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "tests/support/support.h"

namespace pm_test {

class MotionFixture : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sb_set_text(&sysinfo[0].calFilePath, "motion-test.cal"), 0); }
    std::string config(const std::string& text) { return dir.write("stage.cfg", text); }

    TempDir dir;
    PrintCapture print;
};

} // namespace pm_test
