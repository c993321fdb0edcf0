// A device's answers on a serial line: put there before the library asks
// for them, so that no read waits for a device thread, or given in turn by
// a scripted device that answers each message when, and as late as, the
// script says.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/serial.h"
#include "platform/clock.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"
#include "tests/support/late_answers.h"

namespace pm_test {

// Sends the bytes from the device's side and waits until all of them are in
// the port's input queue.
inline void put_on_line(sim_serial_line& line, sio_handle_t port, const std::string& bytes)
{
    line.send(bytes);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::uint32_t count = 0;
    while (sio_bytes_waiting(port, &count) == 0 && count < bytes.size() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(count, bytes.size());
}

// A call on a link; a value that it reads it keeps itself.
using LinkCall = std::function<err_code_t(sio_handle_t link)>;

// A call that fails while its device still owes an answer, then, pause_ms
// later, the next call. The device answers the messages in turn: those of
// the failing call, then those of the next.
struct LateAnswerCase {
    const char* name;
    LinkCall failing;
    std::vector<LineAnswer> answers;
    err_code_t failed;
    long long failed_ms; // the failing call's whole duration
    unsigned pause_ms;
    LinkCall next;
    err_code_t result;
};

// Plays the case on a fresh in-memory line that open and close take as a
// device's link, under the automatic virtual clock that the caller runs.
inline void play_late_answer(const LateAnswerCase& c, const sim_serial_device::Framing& framing,
                             err_code_t (*open)(sio_handle_t*, const char*),
                             err_code_t (*close)(sio_handle_t*))
{
    sim_serial_line device{sim_line_kind::in_memory};
    sio_handle_t link = SIO_CLOSED;
    ASSERT_EQ(open(&link, device.port_name().c_str()), 0);
    answer_in_turn(device, framing.frame_length, c.answers);
    std::int64_t start = pf_monotonic_usec();
    EXPECT_EQ(c.failing(link), c.failed);
    EXPECT_EQ(pf_monotonic_usec() - start, c.failed_ms * 1000);
    pf_sleep_ms(c.pause_ms);
    EXPECT_EQ(c.next(link), c.result);
    device.stop();
    close(&link);
}

} // namespace pm_test
