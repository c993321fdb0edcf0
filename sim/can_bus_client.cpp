#include "sim/can_bus_client.h"

#include <algorithm>

sim_can_bus::sim_can_bus() : common_("VornCANopen.dll")
{
    // When the common interface already failed, the CAN table is not looked up at all and can_
    // stays null.
    failure_ = common_.failure();
    if (!failure_.empty())
        return;
    void* address = nullptr;
    if (pf_library_load("VornCANopen.dll", &library_) != PF_LIBRARY_OK ||
        pf_library_entry(library_, SIM_CAN_BUS_CONTROL, &address) != PF_LIBRARY_OK) {
        failure_ = "VornCANopen.dll has no CAN control interface";
        return;
    }
    can_ = reinterpret_cast<sim_can_bus_control_fn>(address)();
    // A control of another build's shape would be read at the wrong offsets.
    if (can_ == nullptr || can_->size != sizeof(sim_can_bus_control_t)) {
        can_ = nullptr;
        failure_ = "VornCANopen.dll has a CAN control interface of another build";
    }
}

sim_can_bus::~sim_can_bus()
{
    reset();
    if (library_ != 0)
        pf_library_release(library_);
}

void sim_can_bus::reset()
{
    if (can_ != nullptr)
        can_->reset();
    hooks_.clear();
}

bool sim_can_bus::set_object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                             const std::vector<std::uint8_t>& bytes)
{
    return can_ != nullptr && can_->set_object(node, index, subindex, bytes.data(),
                                               static_cast<std::uint32_t>(bytes.size())) == SIM_CONTROL_OK;
}

std::vector<std::uint8_t> sim_can_bus::object(std::uint8_t node, std::uint16_t index,
                                              std::uint8_t subindex) const
{
    if (can_ == nullptr)
        return {};
    // The sizing call passes no buffer. It answers -1 for no object, and a zero-size object also
    // comes back empty.
    std::int64_t size = can_->get_object(node, index, subindex, nullptr, 0);
    if (size <= 0)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    can_->get_object(node, index, subindex, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

bool sim_can_bus::on_transfer(std::uint8_t node, std::int32_t index, std::int32_t subindex, read_hook on_read,
                              write_hook on_write)
{
    if (can_ == nullptr)
        return false;
    // A list element keeps its address while more hooks are added, so &h can serve as the hook's
    // context.
    Hooks& h = hooks_.emplace_back(Hooks{std::move(on_read), std::move(on_write)});
    // Only the sides that were given get a forwarder; a null pointer leaves that side of the
    // transfer alone.
    sim_can_hook_t hook{&h, nullptr, nullptr};
    if (h.on_read)
        hook.on_read = [](void* context, std::uint8_t n, std::uint16_t i, std::uint8_t s) {
            return static_cast<Hooks*>(context)->on_read(n, i, s);
        };
    if (h.on_write)
        hook.on_write = [](void* context, std::uint8_t n, std::uint16_t i, std::uint8_t s,
                           const std::uint8_t* data, std::uint32_t size) {
            // The written bytes are copied into a vector for the std::function.
            return static_cast<Hooks*>(context)->on_write(n, i, s,
                                                          std::vector<std::uint8_t>(data, data + size));
        };
    // The Hooks entry stays in hooks_ even when set_hook fails.
    return can_->set_hook(node, index, subindex, &hook) == SIM_CONTROL_OK;
}

bool sim_can_bus::inject_sdo_fault(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                                   sim_can_access_t access, std::int32_t library_result,
                                   std::uint32_t abort_code, std::int32_t calls)
{
    return can_ != nullptr && can_->inject_sdo_fault(node, index, subindex, access, library_result,
                                                     abort_code, calls) == SIM_CONTROL_OK;
}

bool sim_can_bus::inject_result(const char* entry, std::int32_t result, std::int32_t calls)
{
    return can_ != nullptr && can_->inject_result(entry, result, calls) == SIM_CONTROL_OK;
}

bool sim_can_bus::inject_pdo(std::int32_t cob_id, const std::vector<std::uint8_t>& data)
{
    can_pdo_t pdo{cob_id, 0, 0, {}};
    // Data longer than the PDO's data field is cut off; shorter data leaves the remaining bytes
    // zero.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), sizeof pdo.data), pdo.data);
    // inject_pdo answers 1 when the PDO is kept and 0 when it is dropped, not a SIM_CONTROL_*
    // code.
    return can_ != nullptr && can_->inject_pdo(&pdo) == 1;
}

bool sim_can_bus::inject_emcy(std::int32_t node, std::int32_t error_code,
                              const std::vector<std::uint8_t>& data, std::uint8_t flag)
{
    std::uint8_t bytes[12] = {};
    // Zero-padded, or cut off at 12 bytes.
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), sizeof bytes), bytes);
    return can_ != nullptr && can_->inject_emcy(node, error_code, bytes, flag) == 1;
}

bool sim_can_bus::signal_overrun() { return can_ != nullptr && can_->signal_overrun() == SIM_CONTROL_OK; }

bool sim_can_bus::wait_delivered() { return can_ != nullptr && can_->wait_delivered(10000) == 1; }

std::vector<std::int32_t> sim_can_bus::subscriptions() const
{
    if (can_ == nullptr)
        return {};
    // The first call counts the subscriptions and the second fills them; resize keeps only as many
    // as were written.
    std::vector<std::int32_t> ids(can_->subscriptions(nullptr, 0));
    ids.resize(can_->subscriptions(ids.data(), static_cast<std::uint32_t>(ids.size())));
    return ids;
}

std::uint32_t sim_can_bus::pdos_waiting() const { return can_ != nullptr ? can_->pdos_waiting() : 0; }

sim_can_bridge_state_t sim_can_bus::bridge() const
{
    sim_can_bridge_state_t state{};
    if (can_ != nullptr)
        can_->bridge_state(&state);
    return state;
}

std::uint64_t sim_can_bus::transfer_count() const { return can_ != nullptr ? can_->transfer_count() : 0; }

std::vector<sim_can_bus::transfer> sim_can_bus::transfers(std::uint64_t since, std::uint64_t* end) const
{
    std::vector<transfer> log;
    // The count is taken before reading. It is handed out as `end`, so the next read starts right
    // after the transfers this one could see.
    const std::uint64_t count = transfer_count();
    if (end != nullptr)
        *end = count;
    if (can_ == nullptr)
        return log;
    // As the call log is read: each transfer whole in one call, one gone by
    // then left out.
    for (std::uint64_t n = std::max(since, can_->transfer_first()); n < count; ++n) {
        // The data buffer starts at 64 bytes. transfer_at answers the data's full size, so a
        // larger answer grows the buffer to that size and reads the transfer again whole.
        transfer t{{}, std::vector<std::uint8_t>(64)};
        std::int64_t size = 0;
        while ((size = can_->transfer_at(n, &t.record, t.data.data(),
                                         static_cast<std::uint32_t>(t.data.size()))) >
               static_cast<std::int64_t>(t.data.size()))
            t.data.resize(static_cast<std::size_t>(size));
        // -1 means the transfer left the log between calls; it is skipped.
        if (size < 0)
            continue;
        // Shrinks the buffer to the data's actual size.
        t.data.resize(static_cast<std::size_t>(size));
        log.push_back(std::move(t));
    }
    return log;
}
