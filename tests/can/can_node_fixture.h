// A connected bridge stand-in with the per-system record of a CAN
// instrument, and the SDO transfers since the last look in a form that
// compares in one line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dll.h"
#include "sim/can_bus_client.h"
#include "tests/support/support.h"

namespace pm_test {

// "W 61 2002:0 [e8 03]" for a write, "R 48 6020:1 (4)" for a read of 4 bytes.
inline std::string describe(const sim_can_bus::transfer& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%c %d %04X:%d", t.record.access == SIM_CAN_WRITE ? 'W' : 'R',
                  t.record.node, t.record.index, t.record.subindex);
    std::string s = text;
    if (t.record.access == SIM_CAN_WRITE) {
        s += " [";
        for (std::size_t i = 0; i < t.data.size(); ++i) {
            std::snprintf(text, sizeof text, "%s%02x", i == 0 ? "" : " ", t.data[i]);
            s += text;
        }
        s += "]";
    } else {
        s += " (" + std::to_string(t.record.size) + ")";
    }
    return s;
}

// A float's four bytes as describe() shows them.
inline std::string float_bytes(float v)
{
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
    return text;
}

class CanNodeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.failure(), "");
        si.instrBdType = INSTR_BD_CAN;
        si.canInfo = &info;
        ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
        for (const char* node : {"48", "61", "63", "64"})
            ASSERT_TRUE(bus.set((std::string("node.") + node + ".present").c_str(), "1"));
    }

    // The transfers since the last call.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const sim_can_bus::transfer& t : bus.transfers(seen_, &seen_))
            out.push_back(describe(t));
        return out;
    }

    VirtualClock clock;
    sim_can_bus bus;
    PrintCapture print;
    can_info_t info{};
    sysinfo_t si{};

  private:
    std::uint64_t seen_ = 0;
};

// With the nodes the ramp operations talk to on line as well (52, 62 and
// 127), and the scanners they stand for marked present.
class CanRampNodesTest : public CanNodeTest {
  protected:
    void SetUp() override
    {
        CanNodeTest::SetUp();
        for (const char* node : {"52", "62", "127"})
            ASSERT_TRUE(bus.set((std::string("node.") + node + ".present").c_str(), "1"));
        si.nodePresent[SYS_NODE_TRIPLE_PZT] = 1;
        si.nodePresent[SYS_NODE_LARGE_AP_PZT] = 1;
        info.fwMajor = 2;
    }
};

} // namespace pm_test
