// Serial ports: open, configure from a settings string, change single
// settings, read time-out, synchronous send and receive, discard input, close.
// The layer keeps no state; the owner keeps the handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "platform/serial.h"

// A port handle; SIO_CLOSED when the port is not open.
typedef std::intptr_t sio_handle_t;
constexpr sio_handle_t SIO_CLOSED = -1;

typedef pf_serial_dcb_t sio_dcb_t;

// Opens a port ("COM1", or a device name of the host) for exclusive use and
// stores its handle, SIO_CLOSED when the open fails. After ERR_CANT_SET_SERIAL
// the port is open and the owner closes it.
err_code_t sio_open(const char* port, sio_handle_t* handle);
// Configures the port from "baud,data bits,parity,stop bits" (null, or an
// fopen mode text, for 9600,8,0,1), sets its flow control and time-outs.
err_code_t sio_init(sio_handle_t handle, const char* settings, int xonxoff);
err_code_t sio_init_xonxoff(sio_handle_t handle, const char* settings);
err_code_t sio_set_baud(sio_handle_t handle, std::uint32_t baud);
// 0 none, 1 odd, 2 even; parity checking follows.
err_code_t sio_set_parity(sio_handle_t handle, int parity);
err_code_t sio_set_bytesize(sio_handle_t handle, int data_bits);
err_code_t sio_xonxoff_on(sio_handle_t handle);
err_code_t sio_xonxoff_off(sio_handle_t handle);
err_code_t sio_get_dcb(sio_handle_t handle, sio_dcb_t* dcb);
err_code_t sio_set_dcb(sio_handle_t handle, const sio_dcb_t* dcb);
// The total read time-out constant, in whole seconds.
err_code_t sio_get_timeout(sio_handle_t handle, int* seconds);
err_code_t sio_set_timeout(sio_handle_t handle, int seconds);
// 0 when all n bytes went out (or came in), else 1; no message.
int sio_send_data(sio_handle_t handle, const void* bytes, std::size_t n, std::size_t* written);
int sio_read_data(sio_handle_t handle, void* buffer, std::size_t n, std::size_t* read);
// The same, waiting at most limit_ms in all (0: nothing is read) where the
// port's own read time-out is longer or has no bound; the port's time-outs
// are as they were afterwards. 1, with a message, when they could not be
// restored, whatever was read.
int sio_read_data_within(sio_handle_t handle, void* buffer, std::size_t n, std::size_t* read,
                         std::uint32_t limit_ms);
// 0, or 1 with a count of 0 when the port's status cannot be read.
int sio_bytes_waiting(sio_handle_t handle, std::uint32_t* count);
// What a device still sends for an exchange that failed must never pass for
// the answer of a later one. A link that speaks to a device which sends
// nothing of its own drops, after a failed exchange, whatever arrives within
// its settle time, and before it writes a command whatever is already
// waiting; a link whose device also sends lines or frames of its own drops
// whole ones with its reader, so that those keep their meaning.
//
// Discards what arrives within settle_ms, taking no longer. 0; 1 when the
// port is not open.
int sio_drop_late_input(sio_handle_t handle, std::uint32_t settle_ms);
// Discards the input when some is waiting, as sio_clear_buffer_within does;
// no more than a look at the input queue when none is waiting.
int sio_drop_waiting_input(sio_handle_t handle, std::uint32_t limit_ms);
// Discards input until the line has been quiet for 100 ms, taking no longer
// than limit_ms, whether or not anything is waiting yet. 0 when it fell
// quiet; 1 when it kept talking, or the port is not open.
int sio_clear_buffer_within(sio_handle_t handle, std::uint32_t limit_ms);
// Discards input until the line stays quiet for 100 ms. 0 when it did; 1 when
// a purge failed or the line kept talking for sio_clear_limit_ms.
int sio_clear_buffer(sio_handle_t handle);
constexpr unsigned sio_clear_limit_ms = 10000;
err_code_t sio_close(sio_handle_t* handle);
