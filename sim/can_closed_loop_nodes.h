// The CAN nodes behind closed-loop motion axes, on the bridge stand-in: the
// axis amplifiers (CANopen drives, one node per axis role: X 16, Y 18, Z 20,
// pitch 22, roll 24) and the displacement-measuring-interferometer node (48)
// that closes their loops. Each starts healthy; its knobs script a fault,
// how many fault resets clear it, and the values a settling axis reports,
// so that the motion tests and the controller drivers can take a healthy
// axis and spoil it. What the library sent stays in the bus's transfer log.
//
// The models keep their state in the bus's object dictionary and a small
// shared record, so their hooks stay sound whichever of node and bus goes
// first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/can_bus_client.h"

// Node ids of the amplifiers by axis role.
constexpr std::uint8_t SIM_CAN_AMP_X = 16;
constexpr std::uint8_t SIM_CAN_AMP_Y = 18;
constexpr std::uint8_t SIM_CAN_AMP_Z = 20;
constexpr std::uint8_t SIM_CAN_AMP_P = 22;
constexpr std::uint8_t SIM_CAN_AMP_R = 24;

// Statusword of a healthy, enabled drive that has reached its target.
constexpr std::uint16_t SIM_CAN_AMP_STATUSWORD_OK = 0x0627;
constexpr std::uint16_t SIM_CAN_AMP_STATUSWORD_FAULT = 0x0008;
constexpr std::uint16_t SIM_CAN_AMP_STATUSWORD_TARGET_REACHED = 0x0400;
constexpr std::uint32_t SIM_CAN_AMP_STATUS_FAULT = 0x00080000;
// The closed-loop switch's "on" value.
constexpr std::uint16_t SIM_CAN_AMP_LOOP_ON = 2;

// Which of the amplifier's two fault bits a fault shows.
enum class sim_amp_fault { statusword, status, both };

class sim_can_amplifier {
  public:
    // Puts a healthy amplifier on the bus: enabled, loop off, position
    // window 10, following error 0.
    sim_can_amplifier(sim_can_bus& bus, std::uint8_t node);
    ~sim_can_amplifier();
    sim_can_amplifier(const sim_can_amplifier&) = delete;
    sim_can_amplifier& operator=(const sim_can_amplifier&) = delete;

    std::uint8_t node() const { return node_; }

    // The drive faults. Each rising edge of controlword bit 7 is a fault
    // reset; the fault clears at the resets_to_clear-th one (0: never).
    void fault(sim_amp_fault bits, int resets_to_clear = 1);
    // Fault resets seen since the node was put on the bus.
    int resets() const;
    void set_target_reached(bool reached);
    void set_position_window(std::int32_t window);
    void set_following_error(std::int32_t error);
    // Successive reads of the following error answer these; the last stays.
    void script_following_error(const std::vector<std::int32_t>& errors);

    // The closed-loop switch as the library left it (bit 1 of 0x21D6).
    bool closed_loop() const;
    // The values written to the controlword, in order.
    std::vector<std::uint16_t> controlword_writes() const;

    struct state_t;

  private:
    sim_can_bus& bus_;
    std::uint8_t node_;
    std::shared_ptr<state_t> state_;
};

// The DMI node's status word bits that the closed loop uses.
constexpr std::uint32_t SIM_CAN_DMI_ERROR = 0x00000001;
constexpr std::uint32_t SIM_CAN_DMI_HOME_REQUIRED = 0x00400000;
// A healthy two-channel interferometer: reference signal and both
// measurement signals present.
constexpr std::uint32_t SIM_CAN_DMI_STATUS_OK = 0x00000106;

class sim_can_dmi_node {
  public:
    // Puts a healthy DMI node on the bus, homed and ready.
    explicit sim_can_dmi_node(sim_can_bus& bus);
    ~sim_can_dmi_node();
    sim_can_dmi_node(const sim_can_dmi_node&) = delete;
    sim_can_dmi_node& operator=(const sim_can_dmi_node&) = delete;

    // The node reports an error (status bit 0) that its reset command
    // clears, or (clears_on_reset false) that stays.
    void fault(bool clears_on_reset = true);
    // After a reset command the ready byte stays busy for this many reads.
    void busy_after_reset(int reads);
    // The node loses its home: the home-required bit is set until the
    // library clears it (command 0x40), or (clears false) for good.
    void require_home(bool clears = true);
    void set_status(std::uint32_t status);
    std::uint32_t status() const;
    int resets() const;
    int home_clears() const;

    struct state_t;

  private:
    sim_can_bus& bus_;
    std::shared_ptr<state_t> state_;
};

// The amplifiers of the given nodes and the DMI node, all healthy.
class sim_can_closed_loop {
  public:
    sim_can_closed_loop(sim_can_bus& bus,
                        const std::vector<std::uint8_t>& amplifier_nodes = {
                            SIM_CAN_AMP_X, SIM_CAN_AMP_Y, SIM_CAN_AMP_Z, SIM_CAN_AMP_P, SIM_CAN_AMP_R});
    // The amplifier of a node; null when there is none.
    sim_can_amplifier* amplifier(std::uint8_t node);
    sim_can_dmi_node& dmi() { return dmi_; }

  private:
    std::vector<std::unique_ptr<sim_can_amplifier>> amplifiers_;
    sim_can_dmi_node dmi_;
};
