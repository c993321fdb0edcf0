// The calibration file of a simulated instrument as its owner would write
// it: the family's own lines, then the ports of its devices and the files it
// names, taken from the instrument's own set-up, so that the file and the
// simulators agree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/directories.h"
#include "config/sysinfo.h"
#include "sim/can_instrument.h"
#include "sim/instrument_sim.h"
#include "tests/support/support.h"

namespace pm_test {

inline std::string quoted(const char* statement, const char* text)
{
    return std::string(statement) + " \"" + text + "\"\n";
}

// The lines of a serial or Pardo instrument that name its kind, camera and
// light; the ports follow.
inline std::string family_lines(sim_family family)
{
    const std::string common = "Camera Type TM6710\nLight HeNe 0.6328\n";
    switch (family) {
    case sim_family::yq:
        return "RellonKL 26 13 4711\nVersion CameraLink 0 YQKL\nLLC Range 0 4095\n" + common;
    case sim_family::klv:
        return "KLV 26 13 4711\nVersion CameraLink 0 KLV\nLLC Range 0 159\nLLC Target 64\nPztPwr 250\n" +
               common;
    case sim_family::kez:
        return "KEZ 26 13 4711\nVersion CameraLink 0 KEZ\nLLC Range 0 255\n" + common;
    case sim_family::pardo:
        return "Pardo 26 13 4711\nVersion CameraLink 0 Pardo\nLLC Range 0 255\nInvertData 3\n" + common;
    case sim_family::rhw:
        return "RHW 26 13 4711\nVersion CameraLink 0 KLV\nLLC Range 0 159\nLLC Target 64\nWmMonOPD 0.0123\n" +
               common;
    case sim_family::wga:
        return "WGA 26 13 4711\nVersion CameraLink 0 WGA\nLLC Range 0 3685\nPIFOC " +
               std::to_string(sim_instrument::pifoc_serial) +
               " 1 0\nNomMag 1\n"
               "Camera SplitX 320 8\nInvertData 0\n" +
               common;
    }
    return common;
}

// The whole file of a serial or Pardo instrument. The ramps that the
// simulator writes for a PIFOC scanner go into the library's ramps folder,
// which must exist.
inline std::string serial_family_cal(sim_instrument& inst, const TempDir& dir)
{
    std::string cal = family_lines(inst.family());
    if (inst.board() == nullptr)
        return cal;
    sysinfo_t probe{};
    sys_start_record(&probe);
    EXPECT_EQ(inst.configure(&probe, dir.path().string()), 0);
    cal += quoted("InstrComm", probe.instrComm);
    if (probe.wmComm != nullptr)
        cal += quoted("WmComm", probe.wmComm);
    if (probe.tempSensorPort != nullptr)
        cal += quoted("TempSensor Euro2216E", probe.tempSensorPort);
    if (probe.wgaInfo != nullptr)
        cal +=
            quoted("WGAMaterials", probe.wgaInfo->materialsFile) + quoted("WGALog", probe.wgaInfo->logFile);
    sb_free_sysinfo(&probe);
    return cal;
}

// The file of a CAN instrument of the type named.
inline std::string can_family_cal(const sim_can_instrument& inst, const char* type_name)
{
    std::string cal = inst.calibration(type_name);
    EXPECT_NE(cal, "") << "the instrument fills no record";
    return cal;
}

} // namespace pm_test
