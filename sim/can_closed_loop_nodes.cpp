/*
 * Models two kinds of simulated CAN node, amplifiers and a DMI node. Each keeps its visible values
 * in the sim bus's object dictionary and reacts to library writes through on_transfer hooks. Each
 * constructor puts its node on the bus, seeds the objects, and then registers a hook. The hook
 * captures the bus pointer and a shared_ptr to a small locked record, so the hook and the knob
 * methods reach the same counters and pending fault masks. Knobs such as fault set dictionary bits
 * directly, and the hooks clear those bits later when the library writes the matching command.
 * sim_can_closed_loop builds one DMI node and a list of amplifiers on the same bus.
 */
#include "sim/can_closed_loop_nodes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "instrument/can/can_bus.h"
#include "sim/can/node_presence.h"

namespace {

constexpr std::uint16_t obj_controlword = 0x6040;
constexpr std::uint16_t obj_statusword = 0x6041;
constexpr std::uint16_t obj_status = 0x1002;
constexpr std::uint16_t obj_position_internal = 0x6063;
constexpr std::uint16_t obj_position_window = 0x6067;
constexpr std::uint16_t obj_following_error = 0x60F4;
constexpr std::uint16_t obj_loop_switch = 0x21D6;

constexpr std::uint16_t controlword_enable = 0x000F;
constexpr std::uint16_t controlword_fault_reset = 0x0080;
constexpr std::int32_t default_window = 10;
// Some position the drive counts until a reset zeroes it.
constexpr std::int32_t position_internal_start = 123456;

constexpr std::uint16_t dmi_obj_command = 0x2100;
constexpr std::uint16_t dmi_obj_ready = 0x2000;
constexpr std::uint16_t dmi_command_reset = 0x8000;
constexpr std::uint16_t dmi_command_clear_home = 0x0040;

// Copies at most sizeof(T) bytes from the payload into a zeroed T in host byte order. A short
// payload fills only the low-order bytes on a little-endian host, and an empty payload yields 0;
// for example, {0x80} read as uint16_t gives 0x0080 there.
template <class T> T le_value(const std::vector<std::uint8_t>& bytes)
{
    T v{};
    std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
    return v;
}

} // namespace

// What the hooks share with the node's owner; the fault bits themselves live
// in the dictionary, where the library reads them.
struct sim_can_amplifier::state_t {
    // Taken by the controlword hook, fault and resets, so the counters and masks below are only
    // read and changed under this one lock.
    mutable std::mutex lock;
    // Remembers which bits the pending fault set, so the clearing reset removes exactly these and
    // leaves other bits, such as target reached, as they were.
    std::uint16_t statusword_fault = 0;
    std::uint32_t status_fault = 0;
    // Resets still needed before the fault clears; 0 or less means the fault stays.
    int resets_to_clear = 0;
    // Counts every rising edge, including edges after the fault has cleared and edges when no
    // fault is pending.
    int resets = 0;
};

sim_can_amplifier::sim_can_amplifier(sim_can_bus& bus, std::uint8_t node)
    : bus_(bus), node_(node), state_(std::make_shared<state_t>())
{
    sim_can_put_on_bus(bus_, node_);
    // Seeds every object the hooks and knobs read, so each value() has a defined start; the loop
    // switch starts at 0, so closed_loop() is false.
    bus_.set_value<std::uint16_t>(node_, obj_controlword, 0, controlword_enable);
    bus_.set_value<std::uint16_t>(node_, obj_statusword, 0, SIM_CAN_AMP_STATUSWORD_OK);
    bus_.set_value<std::uint32_t>(node_, obj_status, 0, 0);
    bus_.set_value<std::int32_t>(node_, obj_position_internal, 0, position_internal_start);
    bus_.set_value<std::int32_t>(node_, obj_position_window, 0, default_window);
    bus_.set_value<std::int32_t>(node_, obj_following_error, 0, 0);
    bus_.set_value<std::uint16_t>(node_, obj_loop_switch, 0, 0);

    // The hook captures the bus by pointer and the record by its own shared_ptr instead of this,
    // so it never touches the amplifier object itself.
    sim_can_bus* b = &bus_;
    std::shared_ptr<state_t> s = state_;
    bus_.on_transfer(
        node_, obj_controlword, 0, nullptr,
        [b, s](std::uint8_t n, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& data) {
            // Only a 0-to-1 edge of the fault-reset bit counts: the old controlword comes from the
            // dictionary and the new one from the payload. Writing 0x008F after 0x000F counts
            // once; writing 0x008F again after that does not.
            const auto before = b->value<std::uint16_t>(n, obj_controlword, 0);
            const auto after = le_value<std::uint16_t>(data);
            if ((before & controlword_fault_reset) != 0 || (after & controlword_fault_reset) == 0)
                return 0u;
            std::lock_guard<std::mutex> hold(s->lock);
            ++s->resets;
            // With resets_to_clear 2, the first reset lowers it to 1 and keeps the fault, and the
            // second lowers it to 0 and clears it. A value of 0 fails the first test, so nothing
            // is decremented and the fault stays.
            if (s->resets_to_clear > 0 && --s->resets_to_clear == 0) {
                // Reads fresh values so that bits set after the fault, such as target reached,
                // survive the clear.
                const auto sw = b->value<std::uint16_t>(n, obj_statusword, 0);
                const auto st = b->value<std::uint32_t>(n, obj_status, 0);
                b->set_value<std::uint16_t>(n, obj_statusword, 0,
                                            static_cast<std::uint16_t>(sw & ~s->statusword_fault));
                b->set_value<std::uint32_t>(n, obj_status, 0, st & ~s->status_fault);
                s->statusword_fault = 0;
                s->status_fault = 0;
            }
            return 0u;
        });
}

