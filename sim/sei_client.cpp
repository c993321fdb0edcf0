#include "sim/sei_client.h"

#include <charconv>
#include <string>

sim_sei_client::sim_sei_client() : sim_stand_in_client("SEIDrv32.DLL") {}

sim_sei_client::~sim_sei_client() = default;

bool sim_sei_client::set_position(std::int32_t address, float position)
{
    if (address < 0)
        return false;
    // The shortest text of the double reads back as that double exactly,
    // which the library narrows to the float given.
    char text[32];
    std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, static_cast<double>(position));
    if (r.ec != std::errc{})
        return false;
    *r.ptr = '\0';
    const std::string key = "position." + std::to_string(address);
    return set_scenario(key.c_str(), text);
}

bool sim_sei_client::set_initialised(bool initialised)
{
    return set_scenario("initialised", initialised ? "1" : "0");
}
