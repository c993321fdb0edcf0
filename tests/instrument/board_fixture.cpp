/*
 * Helpers for the board tests: hex and decimal printing of frames, request frames with their
 * checksum, and the BoardOnLine fixture that resets the shared sysinfo records and puts
 * sysinfo[0]'s link on a fresh in-memory line. open() runs open_bare() first, so each open closes
 * the earlier link, stops the old line and restarts the record before a simulated board attaches.
 * sent() moves seen_ forward so each call returns only new frames. SleepCount swaps the library's
 * idle hook for a counter until it is destroyed.
 */
#include "tests/instrument/board_fixture.h"

#include <cstdio>

#include "base/hooks.h"
#include "base/serial.h"

namespace pm_test {

namespace {

// Shared by every SleepCount and zeroed by each constructor, so instances that overlap share one
// count.
std::atomic<int> idle_calls{0};
void count_idle() { ++idle_calls; }

} // namespace

std::string hex(const std::string& bytes)
{
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += two;
    }
    return out;
}

std::string codes(const std::vector<std::string>& frames)
{
    std::string out;
    for (const std::string& f : frames)
        out += (out.empty() ? "" : " ") + std::to_string(static_cast<unsigned char>(f[1]));
    return out;
}

std::string request(std::uint8_t code, const std::vector<std::uint8_t>& args)
{
    std::string out;
    // The length counts the code and the checksum as well as the args: request(0x29, {}) gives 02
    // 29 29, where the checksum is just the code.
    out += static_cast<char>(args.size() + 2);
    out += static_cast<char>(code);
    unsigned sum = code;
    for (std::uint8_t b : args) {
        out += static_cast<char>(b);
        sum += b;
    }
    // The checksum is the code plus the args modulo 256; the length byte is not part of the sum.
    out += static_cast<char>(sum % 256);
    return out;
}

void reset_records()
{
    for (sysinfo_t& s : sysinfo) {
        if (s.instrLink != SIO_CLOSED && s.instrLink != 0)
            sio_close(&s.instrLink);
        // The tests give the records no texts of their own; the call also
        // brings the records' own definition into the program, where the
        // sanitizers' runtime has a function of the same name.
        sb_free_text(&s.calFilePath);
        sys_start_record(&s);
    }
}

void BoardOnLine::SetUp()
{
    reset_records();
    line = std::make_unique<sim_serial_line>(sim_line_kind::in_memory);
    PM_SKIP_WITHOUT_LINE(*line);
}

void BoardOnLine::TearDown()
{
    line->stop();
    reset_records();
}

void BoardOnLine::open(int instrBdType)
{
    open_bare(instrBdType);
    board = std::make_unique<sim_instrument_board>(instrBdType);
    board->attach(*line);
}

void BoardOnLine::open_bare(int instrBdType)
{
    if (si->instrLink != SIO_CLOSED)
        sio_close(&si->instrLink);
    line->stop();
    board.reset();
    line = std::make_unique<sim_serial_line>(sim_line_kind::in_memory);
    port = line->port_name();
    sys_start_record(si);
    si->instrBdType = instrBdType;
    // instrComm points into the port member's buffer, so port must stay unchanged while the
    // record's link uses that name.
    si->instrComm = port.data();
    si->instrSwVersion = 13;
    // On failure the captured library output goes into the assertion message; on success it is
    // cleared, so a test sees only its own output.
    ASSERT_EQ(ur_initKX(si), 0) << print.text();
    print.clear();
    seen_ = 0;
}

void BoardOnLine::wait_handled(int n)
{
    // Busy-waits with no timeout, so a board that never handles n frames hangs the test.
    while (board->handled() < n)
        std::this_thread::yield();
}

std::vector<std::string> BoardOnLine::sent() { return board->frames(seen_, &seen_); }

SleepCount::SleepCount()
{
    idle_calls = 0;
    gl_HostHooks.idle = count_idle;
}

SleepCount::~SleepCount() { gl_HostHooks.idle = hook_default_idle; }

int SleepCount::count() const { return idle_calls; }

} // namespace pm_test