sim_can_amplifier::~sim_can_amplifier() = default;

void sim_can_amplifier::fault(sim_amp_fault bits, int resets_to_clear)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    // statusword sets only the statusword bit, status only the 0x1002 bit, and both sets both. A
    // later call replaces the remembered masks, so a later clear removes only the latest call's
    // bits.
    state_->statusword_fault = bits != sim_amp_fault::status ? SIM_CAN_AMP_STATUSWORD_FAULT : 0;
    state_->status_fault = bits != sim_amp_fault::statusword ? SIM_CAN_AMP_STATUS_FAULT : 0;
    state_->resets_to_clear = resets_to_clear;
    // ORs the masks into the current values instead of overwriting them, so the rest of each word
    // stays as it was.
    const auto sw = bus_.value<std::uint16_t>(node_, obj_statusword, 0);
    const auto st = bus_.value<std::uint32_t>(node_, obj_status, 0);
    bus_.set_value<std::uint16_t>(node_, obj_statusword, 0,
                                  static_cast<std::uint16_t>(sw | state_->statusword_fault));
    bus_.set_value<std::uint32_t>(node_, obj_status, 0, st | state_->status_fault);
}

int sim_can_amplifier::resets() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->resets;
}

void sim_can_amplifier::set_target_reached(bool reached)
{
    auto sw = bus_.value<std::uint16_t>(node_, obj_statusword, 0);
    sw = reached ? static_cast<std::uint16_t>(sw | SIM_CAN_AMP_STATUSWORD_TARGET_REACHED)
                 : static_cast<std::uint16_t>(sw & ~SIM_CAN_AMP_STATUSWORD_TARGET_REACHED);
    bus_.set_value<std::uint16_t>(node_, obj_statusword, 0, sw);
}

void sim_can_amplifier::set_position_window(std::int32_t window)
{
    bus_.set_value<std::int32_t>(node_, obj_position_window, 0, window);
}

void sim_can_amplifier::set_following_error(std::int32_t error)
{
    bus_.set_value<std::int32_t>(node_, obj_following_error, 0, error);
}

void sim_can_amplifier::script_following_error(const std::vector<std::int32_t>& errors)
{
    bus_.script_reads<std::int32_t>(node_, obj_following_error, 0, errors);
}

bool sim_can_amplifier::closed_loop() const
{
    // Tests only the on bit, so any written value with that bit set counts as closed loop.
    return (bus_.value<std::uint16_t>(node_, obj_loop_switch, 0) & SIM_CAN_AMP_LOOP_ON) != 0;
}

std::vector<std::uint16_t> sim_can_amplifier::controlword_writes() const
{
    std::vector<std::uint16_t> out;
    // Walks the whole transfer log and keeps only successful writes to this node's controlword.
    // Reads, other nodes and failed or unfinished transfers are skipped.
    for (const sim_can_bus::transfer& t : bus_.transfers())
        if (t.record.access == SIM_CAN_WRITE && t.record.node == node_ && t.record.index == obj_controlword &&
            t.record.library_result == CAN_DLL_OK && t.record.transfer_result == CAN_SDO_DONE)
            out.push_back(le_value<std::uint16_t>(t.data));
    return out;
}

