// The logs of the simulators (a stand-in's calls, the bytes a simulated line
// received, a serial device's frames) keep only their most recent part, so
// that a host or a test that runs on the simulators for ever keeps a flat
// memory. Header only: the stand-in libraries link nothing of ours.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

// The most text a simulator's log keeps, in bytes. A whole-system round of
// the example host logs some 12 KB on the acquisition stand-in, and a test
// looks back on a few hundred lines at most, so this keeps the last dozen
// rounds and far more than any test reads, while a run of any length holds
// at most this much a log.
constexpr std::size_t sim_log_bound_bytes = 200 * 1024;

// Lines (each with a size() in bytes) of which the oldest go once the kept
// ones pass sim_log_bound_bytes; the newest line always stays. A line keeps
// the number it got when pushed through trims and clears, so that a caller
// can still change it later, or find that it is gone.
template <class Line> class sim_bounded_lines {
  public:
    // The new line's number.
    std::size_t push(Line line)
    {
        bytes_ += line.size();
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
        bytes_ -= line.size();
        change(line);
        bytes_ += line.size();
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
    std::size_t bytes() const { return bytes_; }

    void clear()
    {
        dropped_ += lines_.size();
        lines_.clear();
        bytes_ = 0;
    }

  private:
    bool kept(std::size_t number) const { return number >= dropped_ && number < next(); }
    void trim()
    {
        while (bytes_ > sim_log_bound_bytes && lines_.size() > 1) {
            bytes_ -= lines_.front().size();
            lines_.pop_front();
            ++dropped_;
        }
    }

    std::deque<Line> lines_;
    std::size_t dropped_ = 0;
    std::size_t bytes_ = 0;
};

// A log of bytes that keeps the last sim_log_bound_bytes of them.
class sim_bounded_bytes {
  public:
    void append(std::string_view bytes)
    {
        bytes_.append(bytes);
        // Trimmed in steps of a quarter bound, so that a log fed a byte at a
        // time does not move the whole bound along with every byte.
        if (bytes_.size() > sim_log_bound_bytes + sim_log_bound_bytes / 4)
            bytes_.erase(0, bytes_.size() - sim_log_bound_bytes);
    }
    std::string text() const
    {
        return bytes_.size() > sim_log_bound_bytes ? bytes_.substr(bytes_.size() - sim_log_bound_bytes)
                                                   : bytes_;
    }
    void clear() { bytes_.clear(); }

  private:
    std::string bytes_;
};
