// Position-instrument nodes on the CAN bridge stand-in: a StepNet drive
// (also the node a Renishaw interferometer sits behind, with the same
// objects) and the two-channel TDX77 interferometer on the DMI node 48.
// Each puts its node on the bus with a healthy dictionary and behaves as
// the drive does when its control objects are written; knobs spoil it.
// The bus must outlive the node.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/can_bus_client.h"

class sim_stepnet_node {
  public:
    static constexpr std::uint16_t status_object = 0x2190;
    static constexpr std::uint16_t control_object = 0x2194;
    static constexpr std::uint16_t position_object = 0x2240;

    sim_stepnet_node(sim_can_bus& bus, std::uint8_t node);

    std::uint8_t node() const { return node_; }
    void set_status(std::uint16_t status);
    // The status carries these bits until the control word is pulsed with
    // bit value 4 (clears: true) or for good (false).
    void set_faults(std::uint16_t bits, bool clears_on_reset);
    void set_control(std::uint16_t control);
    void set_position(std::int32_t counts);
    // Successive position reads answer these; the last stays.
    void script_positions(const std::vector<std::int32_t>& counts);
    // Control-word writes with bit value 4 set so far.
    int resets() const { return resets_; }

  private:
    sim_can_bus& bus_;
    std::uint8_t node_;
    std::atomic<bool> clears_on_reset_{false};
    std::atomic<int> resets_{0};
};

class sim_tdx77_node {
  public:
    static constexpr std::uint8_t node_id = 48;
    // No error, the reference and both channels' measurement signals present.
    static constexpr std::uint32_t status_ok = 0x106;

    explicit sim_tdx77_node(sim_can_bus& bus);

    void set_status(std::uint32_t status);
    // After the next reset the status word becomes this one.
    void status_after_reset(std::uint32_t status);
    // Channel 1 or 2.
    void set_position(int channel, std::int32_t counts);
    std::int32_t position(int channel) const;
    // The capture buffer: its count object follows the samples.
    void set_capture(const std::vector<std::int32_t>& samples);
    // A count that says otherwise than the samples.
    void set_capture_count(std::int32_t count);
    int resets() const { return resets_; }

  private:
    sim_can_bus& bus_;
    std::atomic<bool> has_after_reset_{false};
    std::atomic<std::uint32_t> after_reset_{0};
    std::atomic<int> resets_{0};
};
