// The Sarno controller's serial line protocol: the command vocabulary, the
// checksum character, the sender that resends on NAK, the line reader and
// the driver's communication slots.
//
// A command line is the text ("MV 2 100", code and arguments) followed by
// its checksum character and a line feed. Every command is acknowledged by
// ACK or NAK; queries then answer with a line that starts with the command's
// code. The controller also sends lines of its own: position reports (RP),
// function keys (RF), emergency stop (EP) and reset (EL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/errors.h"
#include "motion/mc_info.h"

struct sysinfo_t;

constexpr int MC_SARNO_N_CMDS = 68;
constexpr char MC_SARNO_ACK = 0x06;
constexpr char MC_SARNO_NAK = 0x15;
// The longest line that the link and the driver read or write; the longest
// reply (RP, six counts) fits.
constexpr std::size_t MC_SARNO_LINE_SIZE = 144;

// Indices into mc_sarno_cmd_codes of the codes the driver sends.
enum mc_sarno_cmd : int {
    MC_INVALID_CMD = 0,
    MC_AXIS_ACCEL_CMD = 1,
    MC_AXIS_SS_RATE_CMD = 2,
    MC_AXIS_RATE_CMD = 3,
    MC_AXIS_MOVE_MODE_CMD = 4,
    MC_ENABLE_FKEY_CMD = 5,
    MC_DISABLE_FKEY_CMD = 6,
    MC_ENABLE_JOYSTICK_CMD = 7,
    MC_DISABLE_JOYSTICK_CMD = 8,
    MC_ENABLE_POS_REPORT_CMD = 9,
    MC_DISABLE_POS_REPORT_CMD = 10,
    MC_MOVE_AXIS_CMD = 11,
    MC_FIND_AXIS_HOME_CMD = 12,
    MC_STOP_AXIS_CMD = 14,
    MC_GET_STATUS_CMD = 15,
    MC_GET_AXES_POS_CMD = 16,
    MC_GET_REVISION_CMD = 17,
    MC_GET_ERRNO_CMD = 18,
    MC_FKEY_CMD = 58,
    MC_GET_CONFIG_CMD = 59,
    MC_AXIS_HOME_STATE_CMD = 61,
    MC_Z_AXIS_HOME_CMD = 62,
    MC_GET_AXIS_CONFIG_CMD = 64,
    MC_SET_AXIS_POSREP_CMD = 67,
};

// Two letters and a NUL per entry; entry 0 is two blanks.
extern const char mc_sarno_cmd_codes[MC_SARNO_N_CMDS][3];
extern const char* const mc_sarno_cmd_names[MC_SARNO_N_CMDS];

// Reader modes.
enum mc_sarno_read_mode : int {
    MC_SARNO_READ_ACK = 0,
    MC_SARNO_READ_REPLY = 1,
    MC_SARNO_READ_EVENT = 2,
};

// Sum of the bytes modulo 256, low six bits, 0x40 set.
char mc_sarno_checksum(const char* text, std::size_t length);
// The name of the entry whose code is the text's first two characters;
// "MC_INVALID_CMD" when none is.
const char* mc_sarno_cmd_name(const char* text);

