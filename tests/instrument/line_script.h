// A device's answers on a serial line: put there before the library asks
// for them, so that no read waits for a device thread, or given in turn by
// a scripted device that answers each message when, and as late as, the
// script says.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "platform/clock.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"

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

// A piece of a device's answer: its bytes, sent after_ms after the message
// (the first piece) or after the piece before it.
struct LinePiece {
    unsigned after_ms;
    std::string bytes;
};
using LineAnswer = std::vector<LinePiece>;

// Plays a device that answers the messages it receives in turn: the n-th
// complete message gets the n-th answer, one past the script none. The
// device waits on the library's clock, so on an in-memory line under the
// automatic virtual clock each answer comes exactly as late as the script
// says, in virtual time; the script is played out before the clock stops.
inline void answer_in_turn(sim_serial_line& line, const sim_serial_device::Framing& framing,
                           std::vector<LineAnswer> answers)
{
    line.respond([length = framing.frame_length, answers = std::move(answers),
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
