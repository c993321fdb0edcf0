// The test's side of the "VornCANopen.dll" stand-in: the common control
// interface (scenario items, per-entry faults, the call log) and the CAN one
// of sim/can_bus_control.h, in C++ terms. Like sim_stand_in_client it holds
// the library loaded while it lives, so the binding under test and the test
// share one simulated bus, and it puts the bus back as loaded when it goes.
//
// A node's behaviour (a motor that moves when its control object is
// written, say) is a pair of functions installed with on_transfer(); they
// run on the thread of the SDO caller and may use every call of the client.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/library.h"
#include "sim/can_bus_control.h"
#include "sim/stand_in_client.h"

class sim_can_bus {
  public:
    sim_can_bus();
    ~sim_can_bus();
    sim_can_bus(const sim_can_bus&) = delete;
    sim_can_bus& operator=(const sim_can_bus&) = delete;

    // Empty when both control interfaces were found; otherwise why not, and
    // every other call does nothing.
    const std::string& failure() const { return failure_; }
    // Scenario items, per-entry faults, hidden entries and the call log.
    sim_stand_in_client& common() { return common_; }
    bool set(const char* key, const std::string& value) { return common_.set_scenario(key, value.c_str()); }

    bool set_object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                    const std::vector<std::uint8_t>& bytes);
    template <class T> bool set_value(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, T value)
    {
        std::vector<std::uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return set_object(node, index, subindex, bytes);
    }
    // Successive reads answer the values in turn; the last one stays.
    template <class T>
    bool script_reads(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                      const std::vector<T>& values)
    {
        return can_ != nullptr && !values.empty() &&
               can_->script_reads(node, index, subindex, values.data(), sizeof(T),
                                  static_cast<std::uint32_t>(values.size())) == SIM_CONTROL_OK;
    }
    // The object's current value; empty when the node has no such object.
    std::vector<std::uint8_t> object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex) const;
    template <class T> T value(std::uint8_t node, std::uint16_t index, std::uint8_t subindex) const
    {
        T v{};
        std::vector<std::uint8_t> bytes = object(node, index, subindex);
        std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
        return v;
    }

    // Each answers 0 to go on, or an SDO abort code.
    using read_hook =
        std::function<std::uint32_t(std::uint8_t node, std::uint16_t index, std::uint8_t subindex)>;
    using write_hook =
        std::function<std::uint32_t(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                                    const std::vector<std::uint8_t>& data)>;
    // index and subindex may be SIM_CAN_ANY; null functions leave that side alone.
    bool on_transfer(std::uint8_t node, std::int32_t index, std::int32_t subindex, read_hook on_read,
                     write_hook on_write);

    bool inject_sdo_fault(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                          sim_can_access_t access, std::int32_t library_result, std::uint32_t abort_code,
                          std::int32_t calls = 1);
    bool inject_result(const char* entry, std::int32_t result, std::int32_t calls = 1);

    // True when the library kept the PDO.
    bool inject_pdo(std::int32_t cob_id, const std::vector<std::uint8_t>& data);
    bool inject_emcy(std::int32_t node, std::int32_t error_code, const std::vector<std::uint8_t>& data,
                     std::uint8_t flag);
    bool signal_overrun();
    // Until every callback owed so far has returned (guarded by 10 s).
    bool wait_delivered();
    std::vector<std::int32_t> subscriptions() const;
    std::uint32_t pdos_waiting() const;

    sim_can_bridge_state_t bridge() const;
    struct transfer {
        sim_can_transfer_t record;
        std::vector<std::uint8_t> data;
    };
    // The transfers logged so far, clears included: a cursor for transfers().
    std::uint64_t transfer_count() const;
    // The newest transfers, oldest first, from the one numbered `since` on,
    // within sim_log_bound_bytes (sim/bounded_log.h); common().clear_log()
    // empties them with the call log. A cursor taken with transfer_count()
    // or `end` (set to where this read stopped) finds exactly the transfers
    // logged after it that are still kept.
    std::vector<transfer> transfers(std::uint64_t since = 0, std::uint64_t* end = nullptr) const;

    // The whole stand-in as loaded; the library's thread is stopped first.
    void reset();

  private:
    struct Hooks {
        read_hook on_read;
        write_hook on_write;
    };

    sim_stand_in_client common_;
    pf_library_t library_ = 0;
    const sim_can_bus_control_t* can_ = nullptr;
    std::string failure_;
    // Stable addresses: the stand-in keeps pointers to them.
    std::list<Hooks> hooks_;
};