// Appends checksum and line feed to the NUL-terminated text in `buffer`
// (`size` bytes, room for two more needed), sends it and waits for the
// acknowledgement, sending again on NAK, five sends in all: one exchange.
// What is waiting is dropped before each send; when the exchange fails, what
// comes within the settle time is dropped before the error is returned.
// When the state changes during the call, an emergency stop or a reset the
// controller reported before a send or on the way to a NAK, the record's
// ready test runs again before the next send, and its error is returned with
// nothing more written: the state argument is the record's own in every call
// of the driver.
err_code_t mc_sarno_send_cmd(mc_info_t* m, char* buffer, std::size_t size, std::int32_t* state);
// Reads lines into `line` (`size` bytes, NUL-terminated without its
// terminator and checksum kept) until the mode is met. Reply mode waits for
// the line whose code is `code`; event mode copies the event's code into
// `code` (3 bytes). A line longer than the buffer is read to its end and
// refused; one that has not ended 256 bytes past the full buffer is refused
// there and the pending input dropped. EP and EL lines met on the way set
// *state.
//
// A line that fits no expectation fails the read with ERR_MC_RECV_FAILED
// and discards nothing wholesale, which would take an emergency stop that
// follows it with the rest. Where an acknowledgement or a reply is awaited,
// what follows is dropped as the settle of a failed exchange drops it
// (mc_sarno_drop_lines, MC_SARNO_DROP_LATE): whole lines within
// mc_sarno_settle_ms, EP and EL noted. The driver's own exchanges settle
// when they fail and leave that to their settle (exchange_settles). In
// event mode what follows is left, whole, to the next event read.
//
// The wait is counted from its start, not from the last line: no line is
// begun once it has lasted its reply time-out, and none goes on past twice
// it. So lines of the controller's own that keep coming, silence, or a line
// that dribbles in end it with ERR_MC_RECV_TIMEOUT within twice the reply
// time-out. A wait that ends between lines leaves the input in step for the
// next read (an answer that comes late amid reports is still found). One
// that gives up a line on its way at twice the reply time-out drops the
// pending input with it, which takes until the line is quiet, at most
// sio_clear_limit_ms more. One whose line stalls earlier (a byte that does
// not come within the port's own read time-out, where that ends the read
// first) drops nothing: the rest of that line comes to what reads next, the
// settle of the exchange that failed or the next read.
// The same reader over any source of bytes: next() gives the next byte,
// waiting at most limit_ms for it, false when none arrives in time;
// discard() drops the pending input; waited_ms() tells how long the wait
// has lasted (empty: time is not counted, and the wait ends only when the
// source runs dry); waiting() how many bytes have arrived and not been
// taken (empty: none are known to); exchange_settles whether the caller
// drops what follows a failed read itself.
struct mc_sarno_byte_source_t {
    std::function<bool(char* byte, std::int64_t limit_ms)> next;
    std::function<void()> discard;
    std::function<std::int64_t()> waited_ms;
    std::function<std::int64_t()> waiting;
    std::int64_t reply_ms = 0;
    bool exchange_settles = false;
};
err_code_t mc_sarno_read_lines(const mc_sarno_byte_source_t& source, char* line, std::size_t size,
                               int* length, int mode, char* code, std::int32_t* state);
// Over the record's port, with the port's read time-out as the reply
// time-out.
err_code_t mc_sarno_read_reply(mc_info_t* m, char* line, std::size_t size, int* length, int mode, char* code,
                               std::int32_t* state);
// The same for a read of an exchange that settles when it fails.
err_code_t mc_sarno_read_in_exchange(mc_info_t* m, char* line, std::size_t size, int* length, int mode,
                                     char* code, std::int32_t* state);

// What the controller still sends for an exchange that failed (a late ACK,
// NAK or reply) must never pass for the answer of a later one. So the link
// drops whole lines, as they come, before each command line it writes and
// after an exchange that failed: answers and broken lines go, reports and
// function keys are skipped as a wait for an answer skips them, and EP and
// EL still set *state. Nothing of the drop ever discards the port's input
// wholesale, which would take an emergency stop with it.
//
// Before a command (MC_SARNO_DROP_WAITING), what is waiting at one look at
// the input queue: no line is begun past the bytes counted there, and each
// line is finished, or given up when it has not ended within twice
// mc_sarno_drop_line_ms of the moment its reading began. Only the line under
// way at the end of the count can wait for bytes, so the drop takes the time
// of reading what was waiting and at most 2 * mc_sarno_drop_line_ms more.
// With nothing waiting it is that one look.
//
// After a failed exchange (MC_SARNO_DROP_LATE), what arrives within
// mc_sarno_settle_ms of the drop's start: no line is begun after it, and the one under way then
// is finished or given up as above, so the drop ends within
// mc_sarno_settle_ms + mc_sarno_drop_line_ms however the controller goes on
// sending.
//
// The settle time: a controller answers within milliseconds, so an answer
// that misses a reply time-out of seconds has been held up and may come at
// any time after. What comes within 200 ms (a near miss, and the longest
// line on the wire after it) goes with the failing call; what comes later
// waits for the next command and goes with its drop. The failing call pays
// little beside its own time-out.
constexpr std::int64_t mc_sarno_settle_ms = 200;
// A line of MC_SARNO_LINE_SIZE bytes takes some 150 ms on the wire at 9600
// baud, a millisecond a byte.
constexpr std::int64_t mc_sarno_drop_line_ms = 150;
enum mc_sarno_drop_kind : int {
    MC_SARNO_DROP_WAITING = 0,
    MC_SARNO_DROP_LATE = 1,
};
void mc_sarno_drop_lines(const mc_sarno_byte_source_t& source, int kind, std::int32_t* state);
// Over the record's port.
void mc_sarno_drop_input(mc_info_t* m, int kind, std::int32_t* state);

// The reply time-out of the record's port in milliseconds: its read
// time-out in whole seconds, at least one, or the 2 s that the link sets
// when that cannot be read.
std::int64_t mc_sarno_reply_ms(const mc_info_t* m);

err_code_t mc_open_comm_sarno(sysinfo_t* si, const char* device, bool flag1, bool flag2);
err_code_t mc_close_comm_sarno(sysinfo_t* si, mc_info_t* m);
err_code_t mc_flush_comm_sarno(std::int64_t handle);
