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
// A call that a caller repeats in a tight loop (fetching what a callback
// announced) opens with enter_repeated() and closes with leave_repeated():
// its faults are handed out per call as ever, but a run of such calls with
// the same run key and result keeps one line, "NAME(arguments) = result xN".
//
// The stand-in defines SIM_STAND_IN_EXPORTS(instance) once, which exports the
// control interface of that instance.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/stand_in_control.h"

// The arguments of a call as the log shows them: doubles in their shortest
// exact form, so that a test can compare the value the library received;
// texts with their control characters as \xNN.
inline std::string sim_text_of(double v)
{
    char buffer[32];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}
inline std::string sim_text_of(const char* s)
{
    if (s == nullptr)
        return "null";
    std::string out;
    for (; *s != '\0'; ++s) {
        auto c = static_cast<unsigned char>(*s);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
inline std::string sim_text_of(const std::string& s) { return sim_text_of(s.c_str()); }
template <class T>
requires std::is_integral_v<T> std::string sim_text_of(T v) { return std::to_string(+v); }

// "a,b,c" of the values.
template <class... T> std::string sim_args(const T&... values)
{
    std::string out;
    bool first = true;
    auto add = [&](const std::string& text) {
        if (!first)
            out += ",";
        out += text;
        first = false;
    };
    (add(sim_text_of(values)), ...);
    return out;
}

struct sim_call_t {
    std::size_t line;
    sim_fault_t fault;
};

// A repeated call, logged at its end.
struct sim_repeated_call_t {
    const char* entry;
    std::uint64_t run;
    sim_fault_t fault;
};

class sim_stand_in {
  public:
    // A line of the call log. Its text keeps no spare room once the call has
    // returned, as the log's bound counts it (sim_log_cost).
    struct Line {
        std::string text;
        std::uint64_t repeats;
        std::size_t heap_bytes() const { return sim_heap_bytes(text); }
    };

    // The stand-in's own scenario items and their reset; SIM_CONTROL_* results.
    using scenario_setter = std::int32_t (*)(const std::string& key, const std::string& value);
    using scenario_reset = void (*)();
    // Empties the logs that the stand-in keeps beside the call log.
    using own_log_clear = void (*)();

    sim_stand_in(const char* library, scenario_setter setter, scenario_reset reset,
                 own_log_clear clear_own_log = nullptr)
        : library_(library), setter_(setter), reset_(reset), clear_own_log_(clear_own_log)
    {
    }

    const char* library() const { return library_; }

    sim_call_t enter(const char* entry, const std::string& arguments)
    {
        std::lock_guard<std::mutex> hold(lock_);
        sim_fault_t fault = fault_locked(entry);
        return {log_.push({std::string(entry) + "(" + arguments + ")", 1}), fault};
    }

    template <class T> T leave(const sim_call_t& call, T result)
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_.change(call.line, [&](Line& line) {
            line.text += " = " + std::to_string(result);
            line.text.shrink_to_fit();
        });
        return result;
    }

    // The entry takes no arguments; `run` tells one run from the next (a
    // callback's batch number, say).
    sim_repeated_call_t enter_repeated(const char* entry, std::uint64_t run)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return {entry, run, fault_locked(entry)};
    }

    template <class T> T leave_repeated(const sim_repeated_call_t& call, T result)
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto value = static_cast<long long>(result);
        const bool same = repeat_line_ + 1 == log_.next() && repeat_entry_ == call.entry &&
                          repeat_run_ == call.run && repeat_result_ == value;
        if (!same || !log_.change(repeat_line_, [](Line& line) { ++line.repeats; })) {
            Line line{std::string(call.entry) + "() = " + std::to_string(result), 1};
            line.text.shrink_to_fit();
            repeat_line_ = log_.push(std::move(line));
            repeat_entry_ = call.entry;
            repeat_run_ = call.run;
            repeat_result_ = value;
        }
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
        return log_.next();
    }

    std::uint64_t log_first() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return log_.first();
    }

    std::uint64_t log_line(std::uint64_t number, char* buffer, std::uint64_t size) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        const Line* entry = log_.find(number);
        if (entry == nullptr)
            return 0;
        std::string line = entry->text;
        if (entry->repeats > 1)
            line += " x" + std::to_string(entry->repeats);
        if (buffer != nullptr && size > line.size())
            std::memcpy(buffer, line.c_str(), line.size() + 1);
        return line.size();
    }

    // The logs alone; the scenario, the faults and the hidden entries stay.
    void clear_log()
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_.clear();
        if (clear_own_log_ != nullptr)
            clear_own_log_();
    }

    void reset()
    {
        std::lock_guard<std::mutex> hold(lock_);
        faults_.clear();
        hidden_.clear();
        log_.clear();
        repeat_line_ = SIZE_MAX;
        if (reset_ != nullptr)
            reset_();
    }

  private:
    // The first fault injected for the entry, consumed.
    sim_fault_t fault_locked(const char* entry)
    {
        for (Fault& f : faults_) {
            if (f.calls != 0 && (f.entry == "*" || f.entry == entry)) {
                if (f.calls > 0)
                    --f.calls;
                return f.fault;
            }
        }
        return {SIM_FAULT_NONE, 0};
    }

    struct Fault {
        std::string entry;
        sim_fault_t fault;
        std::int32_t calls;
    };

    const char* library_;
    scenario_setter setter_;
    scenario_reset reset_;
    own_log_clear clear_own_log_;
    mutable std::mutex lock_;
    std::vector<Fault> faults_;
    std::vector<std::string> hidden_;
    // The newest calls, within sim_log_bound_bytes.
    sim_bounded_lines<Line> log_;
    // The line that the last repeated call wrote, and what it stands for.
    std::size_t repeat_line_ = SIZE_MAX;
    const char* repeat_entry_ = nullptr;
    std::uint64_t repeat_run_ = 0;
    long long repeat_result_ = 0;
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
            []() { (instance).clear_log(); },                                                                \
            []() { return (instance).log_first(); },                                                         \
        };                                                                                                   \
        return &control;                                                                                     \
    }
