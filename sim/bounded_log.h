// The logs of the simulators (a stand-in's calls, the CAN bus's transfers,
// the bytes a simulated line received, a serial device's frames, the
// port-I/O requests, a board model's accesses, the scripted motion driver's
// calls) keep only their most recent part, so that a host or a test that
// runs on the simulators for ever keeps a flat memory. Header only: the
// stand-in libraries link nothing of ours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The most a simulator's log keeps, in bytes of memory: what its entries
// cost (sim_log_cost), their own size as the log keeps them and the heap
// they own, not the length of their text. So a log of a million one-byte
// frames keeps no more than one of long lines, and a log holds no more than
// about twice this in heap, the container's blocks and the newest entry
// (which always stays) included. A whole-system round of the example host
// logs some 12 KB of text on the acquisition stand-in, and a test looks back
// on a few hundred lines at most, so this keeps the last few rounds and far
// more than any test reads.
constexpr std::size_t sim_log_bound_bytes = 200 * 1024;

// The heap that a string owns: its buffer, unless the text is short enough
// to be held inside the string itself (how short depends on the library).
inline std::size_t sim_heap_bytes(const std::string& text)
{
    const char* self = reinterpret_cast<const char*>(&text);
    const std::less<const char*> before;
    const bool inside = !before(text.data(), self) && before(text.data(), self + sizeof text);
    return inside ? 0 : text.capacity() + 1;
}

template <class T> std::size_t sim_heap_bytes(const std::vector<T>& values)
{
    return values.capacity() * sizeof(T);
}

// What an entry costs a log: its size as the log keeps it, and the heap it
// owns. An entry other than a string that owns heap says how much through
// heap_bytes(); a plain record owns none.
template <class Entry> std::size_t sim_log_cost(const Entry& entry)
{
    if constexpr (std::is_same_v<Entry, std::string>) {
        return sizeof entry + sim_heap_bytes(entry);
    } else if constexpr (requires { entry.heap_bytes(); }) {
        return sizeof entry + entry.heap_bytes();
    } else {
        static_assert(std::is_trivially_copyable_v<Entry>,
                      "an entry that owns heap says how much in heap_bytes()");
        return sizeof entry;
    }
}

// Lines of which the oldest go once what the kept ones cost passes
// sim_log_bound_bytes; the newest line always stays. A line keeps the number
// it got when pushed through trims and clears, so that a caller can still
// change it later, or find that it is gone.
template <class Line> class sim_bounded_lines {
  public:
    // The new line's number.
    std::size_t push(Line line)
    {
        cost_ += sim_log_cost(line);
        lines_.push_back(std::move(line));
        const std::size_t number = next() - 1;
        trim();
        return number;
    }

    // Runs change on the line of that number; false when it is gone.
    template <class F> bool change(std::size_t number, F&& change)
    {
        if (!kept(number))
            return false;
        Line& line = lines_[number - dropped_];
        cost_ -= sim_log_cost(line);
        change(line);
        cost_ += sim_log_cost(line);
        trim();
        return true;
    }

    // The line of that number; null when it is gone or not yet pushed.
    const Line* find(std::size_t number) const { return kept(number) ? &lines_[number - dropped_] : nullptr; }
    // The number of the oldest line kept (next() when none is).
    std::size_t first() const { return dropped_; }
    // The number that the next line gets.
    std::size_t next() const { return dropped_ + lines_.size(); }
    const std::deque<Line>& lines() const { return lines_; }
    // A copy of the lines kept from the one of that number on; `end`, when
    // given, gets the number of the next line: a cursor for the next read.
    std::vector<Line> from(std::size_t number = 0, std::size_t* end = nullptr) const
    {
        if (end != nullptr)
            *end = next();
        const std::size_t skip = std::min(std::max(number, dropped_) - dropped_, lines_.size());
        return {lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end()};
    }
    // What the kept lines cost, within sim_log_bound_bytes but for a newest
    // line that costs more alone.
    std::size_t cost() const { return cost_; }

    void clear()
    {
        dropped_ += lines_.size();
        lines_.clear();
        cost_ = 0;
    }

  private:
    bool kept(std::size_t number) const { return number >= dropped_ && number < next(); }
    void trim()
    {
        while (cost_ > sim_log_bound_bytes && lines_.size() > 1) {
            cost_ -= sim_log_cost(lines_.front());
            lines_.pop_front();
            ++dropped_;
        }
    }

    std::deque<Line> lines_;
    std::size_t dropped_ = 0;
    std::size_t cost_ = 0;
};

// A log of bytes that keeps the last sim_log_bound_bytes of them.
class sim_bounded_bytes {
  public:
    void append(std::string_view bytes)
    {
        if (bytes.size() > sim_log_bound_bytes)
            bytes.remove_prefix(bytes.size() - sim_log_bound_bytes);
        const std::size_t size = bytes_.size() + bytes.size();
        if (size > bytes_.capacity() && bytes_.capacity() < most)
            bytes_.reserve(std::min(most, std::max(size, 2 * bytes_.capacity())));
        // Trimmed in steps of a quarter bound, so that a log fed a byte at a
        // time does not move the whole bound along with every byte.
        if (size > most)
            bytes_.erase(bytes_.begin(),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(size - sim_log_bound_bytes));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::string text() const
    {
        const std::size_t kept = std::min(bytes_.size(), sim_log_bound_bytes);
        return std::string(bytes_.end() - static_cast<std::ptrdiff_t>(kept), bytes_.end());
    }
    void clear() { bytes_.clear(); }

  private:
    // The buffer grows as a vector does, but never past this, which it
    // reaches exactly: a string's own growth could take it to twice as much.
    static constexpr std::size_t most = sim_log_bound_bytes + sim_log_bound_bytes / 4;

    std::vector<char> bytes_;
};
