// The stand-in's side of the control interface, compiled into each stand-in
// library (it links nothing of ours). An entry point opens its call with
// enter(), which logs it and hands out the fault injected for it, and closes
// it with leave(), which logs the result:
//
//     SIM_EXPORT int DV_Close(void)
//     {
//         sim_call_t call = stand_in.enter("DV_Close", "");
//         return stand_in.leave(call, 1);
//     }
//
// The stand-in defines SIM_STAND_IN_EXPORTS(instance) once, which exports the
// control interface of that instance.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/stand_in_control.h"

struct sim_call_t {
    std::size_t line;
    sim_fault_t fault;
};

class sim_stand_in {
  public:
    // The stand-in's own scenario items and their reset; SIM_CONTROL_* results.
    using scenario_setter = std::int32_t (*)(const std::string& key, const std::string& value);
    using scenario_reset = void (*)();

    sim_stand_in(const char* library, scenario_setter setter, scenario_reset reset)
        : library_(library), setter_(setter), reset_(reset)
    {
    }

    const char* library() const { return library_; }

    sim_call_t enter(const char* entry, const std::string& arguments)
    {
        std::lock_guard<std::mutex> hold(lock_);
        sim_call_t call{log_.size(), {SIM_FAULT_NONE, 0}};
        log_.push_back(std::string(entry) + "(" + arguments + ")");
        for (Fault& f : faults_) {
            if (f.calls != 0 && (f.entry == "*" || f.entry == entry)) {
                call.fault = f.fault;
                if (f.calls > 0)
                    --f.calls;
                break;
            }
        }
        return call;
    }

    template <class T> T leave(const sim_call_t& call, T result)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (call.line < log_.size())
            log_[call.line] += " = " + std::to_string(result);
        return result;
    }

    std::int32_t set_scenario(const char* key, const char* value)
    {
        if (key == nullptr || value == nullptr)
            return SIM_CONTROL_BAD_VALUE;
        std::lock_guard<std::mutex> hold(lock_);
        return setter_ != nullptr ? setter_(key, value) : SIM_CONTROL_UNKNOWN;
    }

    std::int32_t inject(const char* entry, std::int32_t kind, std::int64_t value, std::int32_t calls)
    {
        if (entry == nullptr || kind < SIM_FAULT_NONE || kind > SIM_FAULT_SHORT_REPLY || calls < -1)
            return SIM_CONTROL_BAD_VALUE;
        std::lock_guard<std::mutex> hold(lock_);
        faults_.push_back({entry, {kind, value}, calls});
        return SIM_CONTROL_OK;
    }

    std::int32_t hide(const char* entry, std::int32_t hidden)
    {
        if (entry == nullptr)
            return SIM_CONTROL_BAD_VALUE;
        std::lock_guard<std::mutex> hold(lock_);
        std::erase(hidden_, std::string(entry));
        if (hidden != 0)
            hidden_.push_back(entry);
        return SIM_CONTROL_OK;
    }

    std::int32_t hidden(const char* entry) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string& h : hidden_)
            if (entry != nullptr && h == entry)
                return 1;
        return 0;
    }

    std::uint64_t log_count() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return log_.size();
    }

    std::uint64_t log_line(std::uint64_t index, char* buffer, std::uint64_t size) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (index >= log_.size())
            return 0;
        const std::string& line = log_[index];
        if (buffer != nullptr && size > line.size())
            std::memcpy(buffer, line.c_str(), line.size() + 1);
        return line.size();
    }

    void reset()
    {
        std::lock_guard<std::mutex> hold(lock_);
        faults_.clear();
        hidden_.clear();
        log_.clear();
        if (reset_ != nullptr)
            reset_();
    }

  private:
    struct Fault {
        std::string entry;
        sim_fault_t fault;
        std::int32_t calls;
    };

    const char* library_;
    scenario_setter setter_;
    scenario_reset reset_;
    mutable std::mutex lock_;
    std::vector<Fault> faults_;
    std::vector<std::string> hidden_;
    std::vector<std::string> log_;
};

// Exports the control interface of one sim_stand_in instance.
#define SIM_STAND_IN_EXPORTS(instance)                                                                       \
    SIM_EXPORT const sim_stand_in_control_t* sim_stand_in_control(void)                                      \
    {                                                                                                        \
        static const sim_stand_in_control_t control = {                                                      \
            sizeof(sim_stand_in_control_t),                                                                  \
            (instance).library(),                                                                            \
            [](const char* k, const char* v) { return (instance).set_scenario(k, v); },                      \
            [](const char* e, std::int32_t k, std::int64_t v, std::int32_t c) {                              \
                return (instance).inject(e, k, v, c);                                                        \
            },                                                                                               \
            [](const char* e, std::int32_t h) { return (instance).hide(e, h); },                             \
            [](const char* e) { return (instance).hidden(e); },                                              \
            []() { return (instance).log_count(); },                                                         \
            [](std::uint64_t i, char* b, std::uint64_t s) { return (instance).log_line(i, b, s); },          \
            []() { (instance).reset(); },                                                                    \
        };                                                                                                   \
        return &control;                                                                                     \
    }
