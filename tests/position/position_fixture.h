// What the position-driver tests share: a CAN instrument record on a
// connected bridge stand-in with the position instrument's fields set, and
// printed text with its time stamps masked.
#pragma once

#include <regex>
#include <string>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "tests/can/can_node_fixture.h"

namespace pm_test {

// Every "%Y-%m-%d %H:%M:%S" stamp becomes "<time>".
inline std::string without_stamps(const std::string& text)
{
    static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_replace(text, stamp, "<time>");
}

class CanPositionTest : public CanNodeTest {
  protected:
    void SetUp() override
    {
        CanNodeTest::SetUp();
        si.posInstrHandle = -1;
        si.posInstrRefIndex = 1.0;
    }
    void TearDown() override
    {
        gl_FreeHook(si.posInstrData);
        si.posInstrData = nullptr;
    }

    // The record as the calibration file leaves it for this instrument.
    void configure(int type, const char* device, const char* config = nullptr)
    {
        si.posInstrType = type;
        device_ = device != nullptr ? device : "";
        config_ = config != nullptr ? config : "";
        si.posInstrDevice = device != nullptr ? device_.data() : nullptr;
        si.posInstrConfig = config != nullptr ? config_.data() : nullptr;
    }

  private:
    std::string device_, config_;
};

} // namespace pm_test
