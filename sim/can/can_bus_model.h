// The simulated Ethernet CAN bridge and its CANopen bus behind the
// "VornCANopen.dll" stand-in: the bridges on the network, the connection,
// the bridge's firmware, configuration and error word, 128 node ids with
// their object dictionaries, the PDO subscriptions and buffer, and the
// library's own thread that runs the PDO and EMCY callbacks.
//
// PDOs are announced in batches, as the bridge's library does: while one
// announcement is owed, further PDOs join it, and the callback is told how
// many wait when it runs; PDOs that arrive while it fetches make the next.
//
// One lock guards the model. It is never held while a callback or a hook
// runs: both call back into the library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instrument/can/can_dll_types.h"
#include "sim/bounded_log.h"
#include "sim/can_bus_control.h"

// Values answered in turn; the last one stays.
template <class T> struct sim_can_script {
    std::vector<T> values;
    bool next(T& value)
    {
        if (values.empty())
            return false;
        value = values.front();
        if (values.size() > 1)
            values.erase(values.begin());
        return true;
    }
};

using sim_can_bytes = std::vector<std::uint8_t>;

class sim_can_bus_model {
  public:
    sim_can_bus_model() { reset_locked(); }
    ~sim_can_bus_model();

    // Scenario items (sim/can_bus_control.h); SIM_CONTROL_* results.
    std::int32_t set_item(const std::string& key, const std::string& value);
    // Back to the bus after loading. The library's thread is told to stop;
    // stop_thread() waits for it.
    void clear();
    void stop_thread();

    // A result injected for the entry's next call, if any.
    bool forced_result(const char* entry, int* result);

    int enumerate_bridges(can_bridge_addr_t* bridges, int capacity, std::int64_t short_reply);
    int connect(std::uint32_t ip);
    int firmware_version(std::uint8_t* major, std::uint8_t* minor);
    int bridge_configuration(int* node_id, int* bit_rate);
    int set_bridge_configuration(int node_id, int bit_rate);
    int last_bridge_error(int* error);
    int reset_bridge();
    int enumerate_nodes(std::uint8_t* states);
    int find_node(std::uint8_t node, int* status);
    int node_state(std::uint8_t node, int* state);
    // abort_code: a common fault's abort (0: none); short_reply: the bytes a
    // read still fills (-1: all).
    int sdo_read(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, void* buffer,
                 std::uint32_t length, can_sdo_result_t* result, std::uint32_t abort_code,
                 std::int64_t short_reply);
    int sdo_write(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, const void* buffer,
                  std::uint32_t length, can_sdo_result_t* result, std::uint32_t abort_code);
    int register_events(can_pdo_callback_t pdo, can_emcy_callback_t emcy);
    int register_pdo(const can_pdo_t& pdo);
    // refusal: a common fault's result for the call (CAN_DLL_OK: none); an
    // injected result comes first. A refused fetch loses its PDO.
    int get_pdo(can_pdo_t* pdo, int refusal);
    int unregister_pdos();
    int disconnect();

