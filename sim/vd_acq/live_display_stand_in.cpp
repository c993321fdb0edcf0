// The stand-in for the frame-grabber module that the acquisition library's
// INI file names by default ("lumicapt.dll"): its five live-display entry
// points, which accept every value and log it.
#include <string>

#include "sim/stand_in.h"

namespace {

sim_stand_in stand_in("lumicapt.dll", nullptr, nullptr);

int accept(const char* entry, const std::string& value)
{
    sim_call_t call = stand_in.enter(entry, value);
    return stand_in.leave(call, 1);
}

} // namespace

SIM_EXPORT int SetLDNFringes(int fringes) { return accept("SetLDNFringes", std::to_string(fringes)); }

SIM_EXPORT int SetLDPhaseRes(int resolution) { return accept("SetLDPhaseRes", std::to_string(resolution)); }

SIM_EXPORT int SetLDVornScale(double scale) { return accept("SetLDVornScale", std::to_string(scale)); }

SIM_EXPORT int SetLDMinArea(int area) { return accept("SetLDMinArea", std::to_string(area)); }

SIM_EXPORT int RunLDCommand(const char* command)
{
    return accept("RunLDCommand", command == nullptr ? "null" : command);
}

SIM_STAND_IN_EXPORTS(stand_in)
