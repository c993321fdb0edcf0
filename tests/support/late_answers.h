// A device that answers each request as late as a test says: every
// complete request gets the next of its scripted answers, sent on the
// device's thread. On an in-memory line under the virtual clock the delays
// are virtual time, so an answer can come exactly when the library has
// given up on it, or while its next exchange runs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "sim/serial_line.h"

namespace pm_test {

// The two ways in which an exchange's late answer meets the next exchange,
// for an exchange whose read gives up after timeout_ms: already waiting
// when the next command is written (it came after the failure's settle,
// which no link makes a second long, and the host called later), or coming
// 50 ms after the failure while the next exchange starts at once.
struct LateTiming {
    const char* what;
    unsigned late_ms;      // after the request
    unsigned host_wait_ms; // before the next exchange
};

inline std::vector<LateTiming> late_timings(unsigned timeout_ms)
{
    return {{"waiting when the next command is written", timeout_ms + 1000, 2000},
            {"50 ms after the failure, the next exchange at once", timeout_ms + 50, 0}};
}

// The length of the first complete request of what has arrived; 0: none
// complete yet.
using RequestLength = std::function<std::size_t(std::string_view pending)>;

// Requests that end with the terminator.
inline RequestLength requests_ending_with(char terminator)
{
    return [terminator](std::string_view pending) -> std::size_t {
        std::size_t end = pending.find(terminator);
        return end == std::string_view::npos ? 0 : end + 1;
    };
}

// A piece of a device's answer: its bytes, sent after_ms after the request
// (the first piece) or after the piece before it.
struct LinePiece {
    unsigned after_ms;
    std::string bytes;
};
using LineAnswer = std::vector<LinePiece>;

// Plays a device that answers the requests it receives in turn: the n-th
// complete request gets the n-th answer, one past the script none. The
// device waits on the library's clock, so on an in-memory line under the
// automatic virtual clock each answer comes exactly as late as the script
// says, in virtual time; the script is played out before the clock stops.
inline void answer_in_turn(sim_serial_line& line, RequestLength request, std::vector<LineAnswer> answers)
{
    line.respond([length = std::move(request), answers = std::move(answers),
                  next = std::size_t{0}](sim_serial_line& device, std::string_view pending) mutable {
        std::size_t n = length(pending);
        if (n == 0 || n > pending.size())
            return std::size_t{0};
        if (next < answers.size())
            for (const LinePiece& piece : answers[next]) {
                if (piece.after_ms != 0)
                    pf_sleep_ms(piece.after_ms);
                device.send(piece.bytes);
            }
        ++next;
        return n;
    });
}

} // namespace pm_test