    // The control interface's side.
    std::int32_t set_object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                            std::vector<sim_can_bytes> values);
    std::int64_t get_object(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, void* buffer,
                            std::uint32_t capacity);
    std::int32_t set_hook(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                          const sim_can_hook_t* hook);
    std::int32_t inject_sdo_fault(std::uint8_t node, std::int32_t index, std::int32_t subindex,
                                  std::int32_t access, std::int32_t library_result, std::uint32_t abort_code,
                                  std::int32_t calls);
    std::int32_t inject_result(const char* entry, std::int32_t result, std::int32_t calls);
    std::int32_t inject_pdo(const can_pdo_t& pdo);
    std::int32_t inject_emcy(std::int32_t node, std::int32_t error_code, const std::uint8_t* data12,
                             std::uint8_t flag);
    std::int32_t signal_overrun();
    std::int32_t wait_delivered(std::int64_t timeout_ms);
    // The batch whose PDO callback runs on the calling thread; 0 outside one.
    static std::uint64_t current_batch();
    std::uint32_t subscriptions(std::int32_t* cob_ids, std::uint32_t capacity);
    std::uint32_t pdos_waiting();
    std::int32_t bridge_state(sim_can_bridge_state_t* state);
    // The transfer log as sim/can_bus_control.h tells.
    std::uint64_t transfer_count();
    std::uint64_t transfer_first();
    // Empties the transfer log; the scenario and the numbering stay.
    void clear_transfers();
    std::int64_t transfer_at(std::uint64_t number, sim_can_transfer_t* transfer, void* data,
                             std::uint32_t capacity);

  private:
    struct Bridge {
        std::uint32_t ip;
        std::uint8_t mac[6];
    };
    struct Node {
        bool present = false;
        sim_can_script<int> states;
        sim_can_script<int> enumerated;
        // By (index << 8 | subindex): the values that reads answer in turn.
        std::map<std::uint32_t, sim_can_script<sim_can_bytes>> objects;
    };
    struct Hook {
        std::uint8_t node;
        std::int32_t index, subindex;
        sim_can_hook_t hook;
    };
    struct SdoFault {
        std::uint8_t node;
        std::int32_t index, subindex, access, library_result;
        std::uint32_t abort_code;
        std::int32_t calls;
    };
    struct ResultFault {
        std::string entry;
        std::int32_t result, calls;
    };
    struct Transfer {
        sim_can_transfer_t record;
        sim_can_bytes data;
        std::size_t heap_bytes() const { return sim_heap_bytes(data); }
    };
    // One callback owed: a PDO announcement or an emergency message.
    struct Notice {
        bool emcy = false;
        std::int32_t node = 0, error_code = 0;
        std::uint8_t data[12] = {};
        std::uint8_t flag = 0;
    };

    void reset_locked();
    bool forced_result_locked(const char* entry, int* result);
    // Starts the library's thread unless it runs; may let the lock go meanwhile.
    void start_thread(std::unique_lock<std::mutex>& hold);
    void run();
    void queue_locked(const Notice& notice);
    // An injected SDO fault for the transfer, consumed; false when none.
    bool sdo_fault_locked(std::uint8_t node, std::uint16_t index, std::uint8_t subindex, std::int32_t access,
                          std::int32_t* library_result, std::uint32_t* abort_code);
    bool hook_locked(std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                     sim_can_hook_t* hook) const;
    // The checks every SDO transfer starts with; CAN_DLL_OK to go on.
    int sdo_start_locked(std::uint8_t node, const void* buffer, std::uint32_t length,
                         can_sdo_result_t* result);
    int log_transfer(std::int32_t access, std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                     std::uint32_t size, int library_result, const can_sdo_result_t* result,
                     sim_can_bytes data);
    int finish_aborted(std::int32_t access, std::uint8_t node, std::uint16_t index, std::uint8_t subindex,
                       std::uint32_t size, can_sdo_result_t* result, std::uint32_t abort_code);

    std::mutex lock_;
    std::vector<Bridge> bridges_;
    bool connected_ = false;
    std::uint32_t ip_ = 0;
    std::uint8_t firmware_[2] = {0, 0};
    int node_id_ = 127, bit_rate_ = 1000, pending_node_id_ = -1, pending_bit_rate_ = -1;
    int connects_ = 0, resets_ = 0;
    sim_can_script<int> errors_;
    Node nodes_[CAN_NODE_COUNT];
    std::vector<Hook> hooks_;
    std::vector<SdoFault> sdo_faults_;
    std::vector<ResultFault> result_faults_;
    // The newest transfers, within sim_log_bound_bytes.
    sim_bounded_lines<Transfer> transfers_;

    std::vector<std::int32_t> subscribed_;
    std::deque<can_pdo_t> pdos_;
    std::size_t pdo_buffer_ = 0;
    bool overrun_ = false;
    can_pdo_callback_t pdo_callback_ = nullptr;
    can_emcy_callback_t emcy_callback_ = nullptr;

    std::thread thread_;
    bool stop_ = false;
    std::deque<Notice> notices_;
    // A PDO announcement is queued and not yet taken up by the thread.
    bool pdo_notice_queued_ = false;
    std::uint64_t batches_ = 0;
    // Callbacks queued or running.
    int owed_ = 0;
    std::condition_variable wake_, delivered_;
};
