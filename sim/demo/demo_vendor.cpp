// A small vendor library of our own invention, "DemoVendor.dll", that shows
// the shape of a stand-in: a few entry points in the vendor's manner (1 for
// success, a negative code otherwise) over a simulated device whose values
// the scenario sets, and the control interface beside them.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sim/stand_in.h"

namespace {

enum : int { DV_OK = 1, DV_NO_UNIT = -1, DV_TIMEOUT = -2, DV_ABORTED = -3, DV_NAK = -4, DV_BAD_ARG = -5 };

// The simulated device: how many units answer, and each channel's value.
int units = 1;
std::map<int, int> values;

std::int32_t set_item(const std::string& key, const std::string& value)
{
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0')
        return SIM_CONTROL_BAD_VALUE;
    if (key == "units") {
        units = static_cast<int>(number);
        return SIM_CONTROL_OK;
    }
    if (key.rfind("value.", 0) == 0) {
        values[std::atoi(key.c_str() + 6)] = static_cast<int>(number);
        return SIM_CONTROL_OK;
    }
    return SIM_CONTROL_UNKNOWN;
}

void reset_device()
{
    units = 1;
    values.clear();
}

sim_stand_in stand_in("DemoVendor.dll", set_item, reset_device);

// The device-wide faults; the rest are the entry's own.
int common(const sim_fault_t& fault)
{
    if (fault.kind == SIM_FAULT_TIMEOUT)
        return DV_TIMEOUT;
    if (fault.kind == SIM_FAULT_NAK)
        return DV_NAK;
    return DV_OK;
}

} // namespace

SIM_EXPORT int DV_Open(int unit)
{
    sim_call_t call = stand_in.enter("DV_Open", std::to_string(unit));
    int r = common(call.fault);
    if (r == DV_OK && (unit < 0 || unit >= units))
        r = DV_NO_UNIT;
    return stand_in.leave(call, r);
}

// A channel's value; an aborted read reports the device's abort code.
SIM_EXPORT int DV_ReadValue(int channel, int* value, unsigned* abort_code)
{
    sim_call_t call = stand_in.enter("DV_ReadValue", std::to_string(channel));
    if (value == nullptr || abort_code == nullptr)
        return stand_in.leave(call, DV_BAD_ARG);
    *abort_code = 0;
    int r = common(call.fault);
    if (r == DV_OK && call.fault.kind == SIM_FAULT_ABORT_CODE) {
        *abort_code = static_cast<unsigned>(call.fault.value);
        r = DV_ABORTED;
    }
    if (r == DV_OK) {
        auto it = values.find(channel);
        *value = it == values.end() ? 0 : it->second;
    }
    return stand_in.leave(call, r);
}

// Sends a command text and gives the device's reply, the command upside
// down; *got is the reply's length.
SIM_EXPORT int DV_Transfer(const char* command, char* reply, int size, int* got)
{
    sim_call_t call = stand_in.enter("DV_Transfer", command == nullptr ? "null" : command);
    if (command == nullptr || reply == nullptr || got == nullptr || size < 0)
        return stand_in.leave(call, DV_BAD_ARG);
    *got = 0;
    int r = common(call.fault);
    if (r != DV_OK)
        return stand_in.leave(call, r);
    std::string answer(command);
    answer.assign(answer.rbegin(), answer.rend());
    if (call.fault.kind == SIM_FAULT_SHORT_REPLY && call.fault.value >= 0 &&
        static_cast<std::uint64_t>(call.fault.value) < answer.size())
        answer.resize(static_cast<std::size_t>(call.fault.value));
    if (answer.size() > static_cast<std::size_t>(size))
        return stand_in.leave(call, DV_BAD_ARG);
    std::memcpy(reply, answer.data(), answer.size());
    *got = static_cast<int>(answer.size());
    return stand_in.leave(call, r);
}

SIM_EXPORT int DV_Close(void)
{
    sim_call_t call = stand_in.enter("DV_Close", "");
    return stand_in.leave(call, DV_OK);
}

SIM_STAND_IN_EXPORTS(stand_in)
