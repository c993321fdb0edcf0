// The serial link of the YQKL, KLV, KEZ and WGA instrument boards: opening
// and registering the line, flushing it, the kx_frame and its checksum, the
// send-and-acknowledge exchange with its retries, and the reading of replies
// and unsolicited reports.
//
// kx_frame, the same shape both ways: [LEN][code or response][arguments,
// most significant byte first][CHK], where LEN counts the bytes after it
// (CHK included) and CHK is the 8-bit sum of the bytes between LEN and CHK.
// A reply's response byte is KX_ACK, KX_NAK, the echoed code or a report
// code (the reported item's code plus 100).
#pragma once

#include <cstdint>
#include <functional>

#include "base/errors.h"
#include "base/serial.h"
#include "instrument/board_link.h"

struct sysinfo_t;

constexpr std::uint8_t KX_ACK = 0xFF;
constexpr std::uint8_t KX_NAK = 0xFE;

// What the reader expects (kx_resp_type).
enum kx_resp_type { KX_RESP_ACK = 1, KX_RESP_READ = 2, KX_RESP_REPORT = 3 };

// The receive buffer; a frame carries at most KX_BUF_SIZE - 1 bytes after LEN.
constexpr int KX_BUF_SIZE = 128;

// Link-internal read results, between ur_readKX and ur_writeKX only.
constexpr err_code_t KX_READ_BAD_CHECKSUM = 254;
constexpr err_code_t KX_READ_NAK = 255;

// What a board still sends for an exchange that failed must never pass for
// the answer of the next one. When ur_writeKX fails, it drops the frames
// that begin within kx_settle_ms of the failure; before it writes a command
// it drops the frames already waiting. At 38400 baud the longest frame (128
// bytes) takes 34 ms on the wire: a board that was still answering when the
// reader gave up (after its time-out, a third report or a wrong answer) has
// begun its answer well within 200 ms, six such frames back to back, and a
// failing call pays that, with at most kx_frame_rest_ms for a frame under
// way at its end, on a call that has often waited seconds already.
constexpr unsigned kx_settle_ms = 200;
// A dropped frame whose LEN byte has come is read to its end within this,
// three times its longest time on the wire; one that does not end by then
// has lost the framing.
constexpr unsigned kx_frame_rest_ms = 100;

// A record that exists and whose instrBdType is 1, 3, 6 or 7.
bool kx_is_kx_board(const sysinfo_t* si);

err_code_t ur_clearKX(sio_handle_t* link);
std::uint8_t ur_checksum(const std::uint8_t* bytes, int n);
// One frame after its LEN byte into buffer (KX_BUF_SIZE bytes); length is
// the count read (CHK included) on success, 0 otherwise.
err_code_t ur_readKX(sio_handle_t* link, std::uint8_t* buffer, int resp_type, int* length);
// Sends the frame in buffer ([LEN][code][arguments], n = LEN; with
// checksum_present, n is the whole frame's size). With a reply expected the
// reply (echoed code, data, CHK) replaces the frame from byte 0, at most the
// set's reply LEN bytes; buffer holds KX_BUF_SIZE bytes. Frames waiting
// before the first send, and those that begin within kx_settle_ms after the
// exchange failed, are read whole and dropped (reports as the reader skips
// them); where a frame cannot be one (an impossible LEN, cut short, a bad
// checksum) the line is cleared until it is quiet, for no longer than the
// settle time.
err_code_t ur_writeKX(sio_handle_t* link, int n, std::uint8_t* buffer, int reply_expected,
                      int checksum_present);
// The name of a command code of the link's board, for messages; null for a
// board without a command set.
const char* ur_cmd_str(sio_handle_t link, std::uint8_t code);

// The record whose link is this handle, searching the four records in order;
// null for a handle that is not open.
sysinfo_t* kx_record_of_link(sio_handle_t link);

// Where a frame's bytes come from: the LEN byte (false: it did not come) and
// then n more bytes (false: they did not all come).
struct kx_byte_source_t {
    std::function<bool(std::uint8_t* len)> first;
    std::function<bool(std::uint8_t* bytes, int n)> rest;
};
// The reader's attempts and classification over any source, for a board of
// the kind given; the messages and results of ur_readKX.
err_code_t kx_read_frame(int instrBdType, int resp_type, const kx_byte_source_t& source, std::uint8_t* buffer,
                         int* length);
