// The encoder library "SEIDrv32.DLL" as the USDED2 driver uses it: a bus of
// encoder displays, each at a bus address, that InitializeSEI brings up.
// What it answers, its scenario items, faults and call log:
// sim/sei_control.h.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "sim/sei_control.h"
#include "sim/stand_in.h"

namespace {

// Set by InitializeSEI and cleared by CloseSEI. The scenario item "initialised" writes it
// directly, so IsInitialized can answer 1 without any InitializeSEI call.
bool initialised = false;
// Maps each bus address to the float its display shows. An address counts as a display only while
// it is a key here, so checks use count, and operator[] runs only after display_check has passed.
std::map<int, float> displays;

void reset_bus()
{
    initialised = false;
    // Restores the bus to its state when the library was just loaded: one display at address 1
    // showing 0, and the bus down.
    displays = {{1, 0.0f}};
}

std::int32_t set_item(const std::string& key, const std::string& value)
{
    char* end = nullptr;
    // strtod must consume the whole text: "1.5" passes, while "", " " or "1.5x" give
    // SIM_CONTROL_BAD_VALUE before the key is looked at, so even an unknown key reports a bad
    // value.
    double number = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0')
        return SIM_CONTROL_BAD_VALUE;
    if (key == "initialised") {
        // Any nonzero number counts as up, so "2" or "0.5" bring the bus up.
        initialised = number != 0;
        return SIM_CONTROL_OK;
    }
    // rfind at position 0 works as a prefix test, and the nine characters of "position." are
    // dropped to leave the address.
    if (key.rfind("position.", 0) == 0) {
        // A whole number of at most nine digits, which an int holds.
        const std::string address = key.substr(9);
        if (address.empty() || address.size() > 9 ||
            address.find_first_not_of("0123456789") != std::string::npos)
            return SIM_CONTROL_UNKNOWN;
        // A new address adds a display. The double narrows to float here, so "position.7" with
        // "12.5" makes a display at 7 showing 12.5f.
        displays[std::atoi(address.c_str())] = static_cast<float>(number);
        return SIM_CONTROL_OK;
    }
    return SIM_CONTROL_UNKNOWN;
}

sim_stand_in stand_in("SEIDrv32.DLL", set_item, [] { reset_bus(); });

// Runs reset_bus during static initialisation, after displays is constructed, so that the display
// at address 1 exists before any entry is called.
[[maybe_unused]] const bool started = (reset_bus(), true);

int fault_code(const sim_fault_t& fault)
{
    // SIM_FAULT_ABORT_CODE makes the injected value the entry's answer, so a value of 7 answers 7.
    // Any other kind, including none, gives SIM_SEI_OK, and the entry carries on.
    switch (fault.kind) {
    case SIM_FAULT_ABORT_CODE:
        return static_cast<int>(fault.value);
    case SIM_FAULT_TIMEOUT:
        return SIM_SEI_TIMEOUT;
    case SIM_FAULT_NAK:
        return SIM_SEI_NAK;
    default:
        return SIM_SEI_OK;
    }
}

// The answer for a display's address on an initialised bus.
int display_check(int address)
{
    // The bus is checked first, so a bus that is down answers SIM_SEI_NOT_INITIALISED even for an
    // address that has no display.
    if (!initialised)
        return SIM_SEI_NOT_INITIALISED;
    return displays.count(address) != 0 ? SIM_SEI_OK : SIM_SEI_NO_DISPLAY;
}

} // namespace

SIM_EXPORT int InitializeSEI(int address, int flags)
{
    sim_call_t call = stand_in.enter("InitializeSEI", std::to_string(address) + "," + std::to_string(flags));
    int r = fault_code(call.fault);
    // Only the given address is probed. On the default bus, InitializeSEI(1, 44) answers
    // SIM_SEI_OK and InitializeSEI(2, 44) answers SIM_SEI_NO_DISPLAY; flags reach only the log.
    if (r == SIM_SEI_OK && displays.count(address) == 0)
        r = SIM_SEI_NO_DISPLAY;
    // Any failure, whether injected or a missing display, takes the bus down even if it was up
    // before.
    initialised = r == SIM_SEI_OK;
    return stand_in.leave(call, r);
}

SIM_EXPORT int IsInitialized(void)
{
    sim_call_t call = stand_in.enter("IsInitialized", "");
    // A fault makes the answer 0 whatever the state, and the state itself is left unchanged.
    return stand_in.leave(call, fault_code(call.fault) == SIM_SEI_OK && initialised ? 1 : 0);
}

SIM_EXPORT int CloseSEI(void)
{
    sim_call_t call = stand_in.enter("CloseSEI", "");
    int r = fault_code(call.fault);
    // A faulted close leaves the bus as it was.
    if (r == SIM_SEI_OK)
        initialised = false;
    return stand_in.leave(call, r);
}

SIM_EXPORT int ResetSEI(void)
{
    sim_call_t call = stand_in.enter("ResetSEI", "");
    // Only a fault changes the answer; the bus state and the displays stay untouched.
    return stand_in.leave(call, fault_code(call.fault));
}

SIM_EXPORT int ED2SetOrigin(int address)
{
    sim_call_t call = stand_in.enter("ED2SetOrigin", std::to_string(address));
    int r = fault_code(call.fault);
    // The fault, then the bus, then the display are checked, and the first that fails decides the
    // code.
    if (r == SIM_SEI_OK)
        r = display_check(address);
    if (r == SIM_SEI_OK)
        displays[address] = 0.0f;
    return stand_in.leave(call, r);
}

SIM_EXPORT int ED2GetPosition1(int address, float* position)
{
    sim_call_t call = stand_in.enter("ED2GetPosition1", std::to_string(address));
    // A null pointer answers SIM_SEI_BAD_ARGUMENT ahead of any injected fault, though enter has
    // already spent that fault.
    if (position == nullptr)
        return stand_in.leave(call, SIM_SEI_BAD_ARGUMENT);
    int r = fault_code(call.fault);
    if (r == SIM_SEI_OK)
        r = display_check(address);
    if (r == SIM_SEI_OK)
        *position = displays[address];
    return stand_in.leave(call, r);
}

// The display's second reading and the two presets: the driver binds them
// and never calls them.
SIM_EXPORT int ED2GetPosition2(int address, float* position)
{
    sim_call_t call = stand_in.enter("ED2GetPosition2", std::to_string(address));
    // These entries answer from the pointer and display_check alone. enter still spends a fault
    // injected for them.
    int r = position == nullptr ? SIM_SEI_BAD_ARGUMENT : display_check(address);
    if (r == SIM_SEI_OK)
        *position = displays[address];
    return stand_in.leave(call, r);
}

SIM_EXPORT int ED2SetPosition1(int address, float position)
{
    sim_call_t call = stand_in.enter("ED2SetPosition1", std::to_string(address));
    int r = display_check(address);
    if (r == SIM_SEI_OK)
        displays[address] = position;
    return stand_in.leave(call, r);
}

SIM_EXPORT int ED2SetPosition2(int address, float position)
{
    sim_call_t call = stand_in.enter("ED2SetPosition2", std::to_string(address));
    (void)position;
    // The position is dropped, and the display keeps what it showed.
    return stand_in.leave(call, display_check(address));
}

// Exports sim_stand_in_control for this library's stand_in.
SIM_STAND_IN_EXPORTS(stand_in)
