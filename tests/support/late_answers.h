// A device that answers each request late when a test says so: every
// complete request gets the next of its scripted answers, sent after that
// answer's delay on the device's thread. On an in-memory line under the
// virtual clock the delay is virtual time, so an answer can come exactly
// when the library has given up on it, or while its next exchange runs.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "sim/serial_line.h"

namespace pm_test {

struct LateAnswer {
    unsigned delay_ms;
    std::string bytes;
};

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

// Answers the requests on the line's responder from now on, in order;
// requests past the script are only listened to.
inline void answer_late(sim_serial_line& line, RequestLength request, std::vector<LateAnswer> answers)
{
    auto left = std::make_shared<std::deque<LateAnswer>>(answers.begin(), answers.end());
    line.respond([request = std::move(request), left](sim_serial_line& device, std::string_view pending) {
        std::size_t n = request(pending);
        if (n == 0 || left->empty())
            return n;
        LateAnswer answer = std::move(left->front());
        left->pop_front();
        if (answer.delay_ms > 0)
            pf_sleep_ms(answer.delay_ms);
        device.send(answer.bytes);
        return n;
    });
}

} // namespace pm_test
