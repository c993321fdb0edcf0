// The acquisition system started on the stand-in acquisition library, for
// the frame-grabber layer and front-end tests: one camera with two modes
// (ids 1 and 2; 8-bit 640 x 480 at 30 Hz and 16-bit 640 x 240 at 60 Hz),
// record 0 read from a small calibration file, and optionally a serial
// instrument board or a CAN bridge behind the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_front.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/can/can_dll.h"
#include "platform/process_lock.h"
#include "sim/can_bus_client.h"
#include "sim/instrument_board_sim.h"
#include "sim/serial_line.h"
#include "sim/vd_acq_stand_in.h"
#include "tests/support/env.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace pm_test {

class FgSystem : public ::testing::Test {
  protected:
    FgSystem()
    {
        std::filesystem::create_directory(dir.path() / "cfg");
        std::filesystem::create_directory(dir.path() / "locks");
        for (const char* name : {"PULSARRES", "PULSARVCF", "PULSARDCF"})
            unset_env(name);
    }
    void SetUp() override
    {
        ASSERT_EQ(vd.failure(), "");
        u_entry_set_resolver(sim_stand_in_resolver);
        pf_process_lock_set_directory(dir.file("locks").c_str());
        sb_init_sysinfo(si);
        ASSERT_TRUE(vd.add_device(0, {2}));
        set_mode(0, {{"DATA RATE", "30"}, {"MAX USER WIDTH", "640"}, {"MAX USER HEIGHT", "480"}});
        set_mode(1, {{"DATA RATE", "60"},
                     {"MAX USER WIDTH", "640"},
                     {"MAX USER HEIGHT", "240"},
                     {"DATA RESOLUTION", "16"}});
    }
    void TearDown() override
    {
        fg_close(si);
        if (si->instrLink != SIO_CLOSED && si->instrLink != 0)
            sio_close(&si->instrLink);
        si->instrComm = nullptr;
        si->canInfo = nullptr;
        if (line)
            line->stop();
        sb_init_sysinfo(si);
        pf_process_lock_set_directory(nullptr);
        u_entry_resolver_reset();
        for (const char* name : {"PULSARRES", "PULSARVCF", "PULSARDCF"})
            unset_env(name);
    }

    // The mode's query answers.
    void set_mode(int mode, const std::vector<std::pair<std::string, std::string>>& params)
    {
        for (const auto& [key, value] : params)
            ASSERT_TRUE(vd.set("device.0.input.0.mode." + std::to_string(mode) + ".param." + key, value))
                << key;
    }
    // Both modes answer the same.
    void set_modes(const std::string& key, const std::string& value)
    {
        set_mode(0, {{key, value}});
        set_mode(1, {{key, value}});
    }

    // Starts the system as the front end does; the camera line names the
    // camera of the calibration file.
    void start(const std::string& camera = "Camera Type XC77\n")
    {
        cal = dir.write("sys.cal", "Special 00 01 100\nVersion None 0 None\nLight HeNe\n" + camera);
        ASSERT_EQ(fg_init(0, cal.c_str(), 0), 0) << print.text();
        since();
        print.clear();
    }

    // The library's calls since the last look, results dropped.
    std::vector<std::string> since()
    {
        std::vector<std::string> out;
        for (const std::string& call : vd.log(seen_, &seen_))
            out.push_back(call.substr(0, call.rfind(" = ")));
        return out;
    }
    // Of those, the calls of these entries only.
    std::vector<std::string> since(const std::vector<std::string>& entries)
    {
        std::vector<std::string> out;
        for (const std::string& call : since())
            for (const std::string& entry : entries)
                if (call.rfind(entry + "(", 0) == 0)
                    out.push_back(call);
        return out;
    }

    // A serial instrument board of this kind behind record 0.
    void attach_board(int kind)
    {
        line = std::make_unique<sim_serial_line>(sim_line_kind::in_memory);
        PM_SKIP_WITHOUT_LINE(*line);
        port = line->port_name();
        board = std::make_unique<sim_instrument_board>(kind);
        board->attach(*line);
        si->instrBdType = kind;
        si->instrComm = port.data();
        si->instrSwVersion = 13;
        ASSERT_EQ(ur_initKX(si), 0) << print.text();
    }
    // A CAN bridge behind record 0.
    void attach_bridge()
    {
        ASSERT_EQ(bus.failure(), "");
        si->instrBdType = INSTR_BD_CAN;
        si->canInfo = &can_info;
        ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
    }

    VirtualClock clock;
    TempDir dir;
    ScopedEnv config{"HV_CONFIG_DIR", dir.file("cfg")};
    ScopedEnv root{"SystemRoot", dir.path().string()};
    PrintCapture print;
    sim_vd_acq_client vd;
    sim_can_bus bus;
    can_info_t can_info{};
    std::unique_ptr<sim_serial_line> line;
    std::unique_ptr<sim_instrument_board> board;
    std::string port;
    std::string cal;
    sysinfo_t* si = &sysinfo[0];
    acq_info_t& a = sysinfo[0].acqInfo;

  private:
    std::uint64_t seen_ = 0;
};

} // namespace pm_test
