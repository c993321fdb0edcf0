/*
 * Models two position nodes whose whole state lives as object values on the shared bus, so reads
 * by the code under test see whatever the setters last stored. Each constructor puts its node on
 * the bus, writes a zeroed or healthy dictionary, and registers transfer handlers that react to
 * writes of the control (and, on the TDX77, preset) objects. Setters and handlers write through
 * the same bus calls, so a test can change a value between the library's reads. The reset counters
 * and fault flags are atomics that the handlers update and the test reads back.
 */
#include "sim/can_position_nodes.h"

#include <string>

#include "sim/can/node_presence.h"

namespace {

constexpr std::uint16_t stepnet_reset_bit = 0x04;
constexpr std::uint16_t dmi_reset_command = 0x8000;
constexpr std::uint16_t dmi_control_object = 0x2100;
constexpr std::uint16_t dmi_ready_object = 0x2000;
constexpr std::uint16_t dmi_status_object = 0x1002;
constexpr std::uint16_t dmi_preset_object = 0x6010;
constexpr std::uint16_t dmi_position_object = 0x6020;
constexpr std::uint16_t dmi_capture_object = 0x2002;
constexpr std::uint8_t dmi_capture_count = 3;
constexpr std::uint8_t dmi_capture_array = 4;

// Assembles up to the first four bytes little-endian, zero-extending shorter data: {0x04, 0x01}
// gives 0x0104, and an empty write gives 0.
std::uint32_t le_word(const std::vector<std::uint8_t>& data)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < data.size() && i < 4; ++i)
        v |= std::uint32_t{data[i]} << (8 * i);
    return v;
}

} // namespace

sim_stepnet_node::sim_stepnet_node(sim_can_bus& bus, std::uint8_t node) : bus_(bus), node_(node)
{
    // The node goes on the bus before its objects are set, and status, control and position all
    // start at 0.
    sim_can_put_on_bus(bus_, node_);
    set_status(0);
    set_control(0);
    set_position(0);
    bus_.on_transfer(
        node_, control_object, 0, nullptr,
        [this](std::uint8_t, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& data) {
            // Any written control word with the reset bit counts, whatever its other bits: writing
            // 0x0104 counts a reset, 0x0100 does not.
            if ((le_word(data) & stepnet_reset_bit) != 0) {
                ++resets_;
                // With set_faults(bits, false) the status keeps its bits through resets until a
                // test sets it again.
                if (clears_on_reset_)
                    set_status(0);
            }
            return std::uint32_t{0};
        });
}

void sim_stepnet_node::set_status(std::uint16_t status) { bus_.set_value(node_, status_object, 0, status); }

void sim_stepnet_node::set_faults(std::uint16_t bits, bool clears_on_reset)
{
    clears_on_reset_ = clears_on_reset;
    set_status(bits);
}

void sim_stepnet_node::set_control(std::uint16_t control)
{
    bus_.set_value(node_, control_object, 0, control);
}

void sim_stepnet_node::set_position(std::int32_t counts)
{
    bus_.set_value(node_, position_object, 0, counts);
}

void sim_stepnet_node::script_positions(const std::vector<std::int32_t>& counts)
{
    bus_.script_reads(node_, position_object, 0, counts);
}

sim_tdx77_node::sim_tdx77_node(sim_can_bus& bus) : bus_(bus)
{
    // Starts healthy: status_ok, ready and control at 0, both channels' positions and presets at
    // 0, and an empty capture whose count is 0.
    sim_can_put_on_bus(bus_, node_id);
    set_status(status_ok);
    bus_.set_value<std::uint8_t>(node_id, dmi_ready_object, 0, 0);
    bus_.set_value<std::uint16_t>(node_id, dmi_control_object, 0, 0);
    for (int channel : {1, 2}) {
        set_position(channel, 0);
        bus_.set_value<std::int32_t>(node_id, dmi_preset_object, static_cast<std::uint8_t>(channel), 0);
    }
    set_capture({});
    bus_.on_transfer(
        node_id, dmi_control_object, 0, nullptr,
        [this](std::uint8_t, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& data) {
            // Only the exact whole word counts as a reset; a control word with extra bits set is
            // ignored.
            if (le_word(data) == dmi_reset_command) {
                ++resets_;
                // has_after_reset_ is never cleared, so once status_after_reset is called every
                // later reset, not only the next, sets that status.
                if (has_after_reset_)
                    set_status(after_reset_);
            }
            return std::uint32_t{0};
        });
    // A preset sets the channel's position.
    bus_.on_transfer(
        node_id, dmi_preset_object, SIM_CAN_ANY, nullptr,
        [this](std::uint8_t, std::uint16_t, std::uint8_t sub, const std::vector<std::uint8_t>& data) {
            // The preset's subindex picks the channel, so writing subindex 2 moves channel 2's
            // position to the written value.
            set_position(sub, static_cast<std::int32_t>(le_word(data)));
            return std::uint32_t{0};
        });
}

void sim_tdx77_node::set_status(std::uint32_t status)
{
    bus_.set_value(node_id, dmi_status_object, 0, status);
}

void sim_tdx77_node::status_after_reset(std::uint32_t status)
{
    after_reset_ = status;
    has_after_reset_ = true;
}

void sim_tdx77_node::set_position(int channel, std::int32_t counts)
{
    bus_.set_value(node_id, dmi_position_object, static_cast<std::uint8_t>(channel), counts);
}

std::int32_t sim_tdx77_node::position(int channel) const
{
    return bus_.value<std::int32_t>(node_id, dmi_position_object, static_cast<std::uint8_t>(channel));
}

void sim_tdx77_node::set_capture(const std::vector<std::int32_t>& samples)
{
    // The node sends its samples most significant byte first.
    std::vector<std::uint8_t> bytes;
    // Each sample becomes four bytes, high first: -2 becomes FF FF FF FE, so three samples fill
    // twelve bytes.
    for (std::int32_t s : samples)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> shift));
    bus_.set_object(node_id, dmi_capture_object, dmi_capture_array, bytes);
    // The count follows the samples; set_capture_count afterwards makes them disagree.
    set_capture_count(static_cast<std::int32_t>(samples.size()));
}

void sim_tdx77_node::set_capture_count(std::int32_t count)
{
    bus_.set_value(node_id, dmi_capture_object, dmi_capture_count, count);
}