struct sim_can_dmi_node::state_t {
    mutable std::mutex lock;
    // By default a reset clears the error and a clear-home command clears the home-required bit,
    // until fault or require_home changes that.
    bool error_clears = true;
    bool home_clears_allowed = true;
    // How many reads of the ready byte report busy after each reset command.
    int busy_reads = 0;
    int resets = 0;
    int home_clears = 0;
};

sim_can_dmi_node::sim_can_dmi_node(sim_can_bus& bus) : bus_(bus), state_(std::make_shared<state_t>())
{
    sim_can_put_on_bus(bus_, CAN_NODE_ID_DMI);
    set_status(SIM_CAN_DMI_STATUS_OK);
    bus_.set_value<std::uint8_t>(CAN_NODE_ID_DMI, dmi_obj_ready, 0, 0);
    bus_.set_value<std::uint16_t>(CAN_NODE_ID_DMI, dmi_obj_command, 0, 0);

    sim_can_bus* b = &bus_;
    std::shared_ptr<state_t> s = state_;
    bus_.on_transfer(
        CAN_NODE_ID_DMI, dmi_obj_command, 0, nullptr,
        [b, s](std::uint8_t n, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& data) {
            // Commands match by equality, so a word carrying both bits, such as 0x8040, neither
            // resets nor clears home; its status is still written back unchanged.
            const auto command = le_value<std::uint16_t>(data);
            std::lock_guard<std::mutex> hold(s->lock);
            auto status = b->value<std::uint32_t>(n, obj_status, 0);
            if (command == dmi_command_reset) {
                ++s->resets;
                if (s->error_clears)
                    status &= ~SIM_CAN_DMI_ERROR;
                // With busy_reads 2 the script is {1, 1, 0}, giving two busy reads before ready;
                // with 0 the script is just {0}.
                std::vector<std::uint8_t> ready(static_cast<std::size_t>(s->busy_reads), 1);
                ready.push_back(0);
                b->script_reads<std::uint8_t>(n, dmi_obj_ready, 0, ready);
            } else if (command == dmi_command_clear_home) {
                ++s->home_clears;
                if (s->home_clears_allowed)
                    status &= ~SIM_CAN_DMI_HOME_REQUIRED;
            }
            b->set_value<std::uint32_t>(n, obj_status, 0, status);
            return 0u;
        });
}

sim_can_dmi_node::~sim_can_dmi_node() = default;

void sim_can_dmi_node::fault(bool clears_on_reset)
{
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        // The lock covers only the flag; the status update below goes through the bus alone.
        state_->error_clears = clears_on_reset;
    }
    // ORs the error bit into the current status, so other bits stay; only the reset hook clears
    // it.
    set_status(status() | SIM_CAN_DMI_ERROR);
}

void sim_can_dmi_node::busy_after_reset(int reads)
{
    std::lock_guard<std::mutex> hold(state_->lock);
    // Negative counts are clamped to 0, so the ready script in the hook never gets a negative
    // length.
    state_->busy_reads = std::max(reads, 0);
}

void sim_can_dmi_node::require_home(bool clears)
{
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->home_clears_allowed = clears;
    }
    set_status(status() | SIM_CAN_DMI_HOME_REQUIRED);
}

void sim_can_dmi_node::set_status(std::uint32_t status)
{
    bus_.set_value<std::uint32_t>(CAN_NODE_ID_DMI, obj_status, 0, status);
}

std::uint32_t sim_can_dmi_node::status() const
{
    return bus_.value<std::uint32_t>(CAN_NODE_ID_DMI, obj_status, 0);
}

int sim_can_dmi_node::resets() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->resets;
}

int sim_can_dmi_node::home_clears() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->home_clears;
}

sim_can_closed_loop::sim_can_closed_loop(sim_can_bus& bus, const std::vector<std::uint8_t>& amplifier_nodes)
    : dmi_(bus)
{
    // dmi_ is already built when the body runs, so the DMI node goes on the bus before any
    // amplifier. One amplifier is made per listed node, duplicates included.
    for (std::uint8_t node : amplifier_nodes)
        amplifiers_.push_back(std::make_unique<sim_can_amplifier>(bus, node));
}

sim_can_amplifier* sim_can_closed_loop::amplifier(std::uint8_t node)
{
    // Linear search that returns the first amplifier with this node id.
    for (auto& a : amplifiers_)
        if (a->node() == node)
            return a.get();
    return nullptr;
}
