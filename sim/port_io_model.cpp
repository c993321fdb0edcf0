/*
 * Simulates the port-I/O driver for tests. One model can be registered per driver unit, in a
 * registry guarded by its own mutex and emptied when settings state is reset. request() checks a
 * control record, logs it, fails it if a refusal is set, and otherwise hands it to read_port or
 * write_port at the operation's width. Values are masked to that width in both directions. The
 * default register behaviour keeps one 32-bit value per port; subclasses replace it.
 */
#include "sim/port_io_model.h"

#include <cstring>

#include "platform/state_reset.h"

namespace {

std::mutex units_lock;
// A function-local static, so the map exists before any registration made during static
// initialisation.
std::map<int, std::shared_ptr<sim_port_io_model>>& units()
{
    static std::map<int, std::shared_ptr<sim_port_io_model>> models;
    return models;
}

// The settings-state reset drops every registered model, so a test does not inherit another test's
// units.
[[maybe_unused]] const bool units_registered = pf_state_register(
    "port-I/O models",
    [] {
        std::lock_guard<std::mutex> hold(units_lock);
        units().clear();
    },
    PF_STATE_SETTINGS);

// Width 4 is handled separately because shifting 1u by 32 bits is undefined. For example, width 2
// gives (1 << 16) − 1 = 0xFFFF.
std::uint32_t width_mask(int width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

} // namespace

int sim_port_io_model::request(std::uint32_t code, const void* in, std::size_t in_size, void* out,
                               std::size_t out_size, std::size_t* returned)
{
    if (returned != nullptr)
        *returned = 0;
    sim_port_io_record_t record{};
    // A request that fails this check is neither logged nor subject to a refusal; it always fails
    // as an invalid parameter.
    if (code != sim_port_io_control_code || in == nullptr || out == nullptr || in_size < sizeof record ||
        out_size < sizeof record)
        return pf_error(PF_ERR_INVALID_PARAM);
    std::memcpy(&record, in, sizeof record);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Logging happens before the refusal check, so refused requests still appear in requests().
    log_.push(record);
    if (refusal_ != 0)
        return refusal_;
    if (record.operation < 1 || record.operation > 6)
        return pf_error(PF_ERR_INVALID_PARAM);
    static constexpr int widths[] = {1, 2, 4};
    // Operations 1–3 and 4–6 map onto widths 1, 2 and 4. For example, operation 5 gives (5−1)%3 =
    // 1, so width 2.
    int width = widths[(record.operation - 1) % 3];
    auto port = static_cast<std::uint32_t>(record.port);
    int err = 0;
    if (record.operation <= 3) {
        std::uint32_t value = 0;
        err = read_port(port, width, &value);
        // The read value is masked to the width, so a register holding 0x12345678 read at width 1
        // gives 0x78.
        record.value = static_cast<std::int32_t>(value & width_mask(width));
    } else {
        err = write_port(port, width, static_cast<std::uint32_t>(record.value) & width_mask(width));
    }
    if (err != 0)
        return err;
    // The record is copied back, and *returned set, only on success; on failure *returned stays 0
    // from the top.
    std::memcpy(out, &record, sizeof record);
    if (returned != nullptr)
        *returned = sizeof record;
    return 0;
}

void sim_port_io_model::set_register(std::uint32_t port, std::uint32_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    registers_[port] = value;
}

std::uint32_t sim_port_io_model::get_register(std::uint32_t port) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = registers_.find(port);
    // A port that was never written reads as 0.
    return it == registers_.end() ? 0 : it->second;
}

void sim_port_io_model::refuse_requests(pf_error_kind_t kind)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    refusal_ = pf_error(kind);
}

void sim_port_io_model::accept_requests()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    refusal_ = 0;
}

std::vector<sim_port_io_record_t> sim_port_io_model::requests() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return log_.from();
}

void sim_port_io_model::clear_requests()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    log_.clear();
}

int sim_port_io_model::read_port(std::uint32_t port, int, std::uint32_t* value)
{
    *value = get_register(port);
    return 0;
}

int sim_port_io_model::write_port(std::uint32_t port, int, std::uint32_t value)
{
    set_register(port, value);
    return 0;
}

void sim_port_io_register(int unit, std::shared_ptr<sim_port_io_model> model)
{
    std::lock_guard<std::mutex> hold(units_lock);
    units()[unit] = std::move(model);
}

void sim_port_io_unregister(int unit)
{
    std::lock_guard<std::mutex> hold(units_lock);
    units().erase(unit);
}

std::shared_ptr<pf_port_io_device> sim_port_io_provider(int unit)
{
    std::lock_guard<std::mutex> hold(units_lock);
    auto it = units().find(unit);
    // An unregistered unit yields nullptr, which stands for a unit that does not exist.
    return it == units().end() ? nullptr : it->second;
}
