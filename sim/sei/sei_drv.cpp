// The encoder library "SEIDrv32.DLL" as the USDED2 driver uses it: a bus of
// encoder displays, each at a digit address, that InitializeSEI brings up.
// Every entry answers 0 on success, otherwise one of the codes below.
//
// Scenario items: "position.<address>" puts a display at that address
// showing that value (at first one display at address 1 showing 0);
// "initialised" (0 or 1) what IsInitialized answers until the next
// InitializeSEI or CloseSEI. Faults: SIM_FAULT_ABORT_CODE answers its value,
// SIM_FAULT_TIMEOUT and SIM_FAULT_NAK answer SEI_TIMEOUT and SEI_NAK; a
// faulted IsInitialized answers 0. The call log has one line per call:
// "InitializeSEI(1,44) = 0".
#include <cstdlib>
#include <map>
#include <string>

#include "sim/stand_in.h"

namespace {

enum : int {
    SEI_OK = 0,
    SEI_NOT_INITIALISED = 1,
    SEI_NO_DISPLAY = 2,
    SEI_TIMEOUT = 3,
    SEI_NAK = 4,
    SEI_BAD_ARG = 5
};

bool initialised = false;
std::map<int, float> displays;

void reset_bus()
{
    initialised = false;
    displays = {{1, 0.0f}};
}

std::int32_t set_item(const std::string& key, const std::string& value)
{
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0')
        return SIM_CONTROL_BAD_VALUE;
    if (key == "initialised") {
        initialised = number != 0;
        return SIM_CONTROL_OK;
    }
    if (key.rfind("position.", 0) == 0) {
        displays[std::atoi(key.c_str() + 9)] = static_cast<float>(number);
        return SIM_CONTROL_OK;
    }
    return SIM_CONTROL_UNKNOWN;
}

sim_stand_in stand_in("SEIDrv32.DLL", set_item, [] { reset_bus(); });

[[maybe_unused]] const bool started = (reset_bus(), true);

int fault_code(const sim_fault_t& fault)
{
    switch (fault.kind) {
    case SIM_FAULT_ABORT_CODE:
        return static_cast<int>(fault.value);
    case SIM_FAULT_TIMEOUT:
        return SEI_TIMEOUT;
    case SIM_FAULT_NAK:
        return SEI_NAK;
    default:
        return SEI_OK;
    }
}

// The answer for a display's address on an initialised bus.
int display_check(int address)
{
    if (!initialised)
        return SEI_NOT_INITIALISED;
    return displays.count(address) != 0 ? SEI_OK : SEI_NO_DISPLAY;
}

} // namespace

SIM_EXPORT int InitializeSEI(int address, int flags)
{
    sim_call_t call = stand_in.enter("InitializeSEI", std::to_string(address) + "," + std::to_string(flags));
    int r = fault_code(call.fault);
    if (r == SEI_OK && displays.count(address) == 0)
        r = SEI_NO_DISPLAY;
    initialised = r == SEI_OK;
    return stand_in.leave(call, r);
}

SIM_EXPORT int IsInitialized(void)
{
    sim_call_t call = stand_in.enter("IsInitialized", "");
    return stand_in.leave(call, fault_code(call.fault) == SEI_OK && initialised ? 1 : 0);
}

SIM_EXPORT int CloseSEI(void)
{
    sim_call_t call = stand_in.enter("CloseSEI", "");
    int r = fault_code(call.fault);
    if (r == SEI_OK)
        initialised = false;
    return stand_in.leave(call, r);
}

SIM_EXPORT int ResetSEI(void)
{
    sim_call_t call = stand_in.enter("ResetSEI", "");
    return stand_in.leave(call, fault_code(call.fault));
}

SIM_EXPORT int ED2SetOrigin(int address)
{
    sim_call_t call = stand_in.enter("ED2SetOrigin", std::to_string(address));
    int r = fault_code(call.fault);
    if (r == SEI_OK)
        r = display_check(address);
    if (r == SEI_OK)
        displays[address] = 0.0f;
    return stand_in.leave(call, r);
}

SIM_EXPORT int ED2GetPosition1(int address, float* position)
{
    sim_call_t call = stand_in.enter("ED2GetPosition1", std::to_string(address));
    if (position == nullptr)
        return stand_in.leave(call, SEI_BAD_ARG);
    int r = fault_code(call.fault);
    if (r == SEI_OK)
        r = display_check(address);
    if (r == SEI_OK)
        *position = displays[address];
    return stand_in.leave(call, r);
}

// The display's second reading and the two presets: the driver binds them
// and never calls them.
SIM_EXPORT int ED2GetPosition2(int address, float* position)
{
    sim_call_t call = stand_in.enter("ED2GetPosition2", std::to_string(address));
    int r = position == nullptr ? SEI_BAD_ARG : display_check(address);
    if (r == SEI_OK)
        *position = displays[address];
    return stand_in.leave(call, r);
}

SIM_EXPORT int ED2SetPosition1(int address, float position)
{
    sim_call_t call = stand_in.enter("ED2SetPosition1", std::to_string(address));
    int r = display_check(address);
    if (r == SEI_OK)
        displays[address] = position;
    return stand_in.leave(call, r);
}

SIM_EXPORT int ED2SetPosition2(int address, float position)
{
    sim_call_t call = stand_in.enter("ED2SetPosition2", std::to_string(address));
    (void)position;
    return stand_in.leave(call, display_check(address));
}

SIM_STAND_IN_EXPORTS(stand_in)
