// The table behind temp_guard.h, shared by both backends. A signal handler
// reads it, so it is a fixed array of fixed buffers whose slots change hands
// through one atomic state each, and nothing in it allocates or locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

template <class Char> class pf_temp_slots {
  public:
    static constexpr int count = 32;
    static constexpr std::size_t path_units = 4096;

    // A slot holding path, or -1.
    int take(const std::basic_string<Char>& path)
    {
        if (path.empty() || path.size() >= path_units)
            return -1;
        for (int i = 0; i < count; ++i) {
            int expected = free_slot;
            if (!slots_[i].state.compare_exchange_strong(expected, filling))
                continue;
            path.copy(slots_[i].path, path.size());
            slots_[i].path[path.size()] = Char{};
            slots_[i].state.store(armed);
            return i;
        }
        return -1;
    }

    void give_back(int slot)
    {
        if (slot >= 0 && slot < count)
            slots_[slot].state.store(free_slot);
    }

    // Calls remove(path) for every registered file; safe in a signal handler
    // when remove is.
    template <class Remove> void remove_all(Remove remove)
    {
        for (auto& slot : slots_)
            if (slot.state.load() == armed)
                remove(slot.path);
    }

  private:
    static constexpr int free_slot = 0, filling = 1, armed = 2;
    struct slot_t {
        std::atomic<int> state{free_slot};
        Char path[path_units];
    };
    static_assert(std::atomic<int>::is_always_lock_free);
    slot_t slots_[count];
};
