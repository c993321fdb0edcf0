// The handles that platform/ gives out for the objects it keeps (ports,
// devices, lines): values from a range of their own, never reused, so a value
// that was not given out, or was given back, finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

template <class T> class pf_handle_table {
  public:
    explicit pf_handle_table(std::intptr_t first) : next_(first) {}

    std::intptr_t add(std::shared_ptr<T> object)
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::intptr_t handle = next_;
        next_ += 4;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    // A user keeps the object alive while it works on it, even when another
    // thread gives the handle back meanwhile.
    std::shared_ptr<T> find(std::intptr_t handle)
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    // Removes the handle; null when it was not given out.
    std::shared_ptr<T> take(std::intptr_t handle)
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(handle);
        if (it == objects_.end())
            return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    std::mutex lock_;
    std::unordered_map<std::intptr_t, std::shared_ptr<T>> objects_;
    std::intptr_t next_;
};
