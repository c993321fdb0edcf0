// A device's answers put on a serial line before the library asks for them,
// so that no read waits for a device thread and only the library's own
// waits move the virtual clock.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/serial.h"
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

} // namespace pm_test
